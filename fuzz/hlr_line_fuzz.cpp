// The internal HLR's line reader takes any line: a subscriber within the
// table, or a reason to skip the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "hlr_line.hpp"
#include "kestrom/simulation.hpp"

namespace {
// The kernel's list and text services want a simulation set up.
std::unique_ptr<kestrom::Simulation> sim;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sim = std::make_unique<kestrom::Simulation>();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);  // a data line ends at a NUL
  char why[128] = "";
  int imsi = -1;
  gprs::hlr::MSRecord r{};
  if (gprs::hlr::read_line(line.c_str(), &imsi, &r, why, sizeof why)) {
    if (!gprs::in_table(imsi, gprs::hlr::kTableSize) || r.isSet != 1) std::abort();
    if (r.apn.apnNetworkID[sizeof r.apn.apnNetworkID - 1] != '\0') std::abort();
    if (r.pdpAddress.pdpAddressValue[sizeof r.pdpAddress.pdpAddressValue - 1] != '\0') std::abort();
  } else if (why[0] == '\0') {
    std::abort();  // refused without a reason
  }
  return 0;
}
