/*
 * Builds each pcapng block's body in a string, then block() frames it with its type and length and
 * adds it to buf_, which goes to the file in large pieces. The constructor queues the section
 * header; an interface has to be added before frames can name it, because add_frame looks up its
 * snap length by number. A failed write is reported by close(), so a caller who must know the file
 * is whole calls it rather than leaving the rest to the destructor.
 */
#include "answers/pcapng_writer.hpp"

#include <algorithm>

#include "results/result_error.hpp"

namespace ksrun {

namespace {

// pcapng readers learn the byte order from the section's magic; these
// helpers write every number little-endian, whatever the host.
void le16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}
void le32(std::string& s, uint32_t v) {
  le16(s, static_cast<uint16_t>(v & 0xffff));
  le16(s, static_cast<uint16_t>(v >> 16));
}
// Pads by the size of the whole string, so an option has to start on a multiple of 4: 13 octets
// get 3 zeros, 16 get none.
void pad4(std::string& s) {
  s.append((4 - s.size() % 4) % 4, '\0');
}

void option(std::string& s, uint16_t code, std::string_view value) {
  le16(s, code);
  // The length leaves out the padding. Callers cut values to kMaxOption, so the cast cannot wrap.
  le16(s, static_cast<uint16_t>(value.size()));
  s.append(value);
  pad4(s);
}
void end_of_options(std::string& s) {
  le32(s, 0);
}

constexpr uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr uint32_t kInterfaceDescription = 1;
constexpr uint32_t kEnhancedPacket = 6;
constexpr uint16_t kOptComment = 1;
constexpr uint16_t kShbUserAppl = 4;
constexpr uint16_t kIfName = 2;
constexpr uint16_t kIfDescription = 3;
constexpr uint16_t kIfTsresol = 9;
// An option's value is at most 65535 octets.
constexpr size_t kMaxOption = 65535;
constexpr size_t kFlushAt = 1 << 20;

}  // namespace

PcapngWriter::PcapngWriter(const std::string& path, std::string_view application)
    : path_(path), out_(path, std::ios::binary | std::ios::trunc) {
  if (!out_) throw ResultError(path + ": cannot be written");
  std::string body;
  le32(body, 0x1A2B3C4D);  // byte-order magic
  le16(body, 1);
  le16(body, 0);
  le32(body, 0xffffffff);  // section length: not given
  le32(body, 0xffffffff);
  option(body, kShbUserAppl, application.substr(0, kMaxOption));
  end_of_options(body);
  block(kSectionHeader, body);
}

PcapngWriter::~PcapngWriter() {
  // After close() the stream is no longer open and nothing is written twice. Failures here go
  // unreported.
  if (out_.is_open()) {
    out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    out_.close();
  }
}

uint32_t PcapngWriter::add_interface(uint16_t linktype, std::string_view name,
                                     std::string_view description, uint32_t snaplen) {
  std::string body;
  le16(body, linktype);
  le16(body, 0);
  le32(body, snaplen);
  option(body, kIfName, name.substr(0, kMaxOption));
  if (!description.empty()) option(body, kIfDescription, description.substr(0, kMaxOption));
  option(body, kIfTsresol, std::string_view("\x09", 1));  // 10^-9 s
  end_of_options(body);
  block(kInterfaceDescription, body);
  snaplens_.push_back(snaplen);
  return static_cast<uint32_t>(snaplens_.size() - 1);
}

void PcapngWriter::add_frame(uint32_t interface, uint64_t time_ns, std::string_view data,
                             uint32_t wire_length, std::string_view comment) {
  // at() throws for an interface that was not added, before anything of the frame is queued.
  uint32_t snap = snaplens_.at(interface);
  // A snap length of 0 means no limit.
  std::string_view kept = data.substr(0, snap == 0 ? data.size() : snap);
  std::string body;
  le32(body, interface);
  le32(body, static_cast<uint32_t>(time_ns >> 32));
  le32(body, static_cast<uint32_t>(time_ns & 0xffffffff));
  le32(body, static_cast<uint32_t>(kept.size()));
  // The original length is never below the data given, even if less is kept: 100 octets with a
  // snap length of 60 and a wire_length of 80 give 60 kept, 100 original.
  le32(body, std::max<uint32_t>(wire_length, static_cast<uint32_t>(data.size())));
  body.append(kept);
  pad4(body);
  if (!comment.empty()) {
    option(body, kOptComment, comment.substr(0, kMaxOption));
    end_of_options(body);
  }
  block(kEnhancedPacket, body);
  ++frames_;
}

void PcapngWriter::block(uint32_t type, const std::string& body) {
  // The 12 octets are the type and the length, which stands at both ends: a body of 28 makes a
  // block of 40.
  uint32_t total = static_cast<uint32_t>(12 + body.size());
  le32(buf_, type);
  le32(buf_, total);
  buf_.append(body);
  le32(buf_, total);
  if (buf_.size() >= kFlushAt) {
    out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.clear();
  }
}

void PcapngWriter::close() {
  out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
  buf_.clear();
  out_.close();
  if (out_.fail()) throw ResultError(path_ + ": could not be written whole");
}

}  // namespace ksrun
