// A pcapng file written as it goes: a section header, an interface
// description block per interface (its name, nanosecond timestamps) and an
// enhanced packet block per frame, with an optional comment.
#ifndef KESTROM_RUNNER_PCAPNG_WRITER_HPP
#define KESTROM_RUNNER_PCAPNG_WRITER_HPP

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace ksrun {

// Link types of the interfaces (tcpdump.org's numbers).
inline constexpr uint16_t kLinktypeRawIp = 101;
inline constexpr uint16_t kLinktypeUpperPdu = 252;  // Wireshark's exported PDUs

class PcapngWriter {
 public:
  // Opens `path` for writing and writes the section header; throws
  // ResultError naming the file when it cannot.
  PcapngWriter(const std::string& path, std::string_view application);
  ~PcapngWriter();
  PcapngWriter(const PcapngWriter&) = delete;
  PcapngWriter& operator=(const PcapngWriter&) = delete;

  // A new interface; its number is the count of those before it. Frames
  // longer than `snaplen` octets keep only their first `snaplen`.
  uint32_t add_interface(uint16_t linktype, std::string_view name, std::string_view description,
                         uint32_t snaplen);
  // A frame of `data` (its whole length `wire_length`, at least data's) at
  // `time_ns` nanoseconds.
  void add_frame(uint32_t interface, uint64_t time_ns, std::string_view data, uint32_t wire_length,
                 std::string_view comment);
  uint64_t frames() const { return frames_; }
  // Flushes and closes; throws ResultError when the file could not be
  // written whole.
  void close();

 private:
  void block(uint32_t type, const std::string& body);
  std::string path_;
  std::ofstream out_;
  std::string buf_;
  std::vector<uint32_t> snaplens_;
  uint64_t frames_ = 0;
};

}  // namespace ksrun

#endif
