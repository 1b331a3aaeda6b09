// A model whose table gives its state "wait" two default transitions: the
// frame must refuse it when the model is bound.
#include "ks_frame.hpp"

struct bad_default_state {
  KS_STATE_HEADER(bad_default)
  int entered;
};

namespace {

void wait_enter(bad_default_state& s) {
  ++s.entered;
}

using S = bad_default_state;
const ks::Fsm<S> fsm{"bad_default",
                     0,
                     0,
                     {
                         {"wait", KS_UNFORCED, wait_enter},
                         {"done", KS_FORCED},
                     },
                     {
                         {0, 1, KS_DEFAULT, KS_NO_EXEC, "tr_0"},
                         {0, 0, KS_DEFAULT, KS_NO_EXEC, "tr_1"},
                         {1, 0, KS_DEFAULT, KS_NO_EXEC, "tr_2"},
                     }};

const ks::SvarTable svars = {KS_SVAR(S, entered)};

}  // namespace

KS_PROCESS_MODEL(bad_default, fsm, svars)
