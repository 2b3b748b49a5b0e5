// Named claims as flock on a lock file: the kernel drops the lock when its holder dies.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/sync/Sync.h"

namespace qlx::sync {

namespace {
std::string LockDir() {
  const char* dir = std::getenv("QLX_LOCKDIR");
  return (dir && *dir) ? dir : "/run/lock/qlx";
}

bool MakeDirs(const std::string& path) {
  std::string partial;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || (path[i] == '/' && i > 0)) {
      partial = path.substr(0, i);
      // Sticky and world-writable like /run/lock: claims are shared by every user's processes.
      if (mkdir(partial.c_str(), 01777) == 0) {
        chmod(partial.c_str(), 01777);
      } else if (errno != EEXIST) {
        return false;
      }
    }
  }
  return true;
}
}  // namespace

std::string ClaimFilePath(std::string_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string file;
  for (unsigned char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '-' || (c == '.' && !file.empty());
    if (plain) {
      file.push_back(static_cast<char>(c));
    } else {
      file.push_back('%');
      file.push_back(kHex[c >> 4]);
      file.push_back(kHex[c & 15]);
    }
  }
  if (file.empty()) file = "%";
  return LockDir() + "/" + file + ".lock";
}

NamedClaim::~NamedClaim() { Release(); }

NamedClaim::Result NamedClaim::Acquire(std::string_view name) {
  if (fd_ >= 0) return Result::Failed;
  if (!MakeDirs(LockDir())) return Result::Failed;
  const std::string path = ClaimFilePath(name);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return Result::Failed;
  fchmod(fd, 0666);  // another user's process must be able to try the same claim
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? Result::HeldElsewhere : Result::Failed;
  }
  fd_ = fd;
  return Result::Acquired;
}

void NamedClaim::Release() {
  if (fd_ >= 0) {
    flock(fd_, LOCK_UN);
    close(fd_);
    fd_ = -1;
  }
}

}  // namespace qlx::sync
