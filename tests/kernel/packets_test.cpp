// Packets and formats: field kinds, structure blocks, nesting, sizes, leaks,
// streams, and the format files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "fixture.hpp"
#include "kestrom.hpp"

using kestrom::FieldKind;
using kestrom::FieldSpec;
using kestrom::FormatSpec;
using kestrom::Outcome;
using kstest::Net;

namespace {

// The text holds 11 characters and the closing zero. The packet learns the block's size from the
// argument given when the field is set.
struct Block {
  int a;
  char text[12];
};

// Plain functions do the counting, so the counts are globals; the Packets fixture clears them
// before each of its tests.
int g_copies = 0;
int g_frees = 0;

// The copy is made with the kernel's allocator, so the same counting_free can release the original
// and the copy.
void* counting_copy(const void* block, size_t size) {
  ++g_copies;
  return prg_mem_copy_create(block, size);
}
void counting_free(void* block) {
  ++g_frees;
  prg_mem_free(block);
}

// The four sizes add up to 184 bits with nothing carried. The last field is marked as inherited,
// so a packet carried in it adds its own total on top of the 16.
FormatSpec msg_format() {
  return FormatSpec{"msg",
                    {
                        FieldSpec{"type", FieldKind::kInteger, 8, 42, false},
                        FieldSpec{"value", FieldKind::kInteger, 32, 0, false},
                        FieldSpec{"blk", FieldKind::kStructure, 128, 0, false},
                        FieldSpec{"data", FieldKind::kPacket, 16, 0, true},
                    },
                    ""};
}

// The block comes from the kernel's allocator to match counting_free. Text too long for the array
// is cut to 11 characters, still closed by a zero. The caller owns the block until a packet takes
// it.
Block* new_block(int a, const char* text) {
  auto* b = static_cast<Block*>(prg_mem_alloc(sizeof(Block)));
  b->a = a;
  std::snprintf(b->text, sizeof b->text, "%s", text);
  return b;
}

// Each test gets its own Net with the "msg" format already added, so packets can be made at once.
// Many tests end in run(0), which moves no time and serves to give the leak report.
class Packets : public ::testing::Test {
 protected:
  void SetUp() override {
    g_copies = g_frees = 0;
    net.sim->add_format(msg_format());
  }
  Net net;
};

}  // namespace

TEST_F(Packets, IntegerFieldsStartAtTheirDefaults) {
  Packet* pk = prim_pk_create_fmt("msg");
  ASSERT_NE(pk, nullptr);
  // The starting values differ from the expected ones, so a read that wrote nothing would show.
  int32_t type = 0, value = -1;
  EXPECT_EQ(prim_pk_nfd_get(pk, "type", &type), KSC_COMPCODE_SUCCESS);
  EXPECT_EQ(type, 42);
  EXPECT_EQ(prim_pk_nfd_get(pk, "value", &value), KSC_COMPCODE_SUCCESS);
  EXPECT_EQ(value, 0);
  prim_pk_nfd_set(pk, "value", 7);
  prim_pk_nfd_get(pk, "value", &value);
  EXPECT_EQ(value, 7);
  EXPECT_STREQ(prim_pk_format_get(pk), "msg");
  prim_pk_destroy(pk);
}

// Destroyed packets are kept and reused: the next one of the format must
// not see what the last one held.
TEST_F(Packets, AReusedPacketStartsFromItsFormatsInitialValues) {
  Packet* pk = prim_pk_create_fmt("msg");
  prim_pk_nfd_set(pk, "type", 1);
  // The block passes to the packet together with the functions that copy and free it; the test
  // must not free it itself.
  prim_pk_nfd_set(pk, "blk", new_block(3, "apn"), counting_copy, counting_free, sizeof(Block));
  prim_pk_nfd_set(pk, "data", prim_pk_create(64));
  prim_pk_destroy(pk);
  EXPECT_EQ(g_frees, 1);
  Packet* again = prim_pk_create_fmt("msg");
  int32_t type = 0;
  prim_pk_nfd_get(again, "type", &type);
  EXPECT_EQ(type, 42);
  EXPECT_FALSE(prim_pk_nfd_is_set(again, "blk"));
  EXPECT_FALSE(prim_pk_nfd_is_set(again, "data"));
  // The 64 bits carried before do not count any more: the total is back to 184.
  EXPECT_EQ(prim_pk_total_size_get(again), 8 + 32 + 128 + 16);
  prim_pk_destroy(again);
  // The reused packet holds no block, so destroying it frees nothing. A pointer left from its
  // first life would raise the count to 2.
  EXPECT_EQ(g_frees, 1);
  auto r = net.sim->run(0);
  EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
}

// A lookup remembered by the address of the name alone would answer 42 again for "value"; the
// contents of the buffer have to decide.
TEST_F(Packets, FieldAccessWithABufferReusedForAnotherName) {
  Packet* pk = prim_pk_create_fmt("msg");
  prim_pk_nfd_set(pk, "value", 5);
  char name[16];
  std::strcpy(name, "type");
  int32_t v = 0;
  prim_pk_nfd_get(pk, name, &v);
  EXPECT_EQ(v, 42);
  std::strcpy(name, "value");  // same address, other field
  prim_pk_nfd_get(pk, name, &v);
  EXPECT_EQ(v, 5);
  prim_pk_destroy(pk);
}

TEST_F(Packets, FormatNamedByABufferReusedForAnotherName) {
  net.sim->add_format(FormatSpec{"other", {FieldSpec{"x", FieldKind::kInteger, 8, 1, false}}, ""});
  // On the heap this time: a guess must not take it for read-only text.
  std::vector<char> buffer(16);
  char* name = buffer.data();
  // The second round asks again after both names have been seen at this address, so what the first
  // round may have left behind is tried too.
  for (int round = 0; round < 2; ++round) {
    std::strcpy(name, "msg");
    Packet* a = prim_pk_create_fmt(name);
    std::strcpy(name, "other");
    Packet* b = prim_pk_create_fmt(name);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(prim_pk_format_get(a), "msg");
    EXPECT_STREQ(prim_pk_format_get(b), "other");
    prim_pk_destroy(a);
    prim_pk_destroy(b);
  }
}

// The copy calls the copy function once. Frees then come one at a time: one for the replaced block
// and one for each packet destroyed, 3 in all.
TEST_F(Packets, StructureBlocksAreOwnedCopiedAndFreed) {
  Packet* pk = prim_pk_create_fmt("msg");
  prim_pk_nfd_set(pk, "blk", new_block(3, "apn"), counting_copy, counting_free, sizeof(Block));
  Packet* copy = prim_pk_copy(pk);
  EXPECT_EQ(g_copies, 1);
  Block* orig_blk = nullptr;
  Block* copy_blk = nullptr;
  // Access lends the block and leaves it in the packet: the destroys below still free it, so these
  // pointers must not be freed here.
  prim_pk_nfd_access(pk, "blk", &orig_blk);
  prim_pk_nfd_access(copy, "blk", &copy_blk);
  ASSERT_NE(orig_blk, nullptr);
  ASSERT_NE(copy_blk, nullptr);
  EXPECT_NE(orig_blk, copy_blk);  // copied, never aliased
  EXPECT_STREQ(copy_blk->text, "apn");
  // Writing through one block and reading the other proves that they are separate memory, beyond
  // having different addresses.
  copy_blk->a = 99;
  EXPECT_EQ(orig_blk->a, 3);
  // Replacing a block frees the old one.
  prim_pk_nfd_set(pk, "blk", new_block(4, "x"), counting_copy, counting_free, sizeof(Block));
  EXPECT_EQ(g_frees, 1);
  prim_pk_destroy(pk);
  prim_pk_destroy(copy);
  EXPECT_EQ(g_frees, 3);
  auto r = net.sim->run(0);
  EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
}

// Totals add up through the nesting: 184 + 30720 = 30904 for mid, and another 184 makes 31088 for
// outer.
TEST_F(Packets, CarriedPacketsNestAndCountInTheSize) {
  Packet* inner = prim_pk_create(30720);
  Packet* mid = prim_pk_create_fmt("msg");
  Packet* outer = prim_pk_create_fmt("msg");
  const int64_t fixed = 8 + 32 + 128 + 16;
  EXPECT_EQ(prim_pk_total_size_get(mid), fixed);
  prim_pk_nfd_set(mid, "data", inner);
  prim_pk_nfd_set(outer, "data", mid);
  EXPECT_EQ(prim_pk_total_size_get(mid), fixed + 30720);
  EXPECT_EQ(prim_pk_total_size_get(outer), 2 * fixed + 30720);
  // The total-size setter adjusts the bulk; carrying more adds to it again.
  prim_pk_total_size_set(outer, 1000);
  EXPECT_EQ(prim_pk_total_size_get(outer), 1000);
  Packet* taken = nullptr;
  // Reading a packet field moves the packet out: the caller owns it now and the field is empty. A
  // second read fails and sets the pointer to null.
  EXPECT_EQ(prim_pk_nfd_get(outer, "data", &taken), KSC_COMPCODE_SUCCESS);
  EXPECT_EQ(taken, mid);
  EXPECT_FALSE(prim_pk_nfd_is_set(outer, "data"));
  EXPECT_EQ(prim_pk_nfd_get(outer, "data", &taken), KSC_COMPCODE_FAILURE);
  EXPECT_EQ(taken, nullptr);
  // Since mid was taken out, outer no longer frees it, and the two are destroyed separately.
  prim_pk_destroy(outer);
  prim_pk_destroy(mid);  // frees `inner` with it
  auto r = net.sim->run(0);
  EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
}

// The total is kept in the packet: each change of a term must reach every
// packet that carries it, and only through inherited-size fields.
TEST_F(Packets, TotalSizeFollowsEveryChangeOfWhatIsCarried) {
  // The box has 4 + 2 = 6 bits of its own. What it carries in "in" adds to that; what it carries
  // in "aside" does not.
  net.sim->add_format(FormatSpec{"box",
                                 {FieldSpec{"in", FieldKind::kPacket, 4, 0, true},
                                  FieldSpec{"aside", FieldKind::kPacket, 2, 0, false}},
                                 ""});
  const int64_t msg = 8 + 32 + 128 + 16, box = 6;
  Packet* inner = prim_pk_create(100);
  Packet* mid = prim_pk_create_fmt("msg");
  Packet* outer = prim_pk_create_fmt("box");
  // The numbers start at 6 + 184 + 100 = 290 for outer.
  prim_pk_nfd_set(mid, "data", inner);
  prim_pk_nfd_set(outer, "in", mid);
  EXPECT_EQ(prim_pk_total_size_get(outer), box + msg + 100);
  // The change starts two levels down and must climb to outer: 6 + 184 + 40 = 230.
  prim_pk_total_size_set(inner, 40);  // resized while carried two deep
  EXPECT_EQ(prim_pk_total_size_get(mid), msg + 40);
  EXPECT_EQ(prim_pk_total_size_get(outer), box + msg + 40);
  // Setting the field again destroys the packet it held, so inner must not be used after the next
  // line; outer drops to 197.
  Packet* other = prim_pk_create(7);  // replaces `inner`, which goes
  prim_pk_nfd_set(mid, "data", other);
  EXPECT_EQ(prim_pk_total_size_get(outer), box + msg + 7);
  // Replacing a packet with itself must neither free it nor add its 7 bits twice.
  prim_pk_nfd_set(mid, "data", other);  // the same packet again: counted once
  EXPECT_EQ(prim_pk_total_size_get(outer), box + msg + 7);
  Packet* side = prim_pk_create(1000);  // not inherited: adds nothing
  prim_pk_nfd_set(outer, "aside", side);
  EXPECT_EQ(prim_pk_total_size_get(outer), box + msg + 7);
  prim_pk_total_size_set(side, 5);
  EXPECT_EQ(prim_pk_total_size_get(outer), box + msg + 7);

  // A copy's carried copies follow the copy alone.
  Packet* copy = prim_pk_copy(outer);
  EXPECT_EQ(prim_pk_total_size_get(copy), box + msg + 7);
  Packet* copy_mid = nullptr;
  // With its carried copy taken out, the copied box is left with its own 6 bits.
  ASSERT_EQ(prim_pk_nfd_get(copy, "in", &copy_mid), KSC_COMPCODE_SUCCESS);
  EXPECT_EQ(prim_pk_total_size_get(copy), box);
  prim_pk_nfd_set(copy, "in", copy_mid);
  // The copy goes to 6 + 9 = 15 while the original stays at 197, so the copied packet reports to
  // its new carrier and not to the old one.
  prim_pk_total_size_set(copy_mid, 9);
  EXPECT_EQ(prim_pk_total_size_get(copy), box + 9);
  EXPECT_EQ(prim_pk_total_size_get(outer), box + msg + 7);

  // Taken out, a packet no longer counts, and its changes stay its own.
  Packet* taken = nullptr;
  // Taking mid out ends its tie to outer: the total falls to 6, and the resize to 3 below does not
  // reach it.
  ASSERT_EQ(prim_pk_nfd_get(outer, "in", &taken), KSC_COMPCODE_SUCCESS);
  EXPECT_EQ(prim_pk_total_size_get(outer), box);
  prim_pk_total_size_set(taken, 3);
  EXPECT_EQ(prim_pk_total_size_get(outer), box);
  // Destroying mid also destroys the packet in its "data" field, and outer in turn takes `side`
  // with it.
  prim_pk_destroy(taken);
  prim_pk_destroy(copy);
  prim_pk_destroy(outer);
  // A recycled packet starts carried by nothing.
  Packet* again = prim_pk_create_fmt("msg");
  // A tie left over from an earlier carrier would pass this change on to a packet that is gone.
  prim_pk_total_size_set(again, 11);
  EXPECT_EQ(prim_pk_total_size_get(again), 11);
  prim_pk_destroy(again);
  auto r = net.sim->run(0);
  EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
}

// The total of 500 was set by hand and differs from the sum of the parts, so the copy must take
// over that adjustment too, along with the creation time.
TEST_F(Packets, CopyOfANestedPacketIsDeep) {
  Packet* outer = prim_pk_create_fmt("msg");
  Packet* inner = prim_pk_create(64);
  prim_pk_nfd_set(outer, "data", inner);
  prim_pk_total_size_set(outer, 500);
  Packet* copy = prim_pk_copy(outer);
  EXPECT_EQ(prim_pk_total_size_get(copy), 500);
  EXPECT_EQ(prim_pk_creation_time_get(copy), prim_pk_creation_time_get(outer));
  Packet* copy_inner = nullptr;
  prim_pk_nfd_get(copy, "data", &copy_inner);
  EXPECT_NE(copy_inner, inner);
  EXPECT_EQ(prim_pk_total_size_get(copy_inner), 64);
  // The read took this packet out of the copy, so it needs a destroy of its own.
  prim_pk_destroy(copy_inner);
  prim_pk_destroy(copy);
  prim_pk_destroy(outer);
  EXPECT_TRUE(net.sim->run(0).leaks.empty());
}

TEST_F(Packets, LeaksAreReportedWithFormatAndCreator) {
  // This packet is made and destroyed, and must not show in the report.
  prim_pk_destroy(prim_pk_create(8));
  Packet* kept = prim_pk_create_fmt("msg");
  prim_pk_nfd_set(kept, "blk", new_block(1, "k"), counting_copy, counting_free, sizeof(Block));
  void* lost = prg_mem_alloc(10);
  auto r = net.sim->run(0);
  ASSERT_EQ(r.leaks.packets.size(), 1u);
  EXPECT_EQ(r.leaks.packets[0].format, "msg");
  // The packet was made by the test and not by a running module, so the kernel stands as its
  // creator.
  EXPECT_EQ(r.leaks.packets[0].creator, "kernel");
  // Lost is counted for certain; the bound leaves open whether the block still held by `kept`
  // counts as well.
  EXPECT_GE(r.leaks.memory_blocks, 1);
  EXPECT_NE(r.leaks.text().find("1 packet(s) never destroyed"), std::string::npos)
      << r.leaks.text();
  prg_mem_free(lost);
}

// The call is a plain function pointer, so its lambda captures nothing and works on the packet it
// is handed.
struct Misuse {
  const char* what;
  void (*call)(Packet*);
  const char* message;
};

// Each misuse gets a fresh Net, so its message is the first one of that run.
TEST(PacketMisuse, IsAModelErrorThatNamesTheField) {
  const Misuse cases[] = {
      {"unknown field", [](Packet* pk) { prim_pk_nfd_set(pk, "nope", 1); },
       "packet format \"msg\" has no field \"nope\""},
      {"wrong kind", [](Packet* pk) { prim_pk_nfd_set(pk, "blk", 1); },
       "field \"blk\" of packet format \"msg\" is a structure field, not an integer field"},
      {"self carry", [](Packet* pk) { prim_pk_nfd_set(pk, "data", pk); },
       "a packet cannot carry itself"},
      {"32-bit read of a wider value",
       [](Packet* pk) {
         // The field accepts the 64-bit value; what fails is the read into 32 bits, whose largest
         // value is 2147483647.
         prim_pk_nfd_set(pk, "value", int64_t{99999999999});
         int32_t v = 0;
         EXPECT_EQ(prim_pk_nfd_get(pk, "value", &v), KSC_COMPCODE_FAILURE);
       },
       "field \"value\" of packet format \"msg\" holds 99999999999, which a 32-bit integer "
       "cannot hold"},
  };
  for (const Misuse& c : cases) {
    Net n;
    n.sim->add_format(msg_format());
    Packet* pk = prim_pk_create_fmt("msg");
    c.call(pk);
    // The packet survives the refused call and is still the test's to destroy, even after it was
    // asked to carry itself.
    prim_pk_destroy(pk);
    auto r = n.sim->run(0);
    EXPECT_EQ(r.outcome, Outcome::kModelError) << c.what;
    ASSERT_FALSE(r.messages.empty()) << c.what;
    EXPECT_NE(r.messages[0].find(c.message), std::string::npos) << c.what << ": " << r.messages[0];
  }
}

// Totals are 64-bit counts of bits. A change that would take one out of
// that range, in the packet or in any packet that carries it, is refused as
// a model error, and every total stays as it was.
TEST(PacketMisuse, ATotalPastTheRangeIsRefusedAndNothingChanges) {
  // This is 2^63 - 1; one bit more does not fit a total.
  constexpr int64_t kMax = INT64_MAX;
  const int64_t msg = 8 + 32 + 128 + 16;
  struct Packets {
    std::vector<Packet*> all;    // whose totals are looked at
    std::vector<Packet*> owned;  // the test's to destroy
  };
  struct Case {
    const char* what;
    // It must fill p before it returns, since the loop reads the totals and destroys the packets
    // from there.
    Compcode (*change)(Packets& p);  // makes the packets and tries the change
    std::vector<int64_t> totals;     // of p.all afterwards
  };
  const Case cases[] = {
      {"carrying a packet too large",
       [](Packets& p) {
         // 184 more bits would pass the end by 84. The refusal leaves both packets with the test,
         // so both are listed as owned.
         Packet* outer = prim_pk_create_fmt("msg");
         Packet* big = prim_pk_create(kMax - 100);
         p = {{outer, big}, {outer, big}};
         return prim_pk_nfd_set(outer, "data", big);
       },
       {msg, kMax - 100}},
      {"carrying two halves",
       [](Packets& p) {
         Packet* pair = prim_pk_create_fmt("pair");
         // Each half is 2^62 bits. One fits, but the two add up to 2^63, one past the end.
         Packet* x = prim_pk_create(kMax / 2 + 1);
         Packet* y = prim_pk_create(kMax / 2 + 1);
         // The first half is taken by the pair, so x is destroyed with it and only y stays with
         // the test.
         p = {{pair, x, y}, {pair, y}};
         EXPECT_EQ(prim_pk_nfd_set(pair, "x", x), KSC_COMPCODE_SUCCESS);
         return prim_pk_nfd_set(pair, "y", y);
       },
       {kMax / 2 + 1, kMax / 2 + 1, kMax / 2 + 1}},
      {"resized two deep",
       [](Packets& p) {
         Packet* outer = prim_pk_create_fmt("msg");
         Packet* mid = prim_pk_create_fmt("msg");
         Packet* inner = prim_pk_create(100);
         prim_pk_nfd_set(mid, "data", inner);
         prim_pk_nfd_set(outer, "data", mid);
         p = {{outer, mid, inner}, {outer}};
         // Mid would still fit, at kMax - 16, but outer would reach kMax + 168. The refusal has to
         // come from two levels up and leave inner and mid unchanged as well.
         return prim_pk_total_size_set(inner, kMax - 200);
       },
       {2 * msg + 100, msg + 100, 100}},
  };
  for (const Case& c : cases) {
    // The formats belong to this Net, so they are added again for each case, before the packets
    // are made.
    Net n;
    n.sim->add_format(msg_format());
    n.sim->add_format(FormatSpec{"pair",
                                 {FieldSpec{"x", FieldKind::kPacket, 0, 0, true},
                                  FieldSpec{"y", FieldKind::kPacket, 0, 0, true}},
                                 ""});
    Packets p;
    // Taken, the change would leave the test's packets in other hands.
    ASSERT_EQ(c.change(p), KSC_COMPCODE_FAILURE) << c.what;
    std::vector<int64_t> totals;
    for (Packet* pk : p.all) totals.push_back(prim_pk_total_size_get(pk));
    EXPECT_EQ(totals, c.totals) << c.what;
    // Carried packets are left to their carriers; destroying p.all instead would free some of them
    // twice.
    for (Packet* pk : p.owned) prim_pk_destroy(pk);
    auto r = n.sim->run(0);
    EXPECT_EQ(r.outcome, Outcome::kModelError) << c.what;
    ASSERT_FALSE(r.messages.empty()) << c.what;
    EXPECT_NE(r.messages[0].find("out of the 64-bit range (at most 2^63-1 bits); nothing was "
                                 "changed"),
              std::string::npos)
        << c.what << ": " << r.messages[0];
    EXPECT_TRUE(r.leaks.empty()) << c.what << ": " << r.leaks.text();
  }
  // Up to the range's end a total is whole.
  Net n;
  Packet* pk = prim_pk_create(0);
  EXPECT_EQ(prim_pk_total_size_set(pk, kMax), KSC_COMPCODE_SUCCESS);
  EXPECT_EQ(prim_pk_total_size_get(pk), kMax);
  prim_pk_destroy(pk);
  EXPECT_EQ(n.sim->run(0).outcome, Outcome::kSuccess);
}

// A packet has one owner. One that a carrier holds is the carrier's to
// destroy: carrying it elsewhere, destroying it or sending it would free it
// twice, and is refused as a model error that names the module, leaving it
// with its carrier.
TEST(PacketMisuse, APacketInACarrierHasNoOtherOwner) {
  // The message is checked in two parts: where the misuse happened, and which call made it.
  struct Case {
    const char* what;
    void (*misuse)(Net& n, kestrom::ObjectId a, Packet* carrier, Packet* other, Packet* held);
    const char* call;
    const char* where;
  };
  // The first four misuses come from the test itself at time 0, with no module at work. The last
  // is made by a module, so its message also gives time 1, the module and the model.
  const Case cases[] = {
      {"into a second carrier",
       [](Net&, kestrom::ObjectId, Packet*, Packet* other, Packet* held) {
         EXPECT_EQ(prim_pk_nfd_set(other, "data", held), KSC_COMPCODE_FAILURE);
       },
       "prim_pk_nfd_set", "at time 0: "},
      {"into another field of its carrier",
       [](Net&, kestrom::ObjectId, Packet* carrier, Packet*, Packet* held) {
         EXPECT_EQ(prim_pk_nfd_set(carrier, "aside", held), KSC_COMPCODE_FAILURE);
       },
       "prim_pk_nfd_set", "at time 0: "},
      {"destroyed",
       [](Net&, kestrom::ObjectId, Packet*, Packet*, Packet* held) { prim_pk_destroy(held); },
       "prim_pk_destroy", "at time 0: "},
      {"sent",
       [](Net&, kestrom::ObjectId, Packet*, Packet*, Packet* held) { prim_pk_send(held, 0); },
       "prim_pk_send", "at time 0: "},
      {"destroyed by the module it was delivered to",
       [](Net& n, kestrom::ObjectId a, Packet*, Packet*, Packet* held) {
         // Handing over the held packet is not refused at this call; the error arises at time 1,
         // when the module it reaches destroys it.
         n.sim->deliver(a, 0, held, 1.0);
         n.sim->advance(1.0);
       },
       "prim_pk_destroy", "at time 1, module \"a\", in tst_fsm "},
  };
  for (const Case& c : cases) {
    Net n;
    n.sim->add_format(msg_format());
    n.sim->add_format(FormatSpec{"box",
                                 {FieldSpec{"in", FieldKind::kPacket, 4, 0, true},
                                  FieldSpec{"aside", FieldKind::kPacket, 2, 0, false}},
                                 ""});
    kestrom::ObjectId a = n.fsm("a");
    n.sim->start(10);
    // The message names packets by number, and the numbers follow the order of creation, so these
    // three lines must keep theirs.
    Packet* carrier = prim_pk_create_fmt("box");  // packet 1
    Packet* other = prim_pk_create_fmt("msg");    // packet 2
    Packet* held = prim_pk_create(64);            // packet 3
    ASSERT_EQ(prim_pk_nfd_set(carrier, "in", held), KSC_COMPCODE_SUCCESS);
    c.misuse(n, a, carrier, other, held);
    // Without the refusal the packet is gone already: stop before its
    // carrier frees it again.
    ASSERT_TRUE(n.sim->ended()) << c.what;
    // The held packet still counts with its 64 bits: 4 + 2 + 64 = 70.
    EXPECT_EQ(prim_pk_total_size_get(carrier), 4 + 2 + 64) << c.what;
    // This frees the held packet with its carrier, so it gets no destroy of its own.
    prim_pk_destroy(carrier);
    prim_pk_destroy(other);
    auto r = n.sim->finish();
    EXPECT_EQ(r.outcome, Outcome::kModelError) << c.what;
    ASSERT_FALSE(r.messages.empty()) << c.what;
    EXPECT_NE(r.messages[0].find(std::string(c.where)), std::string::npos)
        << c.what << ": " << r.messages[0];
    EXPECT_NE(r.messages[0].find(std::string(c.call) +
                                 ": packet 3 is carried in field \"in\" of packet 1, which owns "
                                 "it (take it out with prim_pk_nfd_get first)"),
              std::string::npos)
        << c.what << ": " << r.messages[0];
    EXPECT_TRUE(r.leaks.empty()) << c.what << ": " << r.leaks.text();
  }
}

// The packet reaches a, which forwards it to b. Both arrivals fall at time 3, so a single advance
// to 3 must run the second, which is scheduled while the first is handled.
TEST(Streams, PacketsTravelAlongDirectStreamsWithZeroDelay) {
  Net n;
  n.sim->add_format(FormatSpec{"hop", {FieldSpec{"hops", FieldKind::kInteger, 8, 0, false}}, ""});
  auto a = n.fsm("a");
  auto b = n.fsm("b");
  // The attribute is set on a alone: b keeps the packet to itself and releases it, as the empty
  // leak report shows.
  n.sim->set_attr(a, "forward", int64_t{1});
  n.sim->connect(a, 0, b, 2);
  n.sim->start(10);
  n.sim->deliver(a, 0, prim_pk_create_fmt("hop"), 3.0);
  n.sim->advance(3.0);
  EXPECT_STREQ(&n.var<char>(a, "marks"), "ip");
  EXPECT_STREQ(&n.var<char>(b, "marks"), "ip");  // arrived at the same time
  auto r = n.sim->finish();
  EXPECT_EQ(r.outcome, Outcome::kSuccess);
  EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
}

// The call throws, yet it has taken the packet: the test keeps no pointer, so deliver() has to
// free it. The run itself is not harmed and ends as a success.
TEST(Streams, AnArrivalBeforeTheClockIsRefusedAndItsPacketFreed) {
  Net n;
  n.sim->add_format(FormatSpec{"hop", {FieldSpec{"hops", FieldKind::kInteger, 8, 0, false}}, ""});
  auto a = n.fsm("a");
  n.sim->start(10);
  n.sim->advance(3.0);
  EXPECT_THROW(n.sim->deliver(a, 0, prim_pk_create_fmt("hop"), 1.0), kestrom::ConfigError);
  auto r = n.sim->finish();
  EXPECT_EQ(r.outcome, Outcome::kSuccess);
  EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();
}

// The module forwards, but its stream 0 leads nowhere. The send is the error, and the packet it
// was given must still be released.
TEST(Streams, SendOnAnUnconnectedStreamIsAModelError) {
  Net n;
  n.sim->add_format(FormatSpec{"hop", {FieldSpec{"hops", FieldKind::kInteger, 8, 0, false}}, ""});
  auto a = n.fsm("a");
  n.sim->set_attr(a, "forward", int64_t{1});
  n.sim->start(10);
  n.sim->deliver(a, 0, prim_pk_create_fmt("hop"), 1.0);
  // No advance() comes before, so finish() itself runs the arrival at time 1.
  auto r = n.sim->finish();
  EXPECT_EQ(r.outcome, Outcome::kModelError);
  ASSERT_FALSE(r.messages.empty());
  EXPECT_NE(r.messages[0].find("output stream 0 of module \"a\" is not connected"),
            std::string::npos);
  EXPECT_TRUE(r.leaks.empty()) << r.leaks.text();  // the packet was released
}

// The run ends at 1 and the arrival stands at 5, so the carrier is still queued. What it carries
// is counted with it, while a packet that nobody holds is a leak.
TEST(Streams, PacketsStillInTransitAtTheEndAreNotLeaks) {
  Net n;
  n.sim->add_format(FormatSpec{"hop", {FieldSpec{"data", FieldKind::kPacket, 0, 0, true}}, ""});
  auto a = n.fsm("a");
  n.sim->start(1);
  Packet* carrier = prim_pk_create_fmt("hop");
  prim_pk_nfd_set(carrier, "data", prim_pk_create(10));
  n.sim->deliver(a, 0, carrier, 5.0);  // after the end
  Packet* lost = prim_pk_create(7);    // held by nobody
  auto r = n.sim->finish();
  EXPECT_EQ(r.leaks.packets_in_transit, 2u);  // the carrier and what it carries
  ASSERT_EQ(r.leaks.packets.size(), 1u);
  EXPECT_EQ(r.leaks.packets[0].format, "(unformatted)");
  EXPECT_NE(r.leaks.text().find("2 packet(s) still in transit"), std::string::npos)
      << r.leaks.text();
  // The leak was wanted for the report; the packet is released once that has been read.
  prim_pk_destroy(lost);
}

// The blocks of a packet in transit are its own, still owned at the end:
// listed beside the packets in transit, apart from the blocks a run lost.
// A block that is not the kernel's (here from malloc) is in neither count.
TEST(Streams, BlocksOfPacketsInTransitAreNotLeaks) {
  // Three kinds of block ride in one queued packet: kernel memory, an object of a named pool and
  // memory from malloc. One more block is lost on purpose, so both sides of the report have
  // something to show.
  Net n;
  n.sim->add_format(FormatSpec{"hop",
                               {FieldSpec{"blk", FieldKind::kStructure, 0, 0, false},
                                FieldSpec{"obj", FieldKind::kStructure, 0, 0, false},
                                FieldSpec{"raw", FieldKind::kStructure, 0, 0, false}},
                               ""});
  auto a = n.fsm("a");
  n.sim->start(1);
  Packet* carrier = prim_pk_create_fmt("hop");
  prim_pk_nfd_set(carrier, "blk", prg_mem_alloc(8), counting_copy, counting_free, 8);
  void* obj = prg_pmo_alloc(prg_pmo_define("tst transit objects", 16, 1));
  prim_pk_nfd_set(carrier, "obj", obj, counting_copy, counting_free, 16);
  // This block brings its own copy and free functions, since memory from malloc must go back to
  // free().
  prim_pk_nfd_set(
      carrier, "raw", std::malloc(4),
      [](const void* b, size_t size) { return std::memcpy(std::malloc(size), b, size); },
      [](void* b) { std::free(b); }, 4);
  n.sim->deliver(a, 0, carrier, 5.0);  // after the end
  void* lost = prg_mem_alloc(10);
  auto r = n.sim->finish();
  // Only the 10 bytes of `lost` are a leak; the 8 bytes in the packet are counted further down, in
  // transit.
  EXPECT_EQ(r.leaks.memory_blocks, 1);
  EXPECT_EQ(r.leaks.memory_bytes, 10);
  EXPECT_TRUE(r.leaks.pool_objects.empty());
  EXPECT_EQ(r.leaks.memory_blocks_in_transit, 1);
  EXPECT_EQ(r.leaks.memory_bytes_in_transit, 8);
  using Count = std::pair<std::string, int64_t>;
  EXPECT_EQ(r.leaks.objects_in_transit, (std::vector<Count>{{"tst transit objects", 1}}));
  const std::string text = r.leaks.text();
  // Each line is matched whole, with its indent and newline, so a changed count or wording fails.
  for (const char* line : {
           "  1 memory block(s), 10 bytes, never freed\n",
           "  (1 packet(s) still in transit or queued at the end, not counted as leaks)\n",
           "  (1 memory block(s), 8 bytes, held by those packets, not counted as leaks)\n",
           "  (1 object(s) of \"tst transit objects\" held by those packets, not counted as "
           "leaks)\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "in:\n" << text;
  }
  prg_mem_free(lost);
}

// The tests write a format file and load it by path. The name holds the test's name alone, so a
// second write in one test replaces the first file.
class FormatFiles : public ::testing::Test {
 protected:
  std::string write(const std::string& body) {
    // One file per test: ctest runs the tests of this fixture side by side.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string path = ::testing::TempDir() + "/fmt_" + info->name() + ".pk.toml";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before its path is returned.
    std::ofstream(path) << body;
    return path;
  }
};

TEST_F(FormatFiles, DeclaresFieldsKindsSizesAndDefaults) {
  Net n;
  n.sim->load_format_file(write(R"([[format]]
name = "attachAccept"
fields = [
  { name = "messageType", kind = "integer", size = 8, default = 2 },
  { name = "data", kind = "packet", size = "inherited" },
]
)"));
  Packet* pk = prim_pk_create_fmt("attachAccept");
  int32_t t = 0;
  prim_pk_nfd_get(pk, "messageType", &t);
  EXPECT_EQ(t, 2);
  // The inherited field has no bits of its own, which leaves the 8 of messageType.
  EXPECT_EQ(prim_pk_total_size_get(pk), 8);
  prim_pk_destroy(pk);
  PrgT_List* names = prg_tfile_name_list_get(KSC_TFILE_PACKET_FORMAT);
  ASSERT_EQ(prg_list_size(names), 1);
  EXPECT_STREQ(static_cast<char*>(prg_list_access(names, 0)), "attachAccept");
  // The list needs both calls, in this order, since the first still uses the list that the second
  // frees.
  prg_list_free(names);
  prg_mem_free(names);
}

// Most expected texts start with a line number, which follows the path in the message. The range
// for 8 bits runs from -128 to 255, room for signed and unsigned readings alike, so 300 and -129
// are refused.
TEST_F(FormatFiles, ErrorsNameTheFileAndLine) {
  struct Case {
    const char* body;
    const char* message;
  } cases[] = {
      {"[[format]]\nname = \"a\"\nfields = [\n  { name = \"x\", kind = \"float\" },\n]\n",
       ":4: format \"a\", field \"x\": unknown field kind \"float\""},
      {"[[format]]\nname = \"a\"\nfields = [ { name = \"x\", size = \"inherited\" } ]\n",
       ":3: format \"a\", field \"x\": size must be a number of bits"},
      {"[[format]]\nname = \"a\"\ncolour = 3\n", ":3: format \"a\": unknown key \"colour\""},
      {"[[format]]\nname = \"a\"\nfields = [ { name = \"x\" }, { name = \"x\" } ]\n",
       "declares field \"x\" twice"},
      {"[[format]\n", ":1:"},
      {"title = 1\n", "no [[format]] table"},
      {"[[format]]\nname = \"a\"\nfields = [ { name = \"x\", kind = 5 } ]\n",
       ":3: format \"a\", field \"x\": kind must be a text: integer, structure or packet"},
      {"[[format]]\nname = \"a\"\nfields = [ { name = \"x\", size = 8.5 } ]\n",
       ":3: format \"a\", field \"x\": size must be a whole number of bits"},
      {"[[format]]\nname = \"a\"\nfields = [ { name = \"x\", size = true } ]\n",
       ":3: format \"a\", field \"x\": size must be a whole number of bits"},
      {"[[format]]\nname = \"a\"\nfields = [\n  { name = \"x\", size = 9223372036854775807 },\n"
       "  { name = \"y\", size = 1 },\n]\n",
       ":1: packet format \"a\": its field sizes add up to more than 9223372036854775807 bits"},
      {"[[format]]\nname = \"a\"\nfields = [ { name = \"x\", size = 8, default = 300 } ]\n",
       ":3: format \"a\", field \"x\": default 300 does not fit the field's 8 bits (-128 to 255)"},
      {"[[format]]\nname = \"a\"\nfields = [ { name = \"x\", size = 8, default = -129 } ]\n",
       ":3: format \"a\", field \"x\": default -129 does not fit the field's 8 bits (-128 to 255)"},
      {"[[format]]\nname = \"a\"\nfields = [ { name = \"x\", size = 0, default = 1 } ]\n",
       ":3: format \"a\", field \"x\": default 1 does not fit the field's 0 bits (0 to 0)"},
      {"[[format]]\nname = \"a\"\n\n[[format]]\nname = \"a\"\n",
       ":4: packet format \"a\" is declared twice in this file (first at "},
      // Found by fuzz_formats: a negative size with a default.
      {"[[format]]\nname = \"a\"\nfields = [ { name = \"x\", size = -9, default = 1 } ]\n",
       ":3: format \"a\", field \"x\": size must not be negative"},
  };
  for (const Case& c : cases) {
    Net n;
    std::string path = write(c.body);
    try {
      n.sim->load_format_file(path);
      // A file that is accepted is noted and the loop goes on, so one run shows all the cases that
      // fail.
      ADD_FAILURE() << "accepted: " << c.body;
    } catch (const kestrom::ConfigError& e) {
      std::string what = e.what();
      // The path is checked on its own because it differs from test to test; the table holds what
      // follows it.
      EXPECT_NE(what.find(path), std::string::npos) << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
    }
  }
}

namespace {

// A default that fits a 64-bit field is kept whole; a 32-bit read of it is
// refused rather than cut to its low bits.
TEST_F(FormatFiles, WideDefaultsAreKeptAndNotCutByNarrowReads) {
  // The 64-bit read must succeed and give the whole value, so the refusal below is due to the
  // narrow variable and not to the field.
  Net n;
  n.sim->load_format_file(write(R"([[format]]
name = "attachRequest"
fields = [ { name = "imsi", kind = "integer", size = 64, default = 99999999999 } ]
)"));
  Packet* pk = prim_pk_create_fmt("attachRequest");
  int64_t wide = 0;
  EXPECT_EQ(prim_pk_nfd_get(pk, "imsi", &wide), KSC_COMPCODE_SUCCESS);
  EXPECT_EQ(wide, 99999999999);
  int32_t narrow = 0;
  EXPECT_EQ(prim_pk_nfd_get(pk, "imsi", &narrow), KSC_COMPCODE_FAILURE);
  // This is what the low 32 bits alone would give: 99999999999 - 23 * 4294967296 = 1215752191.
  EXPECT_NE(narrow, 1215752191);
  prim_pk_destroy(pk);
  auto r = n.sim->run(0);
  // The refused read is enough to turn the outcome into a model error, though the file was loaded
  // without complaint.
  EXPECT_EQ(r.outcome, Outcome::kModelError);
}

// The first declaration of a format wins; one in a later file is named with
// the one kept, as a warning.

TEST_F(FormatFiles, ALaterDeclarationIsAWarningNamingBoth) {
  Net n;
  std::string first = write("[[format]]\nname = \"a\"\nfields = [ { name = \"x\", size = 8 } ]\n");
  std::string second = first + ".again.pk.toml";
  std::ofstream(second) << "# again\n[[format]]\nname = \"a\"\nfields = []\n";
  n.sim->load_format_file(first);
  n.sim->load_format_file(second);
  ASSERT_EQ(n.sim->warnings().size(), 1u);
  EXPECT_EQ(n.sim->warnings()[0], "packet format \"a\" is declared again at " + second +
                                      ":2; the declaration at " + first +
                                      ":1, found first on the model directories, is used");
  // The declarations differ in their fields, one against none, so the count tells which was kept.
  EXPECT_EQ(n.sim->format("a")->fields.size(), 1u);
  std::remove(second.c_str());
}

}  // namespace
