// Asynchronous output, transactions, the status properties and the cash drawer against
// qlx-printer-sim: jobs are queued through the device, faults are injected through the
// simulator's control socket, and the capture file must hold every job once and in order.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "tools/qlx-printer-sim/NetControl.h"
#include "platform/common/DeviceValues.h"
#include "upos/Opos.h"
#include "upos/OposPtr.h"
#include "service/frame/CashDrawer.h"
#include "service/frame/tests/TestSupport.h"
#include "service/printer/POSPrinter.h"
#include "testsupport/Simulator.h"
#include "platform/imaging/Imaging.h"
#include "testsupport/StatusRequests.h"
#include "tools/qlx-printer-sim/SimPrinter.h"

namespace qlx::so {
namespace {

using namespace qlx::opos;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

const std::string kInit = "\x1B\x40\x1D\x61\x0F"s;
const std::string kRealtimeClear = "\x10\x14\x08\x01\x03\x14\x01\x06\x02\x08"s;

using test::ReadFile;

// The application side: records every event; an error without a handler is cleared.
struct App : test::RecordingDriver {
  App() : RecordingDriver(OPOS_ER_CLEAR) {}
};

std::vector<int32_t> Completed(const std::vector<App::Call>& events) {
  std::vector<int32_t> ids;
  for (const auto& e : events)
    if (e.name == "OutputComplete") ids.push_back(e.numbers.at(0));
  return ids;
}

// A simulator on loopback (and, if asked, a pty) with a capture file and a control socket.
class Sim : public test::PrivateStore {
 protected:
  void SetUp() override {
    PrivateStore::SetUp();
    StartSim({});
  }
  void StartSim(std::vector<std::string> extra) {
    capture_ = root_ + "/capture.bin";
    control_ = root_ + "/control.sock";
    std::vector<std::string> args = {QLX_SIM_PROGRAM, "--tcp", "127.0.0.1:0", "--status", "127.0.0.1:0",
                                     "--udp", "127.0.0.1:0", "--capture", capture_, "--control", control_};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(sim_.Start(args, root_)) << "the simulator did not start";
  }
  void TearDown() override {
    if (printer.IsOpen()) printer.Close();
    sim_.Stop();
    PrivateStore::TearDown();
  }
  void AddTcpPrinter() {
    AddPrinter("QLXSeries_1", "Standard TCP/IP Printer");
    const std::string key = QLX_SERVICE_OPOS_KEY "\\POSPrinter\\QLXSeries_1";
    SetValue(key, "PortNumber", sim_.Value("tcp"));
    SetValue(key, "PrinterIPAddress", "127.0.0.1");
  }
  void Enable() {
    ASSERT_EQ(printer.OpenService(u"POSPrinter", u"QLXSeries_1", &app), OPOS_SUCCESS);
    ASSERT_EQ(printer.ClaimDevice(0), OPOS_SUCCESS);
    printer.SetPropertyNumber(PIDX_DeviceEnabled, 1);
    ASSERT_EQ(printer.ResultCode, OPOS_SUCCESS);
  }
  // One control command; true on "ok".
  bool Control(const std::string& command) {
    std::string answer;
    return qlx::sim::SendControlCommand(control_, command, answer) == 0;
  }
  // The capture without the requests that confirm delivery (they go after every job and before
  // every written run of jobs, wherever the output thread's batches happen to end).
  std::string Printed() {
    std::string answers;
    return test::StatusRequestFilter().Take(ReadFile(capture_), answers);
  }
  // The capture (as Printed) once it holds at least n bytes and stopped growing.
  std::string Capture(size_t n, int ms = 20000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    std::string last = Printed();
    while (Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::string now = Printed();
      if (now == last && now.size() >= n) break;
      last = std::move(now);
    }
    return last;
  }

  test::SimulatorProcess sim_;
  std::string capture_, control_;
  App app;
  CQLX80POSPrinter printer;
};

std::string JobText(int i) { return "job " + std::to_string(i) + "\n"; }

// Each job once, in order, with nothing between them.
std::string Jobs(int from, int to) {
  std::string all;
  for (int i = from; i < to; ++i) all += JobText(i);
  return all;
}

TEST_F(Sim, TenThousandJobsCompleteOnceInOrder) {
  AddTcpPrinter();
  Enable();
  printer.SetPropertyNumber(PIDXPtr_AsyncMode, 1);
  const int32_t first = printer.GetPropertyNumber(PIDX_OutputID) + 1;
  constexpr int kJobs = 10000;
  for (int i = 0; i < kJobs; ++i) {
    const std::string text = JobText(i);
    ASSERT_EQ(printer.PrintNormal(PTR_S_RECEIPT, std::u16string(text.begin(), text.end())), OPOS_SUCCESS);
  }
  EXPECT_EQ(printer.GetPropertyNumber(PIDX_OutputID), first + kJobs - 1);
  const auto events = app.WaitCount("OutputComplete", kJobs, 60000);
  const auto ids = Completed(events);
  ASSERT_EQ(ids.size(), static_cast<size_t>(kJobs));
  for (int i = 0; i < kJobs; ++i) ASSERT_EQ(ids[static_cast<size_t>(i)], first + i) << i;
  EXPECT_EQ(App::Count(events, "Error"), 0u);
  const std::string expected = kInit + Jobs(0, kJobs);
  EXPECT_TRUE(Capture(expected.size()) == expected) << "every job once, in order";
  EXPECT_EQ(App::Count(app.Calls(), "OutputComplete"), static_cast<size_t>(kJobs)) << "nothing reported twice";
}

TEST_F(Sim, FrozenEventsAreHeldThenDeliveredInOrder) {
  AddTcpPrinter();
  Enable();
  printer.SetPropertyNumber(PIDXPtr_AsyncMode, 1);
  printer.SetPropertyNumber(PIDXPtr_FlagWhenIdle, 1);
  printer.SetPropertyNumber(PIDX_FreezeEvents, 1);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"f\n"), OPOS_SUCCESS);
  Capture(kInit.size() + 100);
  // The completions follow the printer's answers, a moment after the capture (longer under the
  // sanitizers): wait for them, then none may have reached the application.
  for (int i = 0; i < 500 && printer.PendingEventCount() < 51; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(app.Calls().empty()) << "frozen";
  EXPECT_GE(printer.PendingEventCount(), 51);
  printer.SetPropertyNumber(PIDX_FreezeEvents, 0);
  auto events = app.WaitUntil([](const auto& ev) {
    return Completed(ev).size() == 50 && ev.back().name == "StatusUpdate";
  });
  const auto ids = Completed(events);
  ASSERT_EQ(ids.size(), 50u);
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], static_cast<int32_t>(i) + 1);
  EXPECT_EQ(events.back().numbers, std::vector<int32_t>{PTR_SUE_IDLE});
  const size_t delivered = events.size();

  // Released, the device keeps nothing for the application until it is claimed again.
  printer.SetPropertyNumber(PIDX_FreezeEvents, 1);
  ASSERT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"g\n"), OPOS_SUCCESS);
  // The release clears what is still queued: it comes once the job's completion and the idle
  // report after it wait for the application.
  EXPECT_TRUE(test::WaitFor([&] { return printer.PendingEventCount() >= 2; }));
  EXPECT_EQ(printer.ReleaseDevice(), OPOS_SUCCESS);
  printer.SetPropertyNumber(PIDX_FreezeEvents, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(app.Calls().size(), delivered) << "an unclaimed device delivers nothing";
  ASSERT_EQ(printer.ClaimDevice(0), OPOS_SUCCESS);
  events = app.WaitCount("OutputComplete", 52, 3000);
  EXPECT_EQ(Completed(events).back(), 51);
}

TEST_F(Sim, CoverOpenGivesRecoverableErrorAndRetryPrints) {
  AddTcpPrinter();
  Enable();
  printer.SetPropertyNumber(PIDXPtr_AsyncMode, 1);
  // While the error waits for its answer the printer shows it in its properties.
  struct Seen {
    int32_t level = 0, station = 0;
    std::u16string text;
  } seen;
  app.OnError([&](int32_t, int32_t) {
    seen = {printer.GetPropertyNumber(PIDXPtr_ErrorLevel), printer.GetPropertyNumber(PIDXPtr_ErrorStation),
            printer.GetPropertyString(PIDXPtr_ErrorString)};
    printer.QueueStatusUpdate(PTR_SUE_COVER_OK);
    return OPOS_ER_RETRY;
  });
  EXPECT_EQ(printer.QueueStatusUpdate(PTR_SUE_COVER_OPEN), 1);
  EXPECT_EQ(printer.GetPropertyNumber(PIDXPtr_CoverOpen), 1);
  ASSERT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"covered\n"), OPOS_SUCCESS);
  ASSERT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"next\n"), OPOS_SUCCESS);
  const auto events = app.WaitCount("OutputComplete", 2);
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"StatusUpdate", "Error", "StatusUpdate", "OutputComplete",
                                             "OutputComplete"}));
  EXPECT_EQ(events[1].numbers, (std::vector<int32_t>{OPOS_E_EXTENDED, OPOS_EPTR_COVER_OPEN, OPOS_EL_OUTPUT, 11}));
  EXPECT_EQ(seen.level, PTR_EL_RECOVERABLE);
  EXPECT_EQ(seen.station, PTR_S_RECEIPT);
  EXPECT_EQ(seen.text, u"See ResultCodeExtended");
  EXPECT_EQ(Completed(events), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(printer.GetPropertyNumber(PIDXPtr_ErrorLevel), PTR_EL_NONE);
  EXPECT_EQ(printer.GetPropertyNumber(PIDXPtr_ErrorStation), 0);
  const std::string expected = kInit + "covered\nnext\n";
  EXPECT_EQ(Capture(expected.size()), expected);
}

// Every condition that stops a queued job: its ErrorEvent and ErrorLevel, then a retry once the
// condition is gone prints the job once.
TEST_F(Sim, PreCheckConditionsGiveTheirErrorEvents) {
  AddTcpPrinter();
  Enable();
  printer.SetPropertyNumber(PIDXPtr_AsyncMode, 1);
  struct Case {
    int32_t index, power;
    int32_t rc, extended, level;
  } cases[] = {
      {PIDXPtr_CoverOpen, OPOS_PS_UNKNOWN, OPOS_E_EXTENDED, OPOS_EPTR_COVER_OPEN, PTR_EL_RECOVERABLE},
      {PIDXPtr_RecEmpty, OPOS_PS_UNKNOWN, OPOS_E_EXTENDED, OPOS_EPTR_REC_EMPTY, PTR_EL_RECOVERABLE},
      {0, OPOS_PS_OFF, OPOS_E_NOHARDWARE, 0, PTR_EL_FATAL},
      {0, OPOS_PS_OFFLINE, OPOS_E_OFFLINE, 0, PTR_EL_FATAL},
      {0, OPOS_PS_OFF_OFFLINE, OPOS_E_OFFLINE, 0, PTR_EL_FATAL},
  };
  std::string expected = kInit;
  size_t errors = 0;
  int32_t id = 0;
  for (const auto& c : cases) {
    int32_t level = 0;
    std::u16string text;
    app.OnError([&](int32_t, int32_t) {
      level = printer.GetPropertyNumber(PIDXPtr_ErrorLevel);
      text = printer.GetPropertyString(PIDXPtr_ErrorString);
      if (c.index) printer.Number(c.index) = 0;
      printer.PowerState = OPOS_PS_UNKNOWN;
      return OPOS_ER_RETRY;
    });
    if (c.index) printer.Number(c.index) = 1;
    printer.PowerState = c.power;
    const std::string job = "case " + std::to_string(++id) + "\n";
    ASSERT_EQ(printer.PrintNormal(PTR_S_RECEIPT, std::u16string(job.begin(), job.end())), OPOS_SUCCESS);
    expected += job;
    const auto events = app.WaitCount("OutputComplete", static_cast<size_t>(id));
    ASSERT_EQ(App::Count(events, "Error"), ++errors) << id;
    for (auto e = events.rbegin(); e != events.rend(); ++e)
      if (e->name == "Error") {
        EXPECT_EQ(e->numbers, (std::vector<int32_t>{c.rc, c.extended, OPOS_EL_OUTPUT, OPOS_ER_RETRY})) << id;
        break;
      }
    EXPECT_EQ(level, c.level) << id;
    EXPECT_EQ(text, c.extended ? u"See ResultCodeExtended" : u"") << id;
  }
  EXPECT_EQ(Capture(expected.size()), expected);
}

// A printer that stops reading: the jobs are not complete until it has read them. Their
// confirmation times out (112) after the write time-out plus so much a byte; retried, the jobs
// are not sent again (the printer holds them), and each prints once when it reads again.
TEST_F(Sim, StalledPrinterTimesOutWith112AndRetryPrintsOnce) {
  AddTcpPrinter();
  SetValue(QLX_SERVICE_OPOS_KEY "\\POSPrinter\\QLXSeries_1", "WriteTimeout", "1000");
  Enable();
  printer.SetPropertyNumber(PIDXPtr_AsyncMode, 1);
  std::mutex m;
  std::vector<int32_t> codes;
  app.OnError([&](int32_t rc, int32_t extended) {
    std::lock_guard lock(m);
    if (codes.empty()) {
      EXPECT_TRUE(Control("stall 0"));
    }
    codes.push_back(rc);
    codes.push_back(extended);
    return OPOS_ER_RETRY;
  });
  ASSERT_TRUE(Control("stall 120000"));
  constexpr int kJobs = 3;
  for (int i = 0; i < kJobs; ++i) {
    const std::string text = JobText(i);
    ASSERT_EQ(printer.PrintNormal(PTR_S_RECEIPT, std::u16string(text.begin(), text.end())), OPOS_SUCCESS);
  }
  const auto events = app.WaitCount("OutputComplete", kJobs, 30000);
  {
    std::lock_guard lock(m);
    ASSERT_GE(codes.size(), 2u);
    for (size_t k = 0; k < codes.size(); k += 2) EXPECT_EQ(codes[k], OPOS_E_TIMEOUT);
    for (size_t k = 1; k < codes.size(); k += 2) EXPECT_EQ(codes[k], 0);
  }
  const auto ids = Completed(events);
  ASSERT_EQ(ids.size(), static_cast<size_t>(kJobs));
  for (int i = 0; i < kJobs; ++i) EXPECT_EQ(ids[static_cast<size_t>(i)], i + 1);
  const std::string expected = kInit + Jobs(0, kJobs);
  EXPECT_EQ(Capture(expected.size()), expected) << "each job once";
}

// A write that times out part-way (a large job to a printer that stops reading) is taken up
// where it stopped on the same connection: the retry sends only the rest.
TEST_F(Sim, TimedOutWriteResumesWhereItStopped) {
  AddTcpPrinter();
  SetValue(QLX_SERVICE_OPOS_KEY "\\POSPrinter\\QLXSeries_1", "WriteTimeout", "1000");
  Enable();
  printer.SetPropertyNumber(PIDXPtr_AsyncMode, 1);
  // Set after the enable: the write time-out of 1 s plus nothing per byte, so the big write ends.
  ASSERT_EQ(SetPortTimeouts(printer.Connection, 50, 10, 50, 0, 1000), OPOS_SUCCESS);
  std::atomic<int> errors{0};
  app.OnError([&](int32_t rc, int32_t) {
    EXPECT_EQ(rc, OPOS_E_TIMEOUT);
    if (++errors == 1) {
      EXPECT_TRUE(Control("stall 0"));
    }
    return OPOS_ER_RETRY;
  });
  ASSERT_TRUE(Control("stall 120000"));
  // More than the socket buffers hold, in short lines the printer renders quickly.
  std::string big;
  for (int i = 0; big.size() < 5u * 1024 * 1024; ++i) big += "line " + std::to_string(i) + std::string(56, '.') + "\n";
  ASSERT_EQ(printer.PrintNormal(PTR_S_RECEIPT, std::u16string(big.begin(), big.end())), OPOS_SUCCESS);
  const auto events = app.WaitCount("OutputComplete", 1, 60000);
  EXPECT_EQ(Completed(events), std::vector<int32_t>{1});
  EXPECT_GE(errors.load(), 1);
  const std::string expected = kInit + big;
  EXPECT_TRUE(Capture(expected.size(), 60000) == expected) << "the job once, no part of it twice";
}

// The port library notices the closed connection before it writes and reconnects first, so no
// job is lost with the reset that would answer it.
TEST_F(Sim, DisconnectReconnectsAndPrintsWithoutError) {
  AddTcpPrinter();
  Enable();
  printer.SetPropertyNumber(PIDXPtr_AsyncMode, 1);
  ASSERT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"before\n"), OPOS_SUCCESS);
  app.WaitCount("OutputComplete", 1);
  Capture(kInit.size() + 7);
  ASSERT_TRUE(Control("disconnect"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int i = 0; i < 20; ++i) ASSERT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"after\n"), OPOS_SUCCESS);
  const auto events = app.WaitCount("OutputComplete", 21);
  EXPECT_EQ(App::Count(events, "Error"), 0u);
  std::string expected = kInit + "before\n";
  for (int i = 0; i < 20; ++i) expected += "after\n";
  EXPECT_EQ(Capture(expected.size()), expected);
}

TEST_F(Sim, UnplugGivesErrorsAndRetryAfterPlugPrintsOnce) {
  AddTcpPrinter();
  Enable();
  printer.SetPropertyNumber(PIDXPtr_AsyncMode, 1);
  int errors = 0;
  app.OnError([&](int32_t, int32_t) {
    if (++errors == 3) {
      EXPECT_TRUE(Control("plug"));
    }
    return OPOS_ER_RETRY;
  });
  ASSERT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"one\n"), OPOS_SUCCESS);
  app.WaitCount("OutputComplete", 1);
  Capture(kInit.size() + 4);
  ASSERT_TRUE(Control("unplug"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"two\n"), OPOS_SUCCESS);
  ASSERT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"three\n"), OPOS_SUCCESS);
  const auto events = app.WaitCount("OutputComplete", 3);
  EXPECT_GE(App::Count(events, "Error"), 3u);
  for (const auto& e : events)
    if (e.name == "Error") {
      EXPECT_EQ(e.numbers[2], OPOS_EL_OUTPUT);
    }
  EXPECT_EQ(Completed(events), (std::vector<int32_t>{1, 2, 3}));
  // The first write on the new connection clears the line of whatever the old one tore.
  const std::string expected = kInit + "one\n" + kRealtimeClear + "two\nthree\n";
  EXPECT_EQ(Capture(expected.size()), expected);
}

TEST_F(Sim, DisabledDeviceKeepsJobsAndPrintsThemAfterEnable) {
  AddTcpPrinter();
  Enable();
  printer.SetPropertyNumber(PIDXPtr_AsyncMode, 1);
  printer.SetPropertyNumber(PIDX_DeviceEnabled, 0);
  ASSERT_EQ(printer.SubmitOutput("kept 1\n", PTR_S_RECEIPT), OPOS_SUCCESS);
  ASSERT_EQ(printer.SubmitOutput("kept 2\n", PTR_S_RECEIPT), OPOS_SUCCESS);
  // The output thread sleeps while the jobs wait: the process uses next to no CPU meanwhile.
  timespec before{}, after{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
  const double cpuMs = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
  EXPECT_LT(cpuMs, 150.0) << "no spinning while disabled";
  EXPECT_EQ(printer.GetPropertyNumber(PIDX_State), OPOS_S_IDLE);
  printer.SetPropertyNumber(PIDX_DeviceEnabled, 1);
  ASSERT_EQ(printer.ResultCode, OPOS_SUCCESS);
  app.WaitCount("OutputComplete", 2);
  EXPECT_EQ(Completed(app.Calls()), (std::vector<int32_t>{1, 2}));
  const std::string expected = kInit + kInit + "kept 1\nkept 2\n";
  EXPECT_EQ(Capture(expected.size()), expected) << "the reset first, then the kept jobs";
}

// A disable waits for the job in flight: the printer prints it and the device reports it while
// it is still enabled; the next enable sends it no second time.
TEST_F(Sim, JobInFlightOverADisableGetsItsEventAndPrintsOnce) {
  AddTcpPrinter();
  Enable();
  printer.SetPropertyNumber(PIDXPtr_AsyncMode, 1);
  ASSERT_TRUE(Control("stall 300"));
  ASSERT_EQ(printer.SubmitOutput("in flight\n", PTR_S_RECEIPT), OPOS_SUCCESS);
  ASSERT_TRUE(test::WaitFor([&] { return printer.State == OPOS_S_BUSY; }));
  printer.SetPropertyNumber(PIDX_DeviceEnabled, 0);
  EXPECT_EQ(Completed(app.WaitCount("OutputComplete", 1)), std::vector<int32_t>{1});
  printer.SetPropertyNumber(PIDX_DeviceEnabled, 1);
  ASSERT_EQ(printer.SubmitOutput("after\n", PTR_S_RECEIPT), OPOS_SUCCESS);
  EXPECT_EQ(Completed(app.WaitCount("OutputComplete", 2)), (std::vector<int32_t>{1, 2}));
  const std::string expected = kInit + "in flight\n" + kInit + "after\n";
  EXPECT_EQ(Capture(expected.size()), expected);
}

TEST_F(Sim, AsyncTransactionIsOneJob) {
  AddTcpPrinter();
  Enable();
  printer.SetPropertyNumber(PIDXPtr_AsyncMode, 1);
  ASSERT_EQ(printer.TransactionPrint(PTR_S_RECEIPT, PTR_TP_TRANSACTION), OPOS_SUCCESS);
  ASSERT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"a\n"), OPOS_SUCCESS);
  ASSERT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"b\n"), OPOS_SUCCESS);
  EXPECT_EQ(printer.GetPropertyNumber(PIDX_OutputID), 0) << "collected, not queued";
  ASSERT_EQ(printer.TransactionPrint(PTR_S_RECEIPT, PTR_TP_NORMAL), OPOS_SUCCESS);
  EXPECT_EQ(printer.GetPropertyNumber(PIDX_OutputID), 1);
  EXPECT_EQ(Completed(app.WaitCount("OutputComplete", 1)), std::vector<int32_t>{1});
  EXPECT_EQ(Capture(kInit.size() + 4), kInit + "a\nb\n");
}

TEST_F(Sim, StatusUpdatesSetTheStatusProperties) {
  AddTcpPrinter();
  ASSERT_EQ(printer.OpenService(u"POSPrinter", u"QLXSeries_1", &app), OPOS_SUCCESS);
  EXPECT_EQ(printer.GetPropertyNumber(PIDXPtr_RecNearEnd), 1);
  EXPECT_EQ(printer.QueueStatusUpdate(PTR_SUE_COVER_OPEN), 0) << "not enabled";
  EXPECT_EQ(printer.GetPropertyNumber(PIDXPtr_CoverOpen), 0);
  ASSERT_EQ(printer.ClaimDevice(0), OPOS_SUCCESS);
  EXPECT_EQ(printer.CheckHealth(1), OPOS_E_DISABLED);
  printer.SetPropertyNumber(PIDX_DeviceEnabled, 1);
  EXPECT_EQ(printer.CheckHealth(1), OPOS_E_ILLEGAL);
  struct {
    int32_t status, cover, empty, nearEnd;
  } steps[] = {{PTR_SUE_COVER_OPEN, 1, 0, 1}, {PTR_SUE_COVER_OK, 0, 0, 1}, {PTR_SUE_REC_EMPTY, 0, 1, 1},
               {PTR_SUE_REC_PAPEROK, 0, 0, 0}, {PTR_SUE_REC_NEAREMPTY, 0, 0, 1}, {PTR_SUE_IDLE, 0, 0, 1}};
  for (const auto& s : steps) {
    EXPECT_EQ(printer.QueueStatusUpdate(s.status), 1);
    EXPECT_EQ(printer.GetPropertyNumber(PIDXPtr_CoverOpen), s.cover) << s.status;
    EXPECT_EQ(printer.GetPropertyNumber(PIDXPtr_RecEmpty), s.empty) << s.status;
    EXPECT_EQ(printer.GetPropertyNumber(PIDXPtr_RecNearEnd), s.nearEnd) << s.status;
  }
  EXPECT_EQ(app.WaitCount("StatusUpdate", std::size(steps)).size(), std::size(steps));

  // The automatic status object reports only changes of the cover bit, and only what was accepted.
  CThermalStatusObjectASBCommand asb(printer, "\x1D\x61\x0F");
  asb.ParseStatus("\x10\x00\x00\x0F"s);
  asb.ParseStatus("\x34\x00\x00\x0F"s);
  asb.ParseStatus("\x3C\x00\x00\x0F"s);
  EXPECT_EQ(printer.GetPropertyNumber(PIDXPtr_CoverOpen), 1);
  asb.ParseStatus("\x14\x00\x00\x0F"s);
  EXPECT_EQ(printer.GetPropertyNumber(PIDXPtr_CoverOpen), 0);
  asb.ReportCondition(999);
  printer.PowerNotify = OPOS_PN_ENABLED;
  asb.ReportCondition(592);
  asb.ReportCondition(768);  // no longer online: not reported
  EXPECT_EQ(printer.PowerState, OPOS_SUE_POWER_OFFLINE);
  EXPECT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"x"), OPOS_E_OFFLINE);
  const auto events = app.WaitCount("StatusUpdate", std::size(steps) + 3);
  std::vector<int32_t> tail;
  for (size_t i = std::size(steps); i < events.size(); ++i) tail.push_back(events[i].numbers[0]);
  EXPECT_EQ(tail, (std::vector<int32_t>{PTR_SUE_COVER_OPEN, PTR_SUE_COVER_OK, OPOS_SUE_POWER_OFFLINE}));
}

// The printer's own automatic status reaches the properties and the application: cover and
// paper as the simulator changes them, and a synchronous print on an open cover sends nothing.
TEST_F(Sim, StatusFollowsThePrinter) {
  AddTcpPrinter();
  Enable();
  auto statuses = [&] {
    std::vector<int32_t> out;
    for (const auto& e : app.Calls())
      if (e.name == "StatusUpdate") out.push_back(e.numbers.at(0));
    return out;
  };
  struct Step {
    const char* command;
    int32_t status, cover, empty, nearEnd;
  } steps[] = {{"cover open", PTR_SUE_COVER_OPEN, 1, 0, 1},      {"cover closed", PTR_SUE_COVER_OK, 0, 0, 1},
               {"paper end", PTR_SUE_REC_EMPTY, 0, 1, 1},        {"paper ok", PTR_SUE_REC_PAPEROK, 0, 0, 0},
               {"paper near-end", PTR_SUE_REC_NEAREMPTY, 0, 0, 1}};
  size_t n = 0;
  for (const auto& step : steps) {
    ASSERT_TRUE(Control(step.command));
    app.WaitCount("StatusUpdate", ++n);
    // The event is queued first and the properties follow it at once.
    test::WaitFor([&] {
      return printer.GetPropertyNumber(PIDXPtr_CoverOpen) == step.cover &&
             printer.GetPropertyNumber(PIDXPtr_RecNearEnd) == step.nearEnd &&
             printer.GetPropertyNumber(PIDXPtr_RecEmpty) == step.empty;
    });
    ASSERT_EQ(statuses().size(), n) << step.command;
    EXPECT_EQ(statuses().back(), step.status) << step.command;
    EXPECT_EQ(printer.GetPropertyNumber(PIDXPtr_CoverOpen), step.cover) << step.command;
    EXPECT_EQ(printer.GetPropertyNumber(PIDXPtr_RecEmpty), step.empty) << step.command;
    EXPECT_EQ(printer.GetPropertyNumber(PIDXPtr_RecNearEnd), step.nearEnd) << step.command;
    if (step.cover) {
      EXPECT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"covered\n"), OPOS_E_EXTENDED);
      EXPECT_EQ(printer.ResultCodeExtended, OPOS_EPTR_COVER_OPEN);
    }
  }
  EXPECT_EQ(Capture(kInit.size(), 300), kInit) << "nothing printed on the open cover";
}

// A queued job on an open cover raises its recoverable error and waits; closed and retried, it
// prints once. OutputComplete comes only once the printer has read the job.
TEST_F(Sim, QueuedJobWaitsForThePrinterAndCompletesOnlyWhenRead) {
  AddTcpPrinter();
  Enable();
  printer.SetPropertyNumber(PIDXPtr_AsyncMode, 1);
  ASSERT_TRUE(Control("cover open"));
  ASSERT_TRUE(test::WaitFor([&] { return printer.GetPropertyNumber(PIDXPtr_CoverOpen) == 1; }));
  // The retry goes once the printer's report of the closed cover has reached the device.
  app.OnError([&](int32_t, int32_t) {
    EXPECT_TRUE(Control("cover closed"));
    EXPECT_TRUE(test::WaitFor([&] { return printer.GetPropertyNumber(PIDXPtr_CoverOpen) == 0; }));
    return OPOS_ER_RETRY;
  });
  ASSERT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"one\n"), OPOS_SUCCESS);
  auto events = app.WaitCount("OutputComplete", 1);
  ASSERT_EQ(Completed(events).size(), 1u);
  ASSERT_EQ(App::Count(events, "Error"), 1u);
  for (const auto& e : events) {
    if (e.name == "Error") {
      EXPECT_EQ(e.numbers, (std::vector<int32_t>{OPOS_E_EXTENDED, OPOS_EPTR_COVER_OPEN, OPOS_EL_OUTPUT, 11}));
    }
  }
  EXPECT_EQ(Capture(kInit.size() + 4), kInit + "one\n");

  // A printer that does not read: no completion until it has the job.
  ASSERT_TRUE(Control("stall 1500"));
  ASSERT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"two\n"), OPOS_SUCCESS);
  events = app.WaitCount("OutputComplete", 2, 700);
  EXPECT_EQ(Completed(events).size(), 1u) << "completed before the printer read it";
  events = app.WaitCount("OutputComplete", 2, 10000);
  EXPECT_EQ(Completed(events), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(App::Count(events, "Error"), 1u);
  EXPECT_EQ(Capture(kInit.size() + 8), kInit + "one\ntwo\n");
}

// An unplugged printer answered with retry again and again: a few errors a second, and the job
// once after the plug.
TEST_F(Sim, UnpluggedPrinterIsRetriedAfterAPause) {
  AddTcpPrinter();
  SetValue(QLX_SERVICE_OPOS_KEY "\\POSPrinter\\QLXSeries_1", "RetryInterval", "300");
  Enable();
  printer.SetPropertyNumber(PIDXPtr_AsyncMode, 1);
  ASSERT_TRUE(Control("unplug"));
  std::mutex m;
  std::vector<Clock::time_point> errors;
  app.OnError([&](int32_t, int32_t) {
    std::lock_guard lock(m);
    errors.push_back(Clock::now());
    return OPOS_ER_RETRY;
  });
  ASSERT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"later\n"), OPOS_SUCCESS);
  ASSERT_TRUE(test::WaitFor([&] {
    std::lock_guard lock(m);
    return errors.size() >= 4;
  }));
  {
    // An attempt starts no sooner than the interval after the one before it, and each error
    // comes between its attempt's start and the next start: errors two apart are at least an
    // interval apart, however slowly they are delivered.
    std::lock_guard lock(m);
    for (size_t k = 0; k + 2 < errors.size(); ++k)
      EXPECT_GE(errors[k + 2] - errors[k], std::chrono::milliseconds(299)) << "no pause between the retries";
  }
  ASSERT_TRUE(Control("plug"));
  const auto events = app.WaitCount("OutputComplete", 1, 10000);
  EXPECT_EQ(Completed(events), std::vector<int32_t>{1});
  EXPECT_EQ(Capture(kInit.size() + kRealtimeClear.size() + 6), kInit + kRealtimeClear + "later\n");
}

// Close from every waiting place: while an error waits for its answer, with jobs queued behind a
// stalled printer, and while the drawer follows the printer's status.
TEST_F(Sim, CloseIsPromptWhileWaiting) {
  AddTcpPrinter();
  Enable();
  printer.SetPropertyNumber(PIDXPtr_AsyncMode, 1);
  sync::Event inHandler, leave;
  app.OnError([&](int32_t, int32_t) {
    inHandler.Set();
    leave.Wait(100);
    return OPOS_ER_RETRY;
  });
  printer.QueueStatusUpdate(PTR_SUE_COVER_OPEN);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"never\n"), OPOS_SUCCESS);
  ASSERT_TRUE(inHandler.Wait(5000));
  auto start = Clock::now();
  EXPECT_EQ(printer.Close(), OPOS_SUCCESS);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));

  // Jobs queued while disabled, then Close.
  Enable();
  printer.SetPropertyNumber(PIDXPtr_AsyncMode, 1);
  printer.SetPropertyNumber(PIDX_DeviceEnabled, 0);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(printer.SubmitOutput("q\n", PTR_S_RECEIPT), OPOS_SUCCESS);
  start = Clock::now();
  EXPECT_EQ(printer.Close(), OPOS_SUCCESS);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(Capture(2 * kInit.size()), kInit + kInit) << "nothing of the discarded jobs";
}

// A printer (the simulator's printer model) behind a pty that plays it: its status changes at a
// chosen byte of what the service object writes, here exactly after a job's last byte, before
// the printer reads anything after it.
class EdgePrinter {
 public:
  using Fault = std::function<Bytes(sim::SimPrinter&, bool on)>;
  // Once `marker` has come whole, `fault` starts right after its last byte; Recover() ends it.
  EdgePrinter(std::string marker, Fault fault) : marker_(std::move(marker)), fault_(std::move(fault)) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
      thread_ = std::thread([this] { Run(); });
    }
  }
  ~EdgePrinter() { Stop(); }
  std::string Path() const { return master_ >= 0 ? ptsname(master_) : ""; }
  void Recover() { recover_ = true; }
  // Stops playing; the texts that reached the paper, line by line.
  std::vector<std::string> PaperLines() {
    Stop();
    std::vector<std::string> lines;
    std::istringstream transcript(model_.TranscriptText());
    std::string text;
    bool stopped = false;
    for (std::string line; std::getline(transcript, line);) {
      if (line.rfind("TEXT \"", 0) == 0) text += line.substr(6, line.size() - 7);
      if (line.rfind("STATUS ", 0) == 0 && line.find("drawer") == std::string::npos)
        stopped = line == "STATUS cover open" || line == "STATUS paper end" || line == "STATUS offline on";
      if (line == "LF") {
        if (!stopped) lines.push_back(text);
        text.clear();
      }
    }
    return lines;
  }

 private:
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  void Run() {
    std::string seen;
    bool faulted = false;
    while (!stop_) {
      if (recover_.exchange(false)) Send(fault_(model_, false));
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      char buf[4096];
      const ssize_t r = read(master_, buf, sizeof buf);
      if (r <= 0) continue;
      std::string in(buf, static_cast<size_t>(r));
      if (!faulted) {
        const size_t before = seen.size();
        seen += in;
        const size_t at = seen.find(marker_);
        if (at != std::string::npos) {
          const size_t cut = at + marker_.size() - before;
          Send(model_.Feed(in.substr(0, cut)));
          Send(fault_(model_, true));
          faulted = true;
          in.erase(0, cut);
        }
      }
      Send(model_.Feed(in));
    }
  }
  void Send(const Bytes& bytes) {
    if (!bytes.empty()) (void)write(master_, bytes.data(), bytes.size());
  }

  std::string marker_;
  Fault fault_;
  int master_ = -1;
  std::atomic<bool> stop_{false}, recover_{false};
  sim::SimPrinter model_{sim::SimOptions{}};
  std::thread thread_;
};

// A job that printed just before the printer stopped completes once and is never written again;
// one cut off by the stop (before its last byte, or mid-job) goes again once after the retry.
TEST_F(Sim, StopAtAJobsLastByteNeitherLosesNorDoublesIt) {
  const std::pair<const char*, EdgePrinter::Fault> faults[] = {
      {"cover", [](sim::SimPrinter& m, bool on) { return m.SetCoverOpen(on); }},
      {"paper end", [](sim::SimPrinter& m, bool on) { return m.SetPaper(on ? 2 : 0); }},
      {"offline", [](sim::SimPrinter& m, bool on) { return m.SetOffline(on); }},
  };
  const std::string key = QLX_SERVICE_OPOS_KEY "\\POSPrinter\\QLXSeries_1";
  AddPrinter("QLXSeries_1", "COM8");
  SetValue(key, "BaudRate", "115200");
  for (const char* marker : {"one\n", "one", "on"}) {
    for (const auto& [name, fault] : faults) {
      SCOPED_TRACE(std::string(name) + " after \"" + marker + "\"");
      EdgePrinter edge(marker, fault);
      ASSERT_FALSE(edge.Path().empty());
      SetValue("SOFTWARE\\QLX\\DosDevices", "COM8", edge.Path());
      App events;
      events.OnError([&](int32_t, int32_t) {
        edge.Recover();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return OPOS_ER_RETRY;
      });
      CQLX80POSPrinter device;
      ASSERT_EQ(device.OpenService(u"POSPrinter", u"QLXSeries_1", &events), OPOS_SUCCESS);
      ASSERT_EQ(device.ClaimDevice(0), OPOS_SUCCESS);
      device.SetPropertyNumber(PIDX_DeviceEnabled, 1);
      ASSERT_EQ(device.ResultCode, OPOS_SUCCESS);
      device.SetPropertyNumber(PIDXPtr_AsyncMode, 1);
      ASSERT_EQ(device.PrintNormal(PTR_S_RECEIPT, u"one\n"), OPOS_SUCCESS);
      ASSERT_EQ(device.PrintNormal(PTR_S_RECEIPT, u"two\n"), OPOS_SUCCESS);
      const auto got = events.WaitCount("OutputComplete", 2, 10000);
      EXPECT_EQ(Completed(got), (std::vector<int32_t>{1, 2}));
      EXPECT_GE(App::Count(got, "Error"), 1u) << "the stop went unreported";
      device.Close();
      EXPECT_EQ(edge.PaperLines(), (std::vector<std::string>{"one", "two"}));
    }
  }
}

// A simulator that also draws its paper (receipt-NNNN.png in paper_ when it stops).
class PaperSim : public Sim {
 protected:
  void SetUp() override {
    PrivateStore::SetUp();
    paper_ = root_ + "/paper";
    StartSim({"--out", paper_});
  }
  // Heights of the runs of paper rows whose first `width` dots are all black (width 0: rows with
  // any black dot), top to bottom.
  std::vector<int> BlackBlocks(const std::string& png, int width) {
    const std::string file = ReadFile(png);
    imaging::Picture picture;
    EXPECT_TRUE(picture.Load(reinterpret_cast<const uint8_t*>(file.data()), file.size())) << png;
    std::vector<int> blocks;
    std::vector<uint32_t> row(static_cast<size_t>(std::max(picture.width(), 0)));
    int run = 0;
    for (int y = 0; y < picture.height(); ++y) {
      picture.Row(y, row.data());
      auto dark = [&](int x) { return row[static_cast<size_t>(x)] < 0x808080; };
      bool black = picture.width() >= width;
      for (int x = 0; black && x < width; ++x) black = dark(x);
      if (width == 0) {
        black = false;
        for (int x = 0; !black && x < picture.width(); ++x) black = dark(x);
      }
      if (black) {
        ++run;
      } else if (run > 0) {
        blocks.push_back(run);
        run = 0;
      }
    }
    if (run > 0) blocks.push_back(run);
    return blocks;
  }
  std::string paper_;
};

// A black block as a binary PGM file (the image decoder reads it).
std::string WriteBlackBlock(const std::string& path, int width, int height) {
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << width << " " << height << "\n255\n" << std::string(static_cast<size_t>(width * height), '\0');
  return path;
}

// Queued bitmaps are many jobs (header and rows); the delivery requests go only between whole
// commands, so under faults each image still reaches the paper whole, once, and every job
// completes.
TEST_F(PaperSim, QueuedBitmapsBetweenTextJobsPrintWholeOnceUnderFaults) {
  AddTcpPrinter();
  Enable();
  printer.SetPropertyNumber(PIDXPtr_AsyncMode, 1);
  app.OnError([&](int32_t, int32_t) {
    Control("offline off");
    return OPOS_ER_RETRY;
  });
  const std::string file = WriteBlackBlock(root_ + "/block.pgm", 64, 16);
  const std::u16string name(file.begin(), file.end());
  constexpr int kImages = 12;
  for (int i = 0; i < kImages; ++i) {
    const std::string text = "text " + std::to_string(i) + "\n";
    ASSERT_EQ(printer.PrintNormal(PTR_S_RECEIPT, std::u16string(text.begin(), text.end())), OPOS_SUCCESS);
    ASSERT_EQ(printer.PrintBitmap(PTR_S_RECEIPT, name, PTR_BM_ASIS, PTR_BM_LEFT), OPOS_SUCCESS);
    if (i == 3) {
      ASSERT_TRUE(Control("offline on"));
    }
    if (i == 7) {
      ASSERT_TRUE(Control("disconnect"));
    }
  }
  ASSERT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"end\n"), OPOS_SUCCESS);
  const int32_t last = printer.GetPropertyNumber(PIDX_OutputID);
  const auto events = app.WaitCount("OutputComplete", static_cast<size_t>(last), 60000);
  // Each job once; a mode command the printer took while it could not print completes before
  // the jobs it dropped are sent again.
  std::vector<int32_t> all(static_cast<size_t>(last)), completed = Completed(events);
  for (int32_t i = 0; i < last; ++i) all[static_cast<size_t>(i)] = i + 1;
  std::sort(completed.begin(), completed.end());
  EXPECT_EQ(completed, all);
  printer.Close();
  sim_.Stop();
  EXPECT_EQ(BlackBlocks(paper_ + "/receipt-0001.png", 64), std::vector<int>(kImages, 16));
}

// A synchronous print answers success only once the printer printed it: a printer that cannot
// print gives the error and prints nothing, and prints again once it can.
TEST_F(PaperSim, SynchronousPrintsAnswerWhatThePrinterDid) {
  AddTcpPrinter();
  Enable();
  struct Case {
    const char* fault;
    const char* repair;
    int32_t result, extended;
  } cases[] = {
      {"offline on", "offline off", OPOS_E_OFFLINE, 0},
      {"cover open", "cover closed", OPOS_E_EXTENDED, OPOS_EPTR_COVER_OPEN},
      {"paper end", "paper ok", OPOS_E_EXTENDED, OPOS_EPTR_REC_EMPTY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ASSERT_TRUE(Control(c.fault));
    EXPECT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"lost\n"), c.result);
    EXPECT_EQ(printer.ResultCodeExtended, c.extended);
    EXPECT_EQ(printer.CutPaper(100), c.result);
    ASSERT_TRUE(Control(c.repair));
    // The repair reaches the status properties with the printer's next status block.
    ASSERT_TRUE(test::WaitFor([&] { return printer.PrintNormal(PTR_S_RECEIPT, u"printed\n") == OPOS_SUCCESS; }));
  }
  printer.Close();
  sim_.Stop();
  // Three lines of ink: one "printed" a case, nothing of what was refused.
  EXPECT_EQ(BlackBlocks(paper_ + "/receipt-0001.png", 0).size(), std::size(cases));
}

// Close gives up what a stalled printer has not taken: it returns (within the write time-out)
// however much is in flight, and reports none of it complete.
TEST_F(Sim, CloseReturnsOnAStalledPrinterWithAMegabyteInFlight) {
  AddTcpPrinter();
  Enable();
  printer.SetPropertyNumber(PIDXPtr_AsyncMode, 1);
  ASSERT_TRUE(Control("stall 600000"));
  const std::u16string chunk(16 * 1024 - 1, u'x');
  for (int i = 0; i < 64; ++i) ASSERT_EQ(printer.PrintNormal(PTR_S_RECEIPT, chunk + u"\n"), OPOS_SUCCESS);
  ASSERT_TRUE(test::WaitFor([&] { return printer.State == OPOS_S_BUSY; }));
  EXPECT_EQ(printer.Close(), OPOS_SUCCESS);
  EXPECT_TRUE(Completed(app.Calls()).empty());
  Control("stall 0");
}

// The drawer shares the printer's serial line (the simulator's pty): the kick goes out on it and
// the drawer follows the printer's automatic status blocks.
class SerialSim : public Sim {
 protected:
  void SetUp() override {
    PrivateStore::SetUp();
    StartSim({"--pty", root_ + "/tty", "--drawer-close-after", "600"});
    ASSERT_FALSE(sim_.Value("pty").empty());
    SetValue("SOFTWARE\\QLX\\DosDevices", "COM7", root_ + "/tty");
    AddPrinter("QLXSeries_1", "COM7");
    SetValue(QLX_SERVICE_OPOS_KEY "\\POSPrinter\\QLXSeries_1", "BaudRate", "9600");
    AddDrawer("QLXSeries_1.CD_1", "COM7");
    const std::string drawerKey = QLX_SERVICE_OPOS_KEY "\\CashDrawer\\QLXSeries_1.CD_1";
    SetValue(drawerKey, "ConnectorPin", "5");
    SetValue(drawerKey, "PulseOnTime", "0");
    SetValue(drawerKey, "PulseOffTime", "25");
  }
  void TearDown() override {
    if (drawer.IsOpen()) drawer.Close();
    Sim::TearDown();
  }
  App drawerApp;
  CQLX_CashDrawer drawer;
};

// Over the serial line, where the printer's answer to the realtime clear can be read.
TEST_F(SerialSim, ClearAnswerDropsTheJobAndEmptiesBothBuffers) {
  Enable();
  printer.SetPropertyNumber(PIDXPtr_AsyncMode, 1);
  printer.SetPropertyNumber(PIDXPtr_FlagWhenIdle, 1);
  sync::Event answered;
  sync::Event proceed;
  int32_t clearResult = -1;
  app.OnError([&](int32_t, int32_t) {
    answered.Set();
    proceed.Wait(5000);
    return OPOS_ER_CLEAR;
  });
  printer.QueueStatusUpdate(PTR_SUE_REC_EMPTY);
  ASSERT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"lost\n"), OPOS_SUCCESS);
  ASSERT_TRUE(answered.Wait(5000));
  ASSERT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"queued behind\n"), OPOS_SUCCESS);
  // A transaction begun meanwhile is collected (its strings go to the buffer, not the queue).
  ASSERT_EQ(printer.TransactionPrint(PTR_S_RECEIPT, PTR_TP_TRANSACTION), OPOS_SUCCESS);
  ASSERT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"in transaction\n"), OPOS_SUCCESS);
  printer.QueueStatusUpdate(PTR_SUE_REC_PAPEROK);
  proceed.Set();
  const auto events = app.WaitUntil([](const auto& ev) {
    return !ev.empty() && ev.back().name == "StatusUpdate" && ev.back().numbers[0] == PTR_SUE_IDLE;
  });
  clearResult = printer.ResultCode;
  EXPECT_EQ(clearResult, OPOS_SUCCESS) << "the simulator answered the clear";
  EXPECT_TRUE(Completed(events).empty());
  EXPECT_EQ(printer.TransactionMode, 0);
  EXPECT_EQ(printer.TransactionPrint(PTR_S_RECEIPT, PTR_TP_NORMAL), OPOS_E_ILLEGAL) << "the buffer is empty";
  EXPECT_EQ(Capture(kInit.size() + kRealtimeClear.size()), kInit + kRealtimeClear);

  // Without the printer's answer the clear still empties the buffers, and reports the failure.
  ASSERT_TRUE(Control("clear-reply off"));
  printer.QueueStatusUpdate(PTR_SUE_COVER_OPEN);
  app.OnError([](int32_t, int32_t) { return OPOS_ER_CLEAR; });
  ASSERT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"lost too\n"), OPOS_SUCCESS);
  app.WaitCount("Error", 2);
  app.WaitUntil([](const auto& ev) { return App::Count(ev, "StatusUpdate") >= 5; });
  EXPECT_EQ(printer.ResultCode, OPOS_E_FAILURE);
  EXPECT_EQ(Capture(kInit.size() + 2 * kRealtimeClear.size()), kInit + kRealtimeClear + kRealtimeClear);
}

TEST_F(SerialSim, DrawerKickAndStatusOverTheSharedLine) {
  Enable();
  // The block the printer sends when its automatic status is switched on comes first (drawer
  // closed); a kick before it arrived would see it after its own "open".
  uint8_t block[4];
  ASSERT_TRUE(test::WaitFor([&] { return ReaderOf(printer.Connection)->LastBlock(block); }));
  ASSERT_EQ(drawer.OpenService(u"CashDrawer", u"QLXSeries_1.CD_1", &drawerApp), OPOS_SUCCESS);
  ASSERT_EQ(drawer.ClaimDevice(0), OPOS_SUCCESS);
  EXPECT_EQ(drawer.OpenDrawer(), OPOS_E_DISABLED);
  drawer.SetPropertyNumber(PIDX_DeviceEnabled, 1);
  ASSERT_EQ(drawer.ResultCode, OPOS_SUCCESS);
  EXPECT_EQ(drawer.BaudRate, 9600) << "the printer's line speed";
  ASSERT_EQ(drawer.OpenDrawer(), OPOS_SUCCESS);
  EXPECT_EQ(drawer.GetPropertyNumber(PIDXCash_DrawerOpened), 1);
  // Kick -> open (from the kick), the simulator closes the drawer after 600 ms -> closed.
  auto events = drawerApp.WaitCount("StatusUpdate", 2, 10000);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].numbers, std::vector<int32_t>{1});
  EXPECT_EQ(events[1].numbers, std::vector<int32_t>{0});
  EXPECT_EQ(drawer.GetPropertyNumber(PIDXCash_DrawerOpened), 0);
  // Further blocks with the same drawer state, and a block whose first byte is neither 14 nor
  // 10 (cover open: 3C), change nothing.
  ASSERT_TRUE(Control("cover open"));
  ASSERT_TRUE(Control("cover closed"));
  ASSERT_TRUE(Control("paper near-end"));
  // The printer has seen the three blocks once it reports the last; the drawer gets each block
  // on the same reader thread. The pause gives any wrong drawer event time to arrive.
  app.WaitUntil([](const auto& ev) {
    return !ev.empty() && ev.back().name == "StatusUpdate" && ev.back().numbers[0] == PTR_SUE_REC_NEAREMPTY;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(drawerApp.Calls().size(), 2u);
  // The printer still prints on the shared line, at its own speed.
  ASSERT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"shared\n"), OPOS_SUCCESS);
  const std::string expected = kInit + "\x1B\x70\x31\x30\x31"s + "shared\n";
  EXPECT_EQ(Capture(expected.size()), expected);

  // Close while the drawer follows the status: prompt.
  const auto start = Clock::now();
  EXPECT_EQ(drawer.Close(), OPOS_SUCCESS);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(printer.Close(), OPOS_SUCCESS);
}

}  // namespace
}  // namespace qlx::so
