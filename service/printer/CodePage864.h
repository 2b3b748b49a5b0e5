#pragma once
// The code page 864 mapping applied to PrintNormal and PrintImmediate data when the class key's
// "CP" value is "1": Arabic text becomes the printer's single-byte codes, carried in UTF-16
// units.
#include <string>
#include <string_view>

namespace qlx::so {

std::u16string ConvertCodePage864(std::u16string_view data);

}  // namespace qlx::so
