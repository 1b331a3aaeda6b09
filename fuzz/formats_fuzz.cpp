// The packet-format loader takes any text: formats, or bad input (a
// ConfigError naming the file and line). Every format it accepts makes
// packets whose size is a count of bits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "packets/packets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kestrom::PacketStore store;
  try {
    store.load_format_text(text, "fuzz.pk.toml");
  } catch (const kestrom::ConfigError&) {
  }
  for (const auto& [name, f] : store.formats()) {
    Packet* pk = store.create(f.get(), 0, 0, -1);
    if (kestrom::total_size(pk) < 0) std::abort();
    store.destroy(pk);
  }
  return 0;
}
