#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace qlx::sim {

// Writes width x height dots as a 1-bit greyscale PNG; row(y) gives the row packed eight dots a
// byte (bit 7 first, 1 = black) or null for a white row. The file appears whole: it is written beside the target and
// renamed into place.
bool WritePng(const std::string& path, int width, int height,
              const std::function<const uint8_t*(int)>& row);

}  // namespace qlx::sim
