/*
 * Gives a CUPS filter its checked copy count, its input descriptor, and read and write loops that
 * retry interrupted calls. The SIGTERM handler only sets a flag, which WriteOut and
 * FilterCancelled read, so StartFilter must run first.
 */
#include "setup/driver/FilterSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>


namespace qlx::setup::driver {

namespace {

volatile sig_atomic_t g_cancelled = 0;
void OnTerm(int) { g_cancelled = 1; }

}  // namespace

int StartFilter(int argc, char** argv, const char* name, unsigned& copies) {
  if (argc < 6 || argc > 7) {
    std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
    return -1;
  }
  // The flags stay zero: without SA_RESTART, a write blocked when SIGTERM arrives fails with
  // EINTR, and WriteOut's loop then sees the flag.
  struct sigaction sa {};
  sa.sa_handler = OnTerm;
  ::sigaction(SIGTERM, &sa, nullptr);

  // The PPD leaves copies to the device, so the count arrives here and the filter makes them.
  char* end = nullptr;
  // strtoul reports overflow through errno, so an old value must not linger; "3x" parses as 3 but
  // is refused because *end is 'x'.
  errno = 0;
  const unsigned long count = std::strtoul(argv[4], &end, 10);
  if (errno != 0 || end == argv[4] || *end != '\0' || count == 0 || count > kMaxCopies) {
    std::fprintf(stderr, "ERROR: %s: the copy count \"%s\" is not a number from 1 to %u\n", name, argv[4], kMaxCopies);
    return -1;
  }
  copies = static_cast<unsigned>(count);
  if (argc < 7) return STDIN_FILENO;
  const int fd = ::open(argv[6], O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::fprintf(stderr, "ERROR: %s: cannot open %s: %s\n", name, argv[6], std::strerror(errno));
  return fd;
}

Reader ReadFrom(int fd) {
  return [fd](unsigned char* buffer, size_t size) {
    for (;;) {
      const ssize_t n = ::read(fd, buffer, size);
      if (n >= 0 || errno != EINTR) return n;
    }
  };
}

bool WriteOut(const char* data, unsigned long size) {
  while (size > 0) {
    if (g_cancelled) return false;
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may be partial: if 60 of 100 bytes go out, the next round sends the remaining 40.
    data += n;
    size -= static_cast<unsigned long>(n);
  }
  return true;
}

bool FilterCancelled() { return g_cancelled != 0; }

}  // namespace qlx::setup::driver
