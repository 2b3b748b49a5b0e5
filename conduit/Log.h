#pragma once
// The library's progress and error lines go only to the host's log hook (PMSetLogHook).
#include <string>

namespace qlx::conduit {

// Hands the line to the hook, if one is set; nothing otherwise.
void LogLine(const std::string& line);

}  // namespace qlx::conduit
