// A small process model that exercises the frame: a forced chain, a default
// transition, two conditions that can both hold, a state without
// transitions, a state without a default, a forced loop, an executive, a
// throwing enter block, a packet path, a state whose default transition is
// listed before its condition, and a state that has the kernel say where
// each of its steps runs. Its self interrupts come from the module
// attribute "script", a list of "time:code" pairs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "ks_frame.hpp"

struct tst_fsm_state {
  KS_STATE_HEADER(tst_fsm)
  int count;
  int last_code;
  char marks[64];
  int table[10];
  int throws_left;
  Stathandle count_hndl;
  Stathandle global_hndl;
};

namespace {

enum {
  st_init,
  st_idle,
  st_one,
  st_two,
  st_three,
  st_stuck,
  st_loop,
  st_strict,
  st_boom,
  st_rcv,
  st_pick,
  st_probe
};

void mark(tst_fsm_state& s, char c) {
  size_t n = std::strlen(s.marks);
  if (n + 1 < sizeof s.marks) {
    s.marks[n] = c;
    s.marks[n + 1] = '\0';
  }
}

void schedule_script() {
  char script[256] = "";
  if (!prim_ima_obj_attr_get(prim_id_self(), "script", script)) return;
  for (char* tok = std::strtok(script, ","); tok; tok = std::strtok(nullptr, ",")) {
    double t = std::strtod(tok, &tok);
    if (*tok == ':') prim_intrpt_schedule_self(t, std::atoi(tok + 1));
  }
}

void init_enter(tst_fsm_state& s) {
  s.count_hndl = prim_stat_reg("tst.count", -1, KSC_STAT_LOCAL);
  s.global_hndl = prim_stat_reg("tst.global", -1, KSC_STAT_GLOBAL);
  int throws = 0;
  if (prim_ima_obj_attr_get(prim_id_self(), "throws", &throws)) s.throws_left = throws;
  schedule_script();
  mark(s, 'i');
}

void idle_exit(tst_fsm_state& s) {
  s.last_code = prim_intrpt_type() == KSC_INTRPT_SELF ? prim_intrpt_code() : -1;
}

void count_up(tst_fsm_state& s) {
  ++s.count;
  prim_stat_write(s.count_hndl, s.count);
  prim_stat_write(s.global_hndl, s.last_code);
}

void one_enter(tst_fsm_state& s) {
  count_up(s);
  mark(s, '1');
}
void two_enter(tst_fsm_state& s) {
  mark(s, '2');
}
void three_enter(tst_fsm_state& s) {
  mark(s, '3');
}
void loop_enter(tst_fsm_state& s) {
  mark(s, 'L');
}
void pick_enter(tst_fsm_state& s) {
  mark(s, 'k');
}

// The steps of "probe" print a kernel message, which names where it runs.
void probe_enter(tst_fsm_state&) {
  prim_sim_message("probe: enter executives", nullptr);
}
void probe_exit(tst_fsm_state&) {
  prim_sim_message("probe: exit executives", nullptr);
}
bool probe_condition() {
  prim_sim_message("probe: condition", nullptr);
  return true;
}
void probe_exec(tst_fsm_state&) {
  prim_sim_message("probe: executive", nullptr);
}

void boom_enter(tst_fsm_state& s) {
  mark(s, 'b');
  if (s.throws_left > 0) {
    --s.throws_left;
    throw std::runtime_error("boom");
  }
}

// Forwards an arriving packet after stamping its "hops" field, or destroys
// it when the module's output stream 0 is not used.
void rcv_enter(tst_fsm_state& s) {
  Packet* pk = prim_pk_get(prim_intrpt_strm());
  mark(s, 'p');
  int forward = 0;
  prim_ima_obj_attr_get(prim_id_self(), "forward", &forward);
  if (forward && pk) {
    int32_t hops = 0;
    prim_pk_nfd_get(pk, "hops", &hops);
    prim_pk_nfd_set(pk, "hops", hops + 1);
    prim_pk_send(pk, 0);
  } else if (pk) {
    prim_pk_destroy(pk);
  }
}

void tst_exec(tst_fsm_state& s) {
  KS_FUNCTION_BLOCK("tst_exec ()");
  mark(s, 'x');
}

#define CODE_IS(c) (rec.last_code == (c))
#define PKT_ARRIVAL (prim_intrpt_type() == KSC_INTRPT_STRM)

using S = tst_fsm_state;
const ks::Fsm<S> fsm{
    "tst_fsm",
    st_init,
    0,
    {
        {"init", KS_FORCED, init_enter},
        {"idle", KS_UNFORCED, nullptr, idle_exit},
        {"one", KS_FORCED, one_enter},
        {"two", KS_FORCED, two_enter},
        {"three", KS_FORCED, three_enter},
        {"stuck", KS_UNFORCED},
        {"loop", KS_FORCED, loop_enter},
        {"strict", KS_UNFORCED},
        {"boom", KS_FORCED, boom_enter},
        {"rcv", KS_FORCED, rcv_enter},
        {"pick", KS_FORCED, pick_enter},
        {"probe", KS_FORCED, probe_enter, probe_exit},
    },
    {
        {st_init, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_0"},
        {st_idle, st_one, KS_WHEN(CODE_IS(1)), KS_NO_EXEC, "tr_1"},
        {st_idle, st_two, KS_WHEN(CODE_IS(2) || CODE_IS(3)), KS_NO_EXEC, "tr_2"},
        {st_idle, st_three, KS_WHEN(CODE_IS(3)), KS_NO_EXEC, "tr_3"},
        {st_idle, st_stuck, KS_WHEN(CODE_IS(4)), KS_NO_EXEC, "tr_4"},
        {st_idle, st_loop, KS_WHEN(CODE_IS(5)), KS_NO_EXEC, "tr_5"},
        {st_idle, st_strict, KS_WHEN(CODE_IS(6)), KS_NO_EXEC, "tr_6"},
        {st_idle, st_boom, KS_WHEN(CODE_IS(7)), KS_NO_EXEC, "tr_7"},
        {st_idle, st_rcv, KS_WHEN(PKT_ARRIVAL), KS_NO_EXEC, "tr_8"},
        {st_idle, st_pick, KS_WHEN(CODE_IS(8) || CODE_IS(9)), KS_NO_EXEC, "tr_17"},
        {st_idle, st_probe, KS_WHEN(CODE_IS(10)), KS_NO_EXEC, "tr_20"},
        {st_idle, st_idle, KS_DEFAULT, KS_NO_EXEC, "back"},
        {st_one, st_idle, KS_DEFAULT, KS_EXEC(tst_exec), "tr_10"},
        {st_two, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_11"},
        {st_three, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_12"},
        {st_loop, st_loop, KS_DEFAULT, KS_NO_EXEC, "tr_13"},
        {st_strict, st_idle, KS_WHEN(CODE_IS(1)), KS_NO_EXEC, "tr_14"},
        {st_boom, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_15"},
        {st_rcv, st_idle, KS_DEFAULT, KS_NO_EXEC, "tr_16"},
        // The default first: taken only when the condition after it fails.
        {st_pick, st_two, KS_DEFAULT, KS_NO_EXEC, "tr_18"},
        {st_pick, st_three, KS_WHEN(CODE_IS(9)), KS_NO_EXEC, "tr_19"},
        {st_probe, st_idle, KS_WHEN(probe_condition()), KS_EXEC(probe_exec), "tr_21"},
    }};

const ks::SvarTable svars = {
    KS_SVAR(S, count),       KS_SVAR(S, last_code),  KS_SVAR(S, marks),       KS_SVAR(S, table),
    KS_SVAR(S, throws_left), KS_SVAR(S, count_hndl), KS_SVAR(S, global_hndl),
};

const ks::Attribute attributes[] = {
    {"script", ks::kText, "", nullptr, "its self interrupts: \"time:code\" pairs, by commas"},
    {"throws", ks::kInteger, "0", nullptr, "how many times the enter block of \"boom\" throws"},
    {"forward", ks::kToggle, "0", nullptr,
     "1: an arriving packet gets its \"hops\" counted up and leaves on output 0; 0: destroyed"},
};
const ks::Stream streams[] = {
    ks::in(ks::kAnyStream, "packets, taken in state \"rcv\""),
    ks::out(0, "the packets forwarded"),
};
const ks::Description description{
    "Test model of the frame: forced chains, defaults, conditions that both hold, states without "
    "transitions or defaults, a loop, an executive, a throwing enter block, a packet path",
    attributes, streams};

}  // namespace

KS_PROCESS_MODEL(tst_fsm, fsm, svars, description)
