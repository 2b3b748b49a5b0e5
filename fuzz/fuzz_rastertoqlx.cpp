// libFuzzer target: arbitrary bytes as the CUPS raster stream the filter rastertoqlx reads.
// The first byte chooses how the reads are cut up, so short reads are exercised too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "setup/driver/RasterToQlx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + (data[0] & 0x3F) * 37;
  ++data;
  --size;
  size_t pos = 0;
  size_t written = 0;
  std::string error;
  qlx::setup::driver::ConvertJob(
      [&](unsigned char* buffer, size_t want) -> ssize_t {
        const size_t n = std::min({want, piece, size - pos});
        std::memcpy(buffer, data + pos, n);
        pos += n;
        return static_cast<ssize_t>(n);
      },
      [&](const char*, size_t n) {
        written += n;
        return written < (64u << 20);  // a printer that stops taking data ends the job too
      },
      error);
  return 0;
}
