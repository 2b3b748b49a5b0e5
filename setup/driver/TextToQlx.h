#pragma once
// The heart of the CUPS filter texttoqlx: plain text in, the printer's own text commands out, so a
// text receipt prints in the printer's font with no page rendering on the way. The text is outside
// data: it is decoded from its character set, and no byte of it ever reaches the printer as a
// command (control characters other than line and page ends and tabs are dropped).
#include <string>

#include "setup/driver/RasterToQlx.h"

namespace qlx::setup::driver {

// The head's printable line in dots at 180 dpi (the PPD's imageable width, 72.2 mm).
inline constexpr unsigned kPrintableDots = 512;
// The printer's resolution, dots per inch, for line spacing and page length.
inline constexpr double kDotsPerInch = 180.0;

// One of the printer's character tables: what the QLXCharacterTable option names, the code page
// the text is converted to, and the table byte of ESC t.
struct CharacterTable {
  const char* name;
  int codePage;
  unsigned char table;
};
// The table the option names, or nullptr.
const CharacterTable* FindCharacterTable(const std::string& name);
inline constexpr const char* kDefaultCharacterTable = "PC858";

struct TextOptions {
  double cpi = 14.8;  // characters an inch: 42 columns across the printable line
  double lpi = 7.5;   // lines an inch: the font's own 24-dot line
  bool wrap = true;   // long lines go on in the next line; else they are cut at the last column
  double pageLength = 841.89;  // points; a page ends after the lines that fit (0: one page per form feed)
  std::string charset = "utf-8";  // the text's character set (what CUPS passes as CHARSET)
  std::string characterTable = kDefaultCharacterTable;
  CutMode cut = CutMode::EachPage;
  PageEnd end = PageEnd::TrimBlank;
  DrawerKick kick = DrawerKick::None;
  unsigned copies = 1;
};

// How the options lay the text out on the printer.
struct TextLayout {
  unsigned columns = 42;
  bool fontB = false;       // font A (12 dots a character) unless the columns need font B (9 dots)
  unsigned spacing = 24;    // line spacing in dots
  unsigned pageLines = 0;   // lines a page holds (0: no limit)
};
// "" and the layout, or why the options cannot be used.
std::string LayoutOf(const TextOptions& options, TextLayout& layout);

// Converts the text `in` delivers (as ConvertJob's reader) to printer commands handed to `out`:
// initialisation, the drawer kick, then per page the font, spacing and table, the page's lines and
// the cut the options ask for; then the other copies. Returns the number of pages of one copy, or -1 with
// `error` set. `onPage` is told each page number as it starts.
long ConvertText(const Reader& in, const Sink& out, const TextOptions& options, std::string& error,
                 const std::function<void(long page)>& onPage = {});

}  // namespace qlx::setup::driver
