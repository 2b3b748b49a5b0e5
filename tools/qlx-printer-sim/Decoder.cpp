/*
 * Cuts a printer's byte stream into commands, text and bulk data and reports each to the sink,
 * however the stream was split on arrival. Feed appends to a buffer and Run parses from its front;
 * a parser returns the number of bytes it used, or 0 to wait for more, and the unused tail is
 * parsed again from its first byte next time. Large payloads are not collected: a header switches
 * to a bulk state, and the bytes that follow go out as records between OnBulkBegin and OnBulkEnd.
 * The running offset counts consumed bytes over the whole stream, so a command's end is a stream
 * position.
 */
#include "Decoder.h"

#include <algorithm>
#include <cstring>

namespace qlx::sim {
namespace {

// Longest "(" payload kept whole; longer ones are skipped as bulk data.
constexpr int kParenKeep = 1024;

// Copies nothing. A view into the buffer holds only during the sink's call, because Run erases the
// bytes afterwards; a sink that needs them longer must copy them.
BytesView View(const uint8_t* p, size_t n) { return {reinterpret_cast<const char*>(p), n}; }

// Bar code data of the NUL-ended forms (GS k 0..6) ends at NUL or at the symbology's fixed
// length. A byte that cannot belong to the symbology ends it too, and the printer then prints
// no symbol and reads that byte as ordinary data.
bool BarcodeChar(int m, uint8_t c) {
  const bool digit = c >= '0' && c <= '9';
  switch (m) {
    case 0: case 1: case 2: case 3: case 5: return digit;
    // strchr also matches the terminating NUL of its string, so a zero byte would pass here;
    // ParseGs tests for NUL before it asks.
    case 4: return digit || (c >= 'A' && c <= 'Z') || std::strchr(" $%*+-./", c) != nullptr;
    case 6:
      return digit || (c >= 'A' && c <= 'D') || (c >= 'a' && c <= 'd') ||
             std::strchr("$+-./:", c) != nullptr;
    default: return false;
  }
}

// Reaching this count ends the data without a NUL, so a symbol of type 3 is complete at its eighth
// digit.
size_t BarcodeMax(int m) {
  switch (m) {
    case 0: case 1: return 12;
    case 2: return 13;
    case 3: return 8;
    default: return 255;
  }
}

// The functions of GS ( k this printer has: cn 48 PDF417, 49 QR Code. `params` bytes follow fn;
// a store function carries m and then the data.
struct SymbolFunction {
  // The parameter count fixes the length a command must declare: cn and fn take two bytes, so the
  // QR model with two parameters needs exactly 4, and a store with its m needs at least 3.
  int cn, fn, params;
  bool store;
  std::string_view name;
};
constexpr SymbolFunction kSymbolFunctions[] = {
    {49, 65, 2, false, "GS ( k QR model"},
    {49, 67, 1, false, "GS ( k QR module size"},
    {49, 69, 1, false, "GS ( k QR error correction"},
    {49, 80, 1, true, "GS ( k QR store"},
    {49, 81, 1, false, "GS ( k QR print"},
    {49, 82, 1, false, "GS ( k QR size info"},
    {48, 65, 1, false, "GS ( k PDF417 columns"},
    {48, 66, 1, false, "GS ( k PDF417 rows"},
    {48, 67, 1, false, "GS ( k PDF417 module width"},
    {48, 68, 1, false, "GS ( k PDF417 row height"},
    {48, 69, 2, false, "GS ( k PDF417 error correction"},
    {48, 70, 1, false, "GS ( k PDF417 options"},
    {48, 80, 1, true, "GS ( k PDF417 store"},
    {48, 81, 1, false, "GS ( k PDF417 print"},
    {48, 82, 1, false, "GS ( k PDF417 size info"},
};

// Names of the graphics functions, short form (GS ( L) then long form (GS 8 L).
constexpr std::string_view kGraphicsNames[][2] = {
    {"GS ( L density", "GS 8 L density"},
    {"GS ( L print", "GS 8 L print"},
    {"GS ( L store raster", "GS 8 L store raster"},
    {"GS ( L store column", "GS 8 L store column"},
};

}  // namespace

void Decoder::Feed(BytesView data) {
  buf_.append(data);
  Run(false);
}

// Lets go of a final S that was held back in alternative mode. An incomplete command stays in the
// buffer even now.
void Decoder::Flush() { Run(true); }

void Decoder::Abort() {
  // Only these two states have an OnBulkBegin still open. Between the images of FS q nothing has
  // been announced, so no end is due.
  if (bulk_ == Bulk::Records || bulk_ == Bulk::Skip) sink_.OnBulkEnd(false);
  bulk_ = Bulk::None;
  nvLeft_ = 0;
  rec_.clear();
  // Dropped bytes still count as consumed, which keeps later command ends in step with the stream.
  offset_ += buf_.size();
  buf_.clear();
  absorbNul_ = false;
}

void Decoder::Run(bool flushing) {
  // This pointer is used for the whole loop, so the buffer must not change before the erase at the
  // end.
  const auto* p = reinterpret_cast<const uint8_t*>(buf_.data());
  const size_t n = buf_.size();
  size_t i = 0;
  while (i < n) {
    size_t used;
    if (bulk_ != Bulk::None) {
      used = FeedBulk(p + i, n - i);
    } else if (absorbNul_) {
      // The flag lasts for one byte. If that byte is not NUL, the loop starts over with it as the
      // beginning of a new command; falling through with used at 0 would be taken as a wait for
      // more input.
      absorbNul_ = false;
      used = p[i] == 0 ? 1 : 0;
      if (!used) continue;
    } else {
      used = ParseOne(p + i, n - i, flushing);
    }
    if (used == 0) break;
    i += used;
    offset_ += used;
  }
  // Keeps just the incomplete tail, which the next Feed extends.
  buf_.erase(0, i);
}

void Decoder::StartBulk(const Cmd& header, int size, int64_t records) {
  sink_.OnBulkBegin(header, size, records);
  // An empty image has no bytes to wait for, so its end is reported at once. A begin is thus still
  // paired with an end.
  if (size <= 0 || records <= 0) {
    sink_.OnBulkEnd(true);
    // The state is already Records only when the call comes from the FS q header step; the next
    // image header is then due, or ordinary parsing if this was the last image.
    if (bulk_ == Bulk::Records) bulk_ = nvLeft_ > 0 ? Bulk::NvHeader : Bulk::None;
    return;
  }
  bulk_ = Bulk::Records;
  recSize_ = size;
  recLeft_ = records;
  rec_.clear();
}

void Decoder::StartSkip(const Cmd& header, uint64_t bytes) {
  // Skipped data has no record structure: the record size is given as 0 and the byte count takes
  // the place of the number of records.
  sink_.OnBulkBegin(header, 0, static_cast<int64_t>(bytes));
  if (bytes == 0) {
    sink_.OnBulkEnd(true);
    return;
  }
  bulk_ = Bulk::Skip;
  skipLeft_ = bytes;
}

size_t Decoder::FeedBulk(const uint8_t* p, size_t avail) {
  if (bulk_ == Bulk::Skip) {
    // The minimum is taken in 64 bits, so a large remaining length is not cut down before the
    // comparison. The sink receives pieces of whatever size has arrived.
    const size_t take = static_cast<size_t>(std::min<uint64_t>(avail, skipLeft_));
    sink_.OnBulkRecord(View(p, take));
    skipLeft_ -= take;
    if (skipLeft_ == 0) {
      bulk_ = Bulk::None;
      sink_.OnBulkEnd(true);
    }
    return take;
  }
  if (bulk_ == Bulk::NvHeader) {
    // An image header is used only as a whole; until its four bytes are there, they stay in the
    // buffer.
    if (avail < 4) return 0;
    Cmd c{Op::NvImage, "FS q image"};
    // Images are numbered from 1 in the order they arrive, and the number goes in front of the
    // four header bytes.
    c.p = {++nvIndex_, p[0], p[1], p[2], p[3]};
    c.np = 5;
    c.end = offset_ + 4;
    --nvLeft_;
    const int x = p[0] | p[1] << 8, y = p[2] | p[3] << 8;
    bulk_ = Bulk::Records;  // so an empty image falls back to the next header
    // Both sizes count units of eight dots: a column has y bytes and there are x * 8 columns. With
    // x = 2 and y = 3 that makes 16 records of 3 bytes, 48 bytes in all.
    StartBulk(c, y, static_cast<int64_t>(x) * 8);
    return 4;
  }
  size_t used = 0;
  while (recLeft_ > 0 && used < avail) {
    const size_t want = static_cast<size_t>(recSize_) - rec_.size();
    // A record that lies complete in the input goes out without a copy. This needs an empty rec_,
    // or the bytes would overtake the start of a record already held there.
    if (rec_.empty() && avail - used >= want) {
      sink_.OnBulkRecord(View(p + used, want));
      used += want;
      --recLeft_;
      continue;
    }
    // Collects a record split between feeds. With records of 10 bytes and feeds of 4 and 20, the
    // first 4 wait here, 6 more complete the record, the next 10 go out directly and the last 4
    // wait again.
    const size_t take = std::min(want, avail - used);
    rec_.append(reinterpret_cast<const char*>(p + used), take);
    used += take;
    if (rec_.size() == static_cast<size_t>(recSize_)) {
      sink_.OnBulkRecord(rec_);
      rec_.clear();
      --recLeft_;
    }
  }
  if (recLeft_ == 0) {
    // The next state is set before the sink hears of the end; after an image of FS q that is the
    // next header while images remain.
    bulk_ = nvLeft_ > 0 ? Bulk::NvHeader : Bulk::None;
    sink_.OnBulkEnd(true);
  }
  return used;
}

// Handles commands of known length. The prefix counts the command bytes and the parameters follow:
// ESC $ has a prefix of 2 and two parameters, so nothing is reported or used until four bytes are
// there.
size_t Decoder::Fixed(const uint8_t* p, size_t avail, size_t prefix, int nparams, Op op,
                      std::string_view name) {
  const size_t len = prefix + static_cast<size_t>(nparams);
  if (avail < len) return 0;
  Cmd c{op, name};
  for (int k = 0; k < nparams; ++k) c.p[static_cast<size_t>(k)] = p[prefix + static_cast<size_t>(k)];
  c.np = nparams;
  c.end = offset_ + len;
  sink_.OnCommand(c);
  return len;
}

// Gives up only the n bytes it reports. Whatever follows is parsed afresh, so parameters of an
// unknown command come out as text or further commands.
size_t Decoder::Unknown(const uint8_t* p, size_t n) {
  sink_.OnUnknown(View(p, n));
  return n;
}

// Common form of the "(" commands: lead byte, parenthesis, a letter, then the payload length with
// its low byte first. The parameters reported are the letter and the two length bytes, not the
// payload.
size_t Decoder::Paren(const uint8_t* p, size_t avail, Op op, std::string_view name) {
  if (avail < 5) return 0;
  const int len = p[3] | p[4] << 8;
  Cmd c{op, name};
  c.p = {p[2], p[3], p[4]};
  c.np = 3;
  if (op == Op::GsParen && p[2] == 'A') c.op = Op::TestPrint;
  if (op == Op::GsParen && p[2] == 'H') c.op = Op::ProcessId;
  // A payload of 1024 bytes is still delivered with the command; one of 1025 follows as a single
  // bulk record, and the command's end then lies after the header instead of after the payload.
  if (len > kParenKeep) {
    c.end = offset_ + 5;
    StartBulk(c, len, 1);
    return 5;
  }
  if (avail < 5 + static_cast<size_t>(len)) return 0;
  c.data = View(p + 5, static_cast<size_t>(len));
  c.end = offset_ + 5 + static_cast<size_t>(len);
  sink_.OnCommand(c);
  return 5 + static_cast<size_t>(len);
}

// GS ( k pL pH cn fn ...: the whole command is kept (at most 64 KiB), so the symbol data
// reaches the printer in one piece.
size_t Decoder::GsParenK(const uint8_t* p, size_t avail) {
  if (avail < 5) return 0;
  const size_t len = p[3] | p[4] << 8;
  if (avail < 5 + len) return 0;
  const uint8_t* q = p + 5;
  // Starts out as an unknown function with the whole payload attached, and stays so if no table
  // row fits.
  Cmd c{Op::UnknownFunction, "GS ( k"};
  c.p = {p[3], p[4]};
  c.np = 2;
  c.data = View(q, len);
  c.end = offset_ + 5 + len;
  for (const SymbolFunction& f : kSymbolFunctions) {
    // The length test comes first because q[0] and q[1] belong to this command only if the payload
    // has at least two bytes.
    if (len < 2 || f.cn != q[0] || f.fn != q[1]) continue;
    // A store takes any amount of data after m; the others exactly their parameters.
    if (f.store ? len < 2 + static_cast<size_t>(f.params) : len != 2 + static_cast<size_t>(f.params)) break;
    c.op = f.cn == 49 ? Op::Qr : Op::Pdf417;
    c.name = f.name;
    c.fn = f.fn;
    // From here the parameters are those of the function instead of the length bytes. Only the
    // first np entries count; the second may still hold pH.
    c.np = f.params;
    for (int k = 0; k < f.params; ++k) c.p[static_cast<size_t>(k)] = q[2 + k];
    // The data of a store begins after cn, fn and m: a declared length of 13 leaves 10 bytes of
    // symbol data.
    c.data = f.store ? View(q + 2 + f.params, len - 2 - static_cast<size_t>(f.params)) : BytesView{};
    break;
  }
  sink_.OnCommand(c);
  return 5 + len;
}

// GS ( L pL pH m fn ... and GS 8 L p1 p2 p3 p4 m fn ...: the reference density, printing the
// stored graphics, and storing graphics in raster (fn 112) or column (fn 113) form. Image data
// streams through as records; anything else is skipped by its length.
size_t Decoder::Graphics(const uint8_t* p, size_t avail, size_t lenBytes, std::string_view cmd) {
  // Five bytes for the short form and seven for the long one, up to and including the length
  // field.
  const size_t head = 3 + lenBytes;
  if (avail < head) return 0;
  uint64_t len = 0;
  for (size_t i = 0; i < lenBytes; ++i) len |= static_cast<uint64_t>(p[3 + i]) << (8 * i);
  const size_t form = lenBytes == 4 ? 1 : 0;
  Cmd c{Op::UnknownFunction, cmd};
  for (size_t i = 0; i < lenBytes; ++i) c.p[i] = p[3 + i];
  c.np = static_cast<int>(lenBytes);
  // Too short to hold m and fn, so there is no function to look at; the zero or one byte declared
  // is skipped.
  if (len < 2) {
    c.end = offset_ + head;
    StartSkip(c, len);
    return head;
  }
  if (avail < head + 2) return 0;
  const int m = p[head], fn = p[head + 1];
  // Like Fixed, but the parameters start after m and fn. The callers have already checked that the
  // declared length matches.
  auto fixed = [&](Op op, std::string_view name, size_t params) -> size_t {
    if (avail < head + 2 + params) return 0;
    Cmd k{op, name};
    for (size_t i = 0; i < params; ++i) k.p[i] = p[head + 2 + i];
    k.np = static_cast<int>(params);
    k.end = offset_ + head + 2 + params;
    sink_.OnCommand(k);
    return head + 2 + params;
  };
  // The length must be exact, here m, fn and two parameters. With another length the function is
  // skipped like an unknown one, so that parsing resumes where the command says it ends.
  if (m == 48 && (fn == 1 || fn == 49) && len == 4) return fixed(Op::GraphicsDensity, kGraphicsNames[0][form], 2);
  if (m == 48 && (fn == 2 || fn == 50) && len == 2) return fixed(Op::GraphicsPrint, kGraphicsNames[1][form], 0);
  // Ten bytes are m, fn and the eight-byte image header, the least that a store can declare.
  if (m == 48 && (fn == 112 || fn == 113) && len >= 10) {
    if (avail < head + 10) return 0;
    const uint8_t* a = p + head + 2;  // a bx by c xL xH yL yH
    const int x = a[4] | a[5] << 8, y = a[6] | a[7] << 8;
    const bool raster = fn == 112;
    Cmd k{raster ? Op::GraphicsRaster : Op::GraphicsColumn, kGraphicsNames[raster ? 2 : 3][form]};
    k.p = {a[0], a[1], a[2], a[3], x, y};
    k.np = 6;
    k.end = offset_ + head + 10;
    // Raster: y rows of (x + 7) / 8 bytes; column: x columns of (y + 7) / 8 bytes.
    const int rec = raster ? (x + 7) / 8 : (y + 7) / 8;
    const int records = raster ? y : x;
    // The image size must agree with the declared length. A raster of 576 by 100 dots has 100 rows
    // of 72 bytes, 7200 in all, and so declares 7210. On a mismatch the declared length wins and
    // the data is skipped, which keeps the stream in step.
    if (static_cast<uint64_t>(rec) * static_cast<uint64_t>(records) != len - 10) {
      k.lengthMismatch = true;
      StartSkip(k, len - 10);
    } else {
      StartBulk(k, rec, records);
    }
    return head + 10;
  }
  // Adds m and fn behind the length bytes, giving four parameters in the short form and six in the
  // long one.
  c.p[c.np++] = m;
  c.p[c.np++] = fn;
  c.end = offset_ + head + 2;
  StartSkip(c, len - 2);
  return head + 2;
}

size_t Decoder::ParseOne(const uint8_t* p, size_t avail, bool flushing) {
  const uint8_t c = p[0];
  if (c >= 0x20) {
    if (alt_ && c == 'S') {
      // The S may begin the command S1, so it waits for one more byte. A flush ends the wait, and
      // the S then goes out as text.
      if (avail < 2 && !flushing) return 0;
      if (avail >= 2 && p[1] == '1') {
        Cmd k{Op::AltS1, "S1"};
        k.end = offset_ + 2;
        sink_.OnCommand(k);
        return 2;
      }
    }
    size_t j = 1;
    while (j < avail && p[j] >= 0x20) ++j;
    // Text is reported as far as it has arrived, so one printed line may reach the sink in several
    // pieces.
    sink_.OnText(View(p, j));
    return j;
  }
  switch (c) {
    case 0x0A: return Fixed(p, avail, 1, 0, Op::LF, "LF");
    case 0x0D: return Fixed(p, avail, 1, 0, Op::CR, "CR");
    case 0x09: return Fixed(p, avail, 1, 0, Op::HT, "HT");
    case 0x0C: return Fixed(p, avail, 1, 0, Op::FF, "FF");
    case 0x18: return Fixed(p, avail, 1, 0, Op::CAN, "CAN");
    case 0x00: {
      size_t j = 1;
      while (j < avail && p[j] == 0) ++j;
      Cmd k{Op::Nul, "NUL"};
      // A run of NULs is reported as one command with its length; a run split between feeds gives
      // several.
      k.p[0] = static_cast<int>(j);
      k.end = offset_ + j;
      sink_.OnCommand(k);
      return j;
    }
    case 0x1B: return ParseEsc(p, avail);
    case 0x1D: return ParseGs(p, avail);
    case 0x1C: return ParseFs(p, avail);
    case 0x10: return ParseDle(p, avail);
    default: return Unknown(p, 1);
  }
}

size_t Decoder::ParseEsc(const uint8_t* p, size_t avail) {
  if (avail < 2) return 0;
  switch (p[1]) {
    case 0x0C: return Fixed(p, avail, 2, 0, Op::PrintPage, "ESC FF");
    case 0x20: return Fixed(p, avail, 2, 1, Op::RightSpacing, "ESC SP");
    case 0x21: return Fixed(p, avail, 2, 1, Op::PrintMode, "ESC !");
    case 0x24: return Fixed(p, avail, 2, 2, Op::AbsPos, "ESC $");
    case 0x25: return Fixed(p, avail, 2, 1, Op::UserCharSelect, "ESC %");
    case 0x26: {  // ESC & y c1 c2 then, per character, x and y * x bytes
      if (avail < 5) return 0;
      const int y = p[2], c1 = p[3], c2 = p[4];
      // The range also bounds the loop below and the size of the definition. On a bad value only
      // ESC & is dropped.
      if (y < 1 || y > 3 || c1 < 0x20 || c2 > 0x7E || c1 > c2) return Unknown(p, 2);
      size_t off = 5;
      for (int k = c1; k <= c2; ++k) {
        if (avail < off + 1) return 0;
        const int x = p[off];
        if (x > 48) return Unknown(p, 2);
        // Each character gives its own width, so the total length is known only after walking
        // through them. With y = 3 and x = 12 a character takes 37 bytes, its width byte included.
        // When data is missing, the walk starts again from the first character on the next feed.
        off += 1 + static_cast<size_t>(y * x);
        if (avail < off) return 0;
      }
      Cmd k{Op::UserCharDefine, "ESC &"};
      k.p = {y, c1, c2};
      k.np = 3;
      k.data = View(p + 5, off - 5);
      k.end = offset_ + off;
      sink_.OnCommand(k);
      return off;
    }
    case 0x2A: {  // ESC * m nL nH, then columns of 1 (8-dot) or 3 (24-dot) bytes
      if (avail < 5) return 0;
      const int m = p[2];
      if (m != 0 && m != 1 && m != 32 && m != 33) return Unknown(p, 2);
      Cmd k{Op::BitImage, "ESC *"};
      k.p = {m, p[3], p[4]};
      k.np = 3;
      k.end = offset_ + 5;
      // Modes 32 and 33 use three bytes per column. With nL = 64 and nH = 1 there are 320 columns,
      // 960 bytes in mode 33.
      StartBulk(k, m >= 32 ? 3 : 1, p[3] | p[4] << 8);
      return 5;
    }
    case 0x2D: return Fixed(p, avail, 2, 1, Op::Underline, "ESC -");
    case 0x32: return Fixed(p, avail, 2, 0, Op::SpacingDefault, "ESC 2");
    case 0x33: return Fixed(p, avail, 2, 1, Op::Spacing, "ESC 3");
    case 0x3D: return Fixed(p, avail, 2, 1, Op::Peripheral, "ESC =");
    case 0x3F: return Fixed(p, avail, 2, 1, Op::UserCharCancel, "ESC ?");
    case 0x40:
      // Initialising also ends alternative mode, after which S1 is plain text again. Setting the
      // flag before the call is sound because this command has no parameters to wait for.
      alt_ = false;
      return Fixed(p, avail, 2, 0, Op::Init, "ESC @");
    case 0x41:
      alt_ = true;
      return Fixed(p, avail, 2, 0, Op::AltMode, "ESC A");
    case 0x44: {
      if (avail < 3) return 0;
      if (p[2] == 0x30) {  // this family's alternative-mode switch, not a tab list
        alt_ = true;
        return Fixed(p, avail, 2, 1, Op::AltMode, "ESC D");
      }
      // ESC D n1 .. nk NUL: at most 32 tab positions
      size_t k = 2;
      while (k < avail && k < 2 + 33 && p[k] != 0) ++k;
      // The reported list leaves out the closing NUL, but the NUL is used up with the command and
      // does not appear as one of its own.
      if (k < avail && p[k] == 0) {
        Cmd t{Op::TabSet, "ESC D"};
        t.data = View(p + 2, k - 2);
        t.end = offset_ + k + 1;
        sink_.OnCommand(t);
        return k + 1;
      }
      // Puts a bound on the wait, since data without a NUL would otherwise hold up the stream for
      // good. The positions are then parsed as ordinary input.
      if (k >= 2 + 33) return Unknown(p, 2);
      return 0;
    }
    case 0x45: return Fixed(p, avail, 2, 1, Op::Emphasis, "ESC E");
    case 0x46: return Fixed(p, avail, 2, 2, Op::FeedUnits, "ESC F");
    case 0x47: return Fixed(p, avail, 2, 1, Op::DoubleStrike, "ESC G");
    case 0x4A: return Fixed(p, avail, 2, 1, Op::FeedDots, "ESC J");
    case 0x4C: return Fixed(p, avail, 2, 0, Op::PageMode, "ESC L");
    case 0x4D: return Fixed(p, avail, 2, 1, Op::Font, "ESC M");
    case 0x52: return Fixed(p, avail, 2, 1, Op::Intl, "ESC R");
    case 0x53: return Fixed(p, avail, 2, 0, Op::StandardMode, "ESC S");
    case 0x54: return Fixed(p, avail, 2, 1, Op::PageDirection, "ESC T");
    case 0x56: return Fixed(p, avail, 2, 1, Op::Rotate90, "ESC V");
    case 0x57: return Fixed(p, avail, 2, 8, Op::PageArea, "ESC W");
    case 0x5C: return Fixed(p, avail, 2, 2, Op::ReverseFeedUnits, "ESC \\");
    case 0x61: return Fixed(p, avail, 2, 1, Op::Justify, "ESC a");
    case 0x63: return Fixed(p, avail, 2, 2, Op::PanelSensor, "ESC c");
    case 0x64: return Fixed(p, avail, 2, 1, Op::FeedLines, "ESC d");
    case 0x65: return Fixed(p, avail, 2, 1, Op::ReverseFeedLines, "ESC e");
    case 0x69: return Fixed(p, avail, 2, 0, Op::CutOld, "ESC i");
    case 0x6D: return Fixed(p, avail, 2, 0, Op::CutOld, "ESC m");
    case 0x70: return Fixed(p, avail, 2, 3, Op::Kick, "ESC p");
    case 0x74: return Fixed(p, avail, 2, 1, Op::CodeTable, "ESC t");
    case 0x75: return Fixed(p, avail, 2, 1, Op::PeripheralStatus, "ESC u");
    case 0x76: return Fixed(p, avail, 2, 0, Op::StatusRequest, "ESC v");
    case 0x7B: return Fixed(p, avail, 2, 1, Op::UpsideDown, "ESC {");
    case 0x28: return Paren(p, avail, Op::EscParen, "ESC (");
    default: return Unknown(p, 2);
  }
}

size_t Decoder::ParseGs(const uint8_t* p, size_t avail) {
  if (avail < 2) return 0;
  switch (p[1]) {
    case 0x21: return Fixed(p, avail, 2, 1, Op::Size, "GS !");
    case 0x24: return Fixed(p, avail, 2, 2, Op::AbsVertical, "GS $");
    case 0x28:
      if (avail < 3) return 0;
      // Symbol and graphics commands are taken out first because they have their own length rules;
      // the other letters share the general form.
      if (p[2] == 'k') return GsParenK(p, avail);
      if (p[2] == 'L') return Graphics(p, avail, 2, "GS ( L");
      return Paren(p, avail, Op::GsParen, "GS (");
    case 0x38:
      if (avail < 3) return 0;
      if (p[2] == 'L') return Graphics(p, avail, 4, "GS 8 L");
      return Unknown(p, 2);
    case 0x2A: {  // GS * x y, then x * 8 columns of y bytes
      if (avail < 4) return 0;
      Cmd k{Op::DefineImage, "GS *"};
      k.p = {p[2], p[3]};
      k.np = 2;
      k.end = offset_ + 4;
      // The record is one column of y bytes; x counts groups of eight columns, so x = 4 gives 32
      // records.
      StartBulk(k, p[3], static_cast<int64_t>(p[2]) * 8);
      return 4;
    }
    case 0x2F: return Fixed(p, avail, 2, 1, Op::PrintImage, "GS /");
    case 0x3A: return Fixed(p, avail, 2, 0, Op::Macro, "GS :");
    case 0x42: return Fixed(p, avail, 2, 1, Op::Reverse, "GS B");
    case 0x48: return Fixed(p, avail, 2, 1, Op::HriPosition, "GS H");
    case 0x49: return Fixed(p, avail, 2, 1, Op::Identify, "GS I");
    case 0x4C: return Fixed(p, avail, 2, 2, Op::LeftMargin, "GS L");
    case 0x50: return Fixed(p, avail, 2, 2, Op::MotionUnits, "GS P");
    case 0x56: {
      if (avail < 3) return 0;
      const int m = p[2];
      // These forms carry a feed amount after m, so they wait for a fourth byte, which the plain
      // cuts below do not need.
      if (m == 65 || m == 66 || m == 97 || m == 98 || m == 103 || m == 104)
        return Fixed(p, avail, 2, 2, Op::Cut, "GS V");
      if (m == 0 || m == 1 || m == 48 || m == 49) {
        // A NUL after the cut is part of it (the four-byte cut); when it has not arrived yet,
        // one that comes next is taken silently.
        if (avail >= 4 && p[3] == 0) return Fixed(p, avail, 2, 2, Op::Cut, "GS V");
        // The cut is reported now instead of waiting for a byte that may never come. With three
        // bytes at hand the call below cannot fail, so the flag is set only along with a cut that
        // is used up.
        if (avail == 3) absorbNul_ = true;
      }
      return Fixed(p, avail, 2, 1, Op::Cut, "GS V");
    }
    case 0x57: return Fixed(p, avail, 2, 2, Op::AreaWidth, "GS W");
    case 0x5C: return Fixed(p, avail, 2, 2, Op::RelVertical, "GS \\");
    case 0x61: return Fixed(p, avail, 2, 1, Op::AutoStatus, "GS a");
    case 0x62: return Fixed(p, avail, 2, 1, Op::Smoothing, "GS b");
    case 0x66: return Fixed(p, avail, 2, 1, Op::HriFont, "GS f");
    case 0x68: return Fixed(p, avail, 2, 1, Op::BarHeight, "GS h");
    case 0x6B: {
      if (avail < 3) return 0;
      const int m = p[2];
      Cmd k{Op::Barcode, "GS k"};
      k.p[0] = m;
      k.np = 1;
      if (m <= 6) {
        const size_t max = BarcodeMax(m);
        enum { kMore, kMax, kOther, kNul } stop = kMore;
        size_t j = 3;
        for (;; ++j) {
          // The length is tested before looking for another byte, so a full symbol is printed
          // without waiting for what follows it.
          if (j - 3 == max) { stop = kMax; break; }
          if (j >= avail) break;
          if (p[j] == 0) { stop = kNul; break; }
          if (!BarcodeChar(m, p[j])) { stop = kOther; break; }
        }
        if (stop == kMore) return 0;  // the printer waits for the NUL however long it takes
        k.data = View(p + 3, j - 3);
        // The byte that does not belong is not used up, so the next round reads it as ordinary
        // data.
        k.unterminated = stop == kOther;
        size_t used = j;
        // A NUL right after a symbol of full length still belongs to it. If nothing has arrived
        // yet, the flag set below swallows that NUL later, and it is not reported as a command.
        if (stop == kNul || (stop == kMax && j < avail && p[j] == 0)) used = j + 1;
        else if (stop == kMax && j >= avail) absorbNul_ = true;
        k.end = offset_ + used;
        sink_.OnCommand(k);
        return used;
      }
      // The counted forms give their length in a byte of its own, so their data may hold any
      // value, NUL included, and is passed on unchecked.
      if (m >= 0x41 && m <= 0x49) {
        if (avail < 4) return 0;
        const size_t n = p[3];
        if (avail < 4 + n) return 0;
        k.p[1] = static_cast<int>(n);
        k.np = 2;
        k.data = View(p + 4, n);
        k.end = offset_ + 4 + n;
        sink_.OnCommand(k);
        return 4 + n;
      }
      return Unknown(p, 3);
    }
    case 0x72: return Fixed(p, avail, 2, 1, Op::StatusTransmit, "GS r");
    case 0x76: {  // GS v 0 m xL xH yL yH, then y rows of x bytes
      if (avail < 3) return 0;
      if (p[2] != 0x30) return Unknown(p, 2);
      if (avail < 8) return 0;
      Cmd k{Op::Raster, "GS v 0"};
      k.p = {p[3], p[4], p[5], p[6], p[7]};
      k.np = 5;
      k.end = offset_ + 8;
      // Here x already counts bytes, not dots: x = 72 and y = 200 give 200 records of 72 bytes.
      StartBulk(k, p[4] | p[5] << 8, p[6] | p[7] << 8);
      return 8;
    }
    case 0x77: return Fixed(p, avail, 2, 1, Op::BarWidth, "GS w");
    case 0x0C: return Fixed(p, avail, 2, 0, Op::MarkFeed, "GS FF");
    default: return Unknown(p, 2);
  }
}

size_t Decoder::ParseFs(const uint8_t* p, size_t avail) {
  if (avail < 2) return 0;
  switch (p[1]) {
    case 0x70: return Fixed(p, avail, 2, 2, Op::NvPrint, "FS p");
    case 0x71: {
      if (avail < 3) return 0;
      Cmd k{Op::NvDefine, "FS q"};
      k.p[0] = p[2];
      k.np = 1;
      k.end = offset_ + 3;
      sink_.OnCommand(k);
      // Only the number of images is known at this point. Each one brings its own size, which
      // FeedBulk reads when the state below is set; a count of 0 leaves ordinary parsing in place.
      nvLeft_ = p[2];
      nvIndex_ = 0;
      if (nvLeft_ > 0) bulk_ = Bulk::NvHeader;
      return 3;
    }
    case 0x28: return Paren(p, avail, Op::FsParen, "FS (");
    // The commands of this group share one Op, so the name is what tells the sink which of them
    // arrived.
    case 0x21: return Fixed(p, avail, 2, 1, Op::Kanji, "FS !");
    case 0x26: return Fixed(p, avail, 2, 0, Op::Kanji, "FS &");
    case 0x2D: return Fixed(p, avail, 2, 1, Op::Kanji, "FS -");
    case 0x2E: return Fixed(p, avail, 2, 0, Op::Kanji, "FS .");
    case 0x43: return Fixed(p, avail, 2, 1, Op::Kanji, "FS C");
    case 0x53: return Fixed(p, avail, 2, 2, Op::Kanji, "FS S");
    case 0x57: return Fixed(p, avail, 2, 1, Op::Kanji, "FS W");
    default: return Unknown(p, 2);
  }
}

size_t Decoder::ParseDle(const uint8_t* p, size_t avail) {
  if (avail < 2) return 0;
  switch (p[1]) {
    case 0x04: return Fixed(p, avail, 2, 1, Op::RtStatus, "DLE EOT");
    case 0x05: return Fixed(p, avail, 2, 1, Op::RtRequest, "DLE ENQ");
    case 0x14: {
      if (avail < 3) return 0;
      // The third byte selects the function and with it the length; the counts passed to Fixed
      // include that byte as the first parameter.
      switch (p[2]) {
        case 1: return Fixed(p, avail, 2, 3, Op::RtPulse, "DLE DC4");
        case 2: return Fixed(p, avail, 2, 3, Op::RtPowerOff, "DLE DC4");
        case 7: return Fixed(p, avail, 2, 2, Op::RtOther, "DLE DC4");
        case 8: {
          if (avail < sizeof kRealtimeClear) return 0;
          // Only an exact match is reported as the clear command. A near miss uses up the same ten
          // bytes but has the neutral Op, so the sink can ignore it.
          const bool exact = std::memcmp(p, kRealtimeClear, sizeof kRealtimeClear) == 0;
          return Fixed(p, avail, 2, 8, exact ? Op::RtClear : Op::RtOther, "DLE DC4");
        }
        default: return Unknown(p, 3);
      }
    }
    // Drops only the DLE, unlike the other lead bytes, which give up the following byte too. DLE
    // followed by A thus still prints the A.
    default: return Unknown(p, 1);
  }
}

}  // namespace qlx::sim
