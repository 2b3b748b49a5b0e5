#pragma once
// The ports this process has open, by handle. Handles are small numbers that are never reused,
// so a stale or made-up handle is refused instead of reaching another port.
#include <atomic>
#include <memory>
#include <vector>
#include <mutex>
#include <utility>

#include "conduit/Conduit.h"
#include "conduit/TcpConnection.h"
#include "platform/devices/Devices.h"

namespace qlx::conduit {

// An eventfd that, once set, wakes every wait that polls it (and stays set).
class AbortSignal {
 public:
  AbortSignal();
  ~AbortSignal();
  AbortSignal(const AbortSignal&) = delete;
  AbortSignal& operator=(const AbortSignal&) = delete;
  void Set();
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
};

struct Port {
  std::unique_ptr<qlx::dev::Device> device;  // COM, LPT, IRDA, USB
  std::unique_ptr<TcpConnection> tcp;        // TCP
  AbortSignal readsWithinAborted;            // PMAbortReadsWithin
  // Set when the port is closed: references held to it (PMAcquirePort) write no more.
  std::atomic<bool> closed{false};
  // A device write cut short (time-out): its bytes (length, checksum) and how many went out, so
  // the same write repeated sends only the rest. Touched only by the writer.
  size_t unfinishedLength = 0;
  uint64_t unfinishedChecksum = 0;
  size_t unfinishedSent = 0;
};

class PortTable {
 public:
  static PortTable& Instance();

  PMHandle Add(std::shared_ptr<Port> port);
  // The port of exactly this handle; null for anything else.
  std::shared_ptr<Port> Find(PMHandle handle) const;
  // As Find, but the invalid-handle value and the null handle name the most recently opened
  // TCP connection that is still open, once a TCP port was opened in this process.
  std::shared_ptr<Port> FindForTcpDefault(PMHandle handle, bool& tcpModeUsed) const;
  std::shared_ptr<Port> Remove(PMHandle handle);
  // PMHandle of the most recent open TCP connection, or PM_INVALID_HANDLE.
  PMHandle DefaultTcpHandle() const;

  void SetTcpMode() { std::lock_guard lock(mu_); tcpMode_ = true; }
  bool TcpMode() const { std::lock_guard lock(mu_); return tcpMode_; }

 private:
  PortTable() = default;
  PMHandle DefaultTcpLocked() const;

  mutable std::mutex mu_;
  // Few ports are ever open at once: a short contiguous list, oldest first.
  std::vector<std::pair<uintptr_t, std::shared_ptr<Port>>> ports_;
  const std::shared_ptr<Port>* FindLocked(uintptr_t id) const;
  uintptr_t next_ = 0x10000;
  bool tcpMode_ = false;
};

inline bool IsNoHandle(PMHandle h) { return h == nullptr || h == PM_INVALID_HANDLE; }

}  // namespace qlx::conduit
