// What every part of the embedding API speaks of: object ids, bad input,
// attribute values, how a run ended, and the nearness of names.
#ifndef KESTROM_API_BASICS_HPP
#define KESTROM_API_BASICS_HPP

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>

struct KsPacket;
typedef struct KsPacket Packet;

#define KESTROM_CXX_API __attribute__((visibility("default")))

namespace kestrom {

using ObjectId = int64_t;
constexpr ObjectId kNoObject = -1;

// Bad input: a scenario, file or setting the kernel cannot use. The text
// names the file, line, module or field at fault.
class KESTROM_CXX_API ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using AttrValue = std::variant<int64_t, double, std::string>;

// How a run ended. The numbers are the runner's exit codes.
enum class Outcome : int {
  kSuccess = 0,
  kBadInput = 2,
  kModelError = 3,
  kEndedByModel = 4,
  kInterrupted = 5,
  kWriteError = 6,  // the result file or the report could not be written (the runner's)
  // The run reached its end with another fingerprint than the one it was
  // to (the runner's check).
  kFingerprintMismatch = 7,
};
KESTROM_CXX_API const char* outcome_name(Outcome o);

// Names for "did you mean": how far `candidate` is from `name` (edits with
// case folded, plus one when they differ by case alone: "start time" is
// nearer to "Start Time" than "Stop Time" is), and whether it is near
// enough to be what was meant (a few edits, more for a longer name; never
// for the name itself or a one-letter name). The kernel's checks and the
// runner's messages judge alike.
KESTROM_CXX_API size_t name_distance(const std::string& name, const std::string& candidate);
KESTROM_CXX_API bool close_name(const std::string& name, const std::string& candidate);

}  // namespace kestrom

#endif  // KESTROM_API_BASICS_HPP
