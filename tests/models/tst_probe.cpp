// A probe for model tests: it reads none of its inputs, so whatever a model
// sends it waits there until the test collects it. It registers nothing and
// reads no attributes.
#include "ks_frame.hpp"

struct tst_probe_state {
  KS_STATE_HEADER(tst_probe)
  int invocations;
};

namespace {

enum { st_idle };

void idle_exit(tst_probe_state& s) {
  ++s.invocations;
}

using S = tst_probe_state;
const ks::Fsm<S> fsm{"tst_probe",
                     st_idle,
                     0,
                     {
                         {"idle", KS_UNFORCED, nullptr, idle_exit},
                     },
                     {
                         {st_idle, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_0"},
                     }};

const ks::SvarTable svars = {KS_SVAR(S, invocations)};

const ks::Stream streams[] = {
    ks::in(ks::kAnyStream, "whatever a model sends it, held there for the test"),
};
const ks::Description description{
    "Test probe: holds what arrives on its inputs, reads no attributes and registers nothing",
    streams};

}  // namespace

KS_PROCESS_MODEL(tst_probe, fsm, svars, description)
