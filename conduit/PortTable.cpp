#include "conduit/PortTable.h"

namespace qlx::conduit {

PortTable& PortTable::Instance() {
  // Never destroyed: ports may still be closed by other libraries' destructors at exit.
  static PortTable* table = new PortTable();
  return *table;
}

PMHandle PortTable::Add(std::shared_ptr<Port> port) {
  std::lock_guard lock(mu_);
  const uintptr_t id = next_;
  next_ += 4;
  ports_.emplace(id, std::move(port));
  return reinterpret_cast<PMHandle>(id);
}

std::shared_ptr<Port> PortTable::Find(PMHandle handle) const {
  std::lock_guard lock(mu_);
  const auto it = ports_.find(reinterpret_cast<uintptr_t>(handle));
  return it == ports_.end() ? nullptr : it->second;
}

PMHandle PortTable::DefaultTcpLocked() const {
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
  std::lock_guard lock(mu_);
  tcpModeUsed = false;
  if (IsNoHandle(handle)) {
    if (!tcpMode_) return nullptr;
    tcpModeUsed = true;
    handle = DefaultTcpLocked();
  }
  const auto it = ports_.find(reinterpret_cast<uintptr_t>(handle));
  return it == ports_.end() ? nullptr : it->second;
}

std::shared_ptr<Port> PortTable::Remove(PMHandle handle) {
  std::lock_guard lock(mu_);
  const auto it = ports_.find(reinterpret_cast<uintptr_t>(handle));
  if (it == ports_.end()) return nullptr;
  std::shared_ptr<Port> port = std::move(it->second);
  ports_.erase(it);
  return port;
}

}  // namespace qlx::conduit
