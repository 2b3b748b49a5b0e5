// Print data: decoding by BinaryConversion, translation of UnifiedPOS escape sequences into
// printer commands, character-table mapping of text runs, and PrintNormal, PrintImmediate and
// ValidateData.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "upos/Opos.h"
#include "upos/OposPtr.h"
#include "platform/codepage/CodePage.h"
#include "platform/common/ThreadBuffer.h"
#include "protocol/Commands.h"
#include "service/printer/POSPrinter.h"

namespace qlx::so {

using namespace qlx::opos;

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

// Escape-sequence codes of the command set.
enum Code : int32_t {
  kCut = 1, kFeedCut = 2, kFeedCutStamp = 3, kStamp = 4, kFeedLines = 8, kFeedUnits = 9, kFeedReverse = 10,
  kFont = 11, kBold = 12, kUnderline = 13, kColour = 15, kReverse = 16, kSizeNormal = 18, kAlignCentre = 27,
  kAlignRight = 28, kNormal = 29,
};

// What one parsed sequence means.
struct Sequence {
  enum class Kind { Unrecognised, Code, Embedded, Nothing, Dropped } kind = Kind::Unrecognised;
  int32_t code = 0;
};

// Maps command letter and modifier ('\0' none, 'V' for "rv") to its meaning.
Sequence Classify(char command, char modifier, int32_t number, bool immediate) {
  using K = Sequence::Kind;
  switch (command) {
    case 'A':
      if (modifier == 'c') return {K::Code, kAlignCentre};
      if (modifier == 'r') return {K::Code, kAlignRight};
      break;
    case 'C':
      if (modifier == '\0') {
        if (number >= 1 && number <= 4) return {K::Code, kSizeNormal + number - 1};
        break;
      }
      if (modifier == 'b') return {K::Code, kBold};
      if (modifier == 'u') return {K::Code, kUnderline};
      if (modifier == 'V') return {K::Code, kReverse};
      if (modifier == 'r') return {K::Code, kColour};
      break;
    case 'E':
      return {modifier == '\0' ? K::Embedded : K::Nothing, 0};
    case 'F':
      if (modifier == 'l') return {K::Code, kFeedLines};
      if (modifier == 'u') return {K::Code, kFeedUnits};
      if (modifier == 'r') return {K::Code, kFeedReverse};
      break;
    case 'L':
      if (modifier == 's') return {K::Code, kStamp};
      if (immediate && modifier != '\0') return {K::Dropped, 0};
      break;
    case 'N':
      return {K::Code, kNormal};
    case 'P':
      if (modifier == '\0') return {K::Code, kCut};
      if (modifier == 'f') return {K::Code, kFeedCut};
      if (modifier == 's') return {K::Code, kFeedCutStamp};
      break;
    case 'T':
      if (modifier == 'f') return {K::Code, kFont};
      break;
    default:
      break;
  }
  return {K::Unrecognised, 0};
}

// The code page a CharacterSet value names: ANSI (999) is the system's ANSI page, which the
// printer shows with its Windows-1252 table; other values name their page themselves.
int CodePageOf(int32_t characterSet) {
  return characterSet == PTR_CS_ANSI ? codepage::kAnsiCodePage : static_cast<int>(characterSet);
}

// A text run read in the ANSI code page and written in the code page CharacterSet names, a blank
// for each character that page cannot show. False, and nothing converted, for 437 (the printer's
// own table) and for values that are no code page (998, ...).
bool MapToCharacterSet(BytesView run, int32_t characterSet, Bytes& out) {
  const int codePage = CodePageOf(characterSet);
  if (codePage == 437 || codePage <= 0 || !codepage::IsKnownCodePage(codePage)) return false;
  std::u16string unicode;
  if (!codepage::ToUnicode(run, codepage::kAnsiCodePage, unicode) || unicode.empty()) return false;
  Bytes converted;
  if (!codepage::FromUnicode(unicode, codePage, converted, ' ') || converted.empty()) return false;
  out = std::move(converted);
  return true;
}

// The low byte of each UTF-16 unit, as BinaryConversion 0 reads text. Sixteen units a step where
// SSE2 is there (every x86-64): this runs over every character printed.
void LowBytes(const char16_t* in, size_t n, char* out) {
#ifdef __SSE2__
  if (n >= 16) {
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    auto sixteen = [&](size_t i) {
      const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), lowByte);
      const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 8)), lowByte);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
    };
    size_t i = 0;
    for (; i + 16 <= n; i += 16) sixteen(i);
    if (i < n) sixteen(n - 16);  // the last sixteen again, overlapping: same bytes
    return;
  }
#endif
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(in[i] & 0xFF);
}

// Whether any UTF-16 unit lies above Latin-1: such text cannot be read byte for byte.
bool AboveLatin1(std::u16string_view text) {
  char16_t any = 0;
  for (char16_t unit : text) any |= unit;  // vectorises; the common text has none
  if ((any & 0xFF00) == 0) return false;
  return std::any_of(text.begin(), text.end(), [](char16_t unit) { return unit > 0xFF; });
}

bool HighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool LowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The blank printed for a character the printer's table cannot show.
constexpr char kNoCharacter = ' ';

// How the text runs of one call reach the printer.
struct RunMapping {
  enum class Kind {
    Bytes,    // the decoded bytes as they are (MapCharacterSet 0, or a set with no code page)
    Ansi,     // decoded bytes read in the ANSI page, written in the table's page
    Unicode,  // UTF-16 units written in the table's page
    Latin1,   // UTF-16 units up to FFh as their byte (the printer's default tables), a blank above
    Above,    // UTF-16 units up to FFh as their byte, those above written in the table's page
  } kind = Kind::Bytes;
  const CharacterMap* map = nullptr;
  bool tableSelected = false;  // the call's bytes already select the map's table
};

// A text run as it goes out. A raw ESC that ends the run would take the first byte of whatever
// follows (the next command, the next job) as its own: it is left out.
inline void AppendTextRun(BytesView in, std::u16string_view wide, size_t from, size_t to, RunMapping& m, Bytes& out) {
  if (to > from && (wide.empty() ? in[to - 1] == cmd::ESC : wide[to - 1] == static_cast<char16_t>(cmd::ESC))) --to;
  if (to <= from) return;
  const size_t start = out.size();
  switch (m.kind) {
    case RunMapping::Kind::Bytes:
      out.append(in.substr(from, to - from));
      return;
    case RunMapping::Kind::Ansi:
      out.resize(start + (to - from));
      for (size_t i = from; i < to; ++i)
        out[start + (i - from)] = static_cast<char>(m.map->ansi[static_cast<uint8_t>(in[i])]);
      break;
    case RunMapping::Kind::Unicode:
    case RunMapping::Kind::Latin1:
    case RunMapping::Kind::Above:
      for (size_t i = from; i < to; ++i) {
        const char16_t unit = wide[i];
        if (HighSurrogate(unit) && i + 1 < to && LowSurrogate(wide[i + 1])) {
          out.push_back(kNoCharacter);  // beyond every single-byte table
          ++i;
          continue;
        }
        int byte;
        if (m.kind == RunMapping::Kind::Unicode || (m.kind == RunMapping::Kind::Above && unit > 0xFF))
          byte = m.map->unicode[unit];
        else byte = unit <= 0xFF ? unit : -1;
        out.push_back(byte < 0 ? kNoCharacter : static_cast<char>(byte));
      }
      if (m.kind == RunMapping::Kind::Latin1) return;
      break;
  }
  // The printer shows these bytes only in the CharacterSet's table: select it in front of the
  // first run that needs it, so the call prints right whatever became of an earlier selection
  // (a cleared queue or transaction, a printer that restarted).
  if (m.tableSelected || m.map->printerTable < 0) return;
  const bool high = std::any_of(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
                                [](char c) { return static_cast<uint8_t>(c) >= 0x80; });
  if (!high) return;
  Bytes select(cmd::kSelectCharacterTable);
  select.push_back(static_cast<char>(m.map->printerTable));
  out.insert(start, select);
  m.tableSelected = true;
}

// The print calls' buffers (decoded text, command bytes), kept by each thread: printing a line
// allocates nothing.
struct PrintBuffersTag;
using PrintBuffers = ThreadBuffers<Bytes, 2, PrintBuffersTag>;

}  // namespace

// ---- BinaryConversion ----

int32_t CPOSPrinter1_13::DecodeBinaryConversion(std::u16string_view text, Bytes& out) const {
  // Written straight into `out` (its storage reused), once the text is known to be acceptable.
  try {
    Bytes& bytes = out;
    switch (BinaryConversion.load()) {
      case OPOS_BC_NONE:
        bytes.resize(text.size());
        LowBytes(text.data(), text.size(), bytes.data());
        break;
      case OPOS_BC_NIBBLE:
        if (text.size() % 2 != 0) return OPOS_E_ILLEGAL;
        bytes.resize(text.size() / 2);
        for (size_t i = 0; i < bytes.size(); ++i) {
          const unsigned high = text[2 * i] & 0xFF, low = text[2 * i + 1] & 0xFF;
          bytes[i] = static_cast<char>(((high << 4) | (low - 0x30u)) & 0xFF);
        }
        break;
      case OPOS_BC_DECIMAL:
        if (text.size() % 3 != 0) return OPOS_E_ILLEGAL;
        bytes.resize(text.size() / 3);
        for (size_t i = 0; i < bytes.size(); ++i) {
          int value = 0;
          for (size_t k = 0; k < 3; ++k) {
            const char16_t unit = text[3 * i + k];
            const int digit = unit == u' ' ? 0 : static_cast<int>(unit & 0xFF) - 0x30;
            value = value * 10 + digit;
          }
          bytes[i] = static_cast<char>(static_cast<unsigned>(value) & 0xFF);
        }
        break;
      default:
        return OPOS_E_ILLEGAL;
    }
  } catch (const std::bad_alloc&) {
    return OPOS_E_FAILURE;
  }
  return OPOS_SUCCESS;
}

// ---- character tables ----

int32_t CPOSPrinter1_13::CharacterTable(int32_t) const { return -1; }

const CharacterMap* CPOSPrinter1_13::CurrentCharacterMap() {
  const int32_t characterSet = Number(PIDXPtr_CharacterSet);
  // ANSI text prints as written whether the application asked for mapping or not: the bytes it
  // sends for the table are the same (Translate keeps them), a character above them has no byte
  // of its own.
  if (Number(PIDXPtr_MapCharacterSet) != 1 && characterSet != PTR_CS_ANSI) return nullptr;
  if (!charMap_ || charMap_->characterSet != characterSet) {
    auto map = std::make_unique<CharacterMap>();
    map->characterSet = characterSet;
    // Every byte value converted once gives the table for all later runs; the printer's code
    // tables are single-byte pages, anything else leaves the runs as they are.
    std::string all(256, '\0');
    for (int b = 0; b < 256; ++b) all[static_cast<size_t>(b)] = static_cast<char>(b);
    Bytes mapped;
    if (MapToCharacterSet(all, characterSet, mapped) && mapped.size() == all.size() &&
        codepage::BuildEncodeTable(CodePageOf(characterSet), map->unicode)) {
      map->converts = true;
      map->printerTable = CharacterTable(characterSet);
      for (size_t b = 0; b < 256; ++b) map->ansi[b] = static_cast<uint8_t>(mapped[b]);
      // U+0080 to U+009F are control codes no text holds; text widened byte for byte from the
      // ANSI page has its characters there (the euro sign at 80h), and they keep printing.
      for (size_t u = 0x80; u < 0xA0; ++u) map->unicode[u] = static_cast<uint8_t>(mapped[u]);
    }
    charMap_ = std::move(map);
  }
  return charMap_->converts ? charMap_.get() : nullptr;
}

// ---- translation ----

int32_t CPOSPrinter1_13::TranslatePrintData(BytesView input, Bytes& out) {
  return Translate(input, {}, false, false, out);
}

int32_t CPOSPrinter1_13::TranslatePrintData(BytesView input, std::u16string_view text, Bytes& out) {
  return Translate(input, text, false, false, out);
}

int32_t CPOSPrinter1_13::TranslateImmediateData(BytesView input, bool validateOnly, Bytes& out) {
  return Translate(input, {}, validateOnly, true, out);
}

int32_t CPOSPrinter1_13::TranslateImmediateData(BytesView input, std::u16string_view text, bool validateOnly,
                                                Bytes& out) {
  return Translate(input, text, validateOnly, true, out);
}

int32_t CPOSPrinter1_13::Translate(BytesView in, std::u16string_view wide, bool validateOnly, bool immediate,
                                   Bytes& out) {
  if (wide.size() != in.size()) wide = {};
  RunMapping mapping;
  if (Number(PIDXPtr_MapCharacterSet) == 1) {
    mapping.map = CurrentCharacterMap();
    if (mapping.map) mapping.kind = wide.empty() ? RunMapping::Kind::Ansi : RunMapping::Kind::Unicode;
    else if (!wide.empty()) mapping.kind = RunMapping::Kind::Latin1;
  } else if (!wide.empty() && (mapping.map = CurrentCharacterMap()) != nullptr) {
    // Unmapped ANSI text: its bytes go as sent, only what lies above them is looked up.
    mapping.kind = RunMapping::Kind::Above;
  }
  // Escape syntax is ASCII: a unit above it whose low byte looks like syntax (U+011B, U+017C)
  // is text.
  auto syntax = [&](size_t k) -> char { return wide.empty() || wide[k] < 0x80 ? in[k] : '\0'; };

  int32_t highest = OPOS_SUCCESS;
  out.reserve(out.size() + in.size() + 16);
  const size_t n = in.size();
  size_t runStart = 0;
  size_t i = 0;
  while (i < n) {
    // Find the next ESC "|"; everything before it is text.
    const void* hit = std::memchr(in.data() + i, cmd::ESC, n - i);
    if (!hit) break;
    i = static_cast<size_t>(static_cast<const char*>(hit) - in.data());
    if (i + 1 >= n || syntax(i) != cmd::ESC || syntax(i + 1) != cmd::kEscapeIntroducer) {
      ++i;
      continue;
    }
    AppendTextRun(in, wide, runStart, i, mapping, out);

    // ESC | [! or *] [digits] [modifier or "rv"] command
    size_t j = i + 2;
    bool negation = false;
    if (j < n && (syntax(j) == '!' || syntax(j) == '*')) negation = syntax(j++) == '!';
    int64_t number = 0;
    while (j < n && IsDigit(syntax(j))) {
      // Digits beyond the 32-bit range keep the number at its top.
      number = std::min<int64_t>(number * 10 + (in[j] - '0'), std::numeric_limits<int32_t>::max());
      ++j;
    }
    char modifier = '\0';
    if (j < n && IsLower(syntax(j))) {
      if (syntax(j) == 'r' && j + 2 < n && syntax(j + 1) == 'v' && syntax(j + 2) == 'C') {
        modifier = 'V';
        j += 2;
      } else {
        modifier = in[j++];
      }
    }
    Sequence seq;
    if (j < n) seq = Classify(syntax(j), modifier, static_cast<int32_t>(number), immediate);
    const size_t afterCommand = j + 1;

    switch (seq.kind) {
      case Sequence::Kind::Unrecognised:
        // The rest of the sequence prints as text. ESC "|" itself is no printer command: sent,
        // the printer would read it and what follows as one of its own.
        i += 2;
        break;
      case Sequence::Kind::Nothing:
      case Sequence::Kind::Dropped:
        i = afterCommand;
        break;
      case Sequence::Kind::Embedded:
        if (static_cast<uint64_t>(number) <= n - afterCommand) {
          out.append(in.substr(afterCommand, static_cast<size_t>(number)));
          i = afterCommand + static_cast<size_t>(number);
        } else {
          i = afterCommand;
        }
        break;
      case Sequence::Kind::Code: {
        const int32_t rc = BuildEscapeCommand(seq.code, static_cast<int32_t>(number), negation, validateOnly, out);
        if (rc > highest) highest = rc;
        i = afterCommand;
        break;
      }
    }
    runStart = i;
  }
  AppendTextRun(in, wide, runStart, n, mapping, out);
  if (!validateOnly) BuildTrailer(out);
  return highest;
}

int32_t CPOSPrinter1_13::TranslateText(std::u16string_view text, bool immediate, bool validateOnly, Bytes& decoded,
                                       Bytes& out, int32_t* highest) {
  decoded.clear();
  const int32_t rc = DecodeBinaryConversion(text, decoded);
  if (rc != OPOS_SUCCESS) return rc;
  // Unit for unit only without binary conversion. Text within Latin-1 printed without a code
  // page needs none of it and takes the byte path as it is.
  std::u16string_view wide;
  if (BinaryConversion.load() == OPOS_BC_NONE && (AboveLatin1(text) || CurrentCharacterMap())) wide = text;
  try {
    const int32_t h = Translate(decoded, wide, validateOnly, immediate, out);
    if (highest) *highest = h;
  } catch (const std::bad_alloc&) {
    return OPOS_E_FAILURE;
  }
  return OPOS_SUCCESS;
}

bool CPOSPrinter1_13::StationPresent(int32_t station) const {
  switch (station) {
    case PTR_S_JOURNAL: return Capability(PIDXPtr_CapJrnPresent) != 0;
    case PTR_S_RECEIPT: return Capability(PIDXPtr_CapRecPresent) != 0;
    case PTR_S_SLIP: return Capability(PIDXPtr_CapSlpPresent) != 0;
    default: return false;
  }
}

// ---- the print methods ----
//
// A station the printer does not have is refused (106) rather than printed on the receipt.

int32_t CPOSPrinter1_13::PrintNormal(int32_t station, std::u16string_view data) {
  int32_t c = CommonPrecondition();
  if (c == OPOS_SUCCESS && !StationPresent(station)) c = OPOS_E_ILLEGAL;
  else if (PageModeActive) {
    PageBuffer.append(data);
    return Answer(ResultCode, c);
  }
  if (data.empty() || c != OPOS_SUCCESS) return Answer(ResultCode, c);
  return Answer(ResultCode, PrintText(station, data, false));
}

int32_t CPOSPrinter1_13::PrintImmediate(int32_t station, std::u16string_view data) {
  if (PageModeActive) {
    if (!StationPresent(station)) return Answer(ResultCode, OPOS_E_ILLEGAL);
    PageBuffer.append(data);
    return Answer(ResultCode, OPOS_SUCCESS);
  }
  int32_t c = CommonPrecondition();
  if (c == OPOS_SUCCESS && !StationPresent(station)) c = OPOS_E_ILLEGAL;
  if (data.empty() && c != OPOS_E_ILLEGAL) return c;
  if (c != OPOS_SUCCESS) return Answer(ResultCode, c);
  return Answer(ResultCode, PrintText(station, data, true));
}

int32_t CPOSPrinter1_13::PrintText(int32_t station, std::u16string_view data, bool immediate) {
  PrintBuffers buffers;
  auto& [decoded, out] = buffers.get();
  const int32_t rc = TranslateText(data, immediate, false, decoded, out);
  if (rc != OPOS_SUCCESS) return rc;
  if (out.empty()) return OPOS_SUCCESS;
  // Immediate output is the synchronous send without the busy check: never collected in a
  // transaction, never queued.
  return immediate ? SendNow(out, station, false) : SubmitOutput(out, station);
}

int32_t CPOSPrinter1_13::ValidateData(int32_t station, std::u16string_view data) {
  int32_t c = CommonPrecondition();
  if (c == OPOS_SUCCESS && !StationPresent(station)) c = OPOS_E_ILLEGAL;
  if (data.empty() && c != OPOS_E_ILLEGAL) return c;
  if (c != OPOS_SUCCESS) return Answer(ResultCode, c);
  Bytes decoded, out;
  int32_t highest = OPOS_SUCCESS;
  int32_t rc = TranslateText(data, true, true, decoded, out, &highest);
  return Answer(ResultCode, rc != OPOS_SUCCESS ? rc : highest);
}

}  // namespace qlx::so
