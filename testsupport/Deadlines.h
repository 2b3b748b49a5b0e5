#pragma once
// How long tests wait for what must come. Generous on purpose: a sanitizer build on a busy
// two-core machine is many times slower than a quiet one, and a wait that ends early only when
// the condition holds costs nothing on a fast machine. Checks that nothing comes use their own
// short windows instead.
#include <chrono>

namespace qlx::test {

// Events, error answers and state changes a device reports.
inline constexpr std::chrono::milliseconds kEventDeadline{20000};
// Bytes a printer or the driver must send over a pty or loopback.
inline constexpr std::chrono::milliseconds kBytesDeadline{10000};
// A program started for a test (the simulator, a private print server) getting ready.
inline constexpr std::chrono::milliseconds kStartDeadline{30000};

// The same as milliseconds in an int, for the fixtures whose waits take one.
constexpr int Ms(std::chrono::milliseconds deadline) { return static_cast<int>(deadline.count()); }

}  // namespace qlx::test
