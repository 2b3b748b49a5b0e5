// The common PNG forms, inflated in one call by libdeflate (several times faster than stb's
// inflater) and unfiltered in place.
#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/common/ThreadBuffer.h"
#include "platform/imaging/Decoders.h"

namespace qlx::imaging::detail {

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// The decoder's scratch, kept by each thread up to this size: the compressed data of several
// chunks joined, the zero row above the first row, and the lower row of a pair unfiltered together.
constexpr size_t kKeptScratch = 16u << 20;
struct PngScratchTag;
using PngScratch = ThreadBuffers<std::vector<uint8_t>, 3, PngScratchTag, kKeptScratch>;

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

struct DeflateFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// row[i] = raw[i] + above[i] for n bytes; `row` may lie before `raw` in the same buffer (never
// after it), so each block is read before anything behind it is written.
void AddAbove(uint8_t* row, const uint8_t* raw, const uint8_t* above, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_add_epi8(r, b));
  }
#endif
  for (; i < n; ++i) row[i] = static_cast<uint8_t>(raw[i] + above[i]);
}

// The Paeth predictor without branches: which neighbour it picks depends on the pixels, and in a
// photograph no branch predictor guesses that.
inline int Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  const int bc = pb <= pc ? b : c;
  return pa <= std::min(pb, pc) ? a : bc;
}

#if defined(__SSE2__)
// One pixel's channels in 16-bit lanes. Four bytes are read even for three channels: the buffer
// holds a byte more than the samples, and the fourth lane's result is never stored.
inline __m128i LoadPixel(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}

inline __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// One pixel, all channels at once, from its left (a), upper (b) and upper-left (c) neighbours.
struct AverageStep {
  __m128i operator()(__m128i a, __m128i b, __m128i, __m128i x) const {
    return _mm_and_si128(_mm_add_epi16(x, _mm_srli_epi16(_mm_add_epi16(a, b), 1)), _mm_set1_epi16(0xFF));
  }
};

struct PaethStep {
  __m128i operator()(__m128i a, __m128i b, __m128i c, __m128i x) const;
};

inline __m128i PaethStep::operator()(__m128i a, __m128i b, __m128i c, __m128i x) const {
  const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
  const __m128i pa = Abs16(bc), pb = Abs16(ac), pc = Abs16(_mm_add_epi16(ac, bc));
  const __m128i least = _mm_min_epi16(pb, pc);
  const __m128i useA = _mm_cmpeq_epi16(_mm_min_epi16(pa, least), pa);  // pa <= pb && pa <= pc
  const __m128i useB = _mm_cmpeq_epi16(least, pb);                     // pb <= pc
  const __m128i orC = _mm_or_si128(_mm_and_si128(useB, b), _mm_andnot_si128(useB, c));
  const __m128i predicted = _mm_or_si128(_mm_and_si128(useA, a), _mm_andnot_si128(useA, orC));
  return _mm_and_si128(_mm_add_epi16(x, predicted), _mm_set1_epi16(0xFF));
}

template <size_t Bpp>
inline void StorePixel(uint8_t* p, __m128i v) {
  const int32_t out = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
  std::memcpy(p, &out, Bpp);
}

// The chain from one pixel to the next is what limits an Average or Paeth row, so two rows of the
// same filter run side by side, the lower one a pixel behind in effect (its upper neighbour is the
// other's result). The lower row's result goes to `lower` first: written in place it would land on
// the upper row's samples not yet read.
template <size_t Bpp, class Step>
void FilterRows(Step step, uint8_t* row, const uint8_t* raw, const uint8_t* above, size_t stride, const uint8_t* raw2,
                uint8_t* lower) {
  __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128(), a2 = a, c2 = a;
  for (size_t i = 0; i < stride; i += Bpp) {
    const __m128i b = LoadPixel(above + i);
    a = step(a, b, c, LoadPixel(raw + i));
    c = b;
    if (lower) {
      a2 = step(a2, a, c2, LoadPixel(raw2 + i));
      c2 = a;
      StorePixel<Bpp>(lower + i, a2);
    }
    StorePixel<Bpp>(row + i, a);
  }
}
#endif

// The filters whose prediction uses the pixel to the left keep that pixel in registers: a
// store-to-load round trip per byte would be the loop's longest chain. The pixel left of the
// first, and the row above the first row, are zero.
template <size_t Bpp>
void UnfilterRow(uint8_t filter, uint8_t* row, const uint8_t* raw, const uint8_t* above, size_t stride) {
  unsigned left[Bpp] = {};
  unsigned upperLeft[Bpp] = {};
  switch (filter) {
    case 0: std::memmove(row, raw, stride); break;
    case 1:
      for (size_t i = 0; i < stride; i += Bpp)
#pragma GCC unroll 4
        for (size_t c = 0; c < Bpp; ++c) row[i + c] = static_cast<uint8_t>(left[c] = (raw[i + c] + left[c]) & 0xFF);
      break;
    case 2: AddAbove(row, raw, above, stride); break;
    case 3:
      for (size_t i = 0; i < stride; i += Bpp)
#pragma GCC unroll 4
        for (size_t c = 0; c < Bpp; ++c)
          row[i + c] = static_cast<uint8_t>(left[c] = (raw[i + c] + ((left[c] + above[i + c]) >> 1)) & 0xFF);
      break;
    default:  // 4, Paeth
#if defined(__SSE2__)
      FilterRows<Bpp>(PaethStep(), row, raw, above, stride, nullptr, nullptr);
      break;
#endif
      for (size_t i = 0; i < stride; i += Bpp)
#pragma GCC unroll 4
        for (size_t c = 0; c < Bpp; ++c) {
          const unsigned b = above[i + c];
          left[c] = (raw[i + c] + static_cast<unsigned>(Paeth(static_cast<int>(left[c]), static_cast<int>(b),
                                                               static_cast<int>(upperLeft[c])))) &
                    0xFF;
          upperLeft[c] = b;
          row[i + c] = static_cast<uint8_t>(left[c]);
        }
      break;
  }
}

// Undoes the row filters in place: rows arrive as 1 filter byte + `stride` sample bytes and leave
// packed at the front of the buffer (each write lands on bytes already read). `zeros` (stride + 1
// zero bytes: a pixel is read as four bytes) stands above the first row; `lower` (stride + 1 bytes)
// takes the lower row of a pair. false for an unknown filter, found before any row is touched.
template <size_t Bpp>
bool Unfilter(uint8_t* data, size_t stride, size_t rows, const uint8_t* zeros, [[maybe_unused]] uint8_t* lower) {
  for (size_t y = 0; y < rows; ++y)
    if (data[y * (stride + 1)] > 4) return false;
  const uint8_t* above = zeros;
  for (size_t y = 0; y < rows; ++y) {
    const uint8_t* raw = data + y * (stride + 1) + 1;
    uint8_t* row = data + y * stride;
#if defined(__SSE2__)
    if ((raw[-1] == 3 || raw[-1] == 4) && y + 1 < rows && raw[stride] == raw[-1]) {
      if (raw[-1] == 3) FilterRows<Bpp>(AverageStep(), row, raw, above, stride, raw + stride + 1, lower);
      else FilterRows<Bpp>(PaethStep(), row, raw, above, stride, raw + stride + 1, lower);
      std::memcpy(row + stride, lower, stride);
      above = row + stride;
      ++y;
      continue;
    }
#endif
    UnfilterRow<Bpp>(raw[-1], row, raw, above, stride);
    above = row;
  }
  return true;
}

}  // namespace

bool DecodePngFast(const uint8_t* data, size_t size, Picture::Buffer& samples, Decoded& out) {
  if (size < 8 + 25 || std::memcmp(data, kPngSignature, sizeof kPngSignature) != 0) return false;
  const uint8_t* ihdr = data + 8;
  if (Be32(ihdr) != 13 || std::memcmp(ihdr + 4, "IHDR", 4) != 0) return false;
  const uint32_t w = Be32(ihdr + 8), h = Be32(ihdr + 12);
  const uint8_t depth = ihdr[16], colour = ihdr[17];
  if (depth != 8 || (colour != 2 && colour != 6) || ihdr[18] != 0 || ihdr[19] != 0 || ihdr[20] != 0) return false;
  if (!WithinLimits(w, h)) return false;
  // One IDAT chunk (as many writers make) is inflated where it lies; several are joined first.
  const uint8_t* first = nullptr;
  size_t firstLength = 0, chunks = 0;
  PngScratch scratch;
  auto& [joined, zeros, lower] = scratch.get();
  for (size_t pos = 8;;) {
    if (size - pos < 12) return false;
    const size_t length = Be32(data + pos);
    const uint8_t* type = data + pos + 4;
    if (length > size - pos - 12) return false;
    if (std::memcmp(type, "IDAT", 4) == 0) {
      if (chunks == 1) joined.assign(first, first + firstLength);
      if (chunks == 0) first = data + pos + 8, firstLength = length;
      else joined.insert(joined.end(), data + pos + 8, data + pos + 8 + length);
      ++chunks;
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      break;
    } else if (std::memcmp(type, "tRNS", 4) == 0) {
      return false;  // a transparency key: stb's way of reading it stays
    } else if (!(type[0] & 0x20) && std::memcmp(type, "IHDR", 4) != 0 && std::memcmp(type, "PLTE", 4) != 0) {
      return false;  // a critical chunk this path does not know
    }
    pos += 12 + length;
  }
  if (chunks == 0) return false;
  const uint8_t* compressed = chunks == 1 ? first : joined.data();
  const size_t compressedSize = chunks == 1 ? firstLength : joined.size();

  const size_t channels = colour == 6 ? 4 : 3;
  const size_t stride = static_cast<size_t>(w) * channels;
  // The filter bytes make the inflated data longer than the packed rows, so the spare byte after
  // the last sample is there without asking.
  const size_t expected = static_cast<size_t>(h) * (stride + 1);
  uint8_t* buffer = samples.Reserve(expected + 1);
  thread_local std::unique_ptr<libdeflate_decompressor, DeflateFree> inflater(libdeflate_alloc_decompressor());
  if (!inflater) return false;
  size_t actual = 0;
  const bool inflated =
      libdeflate_zlib_decompress(inflater.get(), compressed, compressedSize, buffer, expected, &actual) ==
          LIBDEFLATE_SUCCESS &&
      actual == expected;
  if (!inflated) return false;
  zeros.assign(stride + 1, 0);
  lower.resize(stride + 1);
  if (!(channels == 3 ? Unfilter<3>(buffer, stride, h, zeros.data(), lower.data())
                      : Unfilter<4>(buffer, stride, h, zeros.data(), lower.data())))
    return false;
  out.width = static_cast<int>(w);
  out.height = static_cast<int>(h);
  out.channels = static_cast<int>(channels);
  return true;
}

}  // namespace qlx::imaging::detail
