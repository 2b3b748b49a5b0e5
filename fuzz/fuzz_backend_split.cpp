// libFuzzer target: arbitrary bytes as a raw job the CUPS backend cuts into pieces. The pieces
// must cover the job exactly up to a torn tail, each non-empty and ending where a command ends
// (or running to the job's end from a command of no known length), and the torn tail must be a
// command the job ends inside.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "protocol/CommandLength.h"
#include "setup/driver/Backend.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace cmd = qlx::so::cmd;
  const qlx::BytesView job(reinterpret_cast<const char*>(data), size);
  size_t torn = 0;
  const auto pieces = qlx::setup::backend::SplitJob(job, &torn);
  size_t pos = 0;
  for (const auto& piece : pieces) {
    Check(piece.begin == pos && piece.end > piece.begin && piece.end <= size);
    if (piece.rest) {
      Check(piece.end == size);
    } else {
      // Walking the piece command by command lands exactly on its end.
      size_t at = piece.begin;
      while (at < piece.end) {
        const cmd::CommandSpan span = cmd::MeasureCommand(job, at);
        Check(span.measure == cmd::Measure::Whole && span.length > 0);
        at += static_cast<size_t>(span.length);
      }
      Check(at == piece.end);
    }
    pos = piece.end;
  }
  Check(torn == pos);
  if (torn < size) Check(cmd::MeasureCommand(job, torn).measure == cmd::Measure::Short);
  return 0;
}
