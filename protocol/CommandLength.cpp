#include "protocol/CommandLength.h"

namespace qlx::so::cmd {

namespace {

// Reads a command's bytes at `pos` and builds its span; every length is checked against the bytes
// there before a byte is read.
class Reader {
 public:
  Reader(BytesView bytes, size_t pos) : p_(bytes.data() + pos), avail_(bytes.size() - pos) {}

  bool Has(uint64_t n) const { return avail_ >= n; }
  uint8_t At(size_t k) const { return static_cast<uint8_t>(p_[k]); }
  uint64_t Le16(size_t k) const { return At(k) | static_cast<uint64_t>(At(k + 1)) << 8; }
  uint64_t Le32(size_t k) const { return Le16(k) | Le16(k + 2) << 16; }

  CommandSpan Fixed(uint64_t length, Effect effect = Effect::None) const {
    return {Has(length) ? Measure::Whole : Measure::Short, length, effect};
  }
  static CommandSpan Short(uint64_t need = 0) { return {Measure::Short, need, Effect::None}; }
  static CommandSpan Unknown() { return {}; }

 private:
  const char* p_;
  size_t avail_;
};

// 1B 28 / 1D 28 / 1C 28 fn pL pH, then pL + 256 pH bytes.
CommandSpan Paren(const Reader& r) {
  if (!r.Has(5)) return Reader::Short(5);
  return r.Fixed(5 + r.Le16(3));
}

CommandSpan Esc(const Reader& r) {
  if (!r.Has(2)) return Reader::Short(2);
  switch (r.At(1)) {
    case 0x0C: return r.Fixed(2);  // prints the page; page mode stays
    case 0x32: case 0x40: case 0x41: case 0x53:
      return r.Fixed(2, r.At(1) == 0x53 ? Effect::LeavePageMode : Effect::None);
    case 0x4C: return r.Fixed(2, Effect::EnterPageMode);
    case 0x69: case 0x6D: return r.Fixed(2, Effect::Cut);
    case 0x76: return r.Fixed(2);
    case 0x20: case 0x21: case 0x25: case 0x2D: case 0x33: case 0x3D: case 0x3F: case 0x45: case 0x47:
    case 0x4D: case 0x52: case 0x54: case 0x56: case 0x61: case 0x74: case 0x75: case 0x7B:
      return r.Fixed(3);
    case 0x4A: case 0x64: case 0x65: return r.Fixed(3, Effect::LineEnd);
    case 0x24: case 0x5C: case 0x63: return r.Fixed(4);
    case 0x46: return r.Fixed(4, Effect::LineEnd);  // feed by motion units
    case 0x70: return r.Fixed(5, Effect::DrawerKick);
    case 0x57: return r.Fixed(10);
    case 0x28: return Paren(r);
    case 0x44: {
      // 1B 44 30 switches this family to its alternative mode; otherwise tab positions up to a
      // 00, at most 32 of them.
      if (!r.Has(3)) return Reader::Short(3);
      if (r.At(2) == 0x30) return r.Fixed(3);
      for (size_t k = 2; k < 2 + 33; ++k) {
        if (!r.Has(k + 1)) return Reader::Short();
        if (r.At(k) == 0) return r.Fixed(k + 1);
      }
      return Reader::Unknown();
    }
    case 0x26: {
      // 1B 26 y c1 c2, then for each character from c1 to c2: x, then y * x bytes.
      if (!r.Has(5)) return Reader::Short(5);
      const unsigned y = r.At(2), c1 = r.At(3), c2 = r.At(4);
      if (y < 1 || y > 3 || c1 < 0x20 || c2 > 0x7E || c1 > c2) return Reader::Unknown();
      uint64_t off = 5;
      for (unsigned c = c1; c <= c2; ++c) {
        if (!r.Has(off + 1)) return Reader::Short();
        const unsigned x = r.At(off);
        if (x > 48) return Reader::Unknown();
        off += 1 + static_cast<uint64_t>(y) * x;
      }
      return r.Fixed(off);
    }
    case 0x2A: {
      // 1B 2A m nL nH, then n columns of one byte (8-dot) or three (24-dot).
      if (!r.Has(5)) return Reader::Short(5);
      const unsigned m = r.At(2);
      if (m != 0 && m != 1 && m != 32 && m != 33) return Reader::Unknown();
      return r.Fixed(5 + r.Le16(3) * (m >= 32 ? 3 : 1), Effect::LineEnd);
    }
    default: return Reader::Unknown();
  }
}

CommandSpan Gs(const Reader& r) {
  if (!r.Has(2)) return Reader::Short(2);
  switch (r.At(1)) {
    case 0x0C: return r.Fixed(2, Effect::LineEnd);  // mark feed
    case 0x3A: return r.Fixed(2);
    case 0x21: case 0x2F: case 0x42: case 0x48: case 0x49: case 0x61: case 0x62: case 0x66: case 0x68:
    case 0x72: case 0x77:
      return r.Fixed(3, r.At(1) == 0x2F ? Effect::LineEnd : Effect::None);
    case 0x24: case 0x4C: case 0x50: case 0x57: case 0x5C: return r.Fixed(4);
    case 0x28: return Paren(r);
    case 0x56: {
      // The cut: 00, 01, 30, 31 alone (a 00 right after it belongs to it); 41, 42, 61, 62, 67,
      // 68 with a feed count.
      if (!r.Has(3)) return Reader::Short(3);
      switch (r.At(2)) {
        case 0x00: case 0x01: case 0x30: case 0x31:
          return r.Fixed(r.Has(4) && r.At(3) == 0 ? 4 : 3, Effect::Cut);
        case 0x41: case 0x42: case 0x61: case 0x62: case 0x67: case 0x68:
          return r.Fixed(4, Effect::Cut);
        default: return Reader::Unknown();
      }
    }
    case 0x2A: {
      // 1D 2A x y, then x * 8 columns of y bytes.
      if (!r.Has(4)) return Reader::Short(4);
      return r.Fixed(4 + static_cast<uint64_t>(r.At(2)) * r.At(3) * 8);
    }
    case 0x38: {
      // 1D 38 4C p1 p2 p3 p4, then p1 + p2 * 256 + p3 * 65536 + p4 * 16777216 bytes.
      if (!r.Has(3)) return Reader::Short(3);
      if (r.At(2) != 0x4C) return Reader::Unknown();
      if (!r.Has(7)) return Reader::Short(7);
      return r.Fixed(7 + r.Le32(3));
    }
    case 0x6B: {
      if (!r.Has(3)) return Reader::Short(3);
      const unsigned m = r.At(2);
      if (m <= 6) {
        // Data up to a 00. The printer may end the bar code sooner (at its longest length or a
        // byte the symbology lacks); what follows then prints as text, never swallowing bytes.
        for (size_t k = 3; k < 3 + 256; ++k) {
          if (!r.Has(k + 1)) return Reader::Short();
          if (r.At(k) == 0) return r.Fixed(k + 1);
        }
        return Reader::Unknown();
      }
      if (m >= 0x41 && m <= 0x49) {
        if (!r.Has(4)) return Reader::Short(4);
        return r.Fixed(4 + static_cast<uint64_t>(r.At(3)));
      }
      return Reader::Unknown();
    }
    case 0x76: {
      // 1D 76 30 m xL xH yL yH, then y rows of x bytes.
      if (!r.Has(3)) return Reader::Short(3);
      if (r.At(2) != 0x30) return Reader::Unknown();
      if (!r.Has(8)) return Reader::Short(8);
      return r.Fixed(8 + r.Le16(4) * r.Le16(6), Effect::LineEnd);
    }
    default: return Reader::Unknown();
  }
}

CommandSpan Fs(const Reader& r) {
  if (!r.Has(2)) return Reader::Short(2);
  switch (r.At(1)) {
    case 0x26: case 0x2E: return r.Fixed(2);
    case 0x21: case 0x2D: case 0x43: case 0x57: return r.Fixed(3);
    case 0x53: return r.Fixed(4);
    case 0x70: return r.Fixed(4, Effect::LineEnd);  // print an NV image
    case 0x28: return Paren(r);
    case 0x71: {
      // 1C 71 n, then n images: xL xH yL yH, then x * y * 8 bytes.
      if (!r.Has(3)) return Reader::Short(3);
      uint64_t off = 3;
      for (unsigned i = 0; i < r.At(2); ++i) {
        if (!r.Has(off + 4)) return Reader::Short();
        off += 4 + r.Le16(off) * r.Le16(off + 2) * 8;
        if (!r.Has(off)) return Reader::Short(off);
      }
      return r.Fixed(off);
    }
    default: return Reader::Unknown();
  }
}

CommandSpan Dle(const Reader& r) {
  if (!r.Has(2)) return Reader::Short(2);
  switch (r.At(1)) {
    case 0x04: case 0x05: return r.Fixed(3);
    case 0x14: {
      if (!r.Has(3)) return Reader::Short(3);
      switch (r.At(2)) {
        case 0x01: return r.Fixed(5, Effect::DrawerKick);  // a pulse on a drawer pin, at once
        case 0x02: return r.Fixed(5);
        case 0x07: return r.Fixed(4);
        case 0x08: return r.Fixed(10);
        default: return Reader::Unknown();
      }
    }
    default: return Reader::Unknown();
  }
}

}  // namespace

CommandSpan MeasureCommand(BytesView bytes, size_t pos) {
  if (pos >= bytes.size()) return Reader::Short(1);
  const Reader r(bytes, pos);
  const uint8_t c = r.At(0);
  if (c >= 0x20) return r.Fixed(1);
  switch (c) {
    case 0x0A: return r.Fixed(1, Effect::LineEnd);
    case 0x0C: return r.Fixed(1, Effect::LeavePageMode);  // prints the page (or feeds a form)
    case 0x00: case 0x09: case 0x0D: case 0x18: return r.Fixed(1);
    case 0x1B: return Esc(r);
    case 0x1D: return Gs(r);
    case 0x1C: return Fs(r);
    case 0x10: return Dle(r);
    default: return Reader::Unknown();
  }
}

}  // namespace qlx::so::cmd
