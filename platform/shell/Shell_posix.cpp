#include "platform/shell/Shell.h"

#include <fcntl.h>
#include <grp.h>
#include <strings.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/registry/Registry.h"
#include "platform/common/CupsFiles.h"
#include "platform/common/Win32Codes.h"

extern char** environ;

namespace qlx::shell {

namespace {
constexpr int kPkexecDismissed = 126;  // pkexec: the authentication dialog was dismissed
constexpr int kPkexecNotAuthorized = 127;
}  // namespace

AdminTest IsRunAsAdmin(const std::string& storePath) {
  AdminTest result;
  const std::string file = storePath.empty() ? reg::StorePath() : storePath;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 && errno != ENOENT) {
    result.error = static_cast<uint32_t>(
        win32::Win32ErrorFromErrno(errno) == win32::kErrorAccessDenied ? win32::kErrorAccessDenied : 1);
    return result;
  }
  // The store's own rule, so that a store not made yet (its folder missing too) counts for whoever
  // may create it; otherwise root would be sent to elevate again and again.
  result.isAdmin = reg::StoreWritable(file);
  return result;
}

AdminTest IsSpoolerAdmin(const std::string& cupsFilesConf) {
  AdminTest result;
  if (::geteuid() == 0) {
    result.isAdmin = true;
    return result;
  }
  std::vector<std::string> groups =
      CupsFilesDirective(cupsFilesConf.empty() ? CupsFilesConfPath() : cupsFilesConf, "SystemGroup");
  if (groups.empty()) groups = {"lpadmin", "sys", "root", "wheel"};
  std::vector<gid_t> mine(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)) + 1);
  const int n = ::getgroups(static_cast<int>(mine.size() - 1), mine.data());
  if (n < 0) {
    result.error = 1;
    return result;
  }
  mine.resize(static_cast<size_t>(n));
  mine.push_back(::getegid());
  for (const auto& name : groups) {
    const group* g = ::getgrnam(name.c_str());
    if (g && std::find(mine.begin(), mine.end(), g->gr_gid) != mine.end()) {
      result.isAdmin = true;
      break;
    }
  }
  return result;
}

uint32_t OwnProgramPath(std::string& path) {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return 2;
  if (static_cast<size_t>(n) >= kMaxPath) return 122;
  path.assign(buf, static_cast<size_t>(n));
  return 0;
}

std::string FindInPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
  const char* env = std::getenv("PATH");
  std::string paths = env ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= paths.size()) {
    const size_t end = paths.find(':', start);
    std::string dir = paths.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "";
}

int RunAndWait(const std::string& path, const std::vector<std::string>& argv) {
  const std::string program = FindInPath(path);
  if (program.empty()) return -1;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {
// An installed dialog program has a polkit action of its own (its prompt says what it changes and
// why; the action keeps the display). pkexec applies it only when it starts the program itself, so
// such a program is started directly, unless the environment points it at a store, hardware view or
// lock folder of its own, which only env(1) can carry past pkexec.
bool InstalledWithOwnAction(const std::string& program) {
#ifdef QLX_INSTALL_BINDIR
  const std::string bindir = QLX_INSTALL_BINDIR "/";
  if (program.rfind(bindir, 0) != 0) return false;
  for (const char* name : {"QLX_REGISTRY", "QLX_SYSFS", "QLX_LOCKDIR"}) {
    if (const char* value = std::getenv(name); value && *value) return false;
  }
  return true;
#else
  (void)program;
  return false;
#endif
}
}  // namespace

uint32_t PkexecLauncher::RunAs(const std::string& program, const std::vector<std::string>& args) {
  const std::string pkexec = FindInPath("pkexec");
  if (pkexec.empty()) return kErrorCancelled;
  std::vector<std::string> argv{pkexec};
  if (!InstalledWithOwnAction(program)) {
    argv.push_back("/usr/bin/env");
    // Only the variables the elevated copy needs to reach the same display and store.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "QT_QPA_PLATFORM",
                             "QLX_REGISTRY", "QLX_SYSFS", "QLX_LOCKDIR"}) {
      if (const char* value = std::getenv(name)) argv.push_back(std::string(name) + "=" + value);
    }
  }
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  const int status = RunAndWait(pkexec, argv);
  if (status < 0) return 1;  // could not start pkexec
  if (status == kPkexecDismissed || status == kPkexecNotAuthorized) return kErrorCancelled;
  return 0;
}

ElevationStep RelaunchElevatedIfNeeded(Launcher& launcher, const std::vector<std::string>& args,
                                       const std::string& storePath) {
  return RelaunchElevatedIfNeeded(launcher, args, IsRunAsAdmin(storePath));
}

ElevationStep RelaunchElevatedIfNeeded(Launcher& launcher, const std::vector<std::string>& args,
                                       const AdminTest& test) {
  ElevationStep step;
  if (test.error != 0) {
    step.outcome = ElevationOutcome::TestFailed;
    step.error = test.error;
    return step;
  }
  if (test.isAdmin) return step;
  std::string self;
  if (OwnProgramPath(self) != 0) return step;
  const uint32_t started = launcher.RunAs(self, args);
  if (started == kErrorCancelled) return step;
  step.outcome = ElevationOutcome::CloseWindow;
  step.error = started;
  return step;
}

}  // namespace qlx::shell
