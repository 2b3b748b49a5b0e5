// The engine end to end: qlx-pos drives the POSPrinter control object, which loads the service
// object library, which prints over TCP to qlx-printer-sim; the simulator's capture file must hold
// exactly the bytes each script line stands for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/automation/Automation.h"
#include "platform/common/DeviceValues.h"
#include "service/frame/tests/TestSupport.h"
#include "testsupport/Simulator.h"
#include "testsupport/StatusRequests.h"

extern char** environ;

namespace qlx::so {
namespace {

using namespace std::string_literals;

using test::Hex;

using test::ReadFile;
using test::Spawn;
using test::WaitExit;

// Both printers point at the one simulator, so a single capture file holds what either device
// sends. The tests see the engine only from outside, through the standard output of qlx-pos and
// the simulator's files.
class EndToEnd : public test::PrivateStore {
 protected:
  void SetUp() override {
    PrivateStore::SetUp();
    // A failed ASSERT leaves SetUp at once and gtest then skips the test body. TearDown still
    // runs, so sim_.Stop() must cope with a simulator that never started.
    ASSERT_EQ(com::CallServerEntry(QLX_SO_LIBRARY, "DllRegisterServer"), com::S_OK);
    capture_ = root_ + "/capture.bin";
    paper_ = root_ + "/paper";
    // The simulator gets this directory as --out; StyledReceiptPrints looks for the page image in
    // it.
    mkdir(paper_.c_str(), 0700);
    // Port 0 lets the system pick a free port for each listener, so test runs side by side do not
    // collide.
    ASSERT_TRUE(sim_.Start({QLX_SIM_PROGRAM, "--tcp", "127.0.0.1:0", "--status", "127.0.0.1:0", "--udp",
                            "127.0.0.1:0", "--capture", capture_, "--out", paper_},
                           root_))
        << "the simulator did not start";
    // The real port is known only once the simulator runs, so the printers are configured after
    // Start.
    const std::string port = sim_.Value("tcp");
    for (const char* name : {"QLXSeries_1", "QLXSeries_2"}) {
      AddPrinter(name, "Standard TCP/IP Printer");
      // The s suffix applies to the whole joined literal, which makes it a std::string that name
      // can be added to.
      const std::string key = QLX_SERVICE_OPOS_KEY "\\POSPrinter\\"s + name;
      SetValue(key, "PortNumber", port);
      SetValue(key, "PrinterIPAddress", "127.0.0.1");
    }
    // Only the second device gets PrinterMode 001. Its enable must send 1B 44 30 after kInit,
    // while the first device's first enable sends kInit alone.
    SetValue(QLX_SERVICE_OPOS_KEY "\\POSPrinter\\QLXSeries_2", "PrinterMode", "001");
  }
  void TearDown() override {
    // The simulator writes below root_, so it is stopped before the base class tears the store
    // down.
    sim_.Stop();
    PrivateStore::TearDown();
  }
  // Runs a script; returns qlx-pos's standard output.
  std::string RunScript(const std::string& script) { return test::RunPosScript(QLX_POS_PROGRAM, root_, script); }
  std::string RunScriptFile(const std::string& path) { return test::RunPosScriptFile(QLX_POS_PROGRAM, root_, path); }
  // The capture once it stopped growing.
  std::string Capture() {
    // Two equal reads 50 ms apart count as settled. An empty file does not, since the first bytes
    // may still be on their way. After 40 rounds, about two seconds, the last content is returned
    // as it is and the caller's comparisons decide.
    std::string last = ReadFile(capture_);
    for (int i = 0; i < 40; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::string now = ReadFile(capture_);
      if (now == last && !now.empty()) break;
      last = std::move(now);
    }
    return last;
  }

  test::SimulatorProcess sim_;
  std::string capture_;
  std::string paper_;
};

// What an enable sends first. It opens the capture, comes again when the last case enables the
// device anew, and starts the second device's bytes.
const std::string kInit = "\x1B\x40\x1D\x61\x0F"s;

// Script lines (qlx-pos syntax), what qlx-pos prints for them, and the bytes the printer gets.
struct Case {
  // The transcript leaves out event lines, and bytes leaves out the marker that follows the case.
  // Empty bytes are a real expectation: a refused or purely local call must put nothing between
  // two markers. MapMode 2, for instance, only turns the 504 dots of RecLineWidth into 4032, eight
  // units a dot.
  std::string script, transcript, bytes;
};

// The cases run in this order on one device and lean on the state left by earlier ones.
// RecLineChars 42 leaves the font that is not 17 high, so RecLineHeight 17 is refused; 932 is
// ignored, so 864 still reads back; the DirectIO pair leaves the mode that adds 1B 44 30 to the
// last case's enable. The BinaryConversion case ends with 0, or its marker would be decoded too.
// Literals with a zero byte need the s suffix, or the string would end at the zero.
const Case kCases[] = {
    {"printer set RecLineChars 50\nprinter get RecLineWidth\nprinter get RecLineHeight\n",
     "printer set RecLineChars -> 0\nprinter RecLineWidth = 450\nprinter RecLineHeight = 17\n", "\x1B\x4D\x01"},
    {"printer set RecLineChars 57\n", "printer set RecLineChars -> 106\n", ""},
    {"printer set RecLineChars 42\nprinter get RecLineWidth\n", "printer set RecLineChars -> 0\nprinter RecLineWidth = 504\n",
     "\x1B\x4D\x00"s},
    {"printer set RecLineHeight 17\n", "printer set RecLineHeight -> 106\n", ""},
    {"printer set MapMode 2\nprinter get RecLineWidth\nprinter set MapMode 1\n",
     "printer set MapMode -> 0\nprinter RecLineWidth = 4032\nprinter set MapMode -> 0\n", ""},
    {"printer set AsyncMode 5\nprinter get AsyncMode\nprinter set AsyncMode 0\n",
     "printer set AsyncMode -> 0\nprinter AsyncMode = 1\nprinter set AsyncMode -> 0\n", ""},
    {"printer set CharacterSet 437\n", "printer set CharacterSet -> 0\n", "\x1B\x74\x00"s},
    {"printer set CharacterSet 864\n", "printer set CharacterSet -> 0\n", "\x1B\x74\x13"},
    {"printer set CharacterSet 932\nprinter get CharacterSet\n", "printer set CharacterSet -> 0\nprinter CharacterSet = 864\n",
     ""},
    {"printer set CharacterSet 998\n", "printer set CharacterSet -> 0\n", "\x1B\x74\x00"s},
    {"printer PrintNormal 2 \"Plain text\\n\"\n", "printer PrintNormal -> 0\n", "Plain text\n"},
    {"printer PrintNormal 2 \"\\e|bCA\\e|!bCB\"\n", "printer PrintNormal -> 0\n", "\x1B\x47\x01\x41\x1B\x47\x00\x42"s},
    {"printer PrintNormal 2 \"\\e|bCA\"\n", "printer PrintNormal -> 0\n", "\x1B\x47\x01\x41\x1B\x47\x00"s},
    {"printer PrintNormal 2 \"\\e|12lF\"\n", "printer PrintNormal -> 0\n", std::string(12, '\x0A')},
    {"printer PrintNormal 2 \"\\e|1B\"\n", "printer PrintNormal -> 0\n", "\x31\x42"},
    {"printer PrintNormal 2 \"\\e|3E\\e|bC\"\n", "printer PrintNormal -> 0\n", "\x1B\x7C\x62\x43"},
    {"printer ValidateData 2 \"\\e|sL\"\nprinter ValidateData 2 \"\\e|tL\"\nprinter ValidateData 2 \"\\e|4fT\"\n",
     "printer ValidateData -> 106\nprinter ValidateData -> 0\nprinter ValidateData -> 111\n", ""},
    {"printer set BinaryConversion 1\nprinter PrintNormal 2 \"41\"\nprinter PrintNormal 2 \"4\"\n"
     "printer set BinaryConversion 2\nprinter PrintNormal 2 \"065\"\nprinter PrintNormal 2 \" 65\"\n"
     "printer set BinaryConversion 0\n",
     "printer set BinaryConversion -> 0\nprinter PrintNormal -> 0\nprinter PrintNormal -> 106\n"
     "printer set BinaryConversion -> 0\nprinter PrintNormal -> 0\nprinter PrintNormal -> 0\n"
     "printer set BinaryConversion -> 0\n",
     "AAA"},
    {"printer PrintNormal 2 \"\\xE9\"\nprinter set MapCharacterSet 0\nprinter set CharacterSet 850\n"
     "printer PrintNormal 2 \"\\xE9\"\nprinter set MapCharacterSet 1\nprinter PrintNormal 2 \"\\xE9\"\n"
     "printer set CharacterSet 437\nprinter PrintNormal 2 \"\\xE9\"\nprinter set CharacterSet 998\n",
     "printer PrintNormal -> 0\nprinter set MapCharacterSet -> 0\nprinter set CharacterSet -> 0\n"
     "printer PrintNormal -> 0\nprinter set MapCharacterSet -> 0\nprinter PrintNormal -> 0\n"
     "printer set CharacterSet -> 0\nprinter PrintNormal -> 0\nprinter set CharacterSet -> 0\n",
     "\xE9\x1B\x74\x02\xE9\x1B\x74\x02\x82\x1B\x74\x00\xE9\x1B\x74\x00"s},
    {"printer PrintNormal 2 \"\\e|100P\"\nprinter PrintNormal 2 \"\\e|P\"\nprinter PrintNormal 2 \"\\e|50P\"\n",
     "printer PrintNormal -> 0\nprinter PrintNormal -> 0\nprinter PrintNormal -> 0\n",
     "\x1D\x56\x00\x1D\x56\x01\x1D\x56\x01"s},
    {"printer PrintNormal 2 \"\\e|3lF\"\nprinter PrintNormal 2 \"\\e|lF\"\n",
     "printer PrintNormal -> 0\nprinter PrintNormal -> 0\n", "\x0A\x0A\x0A\x0A"},
    {"printer PrintNormal 2 \"\\e|2401uFgoes on\"\n", "printer PrintNormal -> 0\n", "goes on"},
    {"printer PrintNormal 2 \"\\e|4fT\\e|2fT\"\n", "printer PrintNormal -> 0\n", "\x1B\x4D\x01"},
    {"printer PrintNormal 2 \"\\e|bC\\e|uC\"\nprinter PrintNormal 2 \"no style\"\n",
     "printer PrintNormal -> 0\nprinter PrintNormal -> 0\n", "\x1B\x47\x01\x1B\x2D\x01\x1B\x47\x00\x1B\x2D\x00no style"s},
    {"printer PrintNormal 2 \"\\e|4C\\e|1C\"\n", "printer PrintNormal -> 0\n",
     "\x1D\x21\x11\x00\x00\x00\x1D\x21\x00\x00\x00\x00"s},
    {"printer PrintImmediate 2 \"\\e|tLx\\e|cAy\"\n", "printer PrintImmediate -> 0\n", "x\x1B\x61\x01y\x1B\x61\x00"s},
    {"printer CutPaper 50\nprinter MarkFeed 2\nprinter MarkFeed 1\n",
     "printer CutPaper -> 0\nprinter MarkFeed -> 0\nprinter MarkFeed -> 106\n", "\x1D\x56\x01\x00\x1D\x0C"s},
    {"printer DirectIO 1001 0 \"\"\nprinter DirectIO 1000 5 \"t\"\nprinter DirectIO 1000 0 \"\"\n"
     "printer DirectIO 1001 6 \"u\"\nwait 2 5000\n",
     "printer DirectIO -> 106 0 \"\"\nprinter DirectIO -> 0 5 \"t\"\nprinter DirectIO -> 106 0 \"\"\n"
     "printer DirectIO -> 0 6 \"u\"\n",
     "\x1B\x41\x53\x31"},
    {"printer set DeviceEnabled 0\nprinter set DeviceEnabled 1\n",
     "printer set DeviceEnabled -> 0\nprinter set DeviceEnabled -> 0\n", kInit + "\x1B\x44\x30"},
};

// The script, the expected transcript and the markers are built in step, then one run of qlx-pos
// carries them all. The output is compared as a whole, the capture case by case.
TEST_F(EndToEnd, ScriptLinesBecomeTheirBytes) {
  std::string script = "printer Open QLXSeries_1\nprinter ClaimDevice 0\nprinter set DeviceEnabled 1\n";
  std::string transcript = "printer Open -> 0\nprinter ClaimDevice -> 0\nprinter set DeviceEnabled -> 0\n";
  std::vector<std::string> markers;
  // The closing bracket keeps the markers apart: <1> does not match inside <10>.
  for (size_t i = 0; i < std::size(kCases); ++i) {
    // After each case a marker text, so the capture splits into the bytes of each case.
    markers.push_back("<" + std::to_string(i) + ">");
    // The marker is a print call of its own, so it adds its own result line. Styles are reset at
    // the end of the case's call and do not leak into it.
    script += kCases[i].script + "printer PrintNormal 2 \"" + markers.back() + "\"\n";
    transcript += kCases[i].transcript + "printer PrintNormal -> 0\n";
  }
  script += "printer Close\n";
  transcript += "printer Close -> 0\n";
  // A second device with PrinterMode 1 adds its bytes to the initialisation.
  script += "printer Open QLXSeries_2\nprinter ClaimDevice 0\nprinter set DeviceEnabled 1\nprinter Close\n";
  transcript += "printer Open -> 0\nprinter ClaimDevice -> 0\nprinter set DeviceEnabled -> 0\nprinter Close -> 0\n";

  const std::string out = RunScript(script);
  // The delivery requests around each send are not the case's bytes.
  test::StatusRequestFilter requests;
  std::string answers;
  // The script has run to its end before the capture is read, so the wait covers only bytes still
  // travelling to the simulator.
  const std::string capture = requests.Take(Capture(), answers);

  // Events arrive between the result lines whenever they are delivered, and the port library
  // notes each TCP connection on standard output; neither is a result line.
  std::string results;
  std::istringstream lines(out);
  // Searching backwards from position 0 can match only at the start of the line, so this is a
  // prefix test.
  for (std::string l; std::getline(lines, l);)
    if (l.rfind("event ", 0) != 0 && l != "connected") results += l + "\n";
  EXPECT_EQ(results, transcript);
  // The events report 0 for command 1000 and 1 for command 1001, followed by the caller's number
  // and text. The second search starts at the first hit, which also checks their order; if the
  // first is missing, both fail.
  const size_t first = out.find("event printer DirectIO 0 5 \"t\"\n");
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find("event printer DirectIO 1 6 \"u\"\n", first), std::string::npos) << out;

  ASSERT_EQ(Hex(capture.substr(0, kInit.size())), Hex(kInit));
  size_t pos = kInit.size();
  for (size_t i = 0; i < std::size(kCases); ++i) {
    // Searching from pos keeps the cases in order. In the first case pos is 5, the three bytes 1B
    // 4D 01 follow, <0> is found at 8 and pos moves on to 11. A missing marker ends the test,
    // because later offsets would mean nothing.
    const size_t at = capture.find(markers[i], pos);
    ASSERT_NE(at, std::string::npos) << "marker " << i;
    EXPECT_EQ(Hex(capture.substr(pos, at - pos)), Hex(kCases[i].bytes)) << kCases[i].script;
    pos = at + markers[i].size();
  }
  // What follows the last marker must be the second device's enable and nothing more, so closing
  // either device may not send bytes.
  EXPECT_EQ(Hex(capture.substr(pos)), Hex(kInit + "\x1B\x44\x30"));
}

// The demo receipt: every call succeeds, the styles reach the printer, and the cut ends a page.
TEST_F(EndToEnd, StyledReceiptPrints) {
  const std::string out = RunScriptFile(QLX_ENGINE_TEST_DATA "/styled-receipt.pos");
  std::istringstream lines(out);
  int calls = 0;
  for (std::string l; std::getline(lines, l);) {
    if (l == "connected") continue;
    // An event line would fail here as well, so the receipt must print without raising one.
    EXPECT_NE(l.find(" -> 0"), std::string::npos) << l;
    ++calls;
  }
  // A script that stopped early would pass the check of each line; the count catches it.
  EXPECT_EQ(calls, 16);
  const std::string capture = Capture();
  // The pieces are looked for independently and anywhere in the capture, which is not filtered for
  // status requests here. Each style piece shows a command directly next to its text, and the last
  // one is the feed and cut that EngineTest expects for ESC|fP.
  for (const std::string& piece :
       {"\x1B\x61\x01\x1D\x21\x11\x00\x00\x00QLX MARKET\n\x1D\x21\x00\x1B\x61\x00"s,
        "\x1B\x4D\x01Item notes in font B"s, "\x1B\x47\x01TOTAL"s, "17.39\n\x1B\x47\x00"s, "\n\n\n"s,
        "\x1B\x4A\x00\x1B\x4A\xFE\x1B\x4A\x24\x1D\x56\x01"s})
    EXPECT_NE(capture.find(piece), std::string::npos) << Hex(piece);
  // The image is looked for only after the simulator has ended. TearDown stops it again, so a
  // second Stop must do no harm.
  sim_.Stop();
  std::ifstream png(paper_ + "/receipt-0001.png", std::ios::binary);
  EXPECT_TRUE(png.good()) << "the cut ends the first receipt";
}

}  // namespace
}  // namespace qlx::so
