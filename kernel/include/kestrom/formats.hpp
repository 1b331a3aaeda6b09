// Packet formats as the embedding API declares them: fields, their kinds,
// sizes and defaults.
#ifndef KESTROM_API_FORMATS_HPP
#define KESTROM_API_FORMATS_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "kestrom/basics.hpp"

namespace kestrom {

enum class FieldKind { kInteger, kStructure, kPacket };

struct FieldSpec {
  std::string name;
  FieldKind kind = FieldKind::kInteger;
  int64_t size_bits = 0;
  int64_t default_value = 0;  // integer fields only
  bool inherit_size = false;  // packet fields: add the carried packet's size
};

struct FormatSpec {
  std::string name;
  std::vector<FieldSpec> fields;
  std::string origin;  // file it came from, for messages
};

}  // namespace kestrom

#endif  // KESTROM_API_FORMATS_HPP
