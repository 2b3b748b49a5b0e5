#pragma once
// Scratch strings that each thread keeps from call to call, so that a path run for every printed
// line allocates only when its text outgrows what an earlier line needed.
#include <array>
#include <cstddef>

namespace qlx {

// `Count` strings, borrowed together for the length of one call. A call nested in another on the
// same thread gets fresh strings of its own; a string grown past KeepBytes goes back to the
// allocator when returned. `Tag` tells apart the buffers of different uses.
// A decoded picture's samples do not come from here (see Imaging_posix.cpp): a Picture holds them
// past the call that filled them, gives them back on whichever thread it ends, and grows them
// without zero-filling, which no string does.
template <typename String, size_t Count, typename Tag, size_t KeepBytes = 64 * 1024>
class ThreadBuffers {
 public:
  static constexpr size_t kKeepBytes = KeepBytes;
  using Strings = std::array<String, Count>;

  ThreadBuffers() : kept_(Kept()), nested_(kept_.inUse) {
    if (nested_) return;
    kept_.inUse = true;
    for (auto& s : kept_.strings) s.clear();
  }
  ~ThreadBuffers() {
    if (nested_) return;
    kept_.inUse = false;
    for (auto& s : kept_.strings)
      if (s.capacity() * sizeof(typename String::value_type) > kKeepBytes) String().swap(s);
  }
  ThreadBuffers(const ThreadBuffers&) = delete;
  ThreadBuffers& operator=(const ThreadBuffers&) = delete;

  Strings& get() { return nested_ ? own_ : kept_.strings; }

 private:
  struct Slot {
    Strings strings;
    bool inUse = false;
  };
  static Slot& Kept() {
    thread_local Slot slot;
    return slot;
  }

  Slot& kept_;
  const bool nested_;
  Strings own_;
};

}  // namespace qlx
