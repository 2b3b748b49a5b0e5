// The printer application from an IPP Print-Job of a one-page text receipt to the job completed,
// which it is only once the virtual printer confirmed the receipt's last piece. Goal: 30 ms median.
#include <benchmark/benchmark.h>
#include <cups/cups.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testsupport/Loopback.h"
#include "testsupport/PrivateStore.h"
#include "testsupport/Process.h"
#include "testsupport/Simulator.h"

namespace {

// Runs a virtual printer and the printer application as child processes in a temporary folder,
// adds a queue, then times jobs over one HTTP connection from submission until the polled job
// state is final. The setup is a function-local static, so the repetitions share its processes and
// queue. A failed setup step leaves a message in error and ends the constructor, and the benchmark
// skips with that message before it contacts the server.
struct World {
  qlx::test::TempDir dir{"qlx-app-bench"};
  qlx::test::SimulatorProcess sim;
  pid_t server = -1;
  // Chosen before the server runs, since its command line, the readiness probe and the client all
  // need the same number.
  uint16_t port = qlx::test::ClosedPort();
  std::string error, receipt;

  World() {
    qlx::test::UsePrivateMachine(dir.path());
    if (!sim.Start({QLX_SIM, "--tcp", "127.0.0.1:0", "--status", "127.0.0.1:0", "--udp", "127.0.0.1:0"}, dir.path())) {
      error = "the virtual printer did not start";
      return;
    }
    const std::string app = dir.path() + "/qlx-printer-app-bench-" + std::to_string(::getpid());
    std::filesystem::create_symlink(QLX_PRINTER_APP, app);
    ::setenv("QLX_PRINTER_APP_STATE", (dir.path() + "/state").c_str(), 1);
    server = qlx::test::Spawn({app, "server", "-o", "listen-hostname=localhost", "-o", "server-port=" + std::to_string(port),
                               "-o", "log-level=error", "-o", "log-file=" + dir.path() + "/app.log", "-o",
                               "spool-directory=" + dir.path() + "/spool"},
                              dir.path() + "/server.out");
    // The server may not be listening yet when Spawn returns. This probes with connections, closed
    // at once, until one is accepted.
    if (!qlx::test::WaitFor([&] {
          const int fd = qlx::test::ConnectLoopback(port);
          if (fd >= 0) ::close(fd);
          return fd >= 0;
        })) {
      error = "the printer application did not start";
      return;
    }
    // The name R becomes the last part of the /ipp/print/R path used for the jobs. The simulator
    // was started with port 0, so its real port is read back here.
    if (qlx::test::RunProgram({app, "add", "-d", "R", "-v", "qlx://127.0.0.1:" + std::to_string(sim.Port("tcp")), "-m",
                               "qlx80"},
                              dir.path() + "/add.log") != 0) {
      error = "the printer could not be added";
      return;
    }
    receipt = dir.path() + "/receipt.txt";
    std::ofstream(receipt) << "QLX receipt\nCoffee        2.50\nBun           1.80\nTotal         4.30\n";
  }
  ~World() {
    // server is still -1 when setup stopped before the spawn, and kill with -1 would signal every
    // process the user may signal. Waiting reaps the child before the simulator and folder members
    // are destroyed.
    if (server > 0) {
      ::kill(server, SIGTERM);
      ::waitpid(server, nullptr, 0);
    }
  }
};

void BM_PrintJobToConfirmedReceipt(benchmark::State& state) {
  static World world;
  if (!world.error.empty()) {
    state.SkipWithError(world.error.c_str());
    return;
  }
  http_t* http = httpConnect2("localhost", world.port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 10000, nullptr);
  const std::string uri = "ipp://localhost:" + std::to_string(world.port) + "/ipp/print/R";
  for (auto _ : state) {
    ipp_t* r = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "till");
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "text/plain");
    ipp_t* response = cupsDoFileRequest(http, r, "/ipp/print/R", world.receipt.c_str());
    // The CUPS getters accept null and return 0, so a missing response and one without a job-id
    // both end in the test for 0.
    const int id = ippGetInteger(ippFindAttribute(response, "job-id", IPP_TAG_INTEGER), 0);
    ippDelete(response);
    if (id == 0) {
      state.SkipWithError("Print-Job refused");
      break;
    }
    for (;;) {
      ipp_t* q = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
      ippAddString(q, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
      ippAddInteger(q, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
      ipp_t* a = cupsDoRequest(http, q, "/ipp/print/R");
      const int jstate = ippGetInteger(ippFindAttribute(a, "job-state", IPP_TAG_ENUM), 0);
      ippDelete(a);
      // The final IPP states are canceled 7, aborted 8 and completed 9, so one comparison ends the
      // polling for all three.
      if (jstate >= IPP_JSTATE_CANCELED) {
        if (jstate != IPP_JSTATE_COMPLETED) state.SkipWithError("the job did not complete");
        break;
      }
      ::usleep(500);
    }
  }
  httpClose(http);
}
// The aggregates cover three values, each the mean of 40 jobs, so the median shown is a median of
// means.
BENCHMARK(BM_PrintJobToConfirmedReceipt)->Unit(benchmark::kMillisecond)->Iterations(40)->Repetitions(3)->ReportAggregatesOnly();

}  // namespace
