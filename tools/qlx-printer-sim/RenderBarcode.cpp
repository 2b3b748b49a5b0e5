#include "RenderBarcode.h"

#include <zint.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "RenderFont.h"
#include "platform/common/Text.h"

namespace qlx::sim {
namespace {

enum Sym { kUpcA, kUpcE, kEan13, kEan8, kCode39, kItf, kCodabar, kCode93, kCode128, kNone };

Sym SymOf(int format) {
  switch (format) {
    case 0: case 0x41: return kUpcA;
    case 1: case 0x42: return kUpcE;
    case 2: case 0x43: return kEan13;
    case 3: case 0x44: return kEan8;
    case 4: case 0x45: return kCode39;
    case 5: case 0x46: return kItf;
    case 6: case 0x47: return kCodabar;
    case 0x48: return kCode93;
    case 0x49: return kCode128;
    default: return kNone;
  }
}

// Whether code set A (controls, space to underscore) or B (space to DEL) holds the byte.
bool InCodeSet(char set, unsigned char c) {
  return set == 'A' ? c <= 0x5F : c >= 0x20 && c <= 0x7F;
}

// Resolves the printer's Code 128 escapes ("{A" "{B" "{C" code sets, "{{" a brace, "{1".."{4"
// function codes) into the plain characters the symbol carries. In code set C each byte is a
// value 0..99 that stands for two digits. The symbol ends at the first byte its code set lacks;
// *rest receives that byte and all after it.
bool Code128Text(const Bytes& in, Bytes* out, Bytes* rest, std::string* why) {
  // The data starts with its code set; a "{" starts one of the escapes above and nothing else.
  if (in.size() < 2 || in[0] != '{' || !std::strchr("ABC", in[1])) {
    *why = "Code 128 data does not begin with a code set";
    return false;
  }
  char set = 'B';
  for (size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c == '{') {
      const char d = i + 1 < in.size() ? in[++i] : '\0';
      if (d == 'A' || d == 'B' || d == 'C') set = d;
      else if (d == '{') *out += '{';
      else if (!d || !std::strchr("1234S", d)) {
        *why = "Code 128 data holds an unknown escape";
        return false;
      }
      // function codes and shift carry no data character of their own
      continue;
    }
    const bool held = set == 'C' ? c <= 99 : InCodeSet(set, c);
    if (!held) {
      rest->assign(in, i);
      break;
    }
    if (set == 'C') {
      *out += static_cast<char>('0' + c / 10);
      *out += static_cast<char>('0' + c % 10);
    } else {
      *out += static_cast<char>(c);
    }
  }
  return !out->empty();
}

struct ZintDeleter {
  void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};

}  // namespace

const char* BarcodeName(int format) {
  static const char* const names[] = {"UPC-A", "UPC-E", "EAN-13", "EAN-8", "Code 39",
                                      "ITF", "Codabar", "Code 93", "Code 128"};
  const Sym s = SymOf(format);
  return s == kNone ? "" : names[s];
}

Bitmap RenderBarcode(const BarcodeRequest& req, GlyphFont& font, std::string* why, Bytes* rest) {
  rest->clear();
  const Sym sym = SymOf(req.format);
  Bytes data = req.data;
  int symbology = 0;
  const size_t n = data.size();
  auto fail = [&](const std::string& w) {
    if (why) *why = w;
    return Bitmap();
  };
  switch (sym) {
    case kUpcA:
      if (!AllDigits(data) || (n != 11 && n != 12)) return fail("UPC-A needs 11 or 12 digits");
      symbology = n == 12 ? BARCODE_UPCA_CHK : BARCODE_UPCA;
      break;
    case kUpcE:
      if (!AllDigits(data) || n < 6 || n > 8) return fail("UPC-E needs 6 to 8 digits");
      symbology = n == 8 ? BARCODE_UPCE_CHK : BARCODE_UPCE;
      break;
    case kEan13:
      if (!AllDigits(data) || (n != 12 && n != 13)) return fail("EAN-13 needs 12 or 13 digits");
      symbology = n == 13 ? BARCODE_EANX_CHK : BARCODE_EANX;
      break;
    case kEan8:
      if (!AllDigits(data) || (n != 7 && n != 8)) return fail("EAN-8 needs 7 or 8 digits");
      symbology = n == 8 ? BARCODE_EANX_CHK : BARCODE_EANX;
      break;
    case kCode39:
      // The printer adds the start and stop characters itself; ones given are dropped.
      if (!data.empty() && data.front() == '*') data.erase(0, 1);
      if (!data.empty() && data.back() == '*') data.pop_back();
      symbology = BARCODE_CODE39;
      break;
    case kItf:
      if (!AllDigits(data)) return fail("ITF needs digits");
      if (data.size() % 2) data.pop_back();  // pairs only: an odd last digit is not printed
      symbology = BARCODE_C25INTER;
      break;
    case kCodabar:
      std::transform(data.begin(), data.end(), data.begin(),
                     [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
      symbology = BARCODE_CODABAR;
      break;
    case kCode93: symbology = BARCODE_CODE93; break;
    case kCode128: {
      Bytes plain;
      std::string invalid = "Code 128 data is not valid";
      if (!Code128Text(data, &plain, rest, &invalid) || plain.empty()) return fail(invalid);
      data = plain;
      symbology = BARCODE_CODE128;
      break;
    }
    case kNone: return fail("unknown bar code format");
  }
  if (data.empty()) return fail("no data");
  if (req.module < 1 || req.height < 1) return fail("bad size");

  std::unique_ptr<zint_symbol, ZintDeleter> z(ZBarcode_Create());
  if (!z) return fail("out of memory");
  z->symbology = symbology;
  z->input_mode = DATA_MODE;
  z->show_hrt = 1;
  const int rc = ZBarcode_Encode(z.get(), reinterpret_cast<const unsigned char*>(data.data()),
                                 static_cast<int>(data.size()));
  if (rc >= ZINT_ERROR) return fail(z->errtxt);
  const int modules = z->width;
  if (modules <= 0 || modules > 144 * 8) return fail("empty symbol");

  const int barsW = modules * req.module;
  std::string text;
  for (const unsigned char* p = z->text; *p && text.size() < sizeof z->text; ++p)
    text += (*p < 0x20 || *p >= 0x7F) ? ' ' : static_cast<char>(*p);
  const int f = req.hriFont == 1 ? kFontB : kFontA;
  const bool above = (req.hri & 1) && !text.empty();
  const bool below = (req.hri & 2) && !text.empty();
  const int textH = kCellH[f];
  const int textW = static_cast<int>(text.size()) * kCellW[f];
  const int w = std::max(barsW, above || below ? textW : 0);  // text not printed takes no room
  const int h = req.height + (above ? textH : 0) + (below ? textH : 0);
  Bitmap out(w, h);
  const int barsX = (w - barsW) / 2;
  const int barsY = above ? textH : 0;
  for (int m = 0; m < modules; ++m) {
    if (!((z->encoded_data[0][m >> 3] >> (m & 7)) & 1)) continue;
    for (int y = barsY; y < barsY + req.height; ++y)
      for (int x = barsX + m * req.module; x < barsX + (m + 1) * req.module; ++x) out.Set(x, y);
  }
  auto drawText = [&](int y) {
    int x = (w - textW) / 2;
    for (char c : text) {
      Blit(out, font.Glyph(static_cast<unsigned char>(c), f, false), x, y);
      x += kCellW[f];
    }
  };
  if (above) drawText(0);
  if (below) drawText(barsY + req.height);
  return out;
}

namespace {

// The symbol zint made, each module `mw` dots wide and `mh` dots high.
Bitmap Modules(const zint_symbol& z, int mw, int mh) {
  Bitmap out(z.width * mw, z.rows * mh);
  for (int r = 0; r < z.rows; ++r)
    for (int m = 0; m < z.width; ++m) {
      if (!((z.encoded_data[r][m >> 3] >> (m & 7)) & 1)) continue;
      for (int y = r * mh; y < (r + 1) * mh; ++y)
        for (int x = m * mw; x < (m + 1) * mw; ++x) out.Set(x, y);
    }
  return out;
}

Bitmap Encode2D(int symbology, int option1, int option2, int option3, const Bytes& data,
                int mw, int mh, std::string* why) {
  auto fail = [&](const std::string& w) {
    if (why) *why = w;
    return Bitmap();
  };
  if (data.empty()) return fail("no data stored");
  std::unique_ptr<zint_symbol, ZintDeleter> z(ZBarcode_Create());
  if (!z) return fail("out of memory");
  z->symbology = symbology;
  z->input_mode = DATA_MODE;  // the bytes as sent: no character set conversion
  z->option_1 = option1;
  z->option_2 = option2;
  z->option_3 = option3;
  const int rc = ZBarcode_Encode(z.get(), reinterpret_cast<const unsigned char*>(data.data()),
                                 static_cast<int>(data.size()));
  if (rc == ZINT_ERROR_TOO_LONG) return fail("data too long for the symbol");
  if (rc >= ZINT_ERROR) return fail(z->errtxt);
  if (z->width <= 0 || z->rows <= 0) return fail("empty symbol");
  return Modules(*z, mw, mh);
}

}  // namespace

Bitmap RenderQr(const QrRequest& req, std::string* why) {
  const bool micro = req.model == 51;
  // zint numbers the levels L M Q H from 1.
  return Encode2D(micro ? BARCODE_MICROQR : BARCODE_QRCODE, req.ecc - 47, 0, 0, req.data,
                  req.module, req.module, why);
}

Bitmap RenderPdf417(const Pdf417Request& req, std::string* why) {
  int level = req.ecc - 48;
  if (req.eccMode == 49) {
    // A ratio: error correction codewords at least ecc tenths of the data codewords, taking
    // a codeword for every 1.2 data bytes (byte compaction); at least level 1.
    const int64_t dataWords = std::max<int64_t>(1, (static_cast<int64_t>(req.data.size()) * 5 + 5) / 6);
    const int64_t want = (dataWords * req.ecc + 9) / 10;
    level = 1;
    while (level < 8 && (int64_t{2} << level) < want) ++level;
  }
  return Encode2D(req.truncated ? BARCODE_PDF417COMP : BARCODE_PDF417, level, req.columns,
                  req.rows, req.data, req.module, req.module * req.rowHeight, why);
}

}  // namespace qlx::sim
