#pragma once
// Code-page conversion in place of the Win32 conversions, backed by iconv.
// The ANSI code page of the system is 1252.
#include <string>
#include <string_view>
#include <vector>
#include <cstdint>

namespace qlx::codepage {

inline constexpr int kAnsiCodePage = 1252;

// Whether iconv knows the code page (437, 850, 858, 864, 866, 1250-1258, 932, ...).
bool IsKnownCodePage(int codePage);

// UTF-16 -> code page. Characters the page cannot show become `replacement` (one byte each).
// false (out untouched) when the code page is unknown.
bool FromUnicode(std::u16string_view text, int codePage, std::string& out, char replacement = ' ');

// Code page -> UTF-16. Bytes without a character become U+FFFD. false when the page is unknown.
bool ToUnicode(std::string_view bytes, int codePage, std::u16string& out);

// One UTF-16 code unit -> its byte in a single-byte code page, or -1 when the page has none.
int EncodeUnit(char16_t unit, int codePage);

// The byte of every UTF-16 code unit (index) in a single-byte code page, -1 where it has none.
// Built once per call with one converter; callers cache it.
bool BuildEncodeTable(int codePage, std::vector<int16_t>& table);

}  // namespace qlx::codepage
