// libFuzzer target: arbitrary bytes as the plain text the filter texttoqlx reads. The first byte
// chooses how the reads are cut up and the layout options; the rest is the text, read as UTF-8
// (its decoder sees invalid and cut sequences).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "setup/driver/TextToQlx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  ++data;
  --size;
  qlx::setup::driver::TextOptions options;
  options.wrap = (choice & 0x01) != 0;
  options.cpi = (choice & 0x02) ? 16.9 : 14.8;
  options.pageLength = (choice & 0x04) ? 48 : 0;
  options.end = (choice & 0x08) ? qlx::setup::driver::PageEnd::FullLength : qlx::setup::driver::PageEnd::TrimBlank;
  options.characterTable = (choice & 0x10) ? "PC866" : "PC858";
  const size_t piece = 1 + (choice >> 5) * 997;
  size_t pos = 0;
  size_t written = 0;
  std::string error;
  qlx::setup::driver::ConvertText(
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
      options, error);
  return 0;
}
