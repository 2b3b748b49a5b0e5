// Bar codes: one byte string with text position, justification, size, the symbology command and
// the data, handed on like any other output; QR Code and PDF417 as the settings, the stored data
// and the print function of 1D 28 6B. The data, the size and the symbol's width are
// checked first against what the printer draws: whatever it would refuse, or cut into a symbol
// and stray text, is refused here with nothing sent.
#include <algorithm>
#include <cstring>

#include "upos/Opos.h"
#include "upos/OposPtr.h"
#include "platform/common/Text.h"
#include "platform/common/Utf.h"
#include "protocol/Commands.h"
#include "service/printer/POSPrinter.h"

namespace qlx::so {

using namespace qlx::opos;

namespace {

// The parameter ranges of GS h (bar height) and GS w (module width).
constexpr int32_t kMaxBarHeight = 255;
constexpr int32_t kMaxModuleWidth = 6;
// Dots across the printable width of the 80 mm paper: a wider symbol is not printed.
constexpr int32_t kPrintableDots = 576;
// Cell width of font A, in which the printer writes the human-readable text.
constexpr int32_t kTextCellDots = 12;
// Most data bytes one bar code command carries (the NUL-ended forms stop there; the counted
// forms have a one-byte count).
constexpr size_t kMaxDataBytes = 255;

char LowByte(int32_t value) { return static_cast<char>(static_cast<uint32_t>(value) & 0xFF); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool OneOf(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }
bool Ascii(BytesView s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The GS1 check digit of a digit string (weights 3 and 1 from the right).
char CheckDigit(BytesView digits) {
  int sum = 0, weight = 3;
  for (size_t i = digits.size(); i-- > 0; weight = 4 - weight) sum += (digits[i] - '0') * weight;
  return static_cast<char>('0' + (10 - sum % 10) % 10);
}

// Digits only, `shortest` or `shortest` + 1 of them; a last digit beyond `shortest` is the check
// digit and must be right (a printer draws it as given, and no scanner reads the symbol then).
bool CheckedDigits(BytesView d, size_t shortest) {
  if (!AllDigits(d) || (d.size() != shortest && d.size() != shortest + 1)) return false;
  return d.size() == shortest || d.back() == CheckDigit(d.substr(0, shortest));
}

// UPC-E: six digits, or the number system (0 or 1) and six, or those and the check digit of the
// UPC-A number the symbol stands for.
bool UpcE(BytesView d) {
  if (!AllDigits(d) || d.size() < 6 || d.size() > 8) return false;
  if (d.size() == 6) return true;
  if (d[0] != '0' && d[0] != '1') return false;
  if (d.size() == 7) return true;
  const BytesView s = d.substr(1, 6);
  Bytes a(1, d[0]);
  switch (s[5]) {
    case '0': case '1': case '2': a += Bytes(s.substr(0, 2)) + s[5] + "0000" + Bytes(s.substr(2, 3)); break;
    case '3': a += Bytes(s.substr(0, 3)) + "00000" + Bytes(s.substr(3, 2)); break;
    case '4': a += Bytes(s.substr(0, 4)) + "00000" + s[4]; break;
    default: a += Bytes(s.substr(0, 5)) + "0000" + s[5]; break;
  }
  return d[7] == CheckDigit(a);
}

// Code 39: its 43 characters; a start or stop "*" given at either end is the printer's own.
bool Code39(BytesView d, size_t& characters) {
  if (!d.empty() && d.front() == '*') d.remove_prefix(1);
  if (!d.empty() && d.back() == '*') d.remove_suffix(1);
  characters = d.size();
  return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) {
    return IsDigit(c) || (c >= 'A' && c <= 'Z') || OneOf(c, " $%+-./");
  });
}

bool CodabarEnd(char c) { return (c >= 'A' && c <= 'D') || (c >= 'a' && c <= 'd'); }

// Codabar: a start and a stop character (A to D) around digits and - $ : / . +.
bool Codabar(BytesView d) {
  if (d.size() < 3 || !CodabarEnd(d.front()) || !CodabarEnd(d.back())) return false;
  return std::all_of(d.begin() + 1, d.end() - 1, [](char c) { return IsDigit(c) || OneOf(c, "-$:/.+"); });
}

// Modules of a Codabar character: the wide-bar characters take one more.
int32_t CodabarModules(char c) { return IsDigit(c) || c == '-' || c == '$' ? 10 : 11; }

// Code 93 writes the characters outside its own 43 as two.
int32_t Code93Symbols(BytesView d) {
  int32_t n = 0;
  for (char c : d) n += IsDigit(c) || (c >= 'A' && c <= 'Z') || OneOf(c, "-. $/+%") ? 1 : 2;
  return n;
}

// Code 128 data as the printer takes it: code set A (controls and upper case) or B (lower case)
// chosen for the first character that needs one and switched with "{A" / "{B" where the data
// needs the other; a "{" of the data is written "{{". `symbols` counts the symbol's characters.
bool Code128(BytesView d, Bytes& out, int32_t& symbols) {
  if (d.empty() || !Ascii(d)) return false;
  auto setOf = [](char c) { return static_cast<unsigned char>(c) < 0x20 ? 'A' : c >= 0x60 ? 'B' : '\0'; };
  char set = 'A';
  for (char c : d)
    if (setOf(c)) {
      set = setOf(c);
      break;
    }
  out = set == 'A' ? cmd::kCode128CodeSetA : cmd::kCode128CodeSetB;
  symbols = 0;
  for (char c : d) {
    const char need = setOf(c);
    if (need && need != set) {
      set = need;
      out += set == 'A' ? cmd::kCode128CodeSetA : cmd::kCode128CodeSetB;
      ++symbols;
    }
    out += c;
    if (c == '{') out += c;
    ++symbols;
  }
  return true;
}

// ---- two-dimensional codes ----

// Data codewords of QR Code versions 1 to 40 at error correction M.
constexpr int32_t kQrDataWordsM[40] = {16,   28,   44,   64,   86,   108,  124,  154,  182,  216,
                                       254,  290,  334,  365,  415,  453,  507,  563,  627,  669,
                                       714,  782,  860,  914,  1000, 1062, 1128, 1193, 1267, 1373,
                                       1455, 1541, 1631, 1725, 1812, 1914, 1992, 2102, 2216, 2334};

bool QrAlphanumeric(char c) { return IsDigit(c) || (c >= 'A' && c <= 'Z') || OneOf(c, " $%*+-./:"); }

// Bits the data takes in one mode (numeric, alphanumeric or bytes, the densest that holds all
// of it) in a symbol of `version`. The printer may mix modes and need fewer, never more, so
// data that fits here fits on paper.
int64_t QrBits(BytesView d, int32_t version) {
  const int64_t n = static_cast<int64_t>(d.size());
  const int band = version <= 9 ? 0 : version <= 26 ? 1 : 2;  // character count widths
  if (AllDigits(d)) {
    static constexpr int kCount[] = {10, 12, 14};
    return 4 + kCount[band] + 10 * (n / 3) + (n % 3 == 2 ? 7 : n % 3 == 1 ? 4 : 0);
  }
  if (std::all_of(d.begin(), d.end(), QrAlphanumeric)) {
    static constexpr int kCount[] = {9, 11, 13};
    return 4 + kCount[band] + 11 * (n / 2) + 6 * (n % 2);
  }
  static constexpr int kCount[] = {8, 16, 16};
  return 4 + kCount[band] + 8 * n;
}

// Appends 1D 28 6B pL pH, the store function and the data.
void AppendSymbolStore(Bytes& out, BytesView store, BytesView data) {
  out += cmd::kSymbolFunction;
  cmd::AppendLittleEndian16(out, static_cast<uint32_t>(store.size() + data.size()));
  out += store;
  out += data;
}

// QR Code: Width is the module size in dots; the symbol grows with the data to the largest
// version whose modules fit across the paper. Height does not apply.
int32_t QrCode(BytesView d, int32_t width, Bytes& out) {
  if (width < 1 || width > 16 || d.empty()) return OPOS_E_ILLEGAL;
  const int32_t largest = std::min<int32_t>(40, (kPrintableDots / width - 17) / 4);
  bool fits = false;
  for (int32_t v = 1; v <= largest && !fits; ++v) fits = QrBits(d, v) <= int64_t{kQrDataWordsM[v - 1]} * 8;
  if (!fits) return OPOS_E_ILLEGAL;
  out += cmd::kQrModel2;
  out += cmd::kQrModuleSize;
  out.push_back(LowByte(width));
  out += cmd::kQrErrorCorrectionM;
  AppendSymbolStore(out, cmd::kQrStore, d);
  out += cmd::kQrPrint;
  return OPOS_SUCCESS;
}

// PDF417: Width is the module width in dots, Height the row height in dots (brought into 2 to 8
// module widths). The columns are the fewest that keep the symbol no taller than wide, within
// the paper: a standard symbol takes 69 modules besides its 17-module columns; with a module
// width of 7 or 8 not even one column fits, and the truncated form (35) is printed instead.
// The error correction level is the recommended minimum for the amount of data.
int32_t Pdf417(BytesView d, int32_t height, int32_t width, Bytes& out) {
  if (width < 2 || width > 8 || height < 1 || d.empty()) return OPOS_E_ILLEGAL;
  const int32_t rowHeight = std::clamp((height + width / 2) / width, 2, 8);
  // Byte compaction, the most any data needs: a mode codeword, 5 codewords per 6 bytes and one
  // per byte left over; the symbol adds the length codeword and 2^(level+1) for correction.
  const int64_t n = static_cast<int64_t>(d.size());
  const int64_t data = 1 + 5 * (n / 6) + n % 6;
  const int32_t level = data <= 40 ? 2 : data <= 160 ? 3 : data <= 320 ? 4 : 5;
  const int64_t total = 1 + data + (int64_t{2} << level);
  if (total > 928) return OPOS_E_ILLEGAL;
  const int32_t across = kPrintableDots / width;
  const bool truncated = across < 17 + 69;
  const int32_t overhead = truncated ? 35 : 69;
  const int32_t most = std::min(30, (across - overhead) / 17);
  int32_t columns = 0;
  for (int32_t c = 1; c <= most; ++c) {
    const int64_t rows = std::max<int64_t>(3, (total + c - 1) / c);
    if (rows > 90) continue;
    columns = c;
    if (rows * rowHeight <= 17 * c + overhead) break;
  }
  if (columns == 0) return OPOS_E_ILLEGAL;  // more data than the widest symbol holds
  out += cmd::kPdf417Columns;
  out.push_back(LowByte(columns));
  out += cmd::kPdf417RowsAutomatic;
  out += cmd::kPdf417ModuleWidth;
  out.push_back(LowByte(width));
  out += cmd::kPdf417RowHeight;
  out.push_back(LowByte(rowHeight));
  out += cmd::kPdf417ErrorCorrectionLevel;
  out.push_back(static_cast<char>(0x30 + level));
  out += cmd::kPdf417Options;
  out.push_back(truncated ? 0x01 : 0x00);
  AppendSymbolStore(out, cmd::kPdf417Store, d);
  out += cmd::kPdf417Print;
  return OPOS_SUCCESS;
}

// Text for a two-dimensional code without binary conversion: UTF-8, which phones read; a lone
// surrogate has no UTF-8 form and is refused.
bool TextAsUtf8(std::u16string_view text, Bytes& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
      continue;
    }
    if (u >= 0xD800 && u <= 0xDFFF) return false;
  }
  out = ToUtf8(text);
  return true;
}

}  // namespace

int32_t CThermalPOSPrinterFamily::PrintBarCode(int32_t station, std::u16string_view data, int32_t symbology,
                                               int32_t height, int32_t width, int32_t alignment,
                                               int32_t textPosition) {
  int32_t rc = CommonPrecondition();
  if (rc != OPOS_SUCCESS) return Answer(ResultCode, rc);
  if (!StationPresent(station) || (station != PTR_S_RECEIPT && station != PTR_S_SLIP))
    return Answer(ResultCode, OPOS_E_ILLEGAL);
  Bytes decoded;
  rc = DecodeBinaryConversion(data, decoded);
  if (rc != OPOS_SUCCESS) return Answer(ResultCode, rc);
  const bool twoDimensional = symbology == PTR_BCS_QRCODE || symbology == PTR_BCS_PDF417;
  if (BinaryConversion.load() == OPOS_BC_NONE) {
    if (twoDimensional) {
      if (!TextAsUtf8(data, decoded)) return Answer(ResultCode, OPOS_E_ILLEGAL);
    } else if (std::any_of(data.begin(), data.end(), [](char16_t unit) { return unit > 0xFF; })) {
      // A character above FFh has no byte in any linear symbology; its low byte would be another one.
      return Answer(ResultCode, OPOS_E_ILLEGAL);
    }
  }

  // Two-dimensional codes print no readable text (as printers do), but take the same values.
  Bytes textPositionBytes = Bytes(cmd::kBarCodeTextPosition);
  switch (textPosition) {
    case PTR_BC_TEXT_BELOW:
      textPositionBytes.push_back(0x02);
      textPositionBytes += cmd::kBarCodeTextFontA;
      break;
    case PTR_BC_TEXT_ABOVE: textPositionBytes.push_back(0x01); break;
    case PTR_BC_TEXT_NONE: textPositionBytes.push_back(0x00); break;
    default: return Answer(ResultCode, OPOS_E_ILLEGAL);
  }
  Bytes out;
  if (!twoDimensional) out += textPositionBytes;
  out += cmd::kJustifyPrefix;
  switch (alignment) {
    case PTR_BC_LEFT: out.push_back(cmd::kJustifyLeft); break;
    case PTR_BC_CENTER: out.push_back(cmd::kJustifyCentre); break;
    case PTR_BC_RIGHT: out.push_back(cmd::kJustifyRight); break;
    default: return Answer(ResultCode, OPOS_E_ILLEGAL);  // dot positions have no command
  }
  if (Number(PIDXPtr_RotateSpecial) != PTR_RP_NORMAL) return Answer(ResultCode, OPOS_E_ILLEGAL);
  if (twoDimensional) {
    // The whole symbol is checked before anything is sent.
    rc = symbology == PTR_BCS_QRCODE ? QrCode(decoded, width, out) : Pdf417(decoded, height, width, out);
    if (rc != OPOS_SUCCESS) return Answer(ResultCode, rc);
    return Answer(ResultCode, SubmitOutput(out, station));
  }

  if (height < 1 || height > kMaxBarHeight || width < 1 || width > kMaxModuleWidth)
    return Answer(ResultCode, OPOS_E_ILLEGAL);
  out += cmd::kBarCodeHeight;
  out.push_back(LowByte(height));
  out += cmd::kBarCodeModuleWidth;
  out.push_back(LowByte(width));

  // The symbology's data rules, its width in modules and the characters of its readable text.
  const BytesView d = decoded;
  bool valid = d.size() <= kMaxDataBytes;
  int32_t modules = 0;
  size_t textCharacters = d.size();
  Bytes sent = decoded;
  out += cmd::kPrintBarCode;
  switch (symbology) {
    case PTR_BCS_UPCA:
      out.push_back(cmd::kBarCodeUpcA);
      valid = valid && CheckedDigits(d, 11);
      modules = 95;
      textCharacters = 12;
      break;
    case PTR_BCS_UPCE:
      out.push_back(cmd::kBarCodeUpcE);
      valid = valid && UpcE(d);
      modules = 51;
      textCharacters = 8;
      break;
    case PTR_BCS_JAN8:
      out.push_back(cmd::kBarCodeJan8);
      valid = valid && CheckedDigits(d, 7);
      modules = 67;
      textCharacters = 8;
      break;
    case PTR_BCS_JAN13:
      out.push_back(cmd::kBarCodeJan13);
      valid = valid && CheckedDigits(d, 12);
      modules = 95;
      textCharacters = 13;
      break;
    case PTR_BCS_ITF:
      // Interleaved pairs: an odd last digit would not be printed.
      out.push_back(cmd::kBarCodeItf);
      valid = valid && !d.empty() && d.size() % 2 == 0 && AllDigits(d);
      modules = 9 * static_cast<int32_t>(d.size()) + 9;
      break;
    case PTR_BCS_Codabar:
      out.push_back(cmd::kBarCodeCodabar);
      valid = valid && Codabar(d);
      for (char c : d) modules += CodabarModules(c);
      break;
    case PTR_BCS_Code39: {
      out.push_back(cmd::kBarCodeCode39);
      size_t characters = 0;
      valid = valid && Code39(d, characters);
      modules = 13 * static_cast<int32_t>(characters) + 25;
      textCharacters = characters + 2;
      break;
    }
    case PTR_BCS_Code93:
      out.push_back(cmd::kBarCodeCode93);
      valid = valid && !d.empty() && Ascii(d);
      out.push_back(LowByte(static_cast<int32_t>(d.size())));
      modules = 9 * (Code93Symbols(d) + 4) + 1;
      break;
    case PTR_BCS_Code128: {
      // The count covers the code set characters too.
      int32_t symbols = 0;
      valid = valid && Code128(d, sent, symbols) && sent.size() <= kMaxDataBytes;
      out.push_back(cmd::kBarCodeCode128);
      out.push_back(LowByte(static_cast<int32_t>(sent.size())));
      modules = 11 * (symbols + 2) + 13;
      break;
    }
    default: return Answer(ResultCode, OPOS_E_ILLEGAL);
  }
  if (!valid) return Answer(ResultCode, OPOS_E_ILLEGAL);
  // The printer leaves out a symbol (and its text) that does not fit across the paper.
  int64_t dots = static_cast<int64_t>(modules) * width;
  if (textPosition != PTR_BC_TEXT_NONE)
    dots = std::max<int64_t>(dots, static_cast<int64_t>(textCharacters) * kTextCellDots);
  if (dots > kPrintableDots) return Answer(ResultCode, OPOS_E_ILLEGAL);

  out += sent;
  // Without its NUL a symbol of the NUL-ended forms swallows the text after it, or leaves the
  // printer waiting for more digits.
  if (symbology != PTR_BCS_Code93 && symbology != PTR_BCS_Code128) out.push_back(cmd::NUL);
  rc = SubmitOutput(out, station);
  return Answer(ResultCode, rc);
}

}  // namespace qlx::so
