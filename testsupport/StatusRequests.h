#pragma once
// The printer's side of the driver's delivery check, for tests that play a printer that prints
// everything: after each queued job come a process ID request (1D 28 48 06 00 30 30 d1..d4,
// answered 37 22 d1..d4 00) and a realtime status request (10 04 01, answered "ready", 12). Both
// are answered at once, in order, and kept out of the bytes the tests compare.
#include <algorithm>
#include <string>
#include <string_view>

namespace qlx::test {

class StatusRequestFilter {
 public:
  // Takes bytes as they were read; returns those that are no request and appends the answers to
  // `answers`. A request split between two reads waits for its end.
  std::string Take(std::string_view received, std::string& answers) {
    pending_.append(received);
    std::string out;
    size_t i = 0;
    while (i < pending_.size()) {
      // Bytes up to the next one that may start a request go through as they are.
      const size_t next = pending_.find_first_of(kStarts, i);
      const size_t end = next == std::string::npos ? pending_.size() : next;
      out.append(pending_, i, end - i);
      i = end;
      if (i == pending_.size()) break;
      const std::string_view rest(pending_.data() + i, pending_.size() - i);
      if (rest.starts_with(kStatus)) {
        answers += '\x12';
        i += kStatus.size();
      } else if (rest.starts_with(kProcessId) && rest.size() >= kProcessId.size() + 4) {
        answers += "\x37\x22";
        answers.append(rest.substr(kProcessId.size(), 4));
        answers += '\0';
        i += kProcessId.size() + 4;
      } else if (IsCut(rest, kStatus, 0) || IsCut(rest, kProcessId, 4)) {
        break;  // the rest of the request comes with the next read
      } else {
        out += pending_[i++];
      }
    }
    pending_.erase(0, i);
    return out;
  }

 private:
  static constexpr std::string_view kStatus{"\x10\x04\x01", 3};
  static constexpr std::string_view kProcessId{"\x1D\x28\x48\x06\x00\x30\x30", 7};
  static constexpr std::string_view kStarts{"\x10\x1D", 2};
  // `s` ends before the request it begins is whole (`extra` bytes follow the fixed ones).
  static bool IsCut(std::string_view s, std::string_view request, size_t extra) {
    if (s.size() >= request.size() + extra) return false;
    const size_t n = std::min(s.size(), request.size());
    return s.substr(0, n) == request.substr(0, n);
  }
  std::string pending_;
};

}  // namespace qlx::test
