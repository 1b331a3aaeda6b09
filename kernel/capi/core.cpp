// The C entry points of core: thin shims that find the current run and
// call into it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>

#include "core/kernel.hpp"

using namespace kestrom;

extern "C" {

// Gives a process the fields of the event being handled, and lets it schedule, test and cancel
// self-interrupts or end the run. An event is known to the model by a slot and a generation:
// prim_intrpt_schedule_self hands the pair out, and prim_ev_valid and prim_ev_cancel turn it back
// into the queue's own handle.
int prim_intrpt_type(void) {
  return K().cur.type;
}
int prim_intrpt_strm(void) {
  return K().cur.strm;
}
int prim_intrpt_code(void) {
  return K().cur.code;
}

Evhandle prim_intrpt_schedule_self(double time, int code) {
  Kernel& k = K();
  if (k.cur.module < 0) {
    k.model_error("prim_intrpt_schedule_self: called outside a process");
    return Evhandle{0, 0};
  }
  // Written as a negated >= so that a NaN time, which fails every comparison, is refused too; a
  // time equal to now passes.
  if (!(time >= k.now)) {
    k.model_error("prim_intrpt_schedule_self: time " + format_time(time) +
                  " lies before the current time");
    return Evhandle{0, 0};
  }
  auto h = k.schedule(time, Event{KSC_INTRPT_SELF, k.cur.module, code, nullptr});
  return Evhandle{h.slot, h.generation};
}

Boolean prim_ev_valid(Evhandle evh) {
  return K().events.valid({evh.slot, evh.generation}) ? KSC_TRUE : KSC_FALSE;
}

Compcode prim_ev_cancel(Evhandle evh) {
  Kernel& k = K();
  decltype(k.events)::Handle h{evh.slot, evh.generation};
  if (!k.events.valid(h)) return KSC_COMPCODE_FAILURE;
  k.events.cancel(h);
  return KSC_COMPCODE_SUCCESS;
}

double prim_sim_time(void) {
  return K().now;
}

uint64_t prim_sim_run_id(void) {
  return K().run_id;
}

void prim_sim_end(const char* line1, const char* line2, const char* line3, const char* line4) {
  Kernel& k = K();
  std::string text = "simulation ended by a model at " + k.where();
  k.logs.report(text);
  // Null lines are skipped wherever they stand, and the rest go both to the log and into the
  // fault's text.
  for (const char* l : {line1, line2, line3, line4}) {
    if (l == nullptr) continue;
    k.logs.report_continued(l);
    text += std::string("\n  ") + l;
  }
  k.record_fault(Fault::kEndedByModel, -1, text);
  k.end_run(Outcome::kEndedByModel);
}

}  // extern "C"
