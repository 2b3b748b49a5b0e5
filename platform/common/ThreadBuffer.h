#pragma once
// Scratch strings that each thread keeps from call to call, so that a path run for every printed
// line allocates only when its text outgrows what an earlier line needed.
#include <array>
#include <cstddef>

namespace qlx {

// `Count` strings, borrowed together for the length of one call. A call nested in another on the
// same thread gets fresh strings of its own; a string grown past kKeepBytes goes back to the
// allocator when returned. `Tag` tells apart the buffers of different uses.
template <typename String, size_t Count, typename Tag>
class ThreadBuffers {
 public:
  static constexpr size_t kKeepBytes = 64 * 1024;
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
