/*
 * Creates output files with plain POSIX calls, leaving the cause of a failure in errno or in an
 * error text. PrepareOutputFolder has to succeed first: ReplaceFileInOwnFolder removes and
 * recreates a name in two steps and relies on that check of the folder.
 */
#include "OutputFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qlx::sim {

int CreateNewFile(const std::string& path, mode_t mode) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool PrepareOutputFolder(const std::string& dir, std::string& error) {
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    error = "cannot create " + dir + ": " + std::strerror(errno);
    return false;
  }
  // Checking the open descriptor judges the folder that was really opened, even if the name
  // changes meanwhile.
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open the folder " + dir + ": " + std::strerror(errno) +
            (errno == ENOTDIR || errno == ELOOP ? " (not a folder, or a link: refused)" : "");
    return false;
  }
  struct stat st {};
  const bool ok = fstat(fd, &st) == 0;
  close(fd);
  // Group write is left to the user's own group scheme; a folder that anyone may write is not.
  if (!ok || st.st_uid != geteuid() || (st.st_mode & 002) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    error = "the folder " + dir + " belongs to another user or everyone may write it (uid " +
            std::to_string(st.st_uid) + ", mode " + mode + "): refused; choose a folder of your own";
    return false;
  }
  return true;
}

int ReplaceFileInOwnFolder(const std::string& path, mode_t mode) {
  // A missing file is fine; any other unlink failure, such as a directory at that name, returns
  // -1.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  return CreateNewFile(path, mode);
}

}  // namespace qlx::sim
