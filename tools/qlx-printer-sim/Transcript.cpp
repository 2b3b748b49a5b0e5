/*
 * Gathers decoded text and commands into lines, kept both in a bounded memory tail and, when one
 * could be opened, in a file. Text pieces collect in text_ until a command line, the size limit or
 * the destructor ends the run, and Keep then stores it in both places. The static formatters only
 * build strings and touch none of this state. File output is buffered, so another reader can count
 * on seeing it only after Sync.
 */
#include "Transcript.h"

#include <unistd.h>

#include <cstdio>

#include "OutputFiles.h"

namespace qlx::sim {
namespace {

constexpr size_t kRecentMax = 4u << 20;  // memory copy for tests and the control socket
constexpr size_t kTextMax = 64u << 10;   // longest TEXT line

void Hex(std::string& out, unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02X", v & 0xFFu);
  out += b;
}

}  // namespace

Transcript::Transcript(const std::string& path) {
  if (path.empty()) return;
  // In the output folder, which is this user's own: a transcript of an earlier run is replaced.
  const int fd = ReplaceFileInOwnFolder(path, 0644);
  // fdopen takes over the descriptor only when it succeeds, so a failure must close it here. file_
  // then stays null and lines go to memory alone.
  if (fd >= 0 && !(file_ = fdopen(fd, "w"))) close(fd);
}

Transcript::~Transcript() {
  EndText();
  Sync();
  if (file_) std::fclose(file_);
}

void Transcript::Keep(const std::string& line) {
  recent_ += line;
  recent_ += '\n';
  if (recent_.size() > kRecentMax) {
    // Cuts back to about half the limit, so the costly erase doesn't recur on every line.
    // Searching for the next newline makes the tail start on a whole line.
    const size_t cut = recent_.find('\n', recent_.size() - kRecentMax / 2);
    recent_.erase(0, cut == std::string::npos ? recent_.size() : cut + 1);
  }
  if (file_) {
    std::fputs(line.c_str(), file_);
    std::fputc('\n', file_);
  }
}

void Transcript::Line(const std::string& line) {
  // Ends the pending run first, so the text stands before the command that followed it.
  EndText();
  Keep(line);
}

void Transcript::Text(std::string_view utf8) {
  inText_ = true;
  text_ += utf8;
  // Checked after the append, so a piece is never split between two lines, though a line may run
  // past the limit.
  if (text_.size() > kTextMax) EndText();  // endless text without a command: split the line
}

void Transcript::EndText() {
  if (!inText_) return;
  inText_ = false;
  Keep("TEXT " + QuoteUtf8(text_));
  text_.clear();
}

void Transcript::Sync() {
  if (file_) std::fflush(file_);
}

std::string Transcript::Recent() const {
  if (!inText_) return recent_;
  return recent_ + "TEXT " + QuoteUtf8(text_) + "\n";
}

std::string Transcript::QuoteUtf8(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    // Bytes from 80 up pass unchanged, being parts of UTF-8 sequences; Quote escapes them because
    // its input is raw.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      Hex(out, c);
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string Transcript::Quote(BytesView raw) {
  std::string out = "\"";
  for (char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c >= 0x7F) {
      out += "\\x";
      Hex(out, c);
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string Transcript::Format(const Cmd& c) {
  std::string s(c.name);
  if (c.op == Op::UnknownFunction) {
    s = "UNKNOWN " + s;
    for (int i = 0; i < c.np; ++i) s += ' ' + std::to_string(c.p[static_cast<size_t>(i)]);
    if (c.data.size() <= 16) {
      for (char ch : c.data) s += ' ' + std::to_string(static_cast<unsigned char>(ch));
    } else {
      s += " [" + std::to_string(c.data.size()) + " bytes]";
    }
    return s;
  }
  if (c.op == Op::Nul) {
    if (c.p[0] > 1) s += " x" + std::to_string(c.p[0]);
    return s;
  }
  const bool paren = c.op == Op::EscParen || c.op == Op::GsParen || c.op == Op::FsParen ||
                     c.op == Op::TestPrint || c.op == Op::ProcessId;
  for (int i = 0; i < c.np; ++i) {
    const int v = c.p[static_cast<size_t>(i)];
    s += ' ';
    // Shows the function letter as a character: 65 becomes A. Later parameters stay numbers even
    // when printable.
    if (paren && i == 0 && v > 0x20 && v < 0x7F) s += static_cast<char>(v);  // GS ( A ...
    else s += std::to_string(v);
  }
  if (paren) {
    if (c.data.size() <= 16) {
      for (char ch : c.data) s += ' ' + std::to_string(static_cast<unsigned char>(ch));
    } else {
      s += " [" + std::to_string(c.data.size()) + " bytes]";
    }
  } else if (c.op == Op::Barcode) {
    s += ' ' + Quote(c.data);
  } else if ((c.op == Op::Qr || c.op == Op::Pdf417) && c.fn == 80) {
    // symbol data: quoted while short enough to read
    if (c.data.size() <= 256) s += ' ' + Quote(c.data);
    else s += " [" + std::to_string(c.data.size()) + " bytes]";
  } else if (c.op == Op::TabSet) {
    for (char ch : c.data) s += ' ' + std::to_string(static_cast<unsigned char>(ch));
  } else if (c.op == Op::UserCharDefine) {
    s += " [" + std::to_string(c.data.size()) + " bytes]";
  }
  return s;
}

std::string Transcript::FormatUnknown(BytesView bytes) {
  std::string s = "UNKNOWN";
  for (char ch : bytes) {
    s += ' ';
    Hex(s, static_cast<unsigned char>(ch));
  }
  return s;
}

}  // namespace qlx::sim
