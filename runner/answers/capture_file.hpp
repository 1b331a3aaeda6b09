// A capture file of messages: each encoded (capture_encoder.hpp) and
// written as a frame on the interface of the stream or link it crossed,
// one interface per stream or link (and per link type: the HLR's exported
// PDUs have one of their own), named after it; timestamps are the
// simulated time in nanoseconds.
#ifndef KESTROM_RUNNER_CAPTURE_FILE_HPP
#define KESTROM_RUNNER_CAPTURE_FILE_HPP

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "answers/capture_encoder.hpp"
#include "answers/pcapng_writer.hpp"

namespace ksrun {

struct CaptureSummary {
  uint64_t frames = 0;
  uint64_t interfaces = 0;
  // Messages with no frame (a traffic source's requests to a station), by
  // the stream they crossed.
  std::map<std::string, uint64_t> left_out;
  // Values that did not fit their place, by what they were, with a count
  // and the first frame's number.
  std::map<std::string, std::pair<uint64_t, uint64_t>> misfits;
};

class CaptureFile {
 public:
  CaptureFile(const std::string& path, CaptureSettings settings);
  void add(const CaptureMessage& m);
  // Closes the file; ResultError when it could not be written whole.
  CaptureSummary close();

 private:
  PcapngWriter out_;
  CaptureEncoder encoder_;
  uint32_t snaplen_;
  std::map<std::pair<std::string, bool>, uint32_t> interfaces_;
  CaptureSummary summary_;
};

}  // namespace ksrun

#endif
