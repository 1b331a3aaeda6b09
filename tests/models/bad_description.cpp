// A model whose description gives an attribute a default that is not of its
// type: the kernel must refuse the library when it loads it, naming the
// model and the attribute.
#include "ks_frame.hpp"

struct bad_described_state {
  KS_STATE_HEADER(bad_described)
  int entered;
};

namespace {

using S = bad_described_state;
const ks::Fsm<S> fsm{"bad_described",
                     0,
                     0,
                     {
                         {"wait", KS_UNFORCED},
                     },
                     {
                         {0, 0, KS_DEFAULT, KS_NO_EXEC, "tr_0"},
                     }};

const ks::SvarTable svars = {KS_SVAR(S, entered)};

const ks::Attribute attributes[] = {
    {"rate", ks::kNumber, "fast", "bits/sec", "a number whose default is a word"},
};
const ks::Description description{"Refused: its description is faulty", attributes};

}  // namespace

KS_PROCESS_MODEL(bad_described, fsm, svars, description)
