// Raster, bit and NV images arriving as bulk records.
#include "SimPrinterImpl.h"

namespace qlx::sim {

void SimPrinter::Impl::OnBulkBegin(const Cmd& h, int size, int64_t records) {
  tr.EndText();
  bulkLine = Transcript::Format(h);
  bulkBytes = 0;
  bulkIndex = 0;
  bulkRecSize = size;
  bulkNote.clear();
  dropBulk = false;
  switch (h.op) {
    case Op::Raster: {
      bulk = BulkKind::Raster;
      bulkM = Sel(h.p[0]) & 3;
      // Rows are added as they arrive, so a header promising much costs nothing.
      bulkImg = Bitmap(static_cast<int>(std::min<int64_t>(int64_t{size} * 8, kWidth)), 0);
      (void)records;
      if (!line.empty()) PrintLine(0);
      break;
    }
    case Op::BitImage: {
      bulk = BulkKind::BitImage;
      bulkM = h.p[0];
      const int hs = (bulkM == 0 || bulkM == 32) ? 2 : 1;
      const int dots = size * 8 * ((bulkM == 0 || bulkM == 1) ? 2 : 1);
      const int w = static_cast<int>(std::min<int64_t>(records * hs, kWidth));
      bulkImg = Bitmap(w, dots);
      break;
    }
    case Op::NvImage:
    case Op::DefineImage: {
      bulk = h.op == Op::NvImage ? BulkKind::Nv : BulkKind::Define;
      // Columns beyond the paper width are dropped; taller images than the printer takes
      // (2304 dots) or more than the NV memory holds are not stored.
      const int64_t w = std::min<int64_t>(records, kWidth), hgt = int64_t{size} * 8;
      const bool fits = hgt <= 2304 &&
                        (bulk == BulkKind::Define ||
                         nvDots + static_cast<size_t>(w * hgt) <= kMaxNvBytes);
      bulkImg = fits ? Bitmap(static_cast<int>(w), static_cast<int>(hgt)) : Bitmap();
      if (!fits) bulkLine += " (too large, not stored)";
      break;
    }
    case Op::GraphicsRaster:
    case Op::GraphicsColumn: {
      // a bx by c x y: monochrome (a 48) in the printer's one colour (c 49), each dot 1 or 2
      // dots across and down, at most 2400 x 2400 dots.
      const int a = h.p[0], bx = h.p[1], by = h.p[2], c = h.p[3], x = h.p[4], y = h.p[5];
      bulk = BulkKind::Skip;
      if (h.lengthMismatch) bulkNote = "length does not match the image size";
      else if (a != 48) bulkNote = "only monochrome graphics (a 48) print";
      else if ((bx != 1 && bx != 2) || (by != 1 && by != 2)) bulkNote = "scale out of range";
      else if (c != 49) bulkNote = "colour " + std::to_string(c) + " is not this printer's";
      else if (x < 1 || x > 2400 || y < 1 || y > 2400) bulkNote = "size out of range";
      else bulk = BulkKind::Graphics;
      if (bulk == BulkKind::Skip) break;
      bulkColumns = h.op == Op::GraphicsColumn;
      bulkBx = bx;
      bulkBy = by;
      // Dots beyond the paper are dropped as they arrive.
      bulkImg = Bitmap(std::min(x, kWidth), y);
      break;
    }
    default: bulk = BulkKind::Skip; break;
  }
}

void SimPrinter::Impl::OnBulkRecord(BytesView rec) {
  bulkBytes += static_cast<int64_t>(rec.size());
  const int i = bulkIndex++;
  const auto* r = reinterpret_cast<const uint8_t*>(rec.data());
  switch (bulk) {
    case BulkKind::Raster:
      if (i < kMaxImageRows) {
        bulkImg.h = i + 1;
        bulkImg.px.resize(static_cast<size_t>(bulkImg.w) * bulkImg.h, 0);
        for (int x = 0; x < bulkImg.w; ++x)
          if ((r[x >> 3] >> (7 - (x & 7))) & 1) bulkImg.Set(x, i);
      }
      break;
    case BulkKind::BitImage: {
      const int hs = (bulkM == 0 || bulkM == 32) ? 2 : 1;
      const int vs = (bulkM == 0 || bulkM == 1) ? 2 : 1;
      for (int k = 0; k < static_cast<int>(rec.size()) * 8; ++k) {
        if (!((r[k >> 3] >> (7 - (k & 7))) & 1)) continue;
        for (int dx = 0; dx < hs; ++dx)
          for (int dy = 0; dy < vs; ++dy) {
            const int x = i * hs + dx, y = k * vs + dy;
            if (x < bulkImg.w && y < bulkImg.h) bulkImg.Set(x, y);
          }
      }
      break;
    }
    case BulkKind::Graphics:
      if (bulkColumns) {  // column i, top dot in the high bit
        if (i < bulkImg.w)
          for (int k = 0; k < bulkImg.h; ++k)
            if ((r[k >> 3] >> (7 - (k & 7))) & 1) bulkImg.Set(i, k);
      } else {  // row i, left dot in the high bit
        for (int x = 0; x < bulkImg.w; ++x)
          if ((r[x >> 3] >> (7 - (x & 7))) & 1) bulkImg.Set(x, i);
      }
      break;
    case BulkKind::Nv:
    case BulkKind::Define:
      if (i < bulkImg.w)
        for (int k = 0; k < bulkImg.h; ++k)
          if ((r[k >> 3] >> (7 - (k & 7))) & 1) bulkImg.Set(i, k);
      break;
    default: break;
  }
}

void SimPrinter::Impl::OnBulkEnd(bool complete) {
  tr.Line(bulkLine + " [" + std::to_string(bulkBytes) + " bytes" +
          (complete ? "]" : ", cut off]"));
  if (!bulkNote.empty()) Note("graphics not stored: " + bulkNote);
  const BulkKind kind = bulk;
  bulk = BulkKind::None;
  if (dropBulk) {
    bulkImg = Bitmap();
    return;
  }
  switch (kind) {
    case BulkKind::Raster:
      PlaceBlock(ScaleUp(bulkImg, bulkM & 1 ? 2 : 1, bulkM & 2 ? 2 : 1));
      break;
    case BulkKind::BitImage:
      if (!bulkImg.Empty()) {
        const int room = LineLimit() - lineW;
        if (room > 0) {
          auto img = std::make_unique<Bitmap>(std::move(bulkImg));
          if (img->w > room) {  // dots beyond the line are dropped
            Bitmap cut(room, img->h);
            Blit(cut, *img, 0, 0);
            *img = std::move(cut);
          }
          AddCell(Cell{img.get(), img->w, img->h, 0, false});
          lineImages.push_back(std::move(img));
        }
      }
      break;
    case BulkKind::Nv:
      nvDots += bulkImg.px.size();
      nv.push_back(std::move(bulkImg));
      break;
    case BulkKind::Define: downloaded = std::move(bulkImg); break;
    case BulkKind::Graphics:
      // The stored graphics replace any stored before; one cut off is not kept.
      if (complete) graphics = ScaleUp(bulkImg, bulkBx, bulkBy);
      else Note("graphics not stored: data cut off");
      break;
    default: break;
  }
  bulkImg = Bitmap();
}

}  // namespace qlx::sim
