#pragma once
// The printer's side of the driver's delivery check, for tests that play the printer: the
// realtime status requests (10 04 01) sent around queued jobs are answered at once with "ready"
// (12) and kept out of the bytes the tests compare.
#include <string>
#include <string_view>

namespace qlx::test {

class StatusRequestFilter {
 public:
  // Takes bytes as they were read; returns those that are no status request and appends one
  // "ready" answer per request to `answers`. A request split between two reads waits for its end.
  std::string Take(std::string_view received, std::string& answers) {
    pending_.append(received);
    for (size_t at; (at = pending_.find(kRequest)) != std::string::npos;) {
      pending_.erase(at, kRequest.size());
      answers += '\x12';
    }
    size_t keep = 0;
    for (size_t k = 1; k < kRequest.size() && k <= pending_.size(); ++k)
      if (pending_.compare(pending_.size() - k, k, kRequest, 0, k) == 0) keep = k;
    std::string out = pending_.substr(0, pending_.size() - keep);
    pending_.erase(0, pending_.size() - keep);
    return out;
  }

 private:
  static constexpr std::string_view kRequest{"\x10\x04\x01", 3};
  std::string pending_;
};

}  // namespace qlx::test
