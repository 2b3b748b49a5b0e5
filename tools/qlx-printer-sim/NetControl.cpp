/*
 * Both ends of a line-based control channel: ParseControlCommand turns one text line into a verb
 * with a flag or number, and SendControlCommand delivers such a line over a Unix stream socket and
 * collects the answer. The sender does not parse the command itself; it learns the verdict from
 * the answer's final line, "ok" or one starting with "error:".
 */
#include "NetControl.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

namespace qlx::sim {
namespace {

// The words are views into the line, so they are valid only as long as its text is.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    // Trailing blanks leave nothing after the skip, and this test keeps them from adding an empty
    // word.
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// Maps the second word of a two-state command to its flag.
bool Flag(std::string_view word, std::string_view yes, std::string_view no, bool& flag) {
  if (word == yes) { flag = true; return true; }
  if (word == no) { flag = false; return true; }
  return false;
}

}  // namespace

// On failure only the error text is set and the command stays as it was. On success only the
// members the verb uses are written, so the others keep what the caller put there.
bool ParseControlCommand(std::string_view line, ControlCommand& command, std::string& error) {
  const auto words = Words(line);
  if (words.empty()) {
    error = "empty command";
    return false;
  }
  const std::string_view verb = words[0];
  const std::string_view arg = words.size() > 1 ? words[1] : std::string_view();
  struct TwoState { std::string_view verb, yes, no; ControlVerb id; };
  static const TwoState kTwoState[] = {
      {"cover", "open", "closed", ControlVerb::Cover},
      {"drawer", "open", "closed", ControlVerb::Drawer},
      {"offline", "on", "off", ControlVerb::Offline},
      {"clear-reply", "on", "off", ControlVerb::ClearReply},
  };
  for (const auto& t : kTwoState) {
    if (verb != t.verb) continue;
    if (words.size() != 2 || !Flag(arg, t.yes, t.no, command.flag)) {
      error = "usage: " + std::string(t.verb) + " " + std::string(t.yes) + "|" + std::string(t.no);
      return false;
    }
    command.verb = t.id;
    return true;
  }
  struct Choice { std::string_view verb; std::string_view states[4]; ControlVerb id; };
  static const Choice kChoices[] = {
      {"paper", {"ok", "near-end", "end"}, ControlVerb::Paper},
      {"error", {"none", "cutter", "recoverable", "unrecoverable"}, ControlVerb::Error},
  };
  for (const auto& c : kChoices) {
    if (verb != c.verb) continue;
    std::string usage;
    // A verb with fewer than four states leaves the rest empty, which ends the loop. The index
    // becomes the number: "paper end" gives 2, "error none" gives 0. The usage text grows along
    // the way and is complete only when nothing matched.
    for (long i = 0; i < 4 && !c.states[i].empty(); ++i) {
      if (words.size() == 2 && arg == c.states[i]) {
        command.verb = c.id;
        command.number = i;
        return true;
      }
      usage += (i ? "|" : "") + std::string(c.states[i]);
    }
    error = "usage: " + std::string(c.verb) + " " + usage;
    return false;
  }
  if (verb == "stall") {
    // from_chars leaves this -1 alone when the digits overflow a long, though it still reads to
    // the end; the test for a negative value then refuses the number.
    long ms = -1;
    const char* end = arg.data() + arg.size();
    if (words.size() != 2 || std::from_chars(arg.data(), end, ms).ptr != end || ms < 0 ||
        ms > kMaxStallMs) {
      error = "usage: stall MS (0 to " + std::to_string(kMaxStallMs) + ")";
      return false;
    }
    command.verb = ControlVerb::Stall;
    command.number = ms;
    return true;
  }
  struct Plain { std::string_view verb; ControlVerb id; };
  static const Plain kPlain[] = {
      {"disconnect", ControlVerb::Disconnect}, {"unplug", ControlVerb::Unplug},
      {"plug", ControlVerb::Plug}, {"state", ControlVerb::State},
  };
  for (const auto& p : kPlain) {
    if (verb != p.verb) continue;
    // These verbs take no argument, so any further word is refused.
    if (words.size() != 1) {
      error = "usage: " + std::string(p.verb);
      return false;
    }
    command.verb = p.id;
    return true;
  }
  error = "unknown command";
  return false;
}

// Returns 0 for "ok", 1 for an "error:" line and 2 when the exchange itself failed; in the last
// case the answer ends with a message saying why.
int SendControlCommand(const std::string& socketPath, std::string_view command, std::string& answer) {
  answer.clear();
  // A line break ends a command on the wire, so one inside the text would send two.
  if (command.find('\n') != std::string_view::npos) {
    answer = "one command only, without line breaks\n";
    return 2;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must be shorter than the field, so that the zeroed address still ends it with a NUL.
  if (socketPath.empty() || socketPath.size() >= sizeof(addr.sun_path)) {
    answer = "control socket path is empty or too long\n";
    return 2;
  }
  std::memcpy(addr.sun_path, socketPath.data(), socketPath.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    answer = std::string("socket: ") + std::strerror(errno) + "\n";
    return 2;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    // The message is built before close, which could overwrite errno.
    answer = "cannot reach " + socketPath + ": " + std::strerror(errno) + "\n";
    close(fd);
    return 2;
  }
  std::string line(command);
  line += '\n';
  size_t sent = 0;
  while (sent < line.size()) {
    // A stream socket may take only part of the line, hence the loop. MSG_NOSIGNAL turns a closed
    // peer into an error return instead of a SIGPIPE that would end the process.
    const ssize_t n = send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      answer = std::string("send: ") + std::strerror(errno) + "\n";
      close(fd);
      return 2;
    }
    sent += static_cast<size_t>(n);
  }
  // Read until the final line; the simulator answers at once, so a long silence means trouble.
  constexpr int kTimeoutMs = 10000;
  std::string received;
  int rc = 2;
  for (;;) {
    size_t lineStart = 0;
    bool done = false;
    // Looks only at lines already ended by a newline, since a piece may stop anywhere: after "o"
    // it waits, and "k\n" then completes the verdict. Lines before the verdict stay in the answer.
    for (size_t nl; (nl = received.find('\n', lineStart)) != std::string::npos; lineStart = nl + 1) {
      const std::string_view last(received.data() + lineStart, nl - lineStart);
      if (last == "ok") { rc = 0; done = true; break; }
      if (last.substr(0, 6) == "error:") { rc = 1; done = true; break; }
    }
    if (done) break;
    pollfd p{fd, POLLIN, 0};
    // The timeout starts afresh with each wait, so it limits silence, not the length of the whole
    // answer.
    const int pr = poll(&p, 1, kTimeoutMs);
    if (pr < 0 && errno == EINTR) continue;
    char buf[4096];
    const ssize_t n = pr > 0 ? recv(fd, buf, sizeof(buf), 0) : -1;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // What had arrived stays in front of this message, and the result remains 2.
      received += pr == 0 ? "no answer from the simulator\n" : "answer cut off\n";
      break;
    }
    received.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  answer = received;
  return rc;
}

}  // namespace qlx::sim
