// The streams of the whole GPRS signalling network, as the models expect
// them, for the tests of every build that run it.
#ifndef KS_TESTS_GPRS_WIRING_HPP
#define KS_TESTS_GPRS_WIRING_HPP

#include "gprs_messages.hpp"
#include "kestrom/simulation.hpp"

namespace kstest {

inline void wire_gprs_network(kestrom::Simulation& sim, kestrom::ObjectId ms,
                              kestrom::ObjectId sgsn, kestrom::ObjectId hlr, kestrom::ObjectId ggsn,
                              kestrom::ObjectId sink) {
  namespace m = gprs::ms;
  namespace sg = gprs::sgsn;
  sim.connect(ms, m::kOutGmm, sgsn, sg::kInGmm);
  sim.connect(ms, m::kOutSndcp, sgsn, sg::kInSndcp);
  sim.connect(ms, m::kOutSm, sgsn, sg::kInSm);
  sim.connect(sgsn, sg::kOutGmm, ms, m::kInGmm);
  sim.connect(sgsn, sg::kOutSm, ms, m::kInSm);
  sim.connect(sgsn, sg::kOutHlr, hlr, gprs::hlr::kInSgsn);
  sim.connect(hlr, gprs::hlr::kOutSgsn, sgsn, sg::kInHlr);
  sim.connect(sgsn, sg::kOutGgsn, ggsn, gprs::ggsn::kInSgsn);
  sim.connect(ggsn, gprs::ggsn::kOutSgsn, sgsn, sg::kInGgsn);
  sim.connect(ggsn, gprs::ggsn::kOutFastLink, sink, gprs::sink::kInFastLink);
  sim.connect(ggsn, gprs::ggsn::kOutSlowLink, sink, gprs::sink::kInSlowLink);
  sim.set_endsim_interrupt(ms, true);
  sim.set_endsim_interrupt(sgsn, true);
}

}  // namespace kstest

#endif
