// One line of the internal HLR's data file "InternalHLR": nine
// ","-separated fields, read into a subscriber record or refused with the
// reason. internalHLRProc loads its table through it; the fuzzing harness
// reads lines through it too.
#ifndef GPRS_HLR_LINE_HPP
#define GPRS_HLR_LINE_HPP

#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "gprs_messages.hpp"

namespace gprs::hlr {

struct MSRecord {
  int isSet;
  QoS qosSubscribed;
  PDPAddress pdpAddress;
  APN apn;
};

// Positions of the fields on a line of the data file.
enum HlrField {
  kFieldImsi,
  kFieldApn,
  kFieldReliabilityClass,
  kFieldDelayClass,
  kFieldPrecedenceClass,
  kFieldPeakBitRate,
  kFieldMeanBitRate,
  kFieldPdpType,
  kFieldPdpAddress,
  kFieldsPerLine
};

constexpr size_t kMaxApnText = sizeof(APN::apnNetworkID) - 1;
constexpr size_t kMaxAddressText = sizeof(PDPAddress::pdpAddressValue) - 1;

// Decimal conversion that never fails: leading white space, an optional
// sign, then digits up to the first other character; no digits give 0.
// Values beyond the int range are held at its ends.
inline int lenient_int(const char* text) {
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  long long v = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    if (v <= static_cast<long long>(INT_MAX) + 1) v = v * 10 + (*p - '0');
  }
  if (negative) v = -v;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Reads one line: true with its subscriber's IMSI and record (isSet 1),
// false with why the line does not fit the table (a text of at most
// why_size bytes).
inline bool read_line(const char* line, int* imsi_out, MSRecord* record, char* why,
                      size_t why_size) {
  PrgT_List* fields = ks::calls::str_decomp(line, ",");
  auto field = [fields](int i) {
    return static_cast<const char*>(ks::calls::list_access(fields, i));
  };
  why[0] = '\0';
  int imsi = 0;
  if (ks::calls::list_size(fields) < kFieldsPerLine) {
    std::snprintf(why, why_size, "it has %d fields, %d are needed", ks::calls::list_size(fields),
                  kFieldsPerLine);
  } else if (imsi = lenient_int(field(kFieldImsi)); !in_table(imsi, kTableSize)) {
    std::snprintf(why, why_size, "its IMSI %d lies outside 0 to %d", imsi, kTableSize - 1);
  } else if (std::strlen(field(kFieldApn)) > kMaxApnText) {
    std::snprintf(why, why_size, "its APN has %zu characters, at most %zu fit",
                  std::strlen(field(kFieldApn)), kMaxApnText);
  } else if (std::strlen(field(kFieldPdpAddress)) > kMaxAddressText) {
    std::snprintf(why, why_size, "its PDP address has %zu characters, at most %zu fit",
                  std::strlen(field(kFieldPdpAddress)), kMaxAddressText);
  }
  const bool ok = why[0] == '\0';
  if (ok) {
    MSRecord& r = *record;
    *imsi_out = imsi;
    r.isSet = 1;
    r.qosSubscribed.reliabilityClass = lenient_int(field(kFieldReliabilityClass));
    r.qosSubscribed.delayClass = lenient_int(field(kFieldDelayClass));
    r.qosSubscribed.precedenceClass = lenient_int(field(kFieldPrecedenceClass));
    r.qosSubscribed.peakBitRate = lenient_int(field(kFieldPeakBitRate));
    r.qosSubscribed.meanBitRate = lenient_int(field(kFieldMeanBitRate));
    r.pdpAddress.pdpType = lenient_int(field(kFieldPdpType));
    copy_text(r.pdpAddress.pdpAddressValue, field(kFieldPdpAddress));
    copy_text(r.apn.apnNetworkID, field(kFieldApn));
  }
  ks::calls::list_release(fields);
  return ok;
}

}  // namespace gprs::hlr

#endif  // GPRS_HLR_LINE_HPP
