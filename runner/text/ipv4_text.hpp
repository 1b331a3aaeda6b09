// IPv4 addresses as text: "10.0.0.1", as scenarios and captures write them.
#ifndef KESTROM_RUNNER_IPV4_TEXT_HPP
#define KESTROM_RUNNER_IPV4_TEXT_HPP

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ksrun {

using Ipv4 = std::array<uint8_t, 4>;

// Four numbers of 0 to 255 joined by dots; false for anything else.
bool parse_ipv4(std::string_view text, Ipv4& out);
std::string ipv4_text(const Ipv4& a);

}  // namespace ksrun

#endif
