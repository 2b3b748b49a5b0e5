#pragma once
// Manual-reset events, waits on several events, and named claims between processes.
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace qlx::sync {

inline constexpr int kInfinite = -1;
inline constexpr int kWaitTimeout = -1;

// A manual-reset event: stays signalled until Reset.
class Event {
 public:
  explicit Event(bool initiallySet = false);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  void Set();
  void Reset();
  bool IsSet() const;
  // true when signalled, false on timeout; timeoutMs kInfinite waits forever.
  bool Wait(int timeoutMs = kInfinite) const;

 private:
  friend int WaitForAny(std::initializer_list<const Event*>, int);
  friend bool WaitForAll(std::initializer_list<const Event*>, int);
  bool set_;
};

// Index of a signalled event (the first in list order), or kWaitTimeout. Sleeps while waiting.
int WaitForAny(std::initializer_list<const Event*> events, int timeoutMs);
// true once all are signalled at the same moment, false on timeout.
bool WaitForAll(std::initializer_list<const Event*> events, int timeoutMs);

// An exclusive claim on a name shared by every process of the machine, held until Release or
// process death: flock on a lock file in the claim folder (QLX_LOCKDIR, default
// /var/lib/qlx/locks). Only the folder's owner (root, made by the package) writes the folder and
// the lock files; the lock files are readable by the folder's group only, so a user outside that
// group can neither hold nor break a claim, and a member opens them read-only. A folder or lock
// file that another user owns or that others may write is refused.
class NamedClaim {
 public:
  enum class Result { Acquired, HeldElsewhere, Failed };
  NamedClaim() = default;
  ~NamedClaim();
  NamedClaim(const NamedClaim&) = delete;
  NamedClaim& operator=(const NamedClaim&) = delete;
  // Waits up to timeoutMs while another holder has the claim (kInfinite: until it is free).
  Result Acquire(std::string_view name, int timeoutMs = 0);
  void Release();
  bool Held() const { return fd_ >= 0; }
  // Why the last Acquire answered Failed (names the folder or file and what is wrong with it).
  const std::string& Error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

// The claim folder in use (QLX_LOCKDIR or the default).
std::string ClaimFolder();
// The lock file path for a claim name; names are encoded so no text can leave the lock directory.
std::string ClaimFilePath(std::string_view name);

// For the package's installer (run as root): makes the claim folder if it is missing, gives it
// and every lock file in it to root and `group` (empty: keeps the folder's group), folder mode
// 0750 and file mode 0640, and makes the lock files of `names`. false with the reason in `error`.
bool PrepareClaims(const std::string& group, const std::vector<std::string>& names, std::string& error);

}  // namespace qlx::sync
