/*
 * Keeps the open ports in a list under numeric ids, which callers hold as handles. Public calls
 * take the table's lock and give out shared pointers, so a port outlives its removal while in use;
 * the Locked helpers rely on their caller holding the lock. AbortSignal wraps an event descriptor
 * that waiting reads can watch.
 */
#include "conduit/PortTable.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace qlx::conduit {

AbortSignal::AbortSignal() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

AbortSignal::~AbortSignal() {
  if (fd_ >= 0) ::close(fd_);
}

void AbortSignal::Set() {
  if (fd_ >= 0) (void)::eventfd_write(fd_, 1);
}

PortTable& PortTable::Instance() {
  // Never destroyed: ports may still be closed by other libraries' destructors at exit.
  static PortTable* table = new PortTable();
  return *table;
}

const std::shared_ptr<Port>* PortTable::FindLocked(uintptr_t id) const {
  for (const auto& [key, port] : ports_) {
    if (key == id) return &port;
  }
  return nullptr;
}

PMHandle PortTable::Add(std::shared_ptr<Port> port) {
  std::lock_guard lock(mu_);
  const uintptr_t id = next_;
  // Ids aren't reused, so a stale handle finds nothing rather than a newer port.
  next_ += 4;
  ports_.emplace_back(id, std::move(port));
  return reinterpret_cast<PMHandle>(id);
}

std::shared_ptr<Port> PortTable::Find(PMHandle handle) const {
  std::lock_guard lock(mu_);
  const auto* port = FindLocked(reinterpret_cast<uintptr_t>(handle));
  return port ? *port : nullptr;
}

PMHandle PortTable::DefaultTcpLocked() const {
  // Ports are appended and erased in order, so the last TCP entry is the newest.
  for (auto it = ports_.rbegin(); it != ports_.rend(); ++it) {
    if (it->second->tcp) return reinterpret_cast<PMHandle>(it->first);
  }
  return PM_INVALID_HANDLE;
}

PMHandle PortTable::DefaultTcpHandle() const {
  std::lock_guard lock(mu_);
  return DefaultTcpLocked();
}

std::shared_ptr<Port> PortTable::FindForTcpDefault(PMHandle handle, bool& tcpModeUsed) const {
  // One lock covers choosing the default and finding it, so it can't be removed in between.
  std::lock_guard lock(mu_);
  tcpModeUsed = false;
  if (IsNoHandle(handle)) {
    if (!tcpMode_) return nullptr;
    tcpModeUsed = true;
    handle = DefaultTcpLocked();
  }
  const auto* port = FindLocked(reinterpret_cast<uintptr_t>(handle));
  return port ? *port : nullptr;
}

std::shared_ptr<Port> PortTable::Remove(PMHandle handle) {
  std::lock_guard lock(mu_);
  const uintptr_t id = reinterpret_cast<uintptr_t>(handle);
  for (auto it = ports_.begin(); it != ports_.end(); ++it) {
    if (it->first != id) continue;
    std::shared_ptr<Port> port = std::move(it->second);
    ports_.erase(it);
    return port;
  }
  return nullptr;
}

}  // namespace qlx::conduit
