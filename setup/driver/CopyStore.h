#pragma once
// The bytes of one copy of a job, kept in a temporary file so the filters can send the other
// copies from it (a long receipt can run to megabytes; copies are rarely wanted).
#include <cstdio>
#include <memory>
#include <vector>

#include "setup/driver/RasterToQlx.h"

namespace qlx::setup::driver {

class CopyStore {
 public:
  explicit CopyStore(bool wanted) : file_(wanted ? std::tmpfile() : nullptr), wanted_(wanted) {}
  bool Usable() const { return !wanted_ || file_ != nullptr; }
  bool Keep(const char* data, size_t size) { return !file_ || std::fwrite(data, 1, size, file_.get()) == size; }
  bool Replay(const Sink& out) {
    if (!file_ || std::fflush(file_.get()) != 0 || std::fseek(file_.get(), 0, SEEK_SET) != 0) return false;
    std::vector<char> chunk(kReadChunk);
    for (;;) {
      const size_t n = std::fread(chunk.data(), 1, chunk.size(), file_.get());
      if (n == 0) return !std::ferror(file_.get());
      if (!out(chunk.data(), n)) return false;
    }
  }

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
  bool wanted_;
};

}  // namespace qlx::setup::driver
