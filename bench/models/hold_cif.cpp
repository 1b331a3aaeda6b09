// The hold model through the C interface alone: the entry function and the
// life-cycle functions written by hand, with no frame executor, no function
// stack and no state table, so that the hold model through the frame shows
// what the frame adds per event. Same workload as hold_proc.
#include <new>

#include "hold_common.hpp"
#include "ks_declare.hpp"
#include "ks_generation.h"

namespace {

struct Record {
  int gui_state_tracing;  // the kernel writes the first int of every record
  bool started;
  long n;
  hb::Rng rng;
  hb::HoldControl ctl;
};

// Binds the library to the kernel release it was built for.
[[gnu::used]] void (*const release_ref[])(void) = {&KS_GEN_RELEASE_MARKER};

}  // namespace

extern "C" KS_API void hold_cif(void) {
  auto* r = static_cast<Record*>(VosI_Globals.sim_mod_state_ptr);
  if (!r->started) {
    const hb::Options o = hold::read_options();
    r->started = true;
    r->n = o.n;
    new (&r->rng) hb::Rng(o.seed);
    new (&r->ctl) hb::HoldControl();
    r->ctl.Init(o, &hold::now_units);
    for (long i = 0; i < o.n; ++i) {
      prim_intrpt_schedule_self(hold::at_ticks(hb::ExpTicks(r->rng)), 0);
    }
    return;
  }
  prim_intrpt_schedule_self(hold::at_ticks(hold::now_ticks() + hb::ExpTicks(r->rng)), 0);
  if (r->ctl.AfterEvent()) {
    hb::Options o;
    o.n = r->n;
    hold::report_and_end(r->ctl, o, "kestrom:c-interface");
  }
}

extern "C" KS_API VosT_Obtype _ks_hold_cif_init(int* init_block_ptr) {
  *init_block_ptr = 0;
  return Vos_Define_Object_Prstate("proc state vars (hold_cif)", sizeof(Record));
}

extern "C" KS_API VosT_Address _ks_hold_cif_alloc(VosT_Obtype obtype, int) {
  return Vos_Alloc_Object(obtype);  // zero-filled: not started
}

extern "C" KS_API void _ks_hold_cif_svar(void*, const char*, void** var_p_ptr) {
  *var_p_ptr = nullptr;
}

extern "C" KS_API void _ks_hold_cif_diag(void) {}

extern "C" KS_API void _ks_hold_cif_terminate(void) {
  Vos_Poolmem_Dealloc(VosI_Globals.sim_mod_state_ptr);
}

// The kernel binds a process model only by its declaration.
static const KsProcessModelFunctions hold_cif_functions = {&hold_cif,
                                                           &_ks_hold_cif_init,
                                                           &_ks_hold_cif_alloc,
                                                           &_ks_hold_cif_svar,
                                                           &_ks_hold_cif_diag,
                                                           &_ks_hold_cif_terminate,
                                                           nullptr};
KS_DECLARATION(KS_DECL_PROCESS_MODEL, "hold_cif", model, &hold_cif_functions)
