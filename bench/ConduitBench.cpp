// Writing to a TCP printer through the port library against plain send() on a socket of the
// same kind: the library should cost next to nothing on top of the socket.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/BenchSupport.h"
#include "conduit/Conduit.h"

namespace {

using qlx::bench::LoopbackSink;

// Pushes one shared payload to a loopback sink along two paths, the port library and a bare
// socket, in pieces of equal size so that the two throughput figures compare directly. Each
// benchmark starts its own sink and connects before the timed loop, leaving only the writes
// measured.
constexpr size_t kTotal = 1u << 20;  // 1 MiB a run
// Must divide kTotal evenly, as the loops always write a full piece: the last starts at 1047552
// and ends exactly at 1048576.
constexpr size_t kPiece = 1024;


const std::string& Payload() {
  static const std::string data = [] {
    std::string s(kTotal, '\0');
    // The cast keeps the low byte: i = 9 gives 279, stored as 23.
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 31);
    return s;
  }();
  return data;
}

void BM_ConduitWriteLoopback(benchmark::State& state) {
  LoopbackSink sink;
  const std::string name = "TCP-" + std::to_string(sink.port()) + "-127.0.0.1";
  const std::u16string wide(name.begin(), name.end());
  PMHandle h = PM_INVALID_HANDLE;
  // Success is 1 here, but 0 for PMWritePort below.
  if (PMOpenPort(wide.c_str(), &h, u"", u"") != 1) {
    state.SkipWithError("PMOpenPort failed");
    return;
  }
  const std::string& data = Payload();
  for (auto _ : state) {
    for (size_t off = 0; off < kTotal; off += kPiece) {
      if (PMWritePort(h, data.data() + off, kPiece, nullptr) != 0) {
        state.SkipWithError("PMWritePort failed");
        break;
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
  PMClosePort(h);
}

void BM_RawSocketWriteLoopback(benchmark::State& state) {
  LoopbackSink sink;
  const int fd = qlx::test::ConnectLoopback(sink.port());
  if (fd < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  const std::string& data = Payload();
  for (auto _ : state) {
    for (size_t off = 0; off < kTotal; off += kPiece) {
      size_t sent = 0;
      // send() may take only part of a piece: after 600 bytes, the next call offers the remaining
      // 424.
      while (sent < kPiece) {
        const ssize_t n = ::send(fd, data.data() + off + sent, kPiece - sent, MSG_NOSIGNAL);
        if (n <= 0) {
          state.SkipWithError("send failed");
          break;
        }
        sent += static_cast<size_t>(n);
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTotal);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

// Wall time also counts the time a write spends blocked on the sink, which CPU time would miss.
BENCHMARK(BM_ConduitWriteLoopback)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RawSocketWriteLoopback)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
