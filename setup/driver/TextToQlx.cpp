#include "setup/driver/TextToQlx.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "protocol/Commands.h"
#include "setup/driver/CopyStore.h"

namespace qlx::setup::driver {

namespace cmd = qlx::so::cmd;

namespace {

// The printer's single-byte tables a text job may choose (ESC t n).
constexpr CharacterTable kTables[] = {
    {"PC437", 437, 0},  {"PC850", 850, 2},  {"PC852", 852, 6},  {"PC857", 857, 8},      {"PC858", 858, 19},
    {"PC860", 860, 3},  {"PC863", 863, 4},  {"PC865", 865, 5},  {"PC866", 866, 7},      {"WPC1252", 1252, 9},
};

// Font cell widths in dots.
constexpr unsigned kFontADots = 12;
constexpr unsigned kFontBDots = 9;
constexpr unsigned kTabStop = 8;
constexpr char kUnknown = '?';
// Output is gathered to this size before it is handed on, not written line by line.
constexpr size_t kOutChunk = 16 * 1024;

// The text's character set to Unicode, a piece at a time; a sequence cut at the end of a piece is
// finished with the next. Bytes that are no character become U+FFFD.
class Decoder {
 public:
  explicit Decoder(const std::string& charset) : cd_(iconv_open("UTF-32LE", charset.c_str())) {}
  ~Decoder() {
    if (ok()) iconv_close(cd_);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  void Feed(const char* data, size_t size, std::u32string& out) {
    pending_.append(data, size);
    char* in = pending_.data();
    size_t left = pending_.size();
    char buffer[4096];
    while (left > 0) {
      char* o = buffer;
      size_t room = sizeof buffer;
      const size_t rc = iconv(cd_, &in, &left, &o, &room);
      Append(buffer, o, out);
      if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
      if (errno == EINVAL) break;  // cut short: the rest waits for the next piece
      out.push_back(U'\uFFFD');
      ++in;
      --left;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    pending_.erase(0, pending_.size() - left);
  }
  // The end of the text: a sequence left unfinished is no character.
  void Finish(std::u32string& out) {
    if (!pending_.empty()) out.push_back(U'\uFFFD');
    pending_.clear();
  }

 private:
  static void Append(const char* from, const char* to, std::u32string& out) {
    for (const char* p = from; p + 3 < to; p += 4) {
      out.push_back(static_cast<char32_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8 |
                                          static_cast<unsigned char>(p[2]) << 16 |
                                          static_cast<uint32_t>(static_cast<unsigned char>(p[3])) << 24));
    }
  }

  iconv_t cd_;
  std::string pending_;
};

// Unicode to the chosen table's bytes: built from the table's 128 upper bytes (one conversion),
// not from every character there is.
class Encoder {
 public:
  bool Build(int codePage) {
    std::string upper;
    for (int b = 0x80; b < 0x100; ++b) upper.push_back(static_cast<char>(b));
    std::u16string units;
    if (!codepage::ToUnicode(upper, codePage, units) || units.size() != upper.size()) return false;
    for (size_t i = 0; i < units.size(); ++i) {
      if (units[i] >= 0xA0 && units[i] != 0xFFFD) map_.emplace_back(units[i], static_cast<char>(0x80 + i));
    }
    std::sort(map_.begin(), map_.end());
    return true;
  }
  char Encode(char32_t c) const {
    if (c >= 0x20 && c < 0x7F) return static_cast<char>(c);
    const auto it =
        std::lower_bound(map_.begin(), map_.end(), c, [](const auto& entry, char32_t v) { return entry.first < v; });
    return it != map_.end() && it->first == c ? it->second : kUnknown;
  }

 private:
  std::vector<std::pair<char32_t, char>> map_;
};

// Lays the characters out in lines and pages and writes them.
class Pager {
 public:
  // `setup` starts every page, so each receipt between cuts prints the same when it is sent alone
  // (the backend sends again what the printer did not confirm).
  Pager(const TextLayout& layout, const TextOptions& options, BytesView setup, const Sink& out,
        const std::function<void(long)>& onPage)
      : layout_(layout),
        trim_(options.end != PageEnd::FullLength),
        cut_(options.cut),
        setup_(setup),
        out_(out),
        onPage_(onPage) {}

  bool Put(char32_t c, const Encoder& enc, bool wrap) {
    switch (c) {
      case U'\n': return EndLine();
      case U'\f':
        if (!line_.empty() && !EndLine()) return false;
        // A form feed right after a page filled up ends that page, not another blank one.
        if (filled_ && !open_) {
          filled_ = false;
          return true;
        }
        return EndPage(true);
      case U'\t': {
        const size_t stop = (line_.size() / kTabStop + 1) * kTabStop;
        while (line_.size() < stop && line_.size() < layout_.columns) line_.push_back(' ');
        return true;
      }
      default: break;
    }
    // Other controls (CR of CRLF lines among them) never reach the printer.
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return true;
    if (line_.size() >= layout_.columns) {
      if (!wrap) return true;
      if (!EndLine()) return false;
    }
    line_.push_back(enc.Encode(c));
    return true;
  }

  // The end of the text: its last line and page.
  bool Finish() { return (line_.empty() || EndLine()) && (!open_ || EndPage(false)) && (!cutAtEnd_ || Cut()) && Flush(); }

  long pages() const { return pages_; }

 private:
  bool EndLine() {
    if (!open_) Open();
    ++pageLine_;
    const bool blank = line_.find_first_not_of(' ') == std::string::npos;
    if (blank) {
      // Blank lines wait until something is printed below them; above a page's first printed
      // line they are dropped when blank paper is trimmed.
      if (!trim_ || inked_) ++pendingBlank_;
    } else {
      buffer_.append(pendingBlank_, cmd::kLineFeed[0]);
      pendingBlank_ = 0;
      buffer_ += line_;
      buffer_ += cmd::kLineFeed;
      inked_ = true;
    }
    line_.clear();
    if (buffer_.size() >= kOutChunk && !Flush()) return false;
    if (layout_.pageLines == 0 || pageLine_ < layout_.pageLines) return true;
    filled_ = true;
    return EndPage(false);
  }

  void Open() {
    buffer_ += setup_;
    open_ = true;
    filled_ = false;
    ++pages_;
    if (onPage_) onPage_(pages_);
  }

  // A page ends at a form feed or when it is full. A form feed with no page open still makes a
  // (blank) page.
  bool EndPage(bool formFeed) {
    if (!open_ && formFeed) Open();
    if (!trim_) {
      const unsigned rest = layout_.pageLines > pageLine_ ? layout_.pageLines - pageLine_ : 0;
      buffer_.append(pendingBlank_ + rest, cmd::kLineFeed[0]);
    }
    // A trimmed page with nothing printed takes no paper.
    const bool paper = !trim_ || inked_;
    open_ = inked_ = false;
    pageLine_ = 0;
    pendingBlank_ = 0;
    if (paper && cut_ == CutMode::EachPage && !Cut()) return false;
    if (paper && cut_ == CutMode::EndOfJob) cutAtEnd_ = true;
    return Flush();
  }

  bool Cut() {
    buffer_ += cmd::kFeedAndCut;
    return true;
  }

  bool Flush() {
    if (buffer_.empty()) return true;
    const bool ok = out_(buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
  }

  const TextLayout layout_;
  const bool trim_;
  const CutMode cut_;
  const Bytes setup_;
  const Sink& out_;
  const std::function<void(long)>& onPage_;
  std::string line_;  // the current line's printer bytes, one a column
  Bytes buffer_;
  bool open_ = false, inked_ = false, filled_ = false, cutAtEnd_ = false;
  unsigned pageLine_ = 0;
  size_t pendingBlank_ = 0;
  long pages_ = 0;
};

bool Send(const Sink& out, BytesView bytes) { return out(bytes.data(), bytes.size()); }

}  // namespace

const CharacterTable* FindCharacterTable(const std::string& name) {
  for (const CharacterTable& t : kTables) {
    if (name == t.name) return &t;
  }
  return nullptr;
}

std::string LayoutOf(const TextOptions& o, TextLayout& layout) {
  if (!(o.cpi > 0 && o.cpi <= 100)) return "cpi must be a number above 0, not " + std::to_string(o.cpi);
  if (!(o.lpi > 0 && o.lpi <= 100)) return "lpi must be a number above 0, not " + std::to_string(o.lpi);
  // Bounded before any conversion to a count of lines: a custom size is whatever the job says.
  if (!(o.pageLength >= 0 && o.pageLength <= kMaxPagePoints)) {
    return "the page length must be 0 to " + std::to_string(static_cast<int>(kMaxPagePoints)) + " points";
  }
  const double inches = kPrintableDots / kDotsPerInch;
  // Font A where the columns fit it, else the narrower font B; never more than font B holds.
  layout.columns = std::max(1u, static_cast<unsigned>(std::floor(inches * o.cpi + 1e-6)));
  layout.fontB = layout.columns * kFontADots > kPrintableDots;
  layout.columns = std::min(layout.columns, kPrintableDots / kFontBDots);
  layout.spacing = std::clamp(static_cast<unsigned>(std::lround(kDotsPerInch / o.lpi)), 1u, 255u);
  layout.pageLines =
      o.pageLength > 0 ? std::max(1u, static_cast<unsigned>(std::floor(o.pageLength / 72.0 * o.lpi + 1e-6))) : 0;
  return {};
}

long ConvertText(const Reader& in, const Sink& sink, const TextOptions& options, std::string& error,
                 const std::function<void(long page)>& onPage) {
  if (options.copies == 0 || options.copies > kMaxCopies) {
    error = "copies must be 1 to " + std::to_string(kMaxCopies) + ", not " + std::to_string(options.copies);
    return -1;
  }
  TextLayout layout;
  error = LayoutOf(options, layout);
  if (!error.empty()) return -1;
  const CharacterTable* table = FindCharacterTable(options.characterTable);
  Encoder encoder;
  if (!table || !encoder.Build(table->codePage)) {
    error = "the character table \"" + options.characterTable + "\" is not one the printer has";
    return -1;
  }
  Decoder decoder(options.charset);
  if (!decoder.ok()) {
    error = "the text's character set \"" + options.charset + "\" is not known";
    return -1;
  }
  CopyStore store(options.copies > 1);
  if (!store.Usable()) {
    error = std::string("cannot keep the job for its copies: ") + std::strerror(errno);
    return -1;
  }
  const Sink out = [&](const char* data, size_t size) { return sink(data, size) && store.Keep(data, size); };

  Bytes start(cmd::kInitialize);
  if (options.kick == DrawerKick::Pin2 || options.kick == DrawerKick::Pin5) start += DrawerKickCommand(options.kick);
  Bytes setup(cmd::kSelectFont);
  setup.push_back(layout.fontB ? cmd::kFontB : cmd::kFontA);
  setup += cmd::kSetLineSpacing;
  setup.push_back(static_cast<char>(layout.spacing));
  setup += cmd::kSelectCharacterTable;
  setup.push_back(static_cast<char>(table->table));
  if (!Send(sink, start)) {
    error = "cannot write to the printer";
    return -1;
  }

  Pager pager(layout, options, setup, out, onPage);
  std::vector<unsigned char> chunk(kReadChunk);
  std::u32string text;
  for (bool more = true; more;) {
    const ssize_t n = in(chunk.data(), chunk.size());
    if (n < 0) {
      error = std::string("cannot read the text: ") + std::strerror(errno);
      return -1;
    }
    text.clear();
    if (n == 0) {
      decoder.Finish(text);
      more = false;
    } else {
      decoder.Feed(reinterpret_cast<const char*>(chunk.data()), static_cast<size_t>(n), text);
    }
    for (char32_t c : text) {
      if (!pager.Put(c, encoder, options.wrap)) {
        error = "cannot write to the printer";
        return -1;
      }
    }
  }
  if (!pager.Finish()) {
    error = "cannot write to the printer";
    return -1;
  }
  for (unsigned copy = 1; copy < options.copies && pager.pages() > 0; ++copy) {
    if (!store.Replay(sink)) {
      error = "cannot write copy " + std::to_string(copy + 1) + " to the printer";
      return -1;
    }
  }
  return pager.pages();
}

}  // namespace qlx::setup::driver
