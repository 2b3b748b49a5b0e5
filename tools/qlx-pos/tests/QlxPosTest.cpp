// qlx-pos end to end: scripts run by the real program against the real service object, with a
// private registry and a pseudo-terminal as the printer's serial line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "opos/tests/Fixture.h"

extern char** environ;

namespace qlx::pos {
namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> EventLines(const std::string& text) {
  std::vector<std::string> events;
  for (auto& line : Lines(text))
    if (line.rfind("event ", 0) == 0) events.push_back(line);
  return events;
}

// A qlx-pos process with its standard streams on pipes.
class Process {
 public:
  explicit Process(std::vector<std::string> args) {
    int out[2], err[2], in[2];
    if (pipe(out) != 0 || pipe(err) != 0 || pipe(in) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char*> argv;
    args.insert(args.begin(), QLX_POS_PROGRAM);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, QLX_POS_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Process() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_})
      if (fd >= 0) close(fd);
  }

  void Write(const std::string& text) { ASSERT_EQ(write(in_, text.data(), text.size()), ssize_t(text.size())); }
  void CloseInput() {
    close(in_);
    in_ = -1;
  }
  // Reads standard output until it holds `line` as a whole line, or ms passed.
  bool ReadUntil(const std::string& line, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while ((out.find(line + "\n") == std::string::npos))
      if (!ReadMore(end)) return false;
    return true;
  }
  // Reads standard output until it holds n whole lines that start with `prefix`; the n-th of
  // them, or "" when ms passed first.
  std::string ReadNthLine(const std::string& prefix, size_t n, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      size_t seen = 0;
      for (size_t at = 0, eol; (eol = out.find('\n', at)) != std::string::npos; at = eol + 1)
        if (out.compare(at, prefix.size(), prefix) == 0 && ++seen == n) return out.substr(at, eol - at);
      if (!ReadMore(end)) return "";
    }
  }
  Outcome Finish() {
    Outcome o;
    if (in_ >= 0) CloseInput();
    o.out = out + Drain(out_);
    o.err = Drain(err_);
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) o.status = WEXITSTATUS(status);
    pid_ = -1;
    return o;
  }
  void Kill() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  std::string out;

 private:
  // Appends what standard output has next; false at its end or once `end` passed.
  bool ReadMore(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{out_, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[512];
    const ssize_t r = read(out_, buf, sizeof buf);
    if (r <= 0) return false;
    out.append(buf, static_cast<size_t>(r));
    return true;
  }
  static std::string Drain(int fd) {
    std::string text;
    char buf[512];
    for (ssize_t r; (r = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(r));
    return text;
  }
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
};

class QlxPos : public opos::test::PrivateStore {
 protected:
  void SetUp() override {
    PrivateStore::SetUp();
    RegisterService();
    MapPortToPty();
    AddPrinter("QLXSeries_1");
    AddDrawer("QLXSeries_1.CD_1");
  }
  std::string WriteScript(const std::string& text, const std::string& name = "script.txt") {
    const std::string path = root_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  Outcome Run(const std::string& script) {
    Process p({"--registry", store_, WriteScript(script)});
    return p.Finish();
  }
};

TEST_F(QlxPos, LifeCycleTranscript) {
  Outcome o = Run(R"(# the printer's life cycle
printer get State
printer Open QLXSeries_1
printer get State
printer get DeviceName
printer get 1000099
printer get 99
printer ClaimDevice 0
printer get Claimed
printer set BinaryConversion 3
printer set binaryconversion 2
printer get BinaryConversion
printer PrintTwoNormal 2 "a" b
printer ReleaseDevice
printer Close
printer get State
printer Close
drawer Open QLXSeries_1.CD_1
drawer WaitForDrawerClose 100 1000 100 100
drawer RetrieveStatistics "M_"
drawer Close
)");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, R"(printer State = 1
printer Open -> 0
printer State = 2
printer DeviceName = "QLXSeries_1"
printer 1000099 = "Not Supported"
printer 99 = 0
printer ClaimDevice -> 0
printer Claimed = 1
printer set BinaryConversion -> 106
printer set BinaryConversion -> 0
printer BinaryConversion = 2
printer PrintTwoNormal -> 106
printer ReleaseDevice -> 0
printer Close -> 0
printer State = 1
printer Close -> 101
drawer Open -> 0
drawer WaitForDrawerClose -> 106
drawer RetrieveStatistics -> 106 "M_"
drawer Close -> 0
)");
}

TEST_F(QlxPos, ScriptErrorsStopWithTheLineNumber) {
  // A script file is checked whole: nothing runs when line 3 is wrong.
  Outcome o = Run("printer Open QLXSeries_1\n\nprinter PrintNormal 2\n");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("script.txt:3: PrintNormal takes 2 arguments"), std::string::npos) << o.err;

  // Standard input runs as it comes and stops at the bad line.
  Process p({"--registry", store_});
  p.Write("printer get State\nprinter Bogus 1\nprinter get State\n");
  Outcome s = p.Finish();
  EXPECT_EQ(s.status, 2);
  EXPECT_EQ(s.out, "printer State = 1\n");
  EXPECT_NE(s.err.find("<stdin>:2: unknown printer method \"Bogus\""), std::string::npos) << s.err;
}

TEST_F(QlxPos, OpenFailuresAreExplainedOnStandardError) {
  Process p({"--registry", root_ + "/missing.db", WriteScript("printer Open QLXSeries_1\nprinter get OpenResult\n")});
  Outcome o = p.Finish();
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "printer Open -> 109\nprinter OpenResult = 302\n");
  EXPECT_NE(o.err.find("script.txt:1:"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("missing.db"), std::string::npos) << o.err;
}

// A claim that fails because of the port or the claim folder says why: a number of its own in
// ResultCodeExtended, and plain words on standard error.
TEST_F(QlxPos, PortFailuresCarryTheirReason) {
  // A loopback port nobody listens on.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&sa), &len), 0);
  const std::string closedPort = std::to_string(ntohs(sa.sin_port));
  ::close(probe);
  AddPrinter("QLXSeries_2", "Standard TCP/IP Printer");
  SetValue(QLX_SERVICE_OPOS_KEY "\\POSPrinter\\QLXSeries_2", "PrinterIPAddress", "127.0.0.1");
  SetValue(QLX_SERVICE_OPOS_KEY "\\POSPrinter\\QLXSeries_2", "PortNumber", closedPort);
  AddPrinter("QLXSeries_3", "COM12");
  SetValue("SOFTWARE\\QLX\\DosDevices", "COM12", root_ + "/unplugged");
  std::filesystem::create_directories(root_ + "/real-locks");
  std::filesystem::create_symlink(root_ + "/real-locks", root_ + "/linked-locks");

  struct Case {
    const char* what;
    const char* device;
    const char* lockdir;  // the claim folder, when not the test's own
    int extended;
    std::string words;
  };
  const Case cases[] = {
      {"refused", "QLXSeries_2", nullptr, 1001, "The printer at 127.0.0.1:" + closedPort + " refused the connection."},
      {"no device", "QLXSeries_3", nullptr, 1004, "The device " + root_ + "/unplugged is not there."},
      {"claim folder", "QLXSeries_1", "linked-locks", 1006, "You may not claim devices: join the group qlx."},
  };
  const std::string ownLocks = std::getenv("QLX_LOCKDIR");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.lockdir) ::setenv("QLX_LOCKDIR", (root_ + "/" + c.lockdir).c_str(), 1);
    const Outcome o = Run(std::string("printer Open ") + c.device + "\nprinter ClaimDevice 0\nprinter get ResultCodeExtended\n");
    ::setenv("QLX_LOCKDIR", ownLocks.c_str(), 1);
    EXPECT_EQ(o.out, "printer Open -> 0\nprinter ClaimDevice -> 111\nprinter ResultCodeExtended = " +
                         std::to_string(c.extended) + "\n");
    EXPECT_NE(o.err.find("script.txt:2: " + c.words), std::string::npos) << o.err;
  }
}

TEST_F(QlxPos, SecondProcessCannotClaim) {
  Process first({"--registry", store_});
  first.Write("printer Open QLXSeries_1\nprinter ClaimDevice 0\n");
  ASSERT_TRUE(first.ReadUntil("printer ClaimDevice -> 0")) << first.out;

  Outcome second = Run("printer Open QLXSeries_1\nprinter ClaimDevice 0\nprinter get ResultCode\nprinter Close\n");
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, "printer Open -> 0\nprinter ClaimDevice -> 102\nprinter ResultCode = 102\nprinter Close -> 0\n");

  // The claim goes with its holder.
  first.Kill();
  Outcome third = Run("printer Open QLXSeries_1\nprinter ClaimDevice 0\n");
  EXPECT_EQ(third.out, "printer Open -> 0\nprinter ClaimDevice -> 0\n");
}

TEST_F(QlxPos, EventsPrintInOrderAsTheyArrive) {
  Process p({"--registry", store_});
  p.Write(R"(drawer Open QLXSeries_1.CD_1
drawer ClaimDevice 0
drawer set DeviceEnabled true
drawer OpenDrawer
wait 1 5000
drawer get FreezeEvents
)");
  // The line after the wait shows the wait has ended, so the closed report below cannot be
  // counted by it: a wait counts every event that arrived before it ends.
  ASSERT_TRUE(p.ReadUntil("drawer FreezeEvents = 0")) << p.out;
  // The printer reports the drawer closed; the drawer's status poll turns it into an event.
  WritePort(std::string("\x10\x00\x00\x0F", 4));  // a status block: drawer sensor low
  ASSERT_TRUE(p.ReadUntil("event drawer StatusUpdate 0")) << p.out;
  // Frozen events wait for FreezeEvents 0 and keep their order. The closed report above is one of
  // the three events the next wait counts: waiting for two would let Close discard the second
  // frozen event.
  p.Write(R"(drawer set FreezeEvents 1
drawer OpenDrawer
sleep 100
drawer OpenDrawer
sleep 300
drawer get DrawerOpened
drawer set FreezeEvents 0
wait 3 5000
drawer Close
)");
  Outcome o = p.Finish();
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(EventLines(o.out), (std::vector<std::string>{"event drawer StatusUpdate 1", "event drawer StatusUpdate 0",
                                                         "event drawer StatusUpdate 1",
                                                         "event drawer StatusUpdate 1"}));
  // Nothing was delivered while frozen: both frozen events come after the DrawerOpened line,
  // which was printed well after the second kick.
  std::vector<std::string> lines = Lines(o.out);
  const auto opened = std::find(lines.begin(), lines.end(), "drawer DrawerOpened = 1");
  ASSERT_NE(opened, lines.end()) << o.out;
  EXPECT_EQ(EventLines(o.out.substr(o.out.find("drawer DrawerOpened = 1"))).size(), 2u) << o.out;
  EXPECT_EQ(lines.back(), "drawer Close -> 0");
}

TEST_F(QlxPos, PrintDataReachesThePrinterByteForByte) {
  Process p({"--registry", store_});
  p.Write(R"(printer Open QLXSeries_1
printer ClaimDevice 0
printer set DeviceEnabled 1
printer PrintNormal 2 "\x01\x80\n"
printer set AsyncMode 1
printer PrintNormal 2 "AB\xB1\x00C\xFF\n"
wait 1 5000
printer get OutputID
)");
  ASSERT_TRUE(p.ReadUntil("printer OutputID = 1")) << p.out;
  // Read while the port is open: closing it may purge what the far end has not read yet.
  const std::string async("AB\xB1\x00" "C\xFF\n", 7), sync("\x01\x80\n");
  std::string bytes;
  for (int i = 0; i < 50 && (bytes.find(async) == std::string::npos || bytes.find(sync) == std::string::npos); ++i)
    bytes += ReadPort(1, 100);
  EXPECT_NE(bytes.find(async), std::string::npos) << ::testing::PrintToString(bytes);
  EXPECT_NE(bytes.find(sync), std::string::npos) << ::testing::PrintToString(bytes);
  p.Write("printer Close\n");
  Outcome o = p.Finish();
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(EventLines(o.out), std::vector<std::string>{"event printer OutputComplete 1"}) << o.out;
  EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 9) << o.out;
  EXPECT_EQ(o.out.find(" -> 1"), std::string::npos) << o.out;  // every call answered 0
}

TEST_F(QlxPos, ErrorAnswersReachTheServiceObject) {
  Process p({"--registry", store_});
  p.Write(R"(printer Open QLXSeries_1
printer ClaimDevice 0
printer set DeviceEnabled 1
printer set AsyncMode 1
printer get OutputID
)");
  ASSERT_TRUE(p.ReadUntil("printer OutputID = 0")) << p.out;
  // With the printer gone the queued job fails: retry (the default answer) brings the error
  // again, clear ends it.
  HangUpPort();
  p.Write(R"(printer PrintNormal 2 "x\n"
wait 2 5000
printer answer-errors 12
wait 1 5000
)");
  // The job ends once the event answered 12 has returned, a moment after its line: the printer
  // is asked until it is idle again, and only then closed.
  const auto idleBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (size_t asked = 1;; ++asked) {
    p.Write("printer get State\n");
    const std::string state = p.ReadNthLine("printer State = ", asked);
    ASSERT_NE(state, "") << p.out;
    if (state == "printer State = 2") break;
    ASSERT_LT(std::chrono::steady_clock::now(), idleBy) << p.out;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  p.Write("printer Close\n");
  Outcome o = p.Finish();
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  const std::vector<std::string> events = EventLines(o.out);
  ASSERT_GE(events.size(), 3u) << o.out;
  const std::string first = events.front();
  ASSERT_EQ(first.rfind("event printer Error ", 0), 0u) << o.out;
  const std::string codes = first.substr(0, first.size() - 2);  // without the answer
  EXPECT_NE(codes, "event printer Error 0 0 1 ") << o.out;
  for (size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(events[i], codes + "11") << o.out;
  EXPECT_EQ(events.back(), codes + "12") << o.out;
  EXPECT_NE(o.out.find("printer State = 2\nprinter Close -> 0\n"), std::string::npos) << o.out;
}

TEST_F(QlxPos, ByReferenceTextComesBackEscapedAsWritten) {
  // Each \xHH is one code unit on the way in and is written the same way on the way out.
  Outcome o = Run("printer Open QLXSeries_1\nprinter DirectIO 0 5 \"\\e\\x00\\xB1é\"\nprinter Close\n");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Lines(o.out).at(1).substr(0, 17), "printer DirectIO ");
  EXPECT_NE(o.out.find(" 5 \"\\e\\x00\\xB1\\xE9\""), std::string::npos) << o.out;
}

}  // namespace
}  // namespace qlx::pos
