#pragma once
// How many bytes the printer takes for the command at a position of a byte stream: the lengths of
// the command catalogue's commands and of every other command a raw job may carry. Whoever cuts
// a stream of printer bytes into pieces (the CUPS backend, with requests between the pieces) must
// cut between commands: a request sent where the printer still expects a parameter or image data
// is swallowed as that data, and its answer never comes.
//
// Written from the printer's command descriptions, apart from the simulator's decoder, which stays
// its own so the two can check each other.
#include <cstddef>
#include <cstdint>

#include "platform/common/Bytes.h"

namespace qlx::so::cmd {

enum class Measure : uint8_t {
  Whole,    // `length` bytes make the command
  Short,    // the stream ends inside the command (`length`: the bytes it would need, when known)
  Unknown,  // not a command this printer is known to take: its length cannot be told
};

// What a command does to the paper or to the printer, as far as a cutter of streams cares.
enum class Effect : uint8_t {
  None,
  LineEnd,        // ends a printed line or band (line feed, paper feed, a raster image)
  Cut,            // cuts the paper: the end of a receipt
  DrawerKick,     // opens a drawer (once per command: never to be sent twice)
  EnterPageMode,  // later bytes build a page that prints as a whole
  LeavePageMode,  // the page printed or dropped, back to standard mode
};

struct CommandSpan {
  Measure measure = Measure::Unknown;
  uint64_t length = 0;
  Effect effect = Effect::None;
};

// The command (or the printable byte) at `pos` of `bytes`. Printable bytes and the single-byte
// controls count one byte each.
CommandSpan MeasureCommand(BytesView bytes, size_t pos);

}  // namespace qlx::so::cmd
