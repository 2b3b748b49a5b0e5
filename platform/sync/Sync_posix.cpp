// Named claims as flock on a lock file: the kernel drops the lock when its holder dies.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/sync/Sync.h"

namespace qlx::sync {

namespace {

constexpr mode_t kFolderMode = 0750;
constexpr mode_t kFileMode = 0640;

std::string Octal(mode_t mode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

std::string GroupName(gid_t gid) {
  const group* g = getgrgid(gid);
  return g ? g->gr_name : std::to_string(gid);
}

// The encoded file name of a claim (no slash, no leading dot).
std::string FileName(std::string_view name) {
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
  return file + ".lock";
}

// Makes the folder and its missing parents; the folder itself gets kFolderMode.
bool MakeFolder(const std::string& path, std::string& error) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    const std::string partial = path.substr(0, i);
    const bool last = i == path.size();
    if (mkdir(partial.c_str(), last ? kFolderMode : 0755) != 0 && errno != EEXIST) {
      const int err = errno;
      error = "cannot make the claim folder " + path + ": " + std::strerror(err) +
              (err == EACCES ? " (the package makes it: qlx-reg claims, as root)" : "");
      return false;
    }
  }
  return true;
}

// Only root or this process's own user may own what a claim relies on, and only the owner may
// write it: anyone else could delete, replace or pre-create lock files and so break claims.
bool Trusted(const struct stat& st, uid_t owner, const std::string& what, std::string& error) {
  if (st.st_uid != 0 && st.st_uid != owner) {
    error = what + " belongs to uid " + std::to_string(st.st_uid) + ", not to root: refused";
    return false;
  }
  if ((st.st_mode & 022) != 0) {
    error = what + " may be written by others than its owner (mode " + Octal(st.st_mode) + "): refused";
    return false;
  }
  return true;
}

// The claim folder, opened without following a link at its last name and checked; -1 with the
// reason. A missing folder is made where this user may.
int OpenFolder(const std::string& dir, bool create, struct stat& st, std::string& error) {
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0 && errno == ENOENT && create) {
    if (!MakeFolder(dir, error)) return -1;
    dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (dfd < 0) {
    const int err = errno;
    error = "cannot open the claim folder " + dir + ": ";
    if (err == ENOTDIR || err == ELOOP) error += "it is not a folder (a symbolic link or a file): refused";
    else error += std::strerror(err);
    if (err == EACCES) error += " (device claims are for the members of the folder's group)";
    return -1;
  }
  if (fstat(dfd, &st) != 0 || !Trusted(st, geteuid(), "the claim folder " + dir, error)) {
    if (error.empty()) error = "cannot read the claim folder " + dir + ": " + std::strerror(errno);
    close(dfd);
    return -1;
  }
  return dfd;
}

// The lock file, read-only: flock needs no more, and the holder cannot change it. Made when
// missing where this user owns the folder (root, or the folder's owner in a private folder).
int OpenLockFile(int dfd, const struct stat& dirSt, const std::string& dir, const std::string& file,
                 std::string& error) {
  const std::string path = dir + "/" + file;
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = openat(dfd, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st {};
      if (fstat(fd, &st) != 0) {
        error = "cannot read the lock file " + path + ": " + std::strerror(errno);
      } else if (!S_ISREG(st.st_mode)) {
        error = "the lock file " + path + " is not a regular file: refused";
      } else if (Trusted(st, dirSt.st_uid, "the lock file " + path, error)) {
        return fd;
      }
      close(fd);
      return -1;
    }
    const int err = errno;
    if (err == ELOOP) {
      error = "the lock file " + path + " is a symbolic link: refused";
      return -1;
    }
    if (err == EACCES) {
      error = "no access to the lock file " + path + " (device claims are for the members of group " +
              GroupName(dirSt.st_gid) + ")";
      return -1;
    }
    if (err != ENOENT) {
      error = "cannot open the lock file " + path + ": " + std::strerror(err);
      return -1;
    }
    const uid_t me = geteuid();
    if (me != 0 && me != dirSt.st_uid) {
      error = "there is no lock file " + path +
              " and only the claim folder's owner may make it (qlx-reg claims, as root, makes one for every "
              "configured device)";
      return -1;
    }
    fd = openat(dfd, file.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd >= 0) {
      // The folder's group reads it, nobody writes it; a private folder's owner may not be in the group.
      if (fchown(fd, dirSt.st_uid, dirSt.st_gid) != 0 && me == 0) {
        error = "cannot give the lock file " + path + " to the claim folder's owner: " + std::strerror(errno);
        close(fd);
        return -1;
      }
      fchmod(fd, kFileMode);
      return fd;
    }
    if (errno != EEXIST) {
      error = "cannot make the lock file " + path + ": " + std::strerror(errno);
      return -1;
    }
    // Made by another process meanwhile: open that one.
  }
  error = "the lock file " + path + " keeps changing";
  return -1;
}

}  // namespace

std::string ClaimFolder() {
  const char* dir = std::getenv("QLX_LOCKDIR");
  std::string path = (dir && *dir) ? dir : "/var/lib/qlx/locks";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string ClaimFilePath(std::string_view name) { return ClaimFolder() + "/" + FileName(name); }

NamedClaim::~NamedClaim() { Release(); }

NamedClaim::Result NamedClaim::Acquire(std::string_view name, int timeoutMs) {
  error_.clear();
  if (fd_ >= 0) {
    error_ = "already held";
    return Result::Failed;
  }
  const std::string dir = ClaimFolder();
  struct stat dirSt {};
  const int dfd = OpenFolder(dir, true, dirSt, error_);
  if (dfd < 0) return Result::Failed;
  const int fd = OpenLockFile(dfd, dirSt, dir, FileName(name), error_);
  close(dfd);
  if (fd < 0) return Result::Failed;

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    if (flock(fd, LOCK_EX | (timeoutMs < 0 ? 0 : LOCK_NB)) == 0) break;
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) {
      error_ = "cannot lock " + dir + "/" + FileName(name) + ": " + std::strerror(err);
      close(fd);
      return Result::Failed;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      close(fd);
      return Result::HeldElsewhere;
    }
    // The kernel wakes no one on release for a non-blocking try: poll, briefly at first.
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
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

bool PrepareClaims(const std::string& group, const std::vector<std::string>& names, std::string& error) {
  error.clear();
  gid_t gid = static_cast<gid_t>(-1);
  if (!group.empty()) {
    const struct group* g = getgrnam(group.c_str());
    if (!g) {
      error = "there is no group " + group;
      return false;
    }
    gid = g->gr_gid;
  }
  const std::string dir = ClaimFolder();
  struct stat st {};
  const int dfd = OpenFolder(dir, true, st, error);
  if (dfd < 0) return false;
  bool ok = true;
  auto fail = [&](std::string why) {
    if (ok) error = std::move(why);
    ok = false;
  };
  if (fchown(dfd, st.st_uid, gid) != 0 || fchmod(dfd, kFolderMode) != 0 || fstat(dfd, &st) != 0) {
    fail("cannot give the claim folder " + dir + " to group " + group + ": " + std::strerror(errno));
  }
  // Lock files made before (by an older version or a root process) get the same owner and mode.
  if (ok) {
    const int listFd = dup(dfd);
    DIR* d = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (!d) {
      if (listFd >= 0) close(listFd);
      fail("cannot list the claim folder " + dir + ": " + std::strerror(errno));
    }
    while (d && ok) {
      const dirent* e = readdir(d);
      if (!e) break;
      const std::string file = e->d_name;
      if (file.size() < 6 || file.compare(file.size() - 5, 5, ".lock") != 0) continue;
      const int fd = openat(dfd, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      struct stat fst {};
      if (fd < 0 || fstat(fd, &fst) != 0 || !S_ISREG(fst.st_mode)) {
        fail("the lock file " + dir + "/" + file + " is not a regular file: remove it");
      } else if (fchown(fd, st.st_uid, st.st_gid) != 0 || fchmod(fd, kFileMode) != 0) {
        fail("cannot set the owner and mode of " + dir + "/" + file + ": " + std::strerror(errno));
      }
      if (fd >= 0) close(fd);
    }
    if (d) closedir(d);
  }
  for (const auto& name : names) {
    if (!ok) break;
    std::string why;
    const int fd = OpenLockFile(dfd, st, dir, FileName(name), why);
    if (fd < 0) fail(why);
    else close(fd);
  }
  close(dfd);
  return ok;
}

}  // namespace qlx::sync
