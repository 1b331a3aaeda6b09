// The packet journal end to end: recorded by a run, read back by the
// reader and the commands, in files of this layout and the one before.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "results/journal_reader.hpp"
#include "runner_fixture.hpp"

using namespace kstest;
using kestrom::JournalKind;

namespace {

void exec_sql(const fs::path& db, const char* sql) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  char* msg = nullptr;
  EXPECT_EQ(sqlite3_exec(h, sql, nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
  sqlite3_free(msg);
  sqlite3_close(h);
}

std::string fingerprint_line(const std::string& out) {
  size_t at = out.find("fingerprint");
  return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

// One journal of the default network for ten minutes, shared by the tests
// that only read it.
class Journal : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new Dir(fs::path(testing::TempDir()) /
                       ("kestrom_JournalSuite_" + std::to_string(getpid())));
    db_ = (*scratch_ / "j.db").string();
    Exec r = run_kestrom({"run", "--duration", "600", "--journal", "--out", db_}, scratch_->dir());
    ASSERT_EQ(r.code, 0) << r.err;
    plain_ = run_kestrom({"run", "--duration", "600", "--out", (*scratch_ / "p.db").string()},
                         scratch_->dir());
    journaled_out_ = r.out;
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  // Scratch names its folder after the running test, which there is none
  // of yet.
  struct Dir {
    explicit Dir(fs::path p) : path(std::move(p)) { fs::create_directories(path); }
    ~Dir() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
    fs::path operator/(const std::string& name) const { return path / name; }
    const fs::path& dir() const { return path; }
    fs::path path;
  };
  static Dir* scratch_;
  static std::string db_;
  static Exec plain_;
  static std::string journaled_out_;
};
Journal::Dir* Journal::scratch_ = nullptr;
std::string Journal::db_;
Exec Journal::plain_;
std::string Journal::journaled_out_;

// Recording the journal changes nothing the run does.
TEST_F(Journal, LeavesTheRunAsItWas) {
  ASSERT_EQ(plain_.code, 0) << plain_.err;
  EXPECT_FALSE(fingerprint_line(plain_.out).empty());
  EXPECT_EQ(fingerprint_line(journaled_out_), fingerprint_line(plain_.out));
  ksrun::JournalReader none((*scratch_ / "p.db").string());
  EXPECT_FALSE(none.present());
}

// From a user packet's arrival at the sink, the causes lead back to the
// user-data source's send of that very packet, through the GTP and SNDCP
// packets that carried it.
TEST_F(Journal, CausesLeadFromTheSinkBackToTheSourcesSend) {
  ksrun::JournalReader j(db_);
  ASSERT_TRUE(j.present());
  const auto& mods = j.modules();
  auto index = [&](const std::string& m) {
    return static_cast<int32_t>(std::find(mods.begin(), mods.end(), m) - mods.begin());
  };
  const int32_t sink = index("sink"), source = index("user_data_src");
  ASSERT_LT(sink, static_cast<int32_t>(mods.size()));
  std::map<uint64_t, std::vector<ksrun::JournalEntry>> by_event;
  std::vector<ksrun::JournalEntry> arrivals;
  j.each({}, [&](const ksrun::JournalEntry& e) {
    by_event[e.event].push_back(e);
    if (e.kind == JournalKind::kArrive && e.module == sink) arrivals.push_back(e);
    return true;
  });
  ASSERT_GT(arrivals.size(), 10u);
  for (size_t pick : {size_t{0}, arrivals.size() / 2, arrivals.size() - 1}) {
    const ksrun::JournalEntry& arrival = arrivals[pick];
    SCOPED_TRACE("packet " + std::to_string(arrival.packet));
    std::set<uint64_t> seen;
    std::vector<uint64_t> todo{arrival.cause};
    bool reached = false;
    std::set<std::string> formats;
    while (!todo.empty() && !reached) {
      uint64_t ev = todo.back();
      todo.pop_back();
      if (ev == 0 || !seen.insert(ev).second) continue;
      ASSERT_LT(ev, arrival.event) << "a cause after its effect";
      for (const ksrun::JournalEntry& e : by_event[ev]) {
        formats.insert(j.format(e.format).name);
        reached = reached || (e.kind == JournalKind::kSend && e.module == source &&
                              e.packet == arrival.packet);
        todo.push_back(e.cause);
      }
    }
    EXPECT_TRUE(reached);
    EXPECT_TRUE(formats.count("GTP_TPDU") && formats.count("sndcpPacket"));
  }
}

// Field values as the packet had them, and filters that the reader and
// the command apply alike.
TEST_F(Journal, FiltersBySubscriberModuleFormatPacketAndWindow) {
  ksrun::JournalReader j(db_);
  // A subscriber's packets: its signalling by IMSI, TLLI or P-TMSI, and
  // the user data that its SNDCP and GTP packets carried.
  ksrun::JournalQuery q;
  q.subscriber = 7;
  std::set<std::string> formats;
  size_t n = 0;
  j.each(q, [&](const ksrun::JournalEntry& e) {
    formats.insert(j.format(e.format).name);
    ++n;
    return true;
  });
  for (const char* f : {"attachRequest", "attachAccept", "GetInternalHLRInfoResponse",
                        "CreatePDPContextRequest", "GTP_TPDU", "sndcpPacket"}) {
    EXPECT_TRUE(formats.count(f)) << f;
  }
  // The HLR's answer carries the subscriber's APN as the model wrote it.
  q.formats = {"GetInternalHLRInfoResponse"};
  q.modules = {"hlr"};
  bool apn = false;
  j.each(q, [&](const ksrun::JournalEntry& e) {
    EXPECT_EQ(e.integer(j, "imsi").value_or(-1) == 7 || e.kind == JournalKind::kCreate, true);
    const ksrun::JournalValue* v = e.value(j, "apn");
    apn = apn || (v != nullptr && v->set && v->bytes.size() == 64 && v->bytes[0] != 0);
    return true;
  });
  EXPECT_TRUE(apn);

  // The command lists the same entries, one per line.
  Exec all = run_kestrom({"journal", db_, "--imsi", "7"}, scratch_->dir());
  ASSERT_EQ(all.code, 0) << all.err;
  EXPECT_EQ(static_cast<size_t>(std::count(all.out.begin(), all.out.end(), '\n')), n);
  Exec same = run_kestrom({"journal", db_, "--tlli", "7"}, scratch_->dir());
  EXPECT_EQ(same.out, all.out);

  // A window, a module and a packet.
  Exec win = run_kestrom({"journal", db_, "--from", "100", "--to", "110", "--module", "ggsn"},
                         scratch_->dir());
  ASSERT_EQ(win.code, 0) << win.err;
  ASSERT_FALSE(win.out.empty());
  std::istringstream lines(win.out);
  std::string line;
  uint64_t packet = 0;
  while (std::getline(lines, line)) {
    double t = std::stod(line);
    EXPECT_TRUE(t >= 100 && t <= 110) << line;
    EXPECT_NE(line.find("ggsn"), std::string::npos) << line;
    if (packet == 0) packet = std::stoull(line.substr(line.find(" pk ") + 4));
  }
  Exec one = run_kestrom({"journal", db_, "--packet", std::to_string(packet)}, scratch_->dir());
  ASSERT_EQ(one.code, 0);
  std::istringstream plines(one.out);
  while (std::getline(plines, line)) {
    EXPECT_NE(line.find(" pk " + std::to_string(packet) + " "), std::string::npos) << line;
  }
}

TEST_F(Journal, ExportsAsCsvAndJson) {
  fs::path csv = *scratch_ / "j.csv", json = *scratch_ / "j.json";
  ASSERT_EQ(run_kestrom({"export", db_, "--journal", csv.string()}, scratch_->dir()).code, 0);
  ASSERT_EQ(run_kestrom({"export", db_, "--journal", json.string()}, scratch_->dir()).code, 0);
  ksrun::JournalReader j(db_);
  std::string text = read_file(csv);
  EXPECT_EQ(static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')), j.count() + 1);
  EXPECT_EQ(text.rfind("event,cause,time,kind,module,place,packet,parent,format,bits,fields\n", 0),
            0u);
  auto parsed = nlohmann::json::parse(read_file(json));
  ASSERT_EQ(parsed.size(), j.count());
  EXPECT_TRUE(parsed[0].contains("fields"));
}

// The Python reader's DataFrame holds the entries the C++ reader gives,
// fields and all.
TEST_F(Journal, PythonReaderGivesTheSameEntries) {
  ksrun::JournalReader j(db_);
  std::string want;
  size_t n = 0;
  j.each({}, [&](const ksrun::JournalEntry& e) {
    if (n++ % 997 != 0) return true;
    want += std::to_string(e.event) + " " + std::to_string(e.cause) + " " +
            kestrom::journal_kind_name(e.kind) + " " + j.module_name(e.module) + " " +
            std::to_string(e.packet) + " " + j.format(e.format).name;
    std::optional<int64_t> imsi = e.integer(j, "imsi");
    want += " " + (imsi ? std::to_string(*imsi) : std::string("-")) + "\n";
    return true;
  });
  std::vector<std::string> cmd = {
      KS_PYTHON,
      "-B",
      "-c",
      "import sys; sys.path.insert(0, sys.argv[1]); import kestrom_results as k\n"
      "df = k.journal(sys.argv[2])\n"
      "for r in df.iloc[::997].itertuples():\n"
      "    i = r.fields.get('imsi')\n"
      "    print(r.event, r.cause, r.kind, r.module, r.packet, r.format, '-' if i is None else i)",
      source_path("python"),
      db_};
  Exec py = run_command(cmd, scratch_->dir());
  if (py.code != 0 && py.err.find("No module named") != std::string::npos) {
    GTEST_SKIP() << "the Python reader's modules are not installed: " << py.err;
  }
  ASSERT_EQ(py.code, 0) << py.err;
  EXPECT_GT(n, 1000u);
  EXPECT_EQ(py.out, want);
}

// Names the run does not have are bad input, with the nearest one.
TEST_F(Journal, UnknownNamesAreBadInputWithTheNearestOne) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"journal", db_, "--module", "sgns"}, "\"sgsn\""},
      {{"journal", db_, "--format", "attachReqest"}, "\"attachRequest\""},
      {{"run", "--duration", "10", "--journal-module", "sgns", "--out",
        (*scratch_ / "bad.db").string()},
       "\"sgsn\""},
      {{"run", "--duration", "10", "--journal-format", "GTP_TDPU", "--out",
        (*scratch_ / "bad.db").string()},
       "\"GTP_TPDU\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[c.args.size() > 3 ? 3 : 2]);
    Exec r = run_kestrom(c.args, scratch_->dir());
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("did you mean"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

// The scenario's [journal] table: off unless asked, and its filters kept
// by the kernel as it records.
TEST(JournalTable, FiltersWhatTheKernelRecords) {
  Scratch s;
  write_file(s / "j.toml", default_scenario() +
                               "\n[journal]\nmodules = [\"sgsn\"]\nformats = [\"attachRequest\", "
                               "\"attachAccept\"]\nfrom = \"1 min\"\nto = \"5 min\"\n");
  fs::path db = s / "j.db";
  Exec r = run_kestrom({"run", (s / "j.toml").string(), "--out", db.string()}, s.dir());
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  ksrun::JournalReader j(db.string());
  ASSERT_TRUE(j.present());
  ASSERT_GT(j.count(), 10u);
  j.each({}, [&](const ksrun::JournalEntry& e) {
    EXPECT_GE(e.time, 60);
    EXPECT_LE(e.time, 300);
    std::string f = j.format(e.format).name;
    EXPECT_TRUE(f == "attachRequest" || f == "attachAccept") << f;
    const kestrom::JournalPlace& p = j.place(e.place);
    EXPECT_TRUE(j.module_name(e.module) == "sgsn" || j.module_name(p.from) == "sgsn" ||
                j.module_name(p.to) == "sgsn")
        << p.name;
    return true;
  });

  write_file(s / "bad.toml", default_scenario() + "\n[journal]\nmodules = [\"hrl\"]\n");
  Exec bad = run_kestrom({"run", (s / "bad.toml").string(), "--out", db.string()}, s.dir());
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("bad.toml:"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("did you mean \"hlr\""), std::string::npos) << bad.err;
}

// A file of layout 2, which had no journal, reads as before; asking it
// for its journal says there is none, with exit code 2.
TEST(JournalLayout, AFileOfTheLayoutBeforeReadsAsBefore) {
  Scratch s;
  fs::path now = s / "now.db", old = s / "old.db";
  Exec r = run_kestrom({"run", "--duration", "600", "--out", now.string()}, s.dir());
  ASSERT_EQ(r.code, 0) << r.err;
  fs::copy_file(now, old);
  exec_sql(old,
           "DROP TABLE journalModule; DROP TABLE journalPlace; DROP TABLE journalField; "
           "DROP TABLE journalBlock; PRAGMA user_version = 2;");
  for (const char* format : {"csv", "json"}) {
    Exec a = run_kestrom({"results", "export", now.string(), "--format", format}, s.dir());
    Exec b = run_kestrom({"results", "export", old.string(), "--format", format}, s.dir());
    ASSERT_EQ(b.code, 0) << b.err;
    EXPECT_GT(a.out.size(), 10000u);
    EXPECT_TRUE(a.out == b.out) << format << ": the exports differ";
  }
  EXPECT_FALSE(ksrun::JournalReader(old.string()).present());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"journal", old.string()},
        std::vector<std::string>{"export", old.string(), "--journal", (s / "j.csv").string()},
        std::vector<std::string>{"export", now.string(), "--journal", (s / "j.csv").string()}}) {
    Exec e = run_kestrom(args, s.dir());
    EXPECT_EQ(e.code, 2);
    EXPECT_NE(e.err.find("holds no packet journal"), std::string::npos) << e.err;
  }
}

}  // namespace
