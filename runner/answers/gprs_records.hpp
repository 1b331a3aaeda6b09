// The GPRS models' structure fields read back from the bytes of their
// blocks, as the journal keeps them: QoS, PDPAddress, APN,
// GTPEndUserAddress and TID, each by the name of the field that carries it.
// The blocks are the models' C records on the machine that ran them:
// 32-bit little-endian integers and NUL-terminated text in fixed arrays.
#ifndef KESTROM_RUNNER_GPRS_RECORDS_HPP
#define KESTROM_RUNNER_GPRS_RECORDS_HPP

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "answers/wire_bytes.hpp"

namespace ksrun {

struct QosRecord {
  int64_t reliability = 0, delay = 0, precedence = 0, peak = 0, mean = 0;
};
struct PdpAddressRecord {
  int64_t type = 0;
  std::string address;  // the text up to its terminator
};
struct EndUserAddressRecord {
  int64_t type = 0, length = 0, organization = 0, pdp_type = 0;
  Ipv4 ipv4{};
};
struct TidRecord {
  int64_t imsi = 0, nsapi = 0;
};

// Each is empty when the block is not of the record's size.
std::optional<QosRecord> qos_record(std::string_view block);
std::optional<PdpAddressRecord> pdp_address_record(std::string_view block);
std::optional<std::string> apn_record(std::string_view block);
std::optional<EndUserAddressRecord> end_user_address_record(std::string_view block);
std::optional<TidRecord> tid_record(std::string_view block);

// A structure field's members by name ("qos" gives reliabilityClass, ...),
// for comments and JSON; a block of no known record (or of the wrong size)
// is its bytes in hexadecimal.
nlohmann::json record_members(std::string_view field, std::string_view block);

std::string hex_text(std::string_view bytes);

}  // namespace ksrun

#endif
