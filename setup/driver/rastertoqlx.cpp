// rastertoqlx: the CUPS filter of the QLX printer driver.
//   rastertoqlx job user title copies options [file]
// Reads CUPS raster (the file or standard input) and writes the printer's commands to standard
// output, `copies` times over. Messages go to standard error with the CUPS prefixes, so they reach
// the job's state message and the server's log; any failure exits 1 and the server stops the job.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "setup/driver/RasterToQlx.h"

namespace {

volatile sig_atomic_t g_cancelled = 0;
void OnTerm(int) { g_cancelled = 1; }

bool WriteAll(const char* data, size_t size) {
  while (size > 0) {
    if (g_cancelled) return false;
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || argc > 7) {
    std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = OnTerm;
  ::sigaction(SIGTERM, &sa, nullptr);

  // The PPD leaves copies to the device, so the count arrives here and the filter makes them.
  char* end = nullptr;
  errno = 0;
  const unsigned long copies = std::strtoul(argv[4], &end, 10);
  if (errno != 0 || end == argv[4] || *end != '\0' || copies == 0 || copies > qlx::setup::driver::kMaxCopies) {
    std::fprintf(stderr, "ERROR: rastertoqlx: the copy count \"%s\" is not a number from 1 to %u\n", argv[4],
                 qlx::setup::driver::kMaxCopies);
    return 1;
  }

  int fd = STDIN_FILENO;
  if (argc == 7) {
    fd = ::open(argv[6], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      std::fprintf(stderr, "ERROR: rastertoqlx: cannot open %s: %s\n", argv[6], std::strerror(errno));
      return 1;
    }
  }
  // Output goes out in bands as they are made; nothing is buffered beyond one band.
  std::string error;
  const long pages = qlx::setup::driver::ConvertJob(
      [fd](unsigned char* buffer, size_t size) {
        for (;;) {
          const ssize_t n = ::read(fd, buffer, size);
          if (n >= 0 || errno != EINTR) return n;
        }
      },
      [](const char* d, size_t n) { return WriteAll(d, n); }, error,
      [copies](long page) { std::fprintf(stderr, "PAGE: %ld %lu\n", page, copies); }, static_cast<unsigned>(copies));
  if (fd != STDIN_FILENO) ::close(fd);
  if (g_cancelled) {
    std::fprintf(stderr, "INFO: rastertoqlx: job cancelled\n");
    return 1;
  }
  if (pages < 0) {
    std::fprintf(stderr, "ERROR: rastertoqlx: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "INFO: rastertoqlx: %ld page(s) converted\n", pages);
  return 0;
}
