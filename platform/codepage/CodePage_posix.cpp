#include <errno.h>
#include <iconv.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>

#include "platform/codepage/CodePage.h"

namespace qlx::codepage {

namespace {

std::string IconvName(int codePage) {
  if (codePage == 864) return "IBM864";  // glibc's IBM864 holds the Arabic shaping forms the printer table uses
  return "CP" + std::to_string(codePage);
}

// iconv descriptors are not thread-safe; each conversion opens its own. Opening is cheap next to
// a print job, and a cache of known names spares repeated failed opens.
class Converter {
 public:
  Converter(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

}  // namespace

bool IsKnownCodePage(int codePage) {
  if (codePage <= 0 || codePage > 65535) return false;
  static std::mutex m;
  static std::map<int, bool> known;
  std::lock_guard lock(m);
  auto it = known.find(codePage);
  if (it != known.end()) return it->second;
  Converter c("UTF-16LE", IconvName(codePage));
  known[codePage] = c.ok();
  return c.ok();
}

bool FromUnicode(std::u16string_view text, int codePage, std::string& out, char replacement) {
  if (!IsKnownCodePage(codePage)) return false;
  Converter c(IconvName(codePage), "UTF-16LE");
  if (!c.ok()) return false;
  std::string result;
  result.reserve(text.size());
  // Convert one code unit (or surrogate pair) at a time so an unmappable character costs exactly
  // one replacement byte and never shifts the rest.
  std::array<char, 16> buf{};
  for (size_t i = 0; i < text.size(); ++i) {
    size_t units = 1;
    if (text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
      units = 2;
    char in[4];
    for (size_t k = 0; k < units; ++k) {
      in[2 * k] = static_cast<char>(text[i + k] & 0xFF);
      in[2 * k + 1] = static_cast<char>(text[i + k] >> 8);
    }
    char* inPtr = in;
    size_t inLeft = units * 2;
    char* outPtr = buf.data();
    size_t outLeft = buf.size();
    const size_t rc = iconv(c.get(), &inPtr, &inLeft, &outPtr, &outLeft);
    if (rc == static_cast<size_t>(-1) || rc > 0 || outPtr == buf.data()) {
      // rc > 0 means iconv substituted something itself; the caller wants its replacement instead.
      result.push_back(replacement);
      iconv(c.get(), nullptr, nullptr, nullptr, nullptr);
    } else {
      result.append(buf.data(), static_cast<size_t>(outPtr - buf.data()));
    }
    i += units - 1;
  }
  out = std::move(result);
  return true;
}

bool ToUnicode(std::string_view bytes, int codePage, std::u16string& out) {
  if (!IsKnownCodePage(codePage)) return false;
  Converter c("UTF-16LE", IconvName(codePage));
  if (!c.ok()) return false;
  std::u16string result;
  result.reserve(bytes.size());
  std::string in(bytes);
  char* inPtr = in.data();
  size_t inLeft = in.size();
  std::array<char, 512> buf{};
  while (inLeft > 0) {
    char* outPtr = buf.data();
    size_t outLeft = buf.size();
    const size_t rc = iconv(c.get(), &inPtr, &inLeft, &outPtr, &outLeft);
    for (char* p = buf.data(); p + 1 < outPtr; p += 2)
      result.push_back(static_cast<char16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8));
    if (rc == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // A byte with no character (EILSEQ) or a cut multi-byte sequence (EINVAL): skip one byte.
      result.push_back(u'\uFFFD');
      ++inPtr;
      --inLeft;
      iconv(c.get(), nullptr, nullptr, nullptr, nullptr);
    }
  }
  out = std::move(result);
  return true;
}

bool BuildEncodeTable(int codePage, std::vector<int16_t>& table) {
  if (!IsKnownCodePage(codePage)) return false;
  Converter c(IconvName(codePage), "UTF-16LE");
  if (!c.ok()) return false;
  table.assign(0x10000, -1);
  for (uint32_t unit = 0; unit < 0x10000; ++unit) {
    if (unit >= 0xD800 && unit <= 0xDFFF) continue;
    char in[2] = {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    char out[8];
    char* inPtr = in;
    size_t inLeft = 2;
    char* outPtr = out;
    size_t outLeft = sizeof out;
    const size_t rc = iconv(c.get(), &inPtr, &inLeft, &outPtr, &outLeft);
    if (rc == 0 && outPtr - out == 1) {
      table[unit] = static_cast<unsigned char>(out[0]);
    } else {
      iconv(c.get(), nullptr, nullptr, nullptr, nullptr);
    }
  }
  return true;
}

int EncodeUnit(char16_t unit, int codePage) {
  std::string out;
  if (!FromUnicode(std::u16string_view(&unit, 1), codePage, out, '\0')) return -1;
  if (out.size() != 1) return -1;
  if (out[0] == '\0' && unit != 0) return -1;
  return static_cast<unsigned char>(out[0]);
}

}  // namespace qlx::codepage
