/*
 * Formats the message shown when the administrator test fails; error 5 gives "IsRunAsAdmin failed
 * w/err 0x00000005".
 */
#include <cstdio>

#include "platform/shell/Shell.h"

namespace qlx::shell {

std::string ElevationFailureText(uint32_t error) {
  char text[64];
  std::snprintf(text, sizeof text, "%s failed w/err 0x%08lx", "IsRunAsAdmin", static_cast<unsigned long>(error));
  return text;
}

}  // namespace qlx::shell
