// Event printing of qlx-pos: the lines events make, the error answer handed back, counting for
// wait, and whole lines when events and results are printed at the same time.
#include "tools/qlx-pos/Runner.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace qlx::pos {
namespace {

using com::Variant;

// Gives a Runner two temporary files in place of its output and its diagnostics, so that a test
// can read back exactly what was written to each.
class RunnerOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = std::tmpfile();
    diag_ = std::tmpfile();
    ASSERT_NE(out_, nullptr);
    ASSERT_NE(diag_, nullptr);
  }
  void TearDown() override {
    std::fclose(out_);
    std::fclose(diag_);
  }
  // Reads the whole stream from its start. Reading on to end of file is also what lets the runner
  // write to the same stream afterwards: C allows output straight after input only at end of file
  // or after a repositioning call. Such writes land behind the old text, so a second call returns
  // both.
  static std::string Text(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    return text;
  }
  // Uses EXPECT_TRUE because ASSERT macros need a function returning void; after a failure the
  // test goes on with whatever command ParseLine left.
  static Command Parse(const std::string& line) {
    Command c;
    std::string error;
    EXPECT_TRUE(ParseLine(line, c, error)) << error;
    return c;
  }
  // Calls a callback of the control object the way the service object's event thread does.
  static void Deliver(Runner& runner, Device device, com::DISPID id, std::vector<Variant> args) {
    // The join makes delivery synchronous: the captured references stay valid, events keep the
    // order of the calls, and a by-reference argument can be checked as soon as Deliver returns.
    std::thread([&] { EXPECT_EQ(runner.Control(device).Dispatch()->Invoke(id, args, nullptr), com::S_OK); }).join();
  }

  std::FILE* out_ = nullptr;
  std::FILE* diag_ = nullptr;
};

TEST_F(RunnerOutput, EventLinesAndTheErrorAnswer) {
  Runner runner(out_, diag_, "t");
  int32_t answer = opos::OPOS_ER_RETRY;
  // The fourth argument is passed by reference, and the runner's answer comes back through it.
  // With no answer-errors command so far the answer is retry, printed as 11.
  Deliver(runner, Device::Printer, opos::DISPID_SOError,
          {Variant::I4(114), Variant::I4(201), Variant::I4(1), Variant::RefI4(&answer)});
  EXPECT_EQ(answer, opos::OPOS_ER_RETRY);
  runner.Run(Parse("printer answer-errors 12"));
  Deliver(runner, Device::Printer, opos::DISPID_SOError,
          {Variant::I4(114), Variant::I4(203), Variant::I4(1), Variant::RefI4(&answer)});
  EXPECT_EQ(answer, opos::OPOS_ER_CLEAR);
  // Each device keeps its own answer.
  Deliver(runner, Device::Drawer, opos::DISPID_SOError,
          {Variant::I4(111), Variant::I4(0), Variant::I4(1), Variant::RefI4(&answer)});
  // The variable still held clear (12) from the printer's second error, so finding retry here
  // shows that the drawer wrote its own default into it.
  EXPECT_EQ(answer, opos::OPOS_ER_RETRY);
  Deliver(runner, Device::Printer, opos::DISPID_SOOutputComplete, {Variant::I4(3)});
  Deliver(runner, Device::Printer, opos::DISPID_SOStatusUpdate, {Variant::I4(1001)});
  Deliver(runner, Device::Drawer, opos::DISPID_SOStatusUpdate, {Variant::I4(1)});
  int32_t data = 5;
  com::BSTR text = u"x\x1B\xB1";
  // By-reference arguments are printed by value: 5 for the number, and the text in script escapes,
  // where ESC becomes \e and 0xB1 becomes \xB1.
  Deliver(runner, Device::Printer, opos::DISPID_SODirectIO,
          {Variant::I4(0), Variant::RefI4(&data), Variant::RefBstr(&text)});
  EXPECT_EQ(Text(out_),
            "event printer Error 114 201 1 11\n"
            "event printer Error 114 203 1 12\n"
            "event drawer Error 111 0 1 11\n"
            "event printer OutputComplete 3\n"
            "event printer StatusUpdate 1001\n"
            "event drawer StatusUpdate 1\n"
            "event printer DirectIO 0 5 \"x\\e\\xB1\"\n");
}

TEST_F(RunnerOutput, WaitCountsEventsSinceThePreviousWait) {
  Runner runner(out_, diag_, "t");
  Deliver(runner, Device::Printer, opos::DISPID_SOOutputComplete, {Variant::I4(1)});
  Deliver(runner, Device::Printer, opos::DISPID_SOOutputComplete, {Variant::I4(2)});
  Command wait = Parse("wait 2 5000");
  wait.line = 4;
  runner.Run(wait);  // both already arrived: returns at once
  // The delay lets the main thread enter its wait first. The event comes from the drawer, so the
  // test also shows that a wait counts events of either device.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Variant closed[] = {Variant::I4(0)};
    runner.Control(Device::Drawer).Dispatch()->Invoke(opos::DISPID_SOStatusUpdate, closed, nullptr);
  });
  // Had the first wait left its two events counted, this one would return at once and the late
  // event would satisfy the last wait, whose "0 of 1" message would then be missing.
  runner.Run(Parse("wait 1 5000"));  // the two earlier events no longer count
  late.join();
  EXPECT_EQ(Text(diag_), "");
  Command short_ = Parse("wait 1 20");
  // ParseLine is given no line number, so the test sets the one that the diagnostic prints after
  // the script name "t".
  short_.line = 9;
  runner.Run(short_);
  EXPECT_EQ(Text(diag_), "qlx-pos: t:9: wait: 0 of 1 events after 20 ms\n");
  EXPECT_EQ(Text(out_), "event printer OutputComplete 1\nevent printer OutputComplete 2\nevent drawer StatusUpdate 0\n");
}

TEST_F(RunnerOutput, EventsAndResultsNeverShareALine) {
  Runner runner(out_, diag_, "t");
  constexpr int kEach = 300;
  std::thread events([&] {
    for (int i = 0; i < kEach; ++i) {
      Variant idle[] = {Variant::I4(1001)};
      runner.Control(Device::Printer).Dispatch()->Invoke(opos::DISPID_SOStatusUpdate, idle, nullptr);
    }
  });
  // The printer was never opened, so each call prints the same line, State = 1, and a torn or
  // merged line matches neither expected text.
  const Command get = Parse("printer get State");
  for (int i = 0; i < kEach; ++i) runner.Run(get);
  events.join();
  std::istringstream lines(Text(out_));
  int results = 0, statuses = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line == "printer State = 1") ++results;
    else if (line == "event printer StatusUpdate 1001") ++statuses;
    else ADD_FAILURE() << "mixed line: " << line;
  }
  // Both counts must be complete as well: a lost line would not show up as a mixed one.
  EXPECT_EQ(results, kEach);
  EXPECT_EQ(statuses, kEach);
}

}  // namespace
}  // namespace qlx::pos
