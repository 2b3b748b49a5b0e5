// From `lp` to paper: a one-page text receipt printed with lp on a TCP/IP queue, through a CUPS
// server of the benchmark's own, to the virtual printer's receipt file. The goal is 0.5 s on the
// queue Setup makes (the qlx backend, text through texttoqlx). Beside it: the plain socket backend
// on the same PPD, and the qlx backend on the PPD without the text filter (text rendered to a page
// and sent as raster, the path before texttoqlx).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/registry/Registry.h"
#include "platform/spooler/Spooler.h"
#include "platform/spooler/tests/PrivateCupsd.h"
#include "testsupport/PrivateStore.h"
#include "testsupport/Process.h"
#include "testsupport/Simulator.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct World {
  qlx::test::TempDir dir{"qlx-lp-bench"};
  std::unique_ptr<qlx::spooler::testing::PrivateCupsd> cupsd;
  qlx::test::SimulatorProcess sim;
  std::string error;

  World() {
    ::chmod(dir.path().c_str(), 0755);
    qlx::test::UsePrivateMachine(dir.path());
    cupsd = std::make_unique<qlx::spooler::testing::PrivateCupsd>(dir.path());
    error = cupsd->Start();
    if (!error.empty()) return;
    qlx::reg::Key key;
    qlx::reg::Key::Create(qlx::spooler::kSettingsKey, key);
    key.SetString("ModelDirectory", dir.path() + "/model");
    fs::copy_file(QLX_RASTERTOQLX, cupsd->FilterDir() + "/rastertoqlx");
    fs::copy_file(QLX_TEXTTOQLX, cupsd->FilterDir() + "/texttoqlx");
    fs::copy_file(QLX_BACKEND, cupsd->BackendDir() + "/qlx");
    fs::permissions(cupsd->BackendDir() + "/qlx", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    if (!sim.Start({QLX_SIM, "--tcp", "127.0.0.1:0", "--status", "127.0.0.1:0", "--udp", "127.0.0.1:0", "--out",
                    dir.path() + "/paper"},
                   dir.path())) {
      error = "the virtual printer did not start";
      return;
    }
    qlx::spooler::DriverInfo d;
    d.name = "QLX Series 80mm";
    d.dataFile = QLX_PPD;
    qlx::spooler::TcpPortRecord r;
    r.portName = r.hostAddress = r.ipAddress = "127.0.0.1";
    r.portNumber = sim.Port("tcp");
    // The same PPD without its text filter line.
    qlx::spooler::DriverInfo raster = d;
    raster.name = "QLX Series 80mm raster";
    raster.dataFile = dir.path() + "/raster.ppd";
    {
      std::ifstream in(QLX_PPD);
      std::ofstream out(raster.dataFile);
      for (std::string line; std::getline(in, line);) {
        if (line.find("texttoqlx\"") == std::string::npos) out << line << "\n";
      }
    }
    if (qlx::spooler::AddPrinterDriver(d) != 0 || qlx::spooler::AddPrinterDriver(raster) != 0 ||
        qlx::spooler::AddTcpPort(r) != 0 || qlx::spooler::AddPrinter({"Till qlx", "127.0.0.1", d.name, false, true}) != 0 ||
        qlx::spooler::AddPrinter({"Till socket", "127.0.0.1", d.name, false, false}) != 0 ||
        qlx::spooler::AddPrinter({"Till raster", "127.0.0.1", raster.name, false, true}) != 0) {
      error = "queues not made: " + qlx::spooler::LastErrorText();
    }
    std::ofstream(dir.path() + "/receipt.txt") << "QLX receipt\nCoffee      2.50\nTotal       2.50\n";
  }
  ~World() {
    sim.Stop();
    cupsd.reset();
  }
  size_t Receipts() const {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir.path() + "/paper", ec)) n += e.path().extension() == ".png";
    return n;
  }
};

void BM_LpToPaper(benchmark::State& state) {
  static World world;
  if (!world.error.empty()) {
    state.SkipWithError(world.error.c_str());
    return;
  }
  const char* const queues[] = {"Till_socket", "Till_qlx", "Till_raster"};
  const std::string queue = queues[state.range(0)];
  for (auto _ : state) {
    const size_t before = world.Receipts();
    const auto start = Clock::now();
    if (qlx::test::RunProgram({"lp", "-d", queue, world.dir.path() + "/receipt.txt"}, world.dir.path() + "/lp.log") != 0 ||
        !qlx::test::WaitFor([&] { return world.Receipts() > before; }, std::chrono::seconds(30))) {
      state.SkipWithError("no receipt came out");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
// queue: 1 Setup's (qlx backend, text filter), 0 socket backend, 2 qlx backend without the text
// filter.
BENCHMARK(BM_LpToPaper)->ArgName("queue")->Arg(1)->Arg(0)->Arg(2)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
