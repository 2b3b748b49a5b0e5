#pragma once
// One-bit pictures: glyph cells, bar codes, images, the page-mode page and the paper roll.
// One byte per dot (0 white, 1 black) keeps drawing simple and fast; sizes are capped by callers.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qlx::sim {

struct Bitmap {
  int w = 0, h = 0;
  std::vector<uint8_t> px;  // row-major, w * h

  Bitmap() = default;
  Bitmap(int width, int height) : w(width), h(height), px(static_cast<size_t>(width) * height, 0) {}
  uint8_t At(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
  void Set(int x, int y, uint8_t v = 1) { px[static_cast<size_t>(y) * w + x] = v; }
  bool Empty() const { return w <= 0 || h <= 0; }
};

// Draws src onto dst with its top-left corner at (x, y), black dots OR-ed in, clipped to dst.
void Blit(Bitmap& dst, const Bitmap& src, int x, int y);
// Scales by whole factors (character sizes, double-width images).
Bitmap ScaleUp(const Bitmap& src, int fx, int fy);
Bitmap Rotate90(const Bitmap& src);    // clockwise
Bitmap Rotate180(const Bitmap& src);
Bitmap Rotate270(const Bitmap& src);   // clockwise by 270, i.e. counter-clockwise by 90

// The paper roll: fixed width, grows downward up to a cap. Rows live in chunks so a long receipt
// never moves what is already drawn.
class Paper {
 public:
  Paper(int width, int maxHeight) : width_(width), maxHeight_(maxHeight) {}
  int Width() const { return width_; }
  int MaxHeight() const { return maxHeight_; }
  // Length of paper used so far (dots): the furthest of drawing and feeding.
  int Length() const { return length_; }
  int Pos() const { return pos_; }
  // Moves the print position, clamped to the paper.
  void MoveTo(int y);
  // Draws src at (x, y) relative to the paper top; rows beyond the cap are dropped.
  void Draw(const Bitmap& src, int x, int y);
  uint8_t Dot(int x, int y) const;
  // One row packed eight dots a byte (bit 7 first, 1 = black), or null for a row that is all
  // white.
  const uint8_t* Row(int y) const;
  int RowBytes() const { return rowBytes_; }
  void Clear();  // a new, empty paper (chunks are kept for reuse)

 private:
  static constexpr int kChunkRows = 256;
  uint8_t* WritableRow(int y);
  int width_, maxHeight_;
  int rowBytes_ = (width_ + 7) / 8;
  int length_ = 0, pos_ = 0;
  std::vector<std::vector<uint8_t>> chunks_;
  std::vector<bool> dirty_;  // chunk holds black dots since the last Clear
};

}  // namespace qlx::sim
