/*
 * Turns each message into a frame and files it under an interface that is created when its stream
 * or link first has a frame to write. Each add() also updates the tallies; close() comes last and
 * completes the summary.
 */
#include "answers/capture_file.hpp"

#include <cmath>

namespace ksrun {

CaptureFile::CaptureFile(const std::string& path, CaptureSettings settings)
    : out_(path, "kestrom"), encoder_(settings), snaplen_(settings.snaplen) {}

void CaptureFile::add(const CaptureMessage& m) {
  EncodedFrame f = encoder_.encode(m);
  // Returning before the interface look-up means that a stream carrying only such messages gets no
  // interface.
  if (f.left_out) {
    ++summary_.left_out[m.via];
    return;
  }
  auto key = std::make_pair(m.via, f.upper_pdu);
  auto it = interfaces_.find(key);
  if (it == interfaces_.end()) {
    std::string name = m.via + (f.upper_pdu && interfaces_.count({m.via, false}) ? " (PDU)" : "");
    // Exported PDUs are kept whole: their JSON is the message.
    uint32_t id = f.upper_pdu ? out_.add_interface(kLinktypeUpperPdu, name, "", 0)
                              : out_.add_interface(kLinktypeRawIp, name, "", snaplen_);
    it = interfaces_.emplace(key, id).first;
  }
  uint64_t ns = m.time <= 0 ? 0 : static_cast<uint64_t>(std::llround(m.time * 1e9));
  out_.add_frame(it->second, ns, f.data, static_cast<uint32_t>(f.data.size()), f.comment);
  for (const Misfit& w : f.warnings) {
    // An existing entry is left as it is, so the frame number stays that of the first misfit of
    // its kind while the count grows.
    auto [at, fresh] = summary_.misfits.try_emplace(w.what, 0, out_.frames());
    ++at->second.first;
  }
}

CaptureSummary CaptureFile::close() {
  out_.close();
  summary_.frames = out_.frames();
  summary_.interfaces = interfaces_.size();
  return summary_;
}

}  // namespace ksrun
