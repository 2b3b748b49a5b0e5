// libFuzzer target: arbitrary bytes, cut into arbitrary pieces, into the virtual printer.
// The first byte chooses the piece size and which control-side changes happen between pieces.
#include <cstddef>
#include <cstdint>

#include "SimPrinter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  qlx::sim::SimOptions opt;
  opt.maxPaperDots = 4000;  // small paper: the cap is part of what gets exercised
  qlx::sim::SimPrinter p(opt);
  const size_t piece = 1 + (mode & 0x1F) * 7;
  size_t i = 0;
  int step = 0;
  while (i < size) {
    const size_t n = piece < size - i ? piece : size - i;
    p.Feed(qlx::BytesView(reinterpret_cast<const char*>(data + i), n));
    i += n;
    switch ((mode >> 5) & 7) {
      case 1: p.SetCoverOpen(step & 1); break;
      case 2: p.SetPaper(step % 3); break;
      case 3: p.SetDrawerOpen(step & 1); break;
      case 4: if (step % 5 == 4) p.ResetStream(); break;
      case 5: p.Idle(); break;
      default: break;
    }
    ++step;
  }
  p.Idle();
  p.Finish();
  return 0;
}
