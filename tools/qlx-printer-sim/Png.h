#pragma once
#include <cstdint>
#include <string>

namespace qlx::sim {

// Writes width x height dots (one byte per dot, non-zero = black) as a 1-bit greyscale PNG.
// The file appears whole: it is written beside the target and renamed into place.
bool WritePng(const std::string& path, const uint8_t* dots, int width, int height);

}  // namespace qlx::sim
