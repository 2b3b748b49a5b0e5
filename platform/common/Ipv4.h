#pragma once
// Dotted IPv4 addresses as the package takes them everywhere: four decimal numbers 0 to 255
// without leading zeros, never a host name (nothing is resolved).
#include <cstdint>
#include <string_view>

namespace qlx {

// The address in network byte order; false when the text is not a dotted IPv4 address.
bool ParseIpv4(std::string_view text, uint32_t& networkOrder);
bool IsDottedIpv4(std::string_view text);

}  // namespace qlx
