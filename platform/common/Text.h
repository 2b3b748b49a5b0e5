#pragma once
// Small text checks shared by the dialogs and tools.
#include <string_view>

namespace qlx {

// Whether the text is non-empty and only the decimal digits 0 to 9. An empty text is no number:
// callers that let a box stay empty say so themselves.
constexpr bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace qlx
