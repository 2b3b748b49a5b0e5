#pragma once
// transcript.txt: one line per decoded command or text run, e.g. `ESC G 1`, `TEXT "Hello"`,
// `GS V 1 0`, `GS k 0 "012345678905"`, `UNKNOWN 1B FF`.
#include <cstdio>
#include <string>
#include <string_view>

#include "Decoder.h"

namespace qlx::sim {

class Transcript {
 public:
  explicit Transcript(const std::string& path);  // empty path: keep lines in memory only
  ~Transcript();
  Transcript(const Transcript&) = delete;
  Transcript& operator=(const Transcript&) = delete;

  void Line(const std::string& line);
  // Text arriving in pieces joins one TEXT line until something else comes.
  void Text(std::string_view utf8);
  void EndText();
  void Sync();  // write complete lines through to the file

  // Lines so far (a bounded tail), including the text run in progress.
  std::string Recent() const;

  static std::string Format(const Cmd& c);
  static std::string FormatUnknown(BytesView bytes);
  static std::string Quote(BytesView raw);          // bytes as a quoted, escaped string
  static std::string QuoteUtf8(std::string_view s);  // text already in UTF-8

 private:
  void Keep(const std::string& line);
  FILE* file_ = nullptr;
  std::string text_;      // the TEXT run in progress (UTF-8)
  bool inText_ = false;
  std::string recent_;    // in-memory tail of the transcript
};

}  // namespace qlx::sim
