/*
 * Copies, scales and turns bitmaps of one byte per dot, and packs them into a paper roll of one
 * bit per dot. Paper::Draw is where the two layouts meet: through WritableRow it allocates chunks
 * on first use and marks them dirty. Row and Dot take every other chunk as white, so Clear zeroes
 * only the dirty ones.
 */
#include "Paper.h"

#include <algorithm>
#include <cstring>

namespace qlx::sim {

void Blit(Bitmap& dst, const Bitmap& src, int x, int y) {
  // Clipping shifts the source too: with x = -3, dst column 0 receives src column 3.
  const int x0 = std::max(0, x), x1 = std::min(dst.w, x + src.w);
  const int y0 = std::max(0, y), y1 = std::min(dst.h, y + src.h);
  for (int yy = y0; yy < y1; ++yy) {
    const uint8_t* s = &src.px[static_cast<size_t>(yy - y) * src.w + (x0 - x)];
    uint8_t* d = &dst.px[static_cast<size_t>(yy) * dst.w + x0];
    for (int xx = x0; xx < x1; ++xx) *d++ |= *s++;
  }
}

Bitmap ScaleUp(const Bitmap& src, int fx, int fy) {
  if (fx == 1 && fy == 1) return src;
  Bitmap out(src.w * fx, src.h * fy);
  for (int y = 0; y < src.h; ++y)
    for (int x = 0; x < src.w; ++x)
      if (src.At(x, y))
        for (int dy = 0; dy < fy; ++dy)
          std::memset(&out.px[static_cast<size_t>(y * fy + dy) * out.w + x * fx], 1, fx);
  return out;
}

Bitmap Rotate90(const Bitmap& src) {
  Bitmap out(src.h, src.w);
  // The top row becomes the right column: in a source 5 wide and 3 high, (4, 0) lands at (2, 4).
  for (int y = 0; y < src.h; ++y)
    for (int x = 0; x < src.w; ++x)
      if (src.At(x, y)) out.Set(src.h - 1 - y, x);
  return out;
}

Bitmap Rotate180(const Bitmap& src) {
  Bitmap out(src.w, src.h);
  // Reversing the row-major array mirrors both axes at once, since index i moves to w * h - 1 - i.
  std::reverse_copy(src.px.begin(), src.px.end(), out.px.begin());
  return out;
}

Bitmap Rotate270(const Bitmap& src) {
  Bitmap out(src.h, src.w);
  for (int y = 0; y < src.h; ++y)
    for (int x = 0; x < src.w; ++x)
      if (src.At(x, y)) out.Set(y, src.w - 1 - x);
  return out;
}

uint8_t* Paper::WritableRow(int y) {
  // y must not be negative. Row 600 is row 88 of chunk 2.
  const size_t k = static_cast<size_t>(y / kChunkRows);
  if (k >= chunks_.size()) {
    chunks_.resize(k + 1);
    dirty_.resize(k + 1, false);
  }
  auto& chunk = chunks_[k];
  if (chunk.empty()) chunk.assign(static_cast<size_t>(kChunkRows) * rowBytes_, 0);
  dirty_[k] = true;
  return &chunk[static_cast<size_t>(y % kChunkRows) * rowBytes_];
}

const uint8_t* Paper::Row(int y) const {
  if (y < 0 || y >= maxHeight_) return nullptr;
  const size_t k = static_cast<size_t>(y / kChunkRows);
  // A chunk skipped over by a resize has no storage, so dirty_ must be tested before indexing into
  // it.
  if (k >= chunks_.size() || !dirty_[k]) return nullptr;
  return &chunks_[k][static_cast<size_t>(y % kChunkRows) * rowBytes_];
}

void Paper::MoveTo(int y) {
  pos_ = std::clamp(y, 0, maxHeight_);
  length_ = std::max(length_, pos_);
}

void Paper::Draw(const Bitmap& src, int x, int y) {
  if (src.Empty()) return;
  const int bottom = std::min(y + src.h, maxHeight_);
  if (bottom <= y || bottom <= 0) return;
  // Length grows before the sideways clip, so a picture wholly beside the paper still uses up its
  // rows.
  length_ = std::max(length_, bottom);
  const int x0 = std::max(0, x), x1 = std::min(width_, x + src.w);
  if (x1 <= x0) return;
  for (int yy = std::max(0, y); yy < bottom; ++yy) {
    const uint8_t* s = &src.px[static_cast<size_t>(yy - y) * src.w + (x0 - x)];
    uint8_t* d = WritableRow(yy);
    // Dot 10 sets 0x20 in byte 1; white dots leave earlier black ones alone.
    for (int xx = x0; xx < x1; ++xx, ++s)
      if (*s) d[xx >> 3] |= static_cast<uint8_t>(0x80u >> (xx & 7));
  }
}

uint8_t Paper::Dot(int x, int y) const {
  if (x < 0 || x >= width_) return 0;
  const uint8_t* r = Row(y);
  return r ? (r[x >> 3] >> (7 - (x & 7))) & 1 : 0;
}

void Paper::Clear() {
  for (size_t k = 0; k < chunks_.size(); ++k)
    if (dirty_[k]) std::fill(chunks_[k].begin(), chunks_[k].end(), 0);
  std::fill(dirty_.begin(), dirty_.end(), false);
  length_ = pos_ = 0;
}

}  // namespace qlx::sim
