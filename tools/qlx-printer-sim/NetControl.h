#pragma once
// Commands of the simulator's control socket: one command a line, answered by any number of
// information lines and then a final "ok" or "error: ..." line.
#include <string>
#include <string_view>

namespace qlx::sim {

enum class ControlVerb {
  Cover,        // flag: open
  Paper,        // number: 0 ok, 1 near end, 2 end
  Drawer,       // flag: open
  Offline,      // flag: on
  Disconnect,
  Unplug,
  Plug,
  Stall,        // number: milliseconds
  ClearReply,   // flag: on
  Error,        // number: 0 none, 1 cutter, 2 recoverable, 3 unrecoverable
  State,
};

struct ControlCommand {
  ControlVerb verb = ControlVerb::State;
  bool flag = false;
  long number = 0;
};

constexpr long kMaxStallMs = 3600L * 1000;   // an hour; longer is surely a typo

// Parses one line (without its newline; surrounding blanks and a trailing CR are ignored).
// On failure returns false and sets error to the text for the "error: " line.
bool ParseControlCommand(std::string_view line, ControlCommand& command, std::string& error);

// Client side of --send: sends one command and copies the answer to `answer`.
// Returns 0 when the answer ended in "ok", 1 when it ended in an error line, 2 when the socket
// could not be reached or the answer was cut off (a message is in `answer`).
int SendControlCommand(const std::string& socketPath, std::string_view command, std::string& answer);

}  // namespace qlx::sim
