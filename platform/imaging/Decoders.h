#pragma once
// The decoders behind Picture::Load. Each fills rows of 8-bit samples, packed, into the buffer it
// is given, with one spare byte after the last sample (rows are read four bytes at a time).
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/imaging/Imaging.h"

namespace qlx::imaging::detail {

struct Decoded {
  int width = 0;
  int height = 0;
  int channels = 0;  // 3 (RGB) or 4 (RGBA)
};

bool WithinLimits(int64_t width, int64_t height);

// The common PNG forms (8-bit truecolour with or without alpha, not interlaced, no transparency
// key) inflated at once by libdeflate. true when `out` holds the picture; false leaves the file to
// stb, whose behaviour on the rarer forms and on damaged files stays.
bool DecodePngFast(const uint8_t* data, size_t size, Picture::Buffer& samples, Decoded& out);

// A JPEG file starts with the start-of-image marker FF D8.
bool IsJpeg(const uint8_t* data, size_t size);
// Any JPEG libjpeg-turbo reads (baseline, progressive, arithmetic; grey, YCbCr, RGB, CMYK, YCCK);
// false with a reason for a damaged, cut-short or oversized one.
bool DecodeJpeg(const uint8_t* data, size_t size, Picture::Buffer& samples, Decoded& out, std::string& error);

}  // namespace qlx::imaging::detail
