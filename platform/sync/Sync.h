#pragma once
// Manual-reset events, waits on several events, and named claims between processes.
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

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
// process death (flock on a lock file under QLX_LOCKDIR, default /run/lock/qlx).
class NamedClaim {
 public:
  enum class Result { Acquired, HeldElsewhere, Failed };
  NamedClaim() = default;
  ~NamedClaim();
  NamedClaim(const NamedClaim&) = delete;
  NamedClaim& operator=(const NamedClaim&) = delete;
  Result Acquire(std::string_view name);
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The lock file path for a claim name; names are encoded so no text can leave the lock directory.
std::string ClaimFilePath(std::string_view name);

}  // namespace qlx::sync
