#pragma once
// Dotted IPv4 addresses as the package takes them everywhere: four decimal numbers 0 to 255
// without leading zeros, never a host name (nothing is resolved).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qlx {

// The address in network byte order; false when the text is not a dotted IPv4 address.
bool ParseIpv4(std::string_view text, uint32_t& networkOrder);
bool IsDottedIpv4(std::string_view text);

// The longest dotted address ("255.255.255.255"): what an address box takes.
inline constexpr int kMaxIpv4Text = 15;

// A TCP port number typed as decimal digits, 1 to 65535 ("09100" is 9100); nothing otherwise.
std::optional<uint16_t> ParseTcpPort(std::string_view text);

// Nothing when a printer can be reached at these values: a dotted IPv4 address (no host name is
// resolved) and a TCP port 1 to 65535. Otherwise the message for the first value that cannot work,
// naming its field and saying what to type.
std::optional<std::string> TcpSettingsProblem(std::string_view address, std::string_view portNumber);

}  // namespace qlx
