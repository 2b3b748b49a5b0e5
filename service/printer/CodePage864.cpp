/*
 * Maps each UTF-16 unit through a code page 864 table that is built once, on the first call, then
 * shared.
 */
#include "service/printer/CodePage864.h"

#include <cstdint>
#include <vector>

#include "platform/codepage/CodePage.h"

namespace qlx::so {

std::u16string ConvertCodePage864(std::u16string_view data) {
  static const std::vector<int16_t> table = [] {
    std::vector<int16_t> t;
    // If no table can be built, the -1 entries send each unit to the fallbacks below.
    if (!codepage::BuildEncodeTable(864, t)) t.assign(0x10000, -1);
    return t;
  }();
  std::u16string out;
  out.reserve(data.size());
  for (char16_t unit : data) {
    const int16_t byte = table[unit];
    if (byte >= 0x80 && byte <= 0xFE) out.push_back(static_cast<char16_t>(byte));
    else if (unit == u'\u20AC') out.push_back(u'\xA7');
    else out.push_back(static_cast<char16_t>(unit & 0xFF));
  }
  return out;
}

}  // namespace qlx::so
