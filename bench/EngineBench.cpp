// The printer engine: translating receipt text with escape sequences, and the whole synchronous
// PrintNormal path (control object -> automation -> engine -> connection -> port library) against
// plain send() of the same bytes to the same kind of loopback sink.
#include <arpa/inet.h>
#include <fcntl.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <new>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "upos/Opos.h"
#include "upos/OposPtr.h"
#include "opos/PosPrinter.h"
#include "platform/automation/Automation.h"
#include "platform/registry/Registry.h"
#include "protocol/Delivery.h"
#include "service/printer/POSPrinter.h"
#include "testsupport/Loopback.h"
#include "testsupport/Simulator.h"

// A counting allocator: every heap allocation of the process but the sinks' (see tUncounted),
// so the benchmarks can report the driver's allocations a line.
namespace {
std::atomic<uint64_t> gAllocations{0};
}  // namespace

// Kept out of line: inlined, the compiler would see free() on what operator new returned.
__attribute__((noinline)) void* operator new(std::size_t size) {
  if (!qlx::bench::tUncounted) gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void* operator new[](std::size_t size) { return ::operator new(size); }
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using qlx::bench::LoopbackSink;
using qlx::bench::PrivateRegistry;

using namespace std::string_literals;

// ---- translation ----

// About 64 KiB of receipt text: item lines with a style sequence every few words, feeds between
// blocks, a centred double-size header now and then.
std::string ReceiptText() {
  std::string text;
  char line[128];
  for (int i = 0; text.size() < 64 * 1024; ++i) {
    if (i % 40 == 0) text += "\x1B|cA\x1B|4CQLX MARKET\n\x1B|1C";
    std::snprintf(line, sizeof line, "%03d \x1B|bCFresh\x1B|!bC apples from the \x1B|uCvalley\x1B|!uC  %6.2f\n", i % 1000,
                  (i % 97) * 1.25);
    text += line;
    if (i % 8 == 7) text += "\x1B|2lF";
  }
  return text;
}

void BM_TranslatePrintData(benchmark::State& state) {
  const std::string input = ReceiptText();
  qlx::so::CQLX80POSPrinter printer;
  // As after an enable: mapping on, CharacterSet 998 (no conversion).
  printer.Number(qlx::opos::PIDXPtr_MapCharacterSet) = 1;
  printer.Number(qlx::opos::PIDXPtr_CharacterSet) = 998;
  std::string out;
  for (auto _ : state) {
    out.clear();
    printer.TranslatePrintData(input, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}
BENCHMARK(BM_TranslatePrintData);

// ---- PrintNormal over loopback ----
//
// The driver's whole synchronous call, which answers only once the printer confirmed the line,
// against a plain socket doing the same exchange (send the line with the requests, wait for the
// answers) with the same kind of sink, which answers as a printer that prints everything. The
// comparison must not hinge on where the scheduler puts the sink thread nor on what else the
// machine did during one run: every benchmark here places sender and sink alike (SenderAndSink),
// each repetition is long enough to span many scheduler ticks, and BM_PrintNormalVsRawLoopback
// alternates batches of both on the same threads, reporting their ratio per repetition. The CPU
// column is the sending thread's own time: its code and the kernel's send. bench/print-path-ratio
// runs them (interleaved) and prints the ratios.

// A 48-character line with two style sequences.
const std::u16string& Line() {
  static const std::u16string line = u"\x1B|bCTOTAL\x1B|!bC" + std::u16string(32, u' ') + u"EUR 1234.56\n";
  return line;
}

// The bytes the driver sends for that line.
const std::string& LineBytes() {
  static const std::string bytes = [] {
    qlx::so::CQLX80POSPrinter printer;
    std::string in, out;
    for (char16_t c : Line()) in.push_back(static_cast<char>(c));
    printer.TranslatePrintData(in, out);
    return out;
  }();
  return bytes;
}

// Where sender and sink run. Both on the first CPU the calling thread may use (threads inherit
// the mask), the sinks started between construction and SinksStarted() at idle priority: a sink
// then reads whenever the sender leaves the CPU, in large batches, and a send never pays for
// waking it. Left to the scheduler, a sink on another CPU costs the sender an inter-processor
// interrupt whenever it slept, a sink beside it at the same priority preempts the sender after a
// send, and how often either happens depends on the sender's own speed, so the slower path paid
// more per line for the benchmark's sink; a printer on the network costs the sender neither. The
// thread gets its own policy back once the sinks run, and its own mask at the end.
class SenderAndSink {
 public:
  SenderAndSink() {
    CPU_ZERO(&saved_);
    if (pthread_getaffinity_np(pthread_self(), sizeof saved_, &saved_) == 0) {
      for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (!CPU_ISSET(c, &saved_)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(c, &one);
        pinned_ = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
        break;
      }
    }
    const sched_param none{};
    idle_ = pthread_getschedparam(pthread_self(), &policy_, &param_) == 0 &&
            pthread_setschedparam(pthread_self(), SCHED_IDLE, &none) == 0;
  }
  void SinksStarted() {
    if (idle_) (void)pthread_setschedparam(pthread_self(), policy_, &param_);
    idle_ = false;
  }
  ~SenderAndSink() {
    SinksStarted();
    if (pinned_) (void)pthread_setaffinity_np(pthread_self(), sizeof saved_, &saved_);
  }
  SenderAndSink(const SenderAndSink&) = delete;
  SenderAndSink& operator=(const SenderAndSink&) = delete;

 private:
  cpu_set_t saved_;
  int policy_ = SCHED_OTHER;
  sched_param param_{};
  bool pinned_ = false;
  bool idle_ = false;
};

// Fixed iterations, so that every repetition of every benchmark sends as many lines, about half
// a second's worth (each line is a round trip to the sink).
constexpr int64_t kLines = 20000;
constexpr int kRepetitions = 9;
// Lines a batch of the paired benchmark sends along one path.
constexpr int kBatch = 1000;

bool OpenPrinter(qlx::opos::PosPrinter& printer) {
  // The port library notes each connection on standard output; keep the report clean.
  std::fflush(stdout);
  return printer.Open(u"QLXSeries_1") == 0 && printer.ClaimDevice(1000) == 0 &&
         printer.SetPropertyNumber(qlx::opos::PIDX_DeviceEnabled, 1) == 0;
}

// The same exchange as the driver's synchronous line, by hand: the line, a process ID request and
// a realtime status request in one send, then wait for the two answers (37 22 d1..d4 00, then
// the status byte), so the line is known to be printed.
bool SendRaw(int fd) {
  static qlx::delivery::ProcessIds ids;
  static std::string bytes;
  bytes.assign(LineBytes());
  qlx::delivery::AppendRequests(bytes, ids.Next());
  if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) return false;
  constexpr size_t kAnswers = 8;
  char answers[kAnswers];
  for (size_t got = 0; got < kAnswers;) {
    const ssize_t r = ::recv(fd, answers + got, kAnswers - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return answers[kAnswers - 1] == 0x12;
}

// What the process spent so far: CPU time of all its threads, context switches, allocations.
struct ProcessUse {
  double cpuNs = 0;
  double switches = 0;
  double allocations = 0;
  static ProcessUse Now() {
    ProcessUse u;
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    u.cpuNs = static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    u.switches = static_cast<double>(ru.ru_nvcsw + ru.ru_nivcsw);
    u.allocations = static_cast<double>(gAllocations.load(std::memory_order_relaxed));
    return u;
  }
};

// Lines sent before the measured ones, so that buffers kept from line to line are warm.
constexpr int kWarmLines = 200;

// One line an iteration on an enabled printer (control object or device object), then Close.
// Counters a line (the steady state, after the warm lines): the whole process's CPU time, its
// context switches and the heap allocations of the driver's threads; and the median and 99.9th
// percentile of the lines' wall times.
template <typename Printer>
void PrintLines(benchmark::State& state, Printer& printer) {
  for (int i = 0; i < kWarmLines; ++i) {
    if (printer.PrintNormal(qlx::opos::PTR_S_RECEIPT, Line()) != 0) {
      state.SkipWithError("PrintNormal failed");
      return;
    }
  }
  std::vector<double> lineNs;
  lineNs.reserve(static_cast<size_t>(state.max_iterations));
  const ProcessUse before = ProcessUse::Now();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (printer.PrintNormal(qlx::opos::PTR_S_RECEIPT, Line()) != 0) {
      state.SkipWithError("PrintNormal failed");
      break;
    }
    lineNs.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  }
  const ProcessUse after = ProcessUse::Now();
  printer.Close();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(LineBytes().size()));
  if (lineNs.empty()) return;
  const double lines = static_cast<double>(lineNs.size());
  state.counters["process_cpu_ns"] = (after.cpuNs - before.cpuNs) / lines;
  state.counters["switches_per_line"] = (after.switches - before.switches) / lines;
  state.counters["allocs_per_line"] = (after.allocations - before.allocations) / lines;
  auto at = [&](double q) {
    auto it = lineNs.begin() + static_cast<std::ptrdiff_t>(q * (lines - 1));
    std::nth_element(lineNs.begin(), it, lineNs.end());
    return *it;
  };
  const double median = at(0.5);
  const double p999 = at(0.999);
  state.counters["median_ns"] = median;
  state.counters["p999_ns"] = p999;
  state.counters["p999_over_median"] = p999 / median;
}

void BM_PrintNormalLoopback(benchmark::State& state) {
  SenderAndSink cpu;
  LoopbackSink sink;
  cpu.SinksStarted();
  PrivateRegistry registry(sink.port(), QLX_SO_LIBRARY);
  qlx::opos::PosPrinter printer;
  if (!OpenPrinter(printer)) {
    state.SkipWithError("the printer did not open, claim and enable");
    return;
  }
  PrintLines(state, printer);
}
BENCHMARK(BM_PrintNormalLoopback)->Iterations(kLines)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

// The same calls on the device object itself: the engine, the connection and the port library
// without the control object and the automation layer, to tell the two shares apart.
void BM_PrintNormalDeviceLoopback(benchmark::State& state) {
  SenderAndSink cpu;
  LoopbackSink sink;
  cpu.SinksStarted();
  PrivateRegistry registry(sink.port(), QLX_SO_LIBRARY);
  qlx::so::CQLX80POSPrinter printer;
  std::fflush(stdout);
  printer.OpenService(u"POSPrinter", u"QLXSeries_1", nullptr);
  printer.ClaimDevice(0);
  printer.SetPropertyNumber(qlx::opos::PIDX_DeviceEnabled, 1);
  if (printer.ResultCode != 0) {
    state.SkipWithError("the printer did not open, claim and enable");
    return;
  }
  PrintLines(state, printer);
}
BENCHMARK(BM_PrintNormalDeviceLoopback)->Iterations(kLines)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

void BM_RawSocketLinesLoopback(benchmark::State& state) {
  SenderAndSink cpu;
  LoopbackSink sink;
  cpu.SinksStarted();
  const int fd = qlx::test::ConnectLoopback(sink.port());
  if (fd < 0) {
    state.SkipWithError("cannot connect to the sink");
    return;
  }
  for (int i = 0; i < kWarmLines; ++i) (void)SendRaw(fd);
  const ProcessUse before = ProcessUse::Now();
  for (auto _ : state) {
    if (!SendRaw(fd)) {
      state.SkipWithError("send failed");
      break;
    }
  }
  const ProcessUse after = ProcessUse::Now();
  ::close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(LineBytes().size()));
  const double lines = static_cast<double>(state.iterations());
  if (lines == 0) return;
  state.counters["process_cpu_ns"] = (after.cpuNs - before.cpuNs) / lines;
  state.counters["switches_per_line"] = (after.switches - before.switches) / lines;
  state.counters["allocs_per_line"] = (after.allocations - before.allocations) / lines;
}
BENCHMARK(BM_RawSocketLinesLoopback)->Iterations(kLines)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

// Both paths in one run: batches of lines through the control object and through send(), each
// path to its own sink, the first of each pair alternating. Whatever
// else loads the machine loads both alike within milliseconds. Counters: each path's wall and
// thread CPU time per line, and the two ratios (driver / raw) over the repetition.
void BM_PrintNormalVsRawLoopback(benchmark::State& state) {
  SenderAndSink cpu;
  LoopbackSink printerSink, rawSink;
  cpu.SinksStarted();
  PrivateRegistry registry(printerSink.port(), QLX_SO_LIBRARY);
  qlx::opos::PosPrinter printer;
  if (!OpenPrinter(printer)) {
    state.SkipWithError("the printer did not open, claim and enable");
    return;
  }
  const int fd = qlx::test::ConnectLoopback(rawSink.port());
  if (fd < 0) {
    state.SkipWithError("cannot connect to the sink");
    return;
  }
  struct Path {
    double wall = 0, cpu = 0, processCpu = 0;
  } print, raw;
  auto threadCpu = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
  };
  // One batch of one path, timed; false when a call failed.
  auto batch = [&](bool driver) {
    Path& path = driver ? print : raw;
    const double cpu0 = threadCpu();
    const double process0 = ProcessUse::Now().cpuNs;
    const auto wall0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) {
      const bool ok = driver ? printer.PrintNormal(qlx::opos::PTR_S_RECEIPT, Line()) == 0 : SendRaw(fd);
      if (!ok) return false;
    }
    path.wall += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - wall0).count();
    path.cpu += threadCpu() - cpu0;
    path.processCpu += ProcessUse::Now().cpuNs - process0;
    return true;
  };
  bool driverFirst = true;
  for (auto _ : state) {
    if (!batch(driverFirst) || !batch(!driverFirst)) {
      state.SkipWithError("a PrintNormal or a send failed");
      break;
    }
    driverFirst = !driverFirst;
  }
  ::close(fd);
  printer.Close();
  const double lines = static_cast<double>(state.iterations()) * kBatch;
  if (lines == 0 || raw.wall == 0 || raw.cpu == 0) return;
  state.counters["print_ns"] = print.wall / lines;
  state.counters["raw_ns"] = raw.wall / lines;
  state.counters["ratio"] = print.wall / raw.wall;
  state.counters["print_cpu_ns"] = print.cpu / lines;
  state.counters["raw_cpu_ns"] = raw.cpu / lines;
  state.counters["cpu_ratio"] = print.cpu / raw.cpu;
  // The whole process (the reader thread and both sinks too) while each path ran.
  state.counters["print_process_cpu_ns"] = print.processCpu / lines;
  state.counters["raw_process_cpu_ns"] = raw.processCpu / lines;
  state.counters["process_cpu_ratio"] = print.processCpu / raw.processCpu;
}
BENCHMARK(BM_PrintNormalVsRawLoopback)
    ->Iterations(kLines / kBatch)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

#ifdef QLX_SIM_PROGRAM
// The simulator on an ephemeral loopback port, started for the benchmark and stopped after it.
class BenchSimulator {
 public:
  BenchSimulator() {
    if (sim_.Start({QLX_SIM_PROGRAM, "--tcp", "127.0.0.1:0"}, dir_.path())) port_ = sim_.Port("tcp");
  }
  uint16_t port() const { return port_; }

 private:
  qlx::test::TempDir dir_{"qlx-bench-sim"};
  qlx::test::SimulatorProcess sim_;  // after the folder: stopped before the folder goes
  uint16_t port_ = 0;
};

// A whole session as an application runs one: Open, ClaimDevice, DeviceEnabled, one PrintNormal,
// Close, against the simulator over loopback.
void BM_OpenToClose(benchmark::State& state) {
  BenchSimulator sim;
  if (sim.port() == 0) {
    state.SkipWithError("the simulator did not start");
    return;
  }
  PrivateRegistry registry(sim.port(), QLX_SO_LIBRARY);
  std::fflush(stdout);
  bool first = true;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    qlx::opos::PosPrinter printer;
    if (printer.Open(u"QLXSeries_1") != 0 || printer.ClaimDevice(1000) != 0 ||
        printer.SetPropertyNumber(qlx::opos::PIDX_DeviceEnabled, 1) != 0 ||
        printer.PrintNormal(qlx::opos::PTR_S_RECEIPT, Line()) != 0 || printer.Close() != 0) {
      state.SkipWithError("a step of the session failed");
      break;
    }
    // The first session on a fresh simulator, apart: the later ones are what the mean shows.
    if (first) {
      state.counters["first_session_ms"] =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      first = false;
    }
  }
}
BENCHMARK(BM_OpenToClose)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
#endif

}  // namespace
