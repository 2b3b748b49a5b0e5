#pragma once
// Character glyphs (FreeType rasterising DejaVu Sans Mono into the printer's cells) and the
// printer's character code tables (single-byte tables mapped to Unicode through iconv).
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "Paper.h"

namespace qlx::sim {

inline constexpr int kFontA = 0, kFontB = 1;
inline constexpr int kCellW[2] = {12, 9};
inline constexpr int kCellH[2] = {24, 17};

class GlyphFont {
 public:
  GlyphFont();
  ~GlyphFont();
  GlyphFont(const GlyphFont&) = delete;
  GlyphFont& operator=(const GlyphFont&) = delete;

  // One font for the whole process: faces load once, glyphs are drawn once.
  static GlyphFont& Shared();

  // The cell of a code point in font A or B; never fails (a box stands in for missing glyphs).
  // The reference stays valid for the life of the font. Safe to call from several threads.
  const Bitmap& Glyph(char32_t cp, int font, bool bold);
  bool Loaded() const;  // false when no font file was found: text then prints as boxes

 private:
  struct Face;
  Bitmap Rasterise(char32_t cp, int font, bool bold);
  void* lib_ = nullptr;  // FT_Library
  std::unique_ptr<Face> faces_[2][2];  // [bold][font]
  std::mutex mu_;
  std::unordered_map<uint64_t, Bitmap> cache_;  // never shrinks: references handed out stay valid
};

// One 256-entry table per character code table number (ESC t n). Control bytes map to 0.
class CodeTables {
 public:
  static CodeTables& Shared();
  const std::array<char32_t, 256>& Table(int n);  // safe from several threads
  static const char* CharsetName(int n);  // iconv name used for table n

 private:
  std::mutex mu_;
  std::map<int, std::array<char32_t, 256>> tables_;
};

std::string ToUtf8(char32_t cp);

}  // namespace qlx::sim
