// `kestrom export FILE --pcap OUT.pcapng`: a run's journal as a capture
// that Wireshark decodes (capture_file.hpp, capture_encoder.hpp).
#ifndef KESTROM_RUNNER_CAPTURE_EXPORT_HPP
#define KESTROM_RUNNER_CAPTURE_EXPORT_HPP

#include <cstdint>
#include <ostream>
#include <string>

namespace ksrun {

// 0 when written; 2, said on `err`, when the file cannot be read, has no
// journal, or OUT cannot be written. What did not fit or was left out is
// said on `err` too, and does not stop the export.
int export_pcap(const std::string& file, const std::string& out, const std::string& run,
                uint32_t snaplen, std::ostream& err);

}  // namespace ksrun

#endif
