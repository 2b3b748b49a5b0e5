/*
 * Keeps each named secret as a small file in a "secrets" folder beside the registry store, and
 * reads, replaces and deletes such files. Reading, writing and deleting first validate the name,
 * then open the folder and check that it belongs to root or the effective user and is closed to
 * others. Reads and deletes then work through the folder's descriptor, while a write fills a
 * temporary file and renames it over the old secret. Results are Win32 codes with 0 for success;
 * the matching text goes to the last-error text, which the three operations clear at their start.
 */
#include "platform/registry/Secrets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/common/Win32Codes.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryStore.h"

namespace qlx::reg {
namespace {

constexpr size_t kMaxName = 64;
constexpr size_t kMaxValue = 4096;

long Fail(long rc, std::string text) {
  detail::SetLastErrorText(std::move(text));
  return rc;
}

// The name becomes a file name inside the folder, so a slash is not accepted, and a leading dot is
// refused, which rules out ".", ".." and the ".new-" temporaries of WriteSecret. "db.pass-1"
// passes; ".db", "a/b" and a name of 65 characters do not.
bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > kMaxName || name.front() == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string Octal(mode_t mode) {
  char buf[16];
  // The mask drops the file type bits, so a regular file with st_mode 0100644 prints as "0644".
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// Root's, or this user's own (a private store), and nobody else's to read or write.
long CheckPrivate(const struct stat& st, uid_t owner, const std::string& what) {
  // The caller decides which uid besides root is accepted: the effective user for the folder, the
  // folder's owner for a secret inside it.
  if (st.st_uid != 0 && st.st_uid != owner) {
    return Fail(win32::kErrorBadDb, what + " belongs to uid " + std::to_string(st.st_uid) + ", not to root: refused");
  }
  // Any group or other bit fails, execute included: 0600 and 0700 pass, while 0640 leaves 040 and
  // is refused.
  if ((st.st_mode & 077) != 0) {
    return Fail(win32::kErrorBadDb, what + " may be read or written by others (mode " + Octal(st.st_mode) + "): refused");
  }
  return 0;
}

// The folder, checked; -1 with rc set. create: make it (mode 0700) when missing.
int OpenFolder(bool create, struct stat& st, long& rc) {
  const std::string dir = SecretFolder();
  // O_NOFOLLOW concerns the last path component: a symbolic link in place of the folder fails to
  // open, while links among its parents are still followed.
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && create) {
    // Missing parents are made as the store makes them; the folder itself is the owner's alone.
    for (size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
      // The result is ignored because a parent may well exist; a real failure shows in the mkdir
      // of the folder itself. "/a/b/secrets" makes "/a" and then "/a/b", the search starting at 1
      // to skip the root slash.
      mkdir(dir.substr(0, slash).c_str(), 0755);
    }
    // EEXIST is accepted so that two processes making the folder at once both go on to open and
    // check it.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      rc = Fail(errno == EACCES ? win32::kErrorAccessDenied : win32::kErrorFileNotFound,
                "cannot make the secret folder " + dir + ": " + std::strerror(errno));
      return -1;
    }
    fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) {
    // Kept before the message strings are built, since that work may change errno.
    const int err = errno;
    if (err == ENOENT) rc = Fail(win32::kErrorFileNotFound, "no secret is kept (" + dir + " does not exist)");
    else if (err == EACCES) rc = Fail(win32::kErrorAccessDenied, "access denied: the secret folder " + dir + " is root's");
    else rc = Fail(win32::kErrorBadDb, "the secret folder " + dir + " is not a folder (a link?): refused");
    return -1;
  }
  // Asking the descriptor rather than the path describes the very folder that later openat and
  // unlinkat calls use, even if the path is replaced meanwhile.
  if (fstat(fd, &st) != 0) {
    rc = Fail(win32::kErrorBadDb, "cannot read the secret folder " + dir + ": " + std::strerror(errno));
  } else {
    rc = CheckPrivate(st, geteuid(), "the secret folder " + dir);
  }
  if (rc != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The checked folder of an existing secret; -1 with rc set.
int FolderFor(std::string_view name, struct stat& st, long& rc) {
  detail::SetLastErrorText({});
  if (!ValidName(name)) {
    rc = Fail(win32::kErrorInvalidParameter, "invalid secret name");
    return -1;
  }
  return OpenFolder(false, st, rc);
}

}  // namespace

std::string SecretFolder() {
  const std::string store = StorePath();
  // "/x/registry.db" gives "/x/secrets" and a bare "registry.db" gives "./secrets". "/registry.db"
  // takes an empty prefix, giving "/secrets" without a doubled slash.
  const size_t slash = store.find_last_of('/');
  return (slash == std::string::npos ? std::string(".") : slash == 0 ? std::string() : store.substr(0, slash)) +
         "/secrets";
}

long ReadSecret(std::string_view name, std::string& value) {
  // Emptied first, so a failed read does not leave the caller holding an older value.
  value.clear();
  struct stat dirSt {};
  long rc = 0;
  const int dfd = FolderFor(name, dirSt, rc);
  if (dfd < 0) return rc;
  const std::string path = SecretFolder() + "/" + std::string(name);
  // O_NONBLOCK keeps the open from waiting on a FIFO found under this name, and O_NOCTTY keeps a
  // terminal from becoming the controlling one; the regular-file test below then refuses both. The
  // name is copied because a string_view need not end in a null byte.
  const int fd = openat(dfd, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  close(dfd);
  if (fd < 0) {
    if (errno == ENOENT) return Fail(win32::kErrorFileNotFound, "no secret " + std::string(name) + " is kept");
    if (errno == EACCES) return Fail(win32::kErrorAccessDenied, "access denied: " + path);
    return Fail(win32::kErrorBadDb, "the secret " + path + " is not a file (a link?): refused");
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    rc = Fail(win32::kErrorBadDb, "the secret " + path + " is not a regular file: refused");
  } else if (st.st_size > static_cast<off_t>(kMaxValue)) {
    rc = Fail(win32::kErrorBadDb, "the secret " + path + " is too large: refused");
  } else {
    rc = CheckPrivate(st, dirSt.st_uid, "the secret " + path);
  }
  if (rc == 0) {
    char buf[kMaxValue + 1];
    ssize_t n;
    // Only an interrupted read is repeated. An empty file gives n = 0, which counts as success
    // with an empty value.
    while ((n = read(fd, buf, sizeof buf)) < 0 && errno == EINTR) {
    }
    if (n < 0) rc = Fail(win32::kErrorBadDb, "cannot read " + path + ": " + std::strerror(errno));
    else value.assign(buf, static_cast<size_t>(n));
  }
  close(fd);
  return rc;
}

long WriteSecret(std::string_view name, std::string_view value) {
  detail::SetLastErrorText({});
  if (!ValidName(name)) return Fail(win32::kErrorInvalidParameter, "invalid secret name");
  if (value.size() > kMaxValue) return Fail(win32::kErrorInvalidParameter, "secret too large");
  struct stat dirSt {};
  long rc = 0;
  // Writing is the one operation that makes the folder; reading and deleting report a missing one
  // as not found.
  const int dfd = OpenFolder(true, dirSt, rc);
  if (dfd < 0) return rc;
  close(dfd);
  const std::string dir = SecretFolder();
  // The temporary lies in the same folder, so the rename stays within one file system and swaps
  // old for new in one step.
  std::string tmp = dir + "/.new-XXXXXX";
  const int fd = mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600, made new: no link is followed
  if (fd < 0) {
    return Fail(errno == EACCES ? win32::kErrorAccessDenied : win32::kErrorBadDb,
                "cannot write in the secret folder " + dir + ": " + std::strerror(errno));
  }
  int err = 0;
  // write may take fewer bytes than asked, so done moves on by what was taken: 1000 bytes accepted
  // as 600 and 400 need two passes. An empty value skips the loop and leaves an empty file.
  for (size_t done = 0; err == 0 && done < value.size();) {
    const ssize_t n = write(fd, value.data() + done, value.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    else done += static_cast<size_t>(n);
  }
  // The data is flushed before the rename gives it the final name, so a crash should not leave
  // that name on half-written contents. From here on err keeps the first failure, and a later step
  // does not replace it.
  if (err == 0 && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && rename(tmp.c_str(), (dir + "/" + std::string(name)).c_str()) != 0) err = errno;
  if (err != 0) {
    unlink(tmp.c_str());
    return Fail(win32::kErrorBadDb, "cannot write the secret " + std::string(name) + ": " + std::strerror(err));
  }
  return 0;
}

long DeleteSecret(std::string_view name) {
  struct stat dirSt {};
  long rc = 0;
  const int dfd = FolderFor(name, dirSt, rc);
  if (dfd < 0) return rc;
  // This removes the directory entry itself, so a link under this name goes without its target
  // being touched.
  const int r = unlinkat(dfd, std::string(name).c_str(), 0);
  const int err = errno;
  close(dfd);
  if (r == 0) return 0;
  if (err == ENOENT) return Fail(win32::kErrorFileNotFound, "no secret " + std::string(name) + " is kept");
  return Fail(err == EACCES ? win32::kErrorAccessDenied : win32::kErrorBadDb,
              "cannot delete the secret " + std::string(name) + ": " + std::strerror(err));
}

}  // namespace qlx::reg
