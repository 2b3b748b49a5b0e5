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

#include "opos/Opos.h"
#include "opos/OposPtr.h"
#include "platform/codepage/CodePage.h"
#include "platform/common/ThreadBuffer.h"
#include "service/printer/Commands.h"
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

// A text run read in the ANSI code page and written in the code page CharacterSet names, a blank
// for each character that page cannot show. False, and nothing converted, for 437 (the printer's
// own table) and for values that are no code page (998, 999, ...).
bool MapToCharacterSet(BytesView run, int32_t characterSet, Bytes& out) {
  if (characterSet == 437 || characterSet <= 0 || !codepage::IsKnownCodePage(characterSet)) return false;
  std::u16string unicode;
  if (!codepage::ToUnicode(run, codepage::kAnsiCodePage, unicode) || unicode.empty()) return false;
  Bytes converted;
  if (!codepage::FromUnicode(unicode, characterSet, converted, ' ') || converted.empty()) return false;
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

// A text run as it goes out: mapped into the CharacterSet's code table when a map is given.
// Local and small so the translation loop keeps it inline: it runs for every run of text.
inline void AppendTextRun(BytesView run, const CharacterMap* map, Bytes& out) {
  if (run.empty()) return;
  if (!map) {
    out.append(run);
    return;
  }
  const size_t start = out.size();
  out.resize(start + run.size());
  for (size_t i = 0; i < run.size(); ++i)
    out[start + i] = static_cast<char>(map->table[static_cast<uint8_t>(run[i])]);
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

const CharacterMap* CPOSPrinter1_13::CurrentCharacterMap() {
  if (Number(PIDXPtr_MapCharacterSet) != 1) return nullptr;
  const int32_t characterSet = Number(PIDXPtr_CharacterSet);
  if (!charMap_ || charMap_->characterSet != characterSet) {
    auto map = std::make_unique<CharacterMap>();
    map->characterSet = characterSet;
    // Every byte value converted once gives the table for all later runs; the printer's code
    // tables are single-byte pages, anything else leaves the runs as they are.
    std::string all(256, '\0');
    for (int b = 0; b < 256; ++b) all[static_cast<size_t>(b)] = static_cast<char>(b);
    Bytes mapped;
    if (MapToCharacterSet(all, characterSet, mapped) && mapped.size() == all.size()) {
      map->converts = true;
      for (size_t b = 0; b < 256; ++b) map->table[b] = static_cast<uint8_t>(mapped[b]);
    }
    charMap_ = std::move(map);
  }
  return charMap_->converts ? charMap_.get() : nullptr;
}

// ---- translation ----

int32_t CPOSPrinter1_13::TranslatePrintData(BytesView input, Bytes& out) {
  return Translate(input, false, false, out);
}

int32_t CPOSPrinter1_13::TranslateImmediateData(BytesView input, bool validateOnly, Bytes& out) {
  return Translate(input, validateOnly, true, out);
}

int32_t CPOSPrinter1_13::Translate(BytesView in, bool validateOnly, bool immediate, Bytes& out) {
  const CharacterMap* map = CurrentCharacterMap();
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
    if (i + 1 >= n || in[i + 1] != cmd::kEscapeIntroducer) {
      ++i;
      continue;
    }
    AppendTextRun(in.substr(runStart, i - runStart), map, out);

    // ESC | [! or *] [digits] [modifier or "rv"] command
    size_t j = i + 2;
    bool negation = false;
    if (j < n && (in[j] == '!' || in[j] == '*')) negation = in[j++] == '!';
    int64_t number = 0;
    while (j < n && IsDigit(in[j])) {
      // Digits beyond the 32-bit range keep the number at its top.
      number = std::min<int64_t>(number * 10 + (in[j] - '0'), std::numeric_limits<int32_t>::max());
      ++j;
    }
    char modifier = '\0';
    if (j < n && IsLower(in[j])) {
      if (in[j] == 'r' && j + 2 < n && in[j + 1] == 'v' && in[j + 2] == 'C') {
        modifier = 'V';
        j += 2;
      } else {
        modifier = in[j++];
      }
    }
    Sequence seq;
    if (j < n) seq = Classify(in[j], modifier, static_cast<int32_t>(number), immediate);
    const size_t afterCommand = j + 1;

    switch (seq.kind) {
      case Sequence::Kind::Unrecognised:
        // ESC | goes out as it is; the rest of the sequence prints as text.
        out.push_back(cmd::ESC);
        out.push_back(cmd::kEscapeIntroducer);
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
  AppendTextRun(in.substr(runStart), map, out);
  if (!validateOnly) BuildTrailer(out);
  return highest;
}

// ---- the print methods ----

int32_t CPOSPrinter1_13::PrintNormal(int32_t station, std::u16string_view data) {
  const int32_t c = CommonPrecondition();
  if (PageModeActive) {
    PageBuffer.append(data);
    return Answer(ResultCode, c);
  }
  if (data.empty() || c != OPOS_SUCCESS) return Answer(ResultCode, c);
  return Answer(ResultCode, PrintText(station, data, false));
}

int32_t CPOSPrinter1_13::PrintImmediate(int32_t station, std::u16string_view data) {
  if (PageModeActive) {
    PageBuffer.append(data);
    return Answer(ResultCode, OPOS_SUCCESS);
  }
  const int32_t c = CommonPrecondition();
  if (data.empty()) return c;
  if (c != OPOS_SUCCESS) return Answer(ResultCode, c);
  return Answer(ResultCode, PrintText(station, data, true));
}

int32_t CPOSPrinter1_13::PrintText(int32_t station, std::u16string_view data, bool immediate) {
  PrintBuffers buffers;
  auto& [decoded, out] = buffers.get();
  const int32_t rc = DecodeBinaryConversion(data, decoded);
  if (rc != OPOS_SUCCESS) return rc;
  try {
    if (immediate)
      TranslateImmediateData(decoded, false, out);
    else
      TranslatePrintData(decoded, out);
  } catch (const std::bad_alloc&) {
    return OPOS_E_FAILURE;
  }
  if (out.empty()) return OPOS_SUCCESS;
  // Immediate output is the synchronous send without the busy check: never collected in a
  // transaction, never queued.
  return immediate ? SendNow(out, station, false) : SubmitOutput(out, station);
}

int32_t CPOSPrinter1_13::ValidateData(int32_t /*station*/, std::u16string_view data) {
  const int32_t c = CommonPrecondition();
  if (data.empty()) return c;
  if (c != OPOS_SUCCESS) return Answer(ResultCode, c);
  Bytes decoded;
  int32_t rc = DecodeBinaryConversion(data, decoded);
  if (rc != OPOS_SUCCESS) return Answer(ResultCode, rc);
  Bytes out;
  try {
    rc = TranslateImmediateData(decoded, true, out);
  } catch (const std::bad_alloc&) {
    rc = OPOS_E_FAILURE;
  }
  return Answer(ResultCode, rc);
}

}  // namespace qlx::so
