#pragma once
// The one byte-string type for printer bytes, shared by the port library and the engine.
#include <cstdint>
#include <string>
#include <string_view>

namespace qlx {
using Bytes = std::string;          // raw printer bytes; may hold NUL
using BytesView = std::string_view;
}  // namespace qlx
