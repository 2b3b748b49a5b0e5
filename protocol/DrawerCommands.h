#pragma once
// The drawer's part of the printer's command catalogue: the drawer kick, which the cash drawer
// sends through its printer (its sensor bit is in StatusBytes.h). The printer's catalogue
// (protocol/Commands.h) includes it, so its users find every command there.
#include <cstdint>
#include <string_view>

#include "platform/common/Bytes.h"

namespace qlx::so::cmd {

using namespace std::string_view_literals;

// Drawer kick: prefix + connector + on time + off time.
inline constexpr BytesView kDrawerKickPrefix = "\x1B\x70"sv;
inline constexpr char kDrawerPin2 = 0x30;
inline constexpr char kDrawerPin5 = 0x31;
inline constexpr char kDrawerPulseShort = 0x30;
inline constexpr char kDrawerPulseLong = 0x31;

}  // namespace qlx::so::cmd
