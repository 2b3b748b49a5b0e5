#include "conduit/Log.h"

#include <mutex>

#include "conduit/Conduit.h"

namespace qlx::conduit {
namespace {
std::mutex g_hookLock;
PMLogHook g_hook = nullptr;
void* g_context = nullptr;
}  // namespace

void LogLine(const std::string& line) {
  // Held while the hook runs, so a host that clears the hook knows no call is still under way.
  std::lock_guard lock(g_hookLock);
  if (g_hook) g_hook(g_context, line.c_str());
}

}  // namespace qlx::conduit

extern "C" void PMSetLogHook(PMLogHook hook, void* context) {
  std::lock_guard lock(qlx::conduit::g_hookLock);
  qlx::conduit::g_hook = hook;
  qlx::conduit::g_context = context;
}
