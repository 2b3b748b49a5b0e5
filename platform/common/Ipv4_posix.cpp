#include "platform/common/Ipv4.h"

#include <arpa/inet.h>

#include <cstring>

namespace qlx {

bool ParseIpv4(std::string_view text, uint32_t& networkOrder) {
  // inet_pton wants a terminated string; a zero inside the text would cut it short.
  if (text.empty() || text.size() > 15 || text.find('\0') != std::string_view::npos) return false;
  char buf[16] = {};
  std::memcpy(buf, text.data(), text.size());
  in_addr addr{};
  if (::inet_pton(AF_INET, buf, &addr) != 1) return false;
  networkOrder = addr.s_addr;
  return true;
}

bool IsDottedIpv4(std::string_view text) {
  uint32_t ignored = 0;
  return ParseIpv4(text, ignored);
}

}  // namespace qlx
