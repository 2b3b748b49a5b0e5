// rastertoqlx: the CUPS raster filter of the QLX printer driver.
//   rastertoqlx job user title copies options [file]
// Reads CUPS raster (the file or standard input) and writes the printer's commands to standard
// output, `copies` times over. Any failure exits 1 and the server stops the job.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "setup/driver/FilterSupport.h"
#include "setup/driver/RasterToQlx.h"

int main(int argc, char** argv) {
  using namespace qlx::setup::driver;
  unsigned copies = 1;
  const int fd = StartFilter(argc, argv, "rastertoqlx", copies);
  if (fd < 0) return 1;
  // Output goes out in bands as they are made; nothing is buffered beyond one band.
  std::string error;
  const long pages = ConvertJob(
      ReadFrom(fd), WriteOut, error, [copies](long page) { std::fprintf(stderr, "PAGE: %ld %u\n", page, copies); }, copies);
  if (fd != STDIN_FILENO) ::close(fd);
  if (FilterCancelled()) {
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
