// A model whose table names a state it does not have (index 7 of two): the
// frame must refuse it when the model is bound.
#include "ks_frame.hpp"

struct bad_state_state {
  KS_STATE_HEADER(bad_state)
  int entered;
};

namespace {

void wait_enter(bad_state_state& s) {
  ++s.entered;
}

using S = bad_state_state;
const ks::Fsm<S> fsm{"bad_state",
                     0,
                     0,
                     {
                         {"wait", KS_UNFORCED, wait_enter},
                         {"done", KS_FORCED},
                     },
                     {
                         {0, 1, KS_DEFAULT, KS_NO_EXEC, "tr_0"},
                         {1, 7, KS_DEFAULT, KS_NO_EXEC, "tr_1"},
                     }};

const ks::SvarTable svars = {KS_SVAR(S, entered)};

}  // namespace

KS_PROCESS_MODEL(bad_state, fsm, svars)
