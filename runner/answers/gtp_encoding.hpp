// GTP version 0 (GSM 09.60, which TS 29.060 carries forward as its
// version 0): the 20-octet header with its TID (the IMSI and the NSAPI)
// and the information elements the Gn messages carry.
#ifndef KESTROM_RUNNER_GTP_ENCODING_HPP
#define KESTROM_RUNNER_GTP_ENCODING_HPP

#include <cstdint>
#include <string>
#include <string_view>

#include "answers/wire_bytes.hpp"

namespace ksrun::gtp0 {

inline constexpr uint16_t kPort = 3386;

// The TID: the IMSI's 15 digits and the NSAPI, eight octets of TBCD.
std::string tid(std::string_view imsi15, unsigned nsapi);
// A message: header, then `ies`. `seq` pairs a response with its request.
std::string message(unsigned type, uint16_t seq, uint16_t flow_label, const std::string& tid,
                    std::string_view ies);

// Information elements.
std::string cause(unsigned value);
// The release-97 QoS profile: reliability and delay classes of 3 bits,
// precedence of 3, peak throughput of 4, mean throughput of 5.
std::string qos_profile(unsigned reliability, unsigned delay, unsigned precedence, unsigned peak,
                        unsigned mean);
std::string reordering_required(bool yes);
std::string selection_mode();  // MS or network provided APN, subscription verified
std::string flow_label_data(uint16_t label);
std::string flow_label_signalling(uint16_t label);
// End user address: the PDP type's organisation (4 bits) and number, and
// its address octets (none: a dynamic address asked for).
std::string end_user_address(unsigned organization, unsigned pdp_type, std::string_view address);
// The APN's labels, each with its length; a label longer than 63 octets is
// cut (the caller says so).
std::string apn(std::string_view name);
std::string gsn_address(const Ipv4& address);

}  // namespace ksrun::gtp0

#endif
