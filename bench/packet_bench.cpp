// Packet create, field set, field get and destroy through the kernel's C
// interface, against a baseline packet whose fields sit in a string-hashed
// map (the cost the kernel's field lookup avoids).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "kestrom.hpp"
#include "kestrom/simulation.hpp"

namespace {

// Fields left unset by a benchmark read back the value given here: messageType 1 and nsapi 5, the
// same numbers the hashed baselines store.
kestrom::FormatSpec bench_format() {
  using kestrom::FieldKind;
  using kestrom::FieldSpec;
  return kestrom::FormatSpec{"attachRequest",
                             {FieldSpec{"messageType", FieldKind::kInteger, 8, 1, false},
                              FieldSpec{"imsi", FieldKind::kInteger, 32, 0, false},
                              FieldSpec{"TLLI", FieldKind::kInteger, 32, 0, false},
                              FieldSpec{"nsapi", FieldKind::kInteger, 8, 5, false}},
                             ""};
}

void BM_PacketCreateSetGetDestroy(benchmark::State& state) {
  kestrom::Simulation sim;
  // Registered before the loop, since prim_pk_create_fmt looks the format up by this name.
  sim.add_format(bench_format());
  int64_t sum = 0;
  int32_t i = 0;
  for (auto _ : state) {
    Packet* pk = prim_pk_create_fmt("attachRequest");
    prim_pk_nfd_set(pk, "imsi", i);
    prim_pk_nfd_set(pk, "TLLI", i);
    int32_t t = 0, imsi = 0, tlli = 0;
    // messageType is never set in this loop, so this reads the format's own value.
    prim_pk_nfd_get(pk, "messageType", &t);
    prim_pk_nfd_get(pk, "imsi", &imsi);
    prim_pk_nfd_get(pk, "TLLI", &tlli);
    sum += t + imsi + tlli;
    prim_pk_destroy(pk);
    ++i;
  }
  // Keeps sum observable, so the compiler cannot drop the reads that feed it.
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

// The field names a model passes, in turn, as literals.
const char* const kNames[4] = {"messageType", "imsi", "TLLI", "nsapi"};

void BM_FieldGetByName(benchmark::State& state) {
  kestrom::Simulation sim;
  sim.add_format(bench_format());
  // Created once outside the loop, so that only the lookups are timed.
  Packet* pk = prim_pk_create_fmt("attachRequest");
  int64_t sum = 0;
  unsigned i = 0;
  for (auto _ : state) {
    int32_t v = 0;
    // The mask cycles through indexes 0 to 3 (i = 5 gives 1, "imsi"). It works because kNames has
    // four entries, a power of two, and stays in step when the unsigned i wraps.
    prim_pk_nfd_get(pk, kNames[i++ & 3], &v);
    sum += v;
  }
  benchmark::DoNotOptimize(sum);
  prim_pk_destroy(pk);
  state.SetItemsProcessed(state.iterations());
}

struct HashedPacket {
  std::unordered_map<std::string, int64_t> fields;
};

void BM_HashedPacketBaseline(benchmark::State& state) {
  int64_t sum = 0;
  int32_t i = 0;
  for (auto _ : state) {
    auto pk = std::make_unique<HashedPacket>();
    // Room for all four fields up front, so no rehash is timed.
    pk->fields.reserve(4);
    pk->fields["messageType"] = 1;
    pk->fields["nsapi"] = 5;
    pk->fields["imsi"] = i;
    pk->fields["TLLI"] = i;
    sum += pk->fields["messageType"] + pk->fields["imsi"] + pk->fields["TLLI"];
    ++i;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

void BM_HashedFieldGetBaseline(benchmark::State& state) {
  HashedPacket pk;
  pk.fields = {{"messageType", 1}, {"imsi", 0}, {"TLLI", 0}, {"nsapi", 5}};
  int64_t sum = 0;
  unsigned i = 0;
  for (auto _ : state) {
    // find is dereferenced without an end check, so every name in kNames must be a key of the map
    // filled above. Each call also builds a temporary std::string from the literal, which is part
    // of the measured cost.
    sum += pk.fields.find(kNames[i++ & 3])->second;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_PacketCreateSetGetDestroy);
BENCHMARK(BM_HashedPacketBaseline);
BENCHMARK(BM_FieldGetByName);
BENCHMARK(BM_HashedFieldGetBaseline);
