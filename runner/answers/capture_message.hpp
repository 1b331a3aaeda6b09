// One message as the capture and the ladder see it: a packet sent by one
// module to another over a stream or a link, with its format's field
// values at the send. Built from the journal (capture_journal.hpp); the
// encoders take nothing else, so that they can be tested on their own.
#ifndef KESTROM_RUNNER_CAPTURE_MESSAGE_HPP
#define KESTROM_RUNNER_CAPTURE_MESSAGE_HPP

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ksrun {

struct MessageField {
  enum class Kind { kInteger, kBlock, kPacket };
  std::string name;
  Kind kind = Kind::kInteger;
  bool set = true;      // false: a structure or packet field holding nothing
  int64_t integer = 0;  // an integer's value; a packet field's carried packet id
  std::string bytes;    // a structure field's block
};

struct CaptureMessage {
  double time = 0;         // when it was sent, in seconds
  double arrival = NAN;    // when it arrived at `to`; NaN: it did not
  bool dropped = false;    // refused by a link's or radio's stages
  bool destroyed = false;  // destroyed on its way
  bool radio = false;      // sent on a radio channel: each receiver has a copy of its own
  uint64_t packet = 0;
  uint64_t event = 0;    // the event that sent it
  std::string format;    // "" for an unformatted packet
  int64_t bits = 0;      // total size at the send
  std::string from, to;  // module names; `to` "" when not known
  std::string via;       // the link's name, or the stream's "from.N -> to.M"
  std::vector<MessageField> fields;
  // The packet carried in a "data" field: its size in bits, -1 when none.
  int64_t carried_bits = -1;

  const MessageField* field(std::string_view name) const {
    for (const MessageField& f : fields) {
      if (f.name == name) return &f;
    }
    return nullptr;
  }
  bool arrived() const { return !std::isnan(arrival); }
};

}  // namespace ksrun

#endif
