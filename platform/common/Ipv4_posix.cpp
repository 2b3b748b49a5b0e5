/*
 * Checks typed addresses and ports purely as text, without touching the network.
 * TcpSettingsProblem runs both checks, address first, and words a message for the first that
 * fails.
 */
#include "platform/common/Ipv4.h"

#include <arpa/inet.h>

#include <cstring>

namespace qlx {

bool ParseIpv4(std::string_view text, uint32_t& networkOrder) {
  // inet_pton wants a terminated string; a zero inside the text would cut it short.
  if (text.empty() || text.size() > 15 || text.find('\0') != std::string_view::npos) return false;
  // At most 15 characters are copied into 16 zeroed bytes, so a terminator always remains after
  // the text.
  char buf[16] = {};
  std::memcpy(buf, text.data(), text.size());
  in_addr addr{};
  if (::inet_pton(AF_INET, buf, &addr) != 1) return false;
  // inet_pton already stores network byte order, so no swap is needed; the output stays untouched
  // on failure.
  networkOrder = addr.s_addr;
  return true;
}

bool IsDottedIpv4(std::string_view text) {
  uint32_t ignored = 0;
  return ParseIpv4(text, ignored);
}

std::optional<uint16_t> ParseTcpPort(std::string_view text) {
  // Five digits keep n at 99999 or less, so the sum cannot overflow. "09100" passes as 9100, but
  // "009100" is refused for its length.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n < 1 || n > 65535) return std::nullopt;
  return static_cast<uint16_t>(n);
}

std::optional<std::string> TcpSettingsProblem(std::string_view address, std::string_view portNumber) {
  const auto quoted = [](std::string_view text) { return "\"" + std::string(text) + "\""; };
  if (!IsDottedIpv4(address)) {
    return "Printer IP Address " + quoted(address) +
           " is not an IPv4 address the printer can be reached at. Type four numbers from 0 to 255 separated by "
           "dots, for example 192.168.1.100 (host names cannot be used).";
  }
  if (!ParseTcpPort(portNumber)) {
    return "Port Number " + quoted(portNumber) +
           " is not a TCP port number. Type a number from 1 to 65535 (the printer's print port is usually 9100).";
  }
  return std::nullopt;
}

}  // namespace qlx
