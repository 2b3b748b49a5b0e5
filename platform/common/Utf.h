#pragma once
// UTF-8 <-> UTF-16 and ASCII case helpers. Wide text (UTF-16) is what BSTRs hold; the registry
// store and the tools speak UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qlx {

std::string ToUtf8(std::u16string_view text);       // unpaired surrogates become U+FFFD
std::u16string FromUtf8(std::string_view text);     // invalid sequences become U+FFFD

// The code point of the well-formed UTF-8 sequence at text[i] (i < text.size()) and its length;
// 0 when the bytes there are not one (overlong, surrogate, beyond U+10FFFF, cut short).
size_t DecodeUtf8At(std::string_view text, size_t i, uint32_t& cp);
// Appends a code point (at most U+10FFFF) as one or two UTF-16 units.
void AppendUtf16(std::u16string& out, uint32_t cp);

// ASCII-only case folding, as the registry and the name comparisons of the system need.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix);
std::string ToLowerAscii(std::string_view text);

}  // namespace qlx
