/*
 * Turns code points into fixed-size glyph cells with FreeType, and code table bytes into code
 * points with iconv. GlyphFont opens its faces once and renders a cell when it is first asked for;
 * CodeTables builds its tables on demand in the same way. Each keeps its results in a map guarded
 * by its own mutex and returns references into that map, so entries must stay in place once handed
 * out.
 */
#include "RenderFont.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <iconv.h>

#include <cstring>

namespace qlx::sim {
namespace {

// Debian's fonts-dejavu-core: a monospaced face whose advance fits the printer's cells.
const char* const kFontFiles[2] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf",
};

// Stands in for a glyph that cannot be drawn: a hollow frame, one dot in from the sides and three
// from top and bottom.
Bitmap Box(int font) {
  Bitmap b(kCellW[font], kCellH[font]);
  const int x0 = 1, x1 = b.w - 2, y0 = 3, y1 = b.h - 4;
  for (int x = x0; x <= x1; ++x) b.Set(x, y0), b.Set(x, y1);
  for (int y = y0; y <= y1; ++y) b.Set(x0, y), b.Set(x1, y);
  return b;
}

}  // namespace

struct GlyphFont::Face {
  FT_Face face = nullptr;
  // Rows from the top of the cell down to the baseline, fixed together with the pixel size.
  int baseline = 0;
  ~Face() {
    if (face) FT_Done_Face(face);
  }
};

GlyphFont::GlyphFont() {
  FT_Library lib = nullptr;
  // Failure here or a missing font file only leaves slots empty; Rasterise copes with that.
  if (FT_Init_FreeType(&lib) != 0) return;
  lib_ = lib;
  for (int bold = 0; bold < 2; ++bold) {
    for (int font = 0; font < 2; ++font) {
      // Each slot opens its own face because an FT_Face holds one current pixel size.
      FT_Face face = nullptr;
      if (FT_New_Face(lib, kFontFiles[bold], 0, &face) != 0) continue;
      auto f = std::make_unique<Face>();
      f->face = face;
      // The largest pixel size whose advance and line height fit the cell.
      for (int px = kCellH[font]; px > 4; --px) {
        FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(px));
        // FreeType metrics count 64ths of a pixel. Adding 63 rounds up, so an ascender of 700
        // gives 11 rows; the descender is negative and is negated first.
        const long adv = face->size->metrics.max_advance >> 6;
        const long asc = (face->size->metrics.ascender + 63) >> 6;
        const long desc = (-face->size->metrics.descender + 63) >> 6;
        // One row beyond the cell height is tolerated, as Rasterise clips what falls outside.
        if (adv <= kCellW[font] && asc + desc <= kCellH[font] + 1) {
          f->baseline = static_cast<int>(asc);
          break;
        }
      }
      faces_[bold][font] = std::move(f);
    }
  }
}

GlyphFont::~GlyphFont() {
  // Faces go before the library, which would otherwise free them first and leave ~Face with dead
  // pointers.
  for (auto& row : faces_)
    for (auto& f : row) f.reset();
  if (lib_) FT_Done_FreeType(static_cast<FT_Library>(lib_));
}

bool GlyphFont::Loaded() const { return faces_[0][0] != nullptr; }

GlyphFont& GlyphFont::Shared() {
  static GlyphFont font;
  return font;
}

const Bitmap& GlyphFont::Glyph(char32_t cp, int font, bool bold) {
  font = font == kFontB ? kFontB : kFontA;
  // The lock also covers Rasterise, because FT_Load_Char overwrites the glyph slot of a shared
  // face.
  std::lock_guard<std::mutex> lock(mu_);
  // Style and font take the two low bits, so the variants of one character never collide: a bold
  // U+0041 has 0x104 | 2 before the font bit.
  const uint64_t key = (static_cast<uint64_t>(cp) << 2) | (static_cast<uint64_t>(bold) << 1) |
                       static_cast<uint64_t>(font);
  auto it = cache_.find(key);
  if (it != cache_.end()) return it->second;
  return cache_.emplace(key, Rasterise(cp, font, bold)).first->second;
}

Bitmap GlyphFont::Rasterise(char32_t cp, int font, bool bold) {
  Bitmap cell(kCellW[font], kCellH[font]);
  if (cp == U' ' || cp == 0xA0) return cell;
  Face* f = faces_[bold ? 1 : 0][font].get();
  // Without a bold face the regular one is used, and each black dot is repeated one column to the
  // right.
  const bool synthBold = bold && !f;
  if (!f) f = faces_[0][font].get();
  // Index 0 means the font lacks the character.
  if (!f || FT_Get_Char_Index(f->face, cp) == 0) return Box(font);
  if (FT_Load_Char(f->face, cp, FT_LOAD_RENDER) != 0) return Box(font);
  const FT_GlyphSlot g = f->face->glyph;
  const FT_Bitmap& bm = g->bitmap;
  // bitmap_top counts upward from the baseline: with a baseline of 18 and a top of 14, drawing
  // starts at row 4.
  const int left = g->bitmap_left, top = f->baseline - g->bitmap_top;
  for (unsigned r = 0; r < bm.rows; ++r) {
    // The pitch can be negative, so the product must be signed.
    const unsigned char* src = bm.buffer + static_cast<long>(r) * bm.pitch;
    for (unsigned c = 0; c < bm.width; ++c) {
      bool on;
      if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
        on = (src[c >> 3] >> (7 - (c & 7))) & 1;
      else
        on = src[c] >= 112;  // a little below half: thin strokes survive at these sizes
      const int x = left + static_cast<int>(c), y = top + static_cast<int>(r);
      if (on && x >= 0 && x < cell.w && y >= 0 && y < cell.h) {
        cell.Set(x, y);
        if (synthBold && x + 1 < cell.w) cell.Set(x + 1, y);
      }
    }
  }
  return cell;
}

const char* CodeTables::CharsetName(int n) {
  switch (n) {
    case 1: return "SHIFT_JIS";  // half-width katakana in A1..DF
    case 2: return "CP850";
    case 3: return "CP860";
    case 4: return "CP863";
    case 5: return "CP865";
    case 6: case 18: return "CP852";
    case 7: case 17: return "CP866";
    case 8: case 13: return "CP857";
    case 9: case 16: return "CP1252";
    case 11: return "CP851";
    case 14: return "CP737";
    case 15: return "ISO-8859-7";
    case 19: return "CP858";
    default: return "CP437";
  }
}

CodeTables& CodeTables::Shared() {
  static CodeTables tables;
  return tables;
}

const std::array<char32_t, 256>& CodeTables::Table(int n) {
  // Limits the map to 256 tables, whatever number is asked for.
  n &= 0xFF;
  std::lock_guard<std::mutex> lock(mu_);
  auto it = tables_.find(n);
  if (it != tables_.end()) return it->second;
  std::array<char32_t, 256> t{};
  for (int b = 0x20; b < 0x80; ++b) t[static_cast<size_t>(b)] = static_cast<char32_t>(b);
  // Naming the byte order keeps iconv from writing a byte order mark ahead of the character.
  iconv_t cd = iconv_open("UTF-32LE", CharsetName(n));
  for (int b = 0x80; b < 0x100; ++b) {
    char32_t cp = U'?';
    if (cd != reinterpret_cast<iconv_t>(-1)) {
      // Resets the conversion state so that a byte that failed cannot affect the next one.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      char in = static_cast<char>(b);
      unsigned char out[8] = {};
      char* ip = &in;
      char* op = reinterpret_cast<char*>(out);
      size_t il = 1, ol = sizeof out;
      // Accepts exactly one code point, four of the eight bytes. A lone lead byte of SHIFT_JIS
      // such as 0x81 is incomplete and stays a question mark.
      if (iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && ol == sizeof out - 4)
        cp = static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
    }
    t[static_cast<size_t>(b)] = cp;
  }
  if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  // CP437 keeps its 7F house symbol; elsewhere DEL has no picture.
  if (std::strcmp(CharsetName(n), "CP437") == 0) t[0x7F] = 0x2302;
  return tables_.emplace(n, t).first->second;
}

std::string ToUtf8(char32_t cp) {
  std::string s;
  // The range sets the length: U+20AC takes the three-byte branch and gives E2 82 AC.
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

}  // namespace qlx::sim
