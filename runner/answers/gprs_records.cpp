/*
 * Decodes fixed-size binary blocks into records, and those into JSON. record_members() picks a
 * decoder by the field's name. The decoders check the block's size first, because int32_at() reads
 * at its offset without a bounds check. A block that no decoder accepts becomes a JSON string from
 * hex_text() instead of an object.
 */
#include "answers/gprs_records.hpp"

#include <cstring>

namespace ksrun {

namespace {

int64_t int32_at(std::string_view b, size_t at) {
  uint32_t v = 0;
  // Goes from the highest byte down to the lowest: 01 02 00 00 gives 0x0201, or 513. The cast on
  // return restores the sign before widening, so ff ff ff ff gives -1.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return static_cast<int32_t>(v);
}

std::string text_at(std::string_view b, size_t at, size_t n) {
  std::string_view s = b.substr(at, n);
  // Without a NUL, find gives npos and the whole field of n bytes is the text.
  return std::string(s.substr(0, s.find('\0')));
}

}  // namespace

std::optional<QosRecord> qos_record(std::string_view b) {
  if (b.size() != 20) return std::nullopt;
  // The braces fill the struct in the order of its declaration, so the members of QosRecord must
  // stay in the order of the block.
  return QosRecord{int32_at(b, 0), int32_at(b, 4), int32_at(b, 8), int32_at(b, 12),
                   int32_at(b, 16)};
}

std::optional<PdpAddressRecord> pdp_address_record(std::string_view b) {
  if (b.size() != 20) return std::nullopt;
  return PdpAddressRecord{int32_at(b, 0), text_at(b, 4, 16)};
}

std::optional<std::string> apn_record(std::string_view b) {
  if (b.size() != 64) return std::nullopt;
  return text_at(b, 0, 64);
}

std::optional<EndUserAddressRecord> end_user_address_record(std::string_view b) {
  if (b.size() != 20) return std::nullopt;
  EndUserAddressRecord r{int32_at(b, 0), int32_at(b, 4), int32_at(b, 8), int32_at(b, 12), {}};
  // The last four bytes are address octets, copied in their order and not read as a little-endian
  // integer.
  std::memcpy(r.ipv4.data(), b.data() + 16, 4);
  return r;
}

std::optional<TidRecord> tid_record(std::string_view b) {
  if (b.size() != 8) return std::nullopt;
  return TidRecord{int32_at(b, 0), int32_at(b, 4)};
}

std::string hex_text(std::string_view bytes) {
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    out.push_back(kDigits[(static_cast<uint8_t>(c) >> 4) & 0xf]);
    out.push_back(kDigits[static_cast<uint8_t>(c) & 0xf]);
  }
  return out;
}

nlohmann::json record_members(std::string_view field, std::string_view block) {
  using nlohmann::json;
  if (field == "qos") {
    if (auto q = qos_record(block)) {
      return json{{"reliabilityClass", q->reliability},
                  {"delayClass", q->delay},
                  {"precedenceClass", q->precedence},
                  {"peakBitRate", q->peak},
                  {"meanBitRate", q->mean}};
    }
  } else if (field == "pdpAddress") {
    if (auto p = pdp_address_record(block)) {
      return json{{"pdpType", p->type}, {"pdpAddressValue", p->address}};
    }
  } else if (field == "apn") {
    if (auto a = apn_record(block)) return json{{"apnNetworkID", *a}};
  } else if (field == "endUserAddress") {
    if (auto e = end_user_address_record(block)) {
      return json{{"type", e->type},
                  {"length", e->length},
                  {"pdpOrganization", e->organization},
                  {"pdpType", e->pdp_type},
                  {"ipv4Address", ipv4_text(e->ipv4)}};
    }
  } else if (field == "TID") {
    if (auto t = tid_record(block)) return json{{"imsi", t->imsi}, {"nsapi", t->nsapi}};
  }
  // Reached by an unknown name and also by a known one whose block has the wrong size.
  return hex_text(block);
}

}  // namespace ksrun
