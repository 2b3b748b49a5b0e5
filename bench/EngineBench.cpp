// The printer engine: translating receipt text with escape sequences, and the whole synchronous
// PrintNormal path (control object -> automation -> engine -> connection -> port library) against
// plain send() of the same bytes to the same kind of loopback sink.
#include <arpa/inet.h>
#include <fcntl.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "opos/Opos.h"
#include "opos/OposPtr.h"
#include "opos/PosPrinter.h"
#include "platform/automation/Automation.h"
#include "platform/registry/Registry.h"
#include "service/printer/POSPrinter.h"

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


void BM_PrintNormalLoopback(benchmark::State& state) {
  LoopbackSink sink;
  PrivateRegistry registry(sink.port(), QLX_SO_LIBRARY);
  qlx::opos::PosPrinter printer;
  // The port library notes each connection on standard output; keep the report clean.
  std::fflush(stdout);
  if (printer.Open(u"QLXSeries_1") != 0 || printer.ClaimDevice(1000) != 0 ||
      printer.SetPropertyNumber(qlx::opos::PIDX_DeviceEnabled, 1) != 0) {
    state.SkipWithError("the printer did not open, claim and enable");
    return;
  }
  for (auto _ : state) {
    if (printer.PrintNormal(qlx::opos::PTR_S_RECEIPT, Line()) != 0) {
      state.SkipWithError("PrintNormal failed");
      break;
    }
  }
  printer.Close();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(LineBytes().size()));
}
BENCHMARK(BM_PrintNormalLoopback)->Iterations(10000)->Repetitions(5)->ReportAggregatesOnly(true);

// The same calls on the device object itself: the engine, the connection and the port library
// without the control object and the automation layer, to tell the two shares apart.
void BM_PrintNormalDeviceLoopback(benchmark::State& state) {
  LoopbackSink sink;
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
  for (auto _ : state) {
    if (printer.PrintNormal(qlx::opos::PTR_S_RECEIPT, Line()) != 0) {
      state.SkipWithError("PrintNormal failed");
      break;
    }
  }
  printer.Close();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(LineBytes().size()));
}
BENCHMARK(BM_PrintNormalDeviceLoopback)->Iterations(10000)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_RawSocketLinesLoopback(benchmark::State& state) {
  LoopbackSink sink;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(sink.port());
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    state.SkipWithError("cannot connect to the sink");
    return;
  }
  const std::string& bytes = LineBytes();
  for (auto _ : state) {
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
      state.SkipWithError("send failed");
      break;
    }
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_RawSocketLinesLoopback)->Iterations(10000)->Repetitions(5)->ReportAggregatesOnly(true);

#ifdef QLX_SIM_PROGRAM
// The simulator on an ephemeral loopback port, started for the benchmark and stopped after it.
class SimulatorProcess {
 public:
  SimulatorProcess() {
    char tmpl[] = "/tmp/qlx-bench-sim-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    const std::string ready = dir_ + "/ready", log = dir_ + "/sim.log";
    std::vector<std::string> args = {QLX_SIM_PROGRAM, "--tcp", "127.0.0.1:0", "--ready", ready};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 400 && pid_ > 0 && port_ == 0; ++i) {
      std::ifstream in(ready);
      for (std::string key, value; in >> key >> value;)
        if (key == "tcp") port_ = static_cast<uint16_t>(std::stoi(value));
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~SimulatorProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  uint16_t port() const { return port_; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// A whole session as an application runs one: Open, ClaimDevice, DeviceEnabled, one PrintNormal,
// Close, against the simulator over loopback.
void BM_OpenToClose(benchmark::State& state) {
  SimulatorProcess sim;
  if (sim.port() == 0) {
    state.SkipWithError("the simulator did not start");
    return;
  }
  PrivateRegistry registry(sim.port(), QLX_SO_LIBRARY);
  std::fflush(stdout);
  for (auto _ : state) {
    qlx::opos::PosPrinter printer;
    if (printer.Open(u"QLXSeries_1") != 0 || printer.ClaimDevice(1000) != 0 ||
        printer.SetPropertyNumber(qlx::opos::PIDX_DeviceEnabled, 1) != 0 ||
        printer.PrintNormal(qlx::opos::PTR_S_RECEIPT, Line()) != 0 || printer.Close() != 0) {
      state.SkipWithError("a step of the session failed");
      break;
    }
  }
}
BENCHMARK(BM_OpenToClose)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
#endif

}  // namespace
