// The CUPS backend qlx against the virtual printer: run as CUPS runs it, and through a private
// CUPS server on a queue as Setup makes it.
#include <gtest/gtest.h>
#include <cups/backend.h>
#include <cups/sidechannel.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/DeviceValues.h"
#include "platform/registry/Registry.h"
#include "platform/spooler/Spooler.h"
#include "platform/spooler/tests/PrivateCupsd.h"
#include "protocol/Commands.h"
#include "setup/driver/Backend.h"
#include "setup/driver/RasterToQlx.h"
#include "setup/driver/TextToQlx.h"
#include "setup/tests/Paper.h"
#include "setup/tests/RasterFixtures.h"
#include "testsupport/PrivateStore.h"
#include "testsupport/Process.h"
#include "testsupport/Simulator.h"

namespace qlx::setup::backend {
namespace {

namespace fs = std::filesystem;
namespace cmd = qlx::so::cmd;
using namespace std::string_literals;
using qlx::test::ReadFile;
using qlx::test::WaitFor;

TEST(BackendUri, TcpAndSerialTargets) {
  Target t;
  EXPECT_EQ(ParseUri("qlx://192.168.1.50:9101", t), "");
  EXPECT_EQ(t.kind, Target::Kind::Tcp);
  EXPECT_EQ(t.host, "192.168.1.50");
  EXPECT_EQ(t.port, 9101);
  EXPECT_EQ(ParseUri("qlx://10.0.0.7", t), "");
  EXPECT_EQ(t.port, 9100);
  EXPECT_EQ(ParseUri("qlx:/dev/ttyACM0?baud=115200+bits=7+parity=even+flow=soft", t), "");
  EXPECT_EQ(t.kind, Target::Kind::Serial);
  EXPECT_EQ(t.device, "/dev/ttyACM0");
  EXPECT_EQ(t.baud, 115200u);
  EXPECT_EQ(t.dataBits, 7u);
  EXPECT_EQ(t.parity, "even");
  EXPECT_EQ(t.flow, "soft");
  for (const char* bad : {"socket://1.2.3.4:9100", "qlx://printer.local:9100", "qlx://1.2.3.4:0", "qlx://1.2.3.4:x",
                          "qlx:ttyS0", "qlx:/dev/../etc/passwd", "qlx:/dev/ttyS0?baud=fast", "qlx:/dev/ttyS0?stop=2"}) {
    EXPECT_NE(ParseUri(bad, t), "") << bad;
  }
  EXPECT_EQ(spooler::QlxDeviceUri("socket://1.2.3.4:9100"), "qlx://1.2.3.4:9100");
  EXPECT_EQ(spooler::QlxDeviceUri("serial:/dev/ttyS0?baud=9600"), "qlx:/dev/ttyS0?baud=9600");
  EXPECT_EQ(spooler::QlxDeviceUri("parallel:/dev/lp0"), "");
}

// A job as the filter makes it: initialisation, drawer kick, pages ending in cuts.
TEST(BackendSplit, PiecesEndAfterTheKickAndEachCutAndRawBytesStayTogether) {
  Bytes raster(cmd::kPrintRasterImage);
  cmd::AppendLittleEndian16(raster, 2);
  cmd::AppendLittleEndian16(raster, 3);
  raster += std::string(6, '\x55');
  const Bytes kick("\x1B\x70\x00\x32\x32", 5);
  const Bytes job = Bytes(cmd::kInitialize) + kick + raster + Bytes(cmd::kFeedAndCut) + raster + raster +
                    Bytes(cmd::kFeedAndCut);
  size_t torn = 0;
  const auto pieces = SplitJob(job, &torn);
  ASSERT_EQ(pieces.size(), 3u);
  const size_t page = raster.size() + cmd::kFeedAndCut.size();
  EXPECT_EQ(pieces[0].end, 7u);
  EXPECT_EQ(pieces[1].end, 7u + page);
  EXPECT_EQ(pieces[2].end, job.size());
  EXPECT_EQ(torn, job.size());

  // Commands the catalogue does not know: one piece from there on.
  const Bytes raw = Bytes(cmd::kInitialize) + "Total 12.50\n" + Bytes(cmd::kFeedAndCut) + "\x1B\x99more\n";
  const auto rawPieces = SplitJob(raw);
  ASSERT_EQ(rawPieces.size(), 2u);
  EXPECT_FALSE(rawPieces[0].rest);
  EXPECT_TRUE(rawPieces[1].rest);
  EXPECT_EQ(rawPieces[1].end, raw.size());
  EXPECT_TRUE(SplitJob("").empty());
}

// Every piece ends where a command ends, as the printer counts its bytes; a job that ends inside
// a command leaves that tail out of every piece.
TEST(BackendSplit, CommandLengthsAsThePrinterTakesThem) {
  struct Case {
    const char* what;
    Bytes job;
    std::vector<size_t> ends;  // where each piece ends
    size_t torn;               // where the torn tail starts (the job's size: none)
  };
  const Bytes line = "Line one\n";
  const Case cases[] = {
      {"cut with a feed count, 41", "\x1D\x56\x41\x03\x1D\x56\x41\x03"s, {4, 8}, 8},
      {"cut with a feed count, 61", "\x1D\x56\x61\x03"s "A\n", {4, 6}, 6},
      {"cut with a feed count, 62", "\x1D\x56\x62\x00"s, {4}, 4},
      {"cut with a feed count, 67", "\x1D\x56\x67\x10"s, {4}, 4},
      {"cut with a feed count, 68", "\x1D\x56\x68\x10"s, {4}, 4},
      {"cut, three bytes", "\x1D\x56\x01"s "A\n", {3, 5}, 5},
      {"cut with its 00", "\x1D\x56\x01\x00"s "A\n", {4, 6}, 6},
      {"cut, 31", "\x1D\x56\x31"s, {3}, 3},
      {"cut torn before its count", "A\n\x1D\x56\x41"s, {2}, 2},
      {"print mode without its parameter", line + "\x1B\x21", {9}, 9},
      {"a lone 1B", line + "\x1B", {9}, 9},
      {"a lone 1D", line + "\x1D", {9}, 9},
      {"drawer kick torn", line + "\x1B\x70\x00\x32"s, {9}, 9},
      {"drawer kick ends a piece", "\x1B\x70\x00\x32\x32"s "A\n", {5, 7}, 7},
      {"realtime pulse ends a piece", "\x10\x14\x01\x00\x01"s "A\n", {5, 7}, 7},
      {"raster image torn in its rows", "\x1D\x76\x30\x00\x02\x00\x02\x00\xFF\xFF\xFF"s, {}, 0},
      {"raster image torn in its header", line + "\x1D\x76\x30\x00\x02"s, {9}, 9},
      {"bit image, 24-dot", "\x1B\x2A\x21\x02\x00"s + std::string(6, '\x0F') + "\n", {12}, 12},
      {"bit image torn", "\x1B\x2A\x00\x05\x00\x01\x02"s, {}, 0},
      {"2D code store, torn", "\x1D\x28\x6B\x05\x00\x31\x50\x30\x41"s, {}, 0},
      {"2D code store and print", "\x1D\x28\x6B\x05\x00\x31\x50\x30\x41\x42\x1D\x28\x6B\x03\x00\x31\x51\x30"s, {18}, 18},
      {"graphics, long form", "\x1D\x38\x4C\x02\x00\x00\x00\x30\x32"s, {9}, 9},
      {"graphics, long form torn", "\x1D\x38\x4C\x10\x00\x00\x00\x30"s, {}, 0},
      {"bar code up to its 00", "\x1D\x6B\x04" "ABC\x00"s "\n", {8}, 8},
      {"bar code without its 00", "\x1D\x6B\x04" "ABC"s, {}, 0},
      {"bar code with a length", "\x1D\x6B\x49\x04{BAB"s "\n", {9}, 9},
      {"tab positions", "\x1B\x44\x08\x10\x00"s "A\n", {7}, 7},
      {"alternative mode switch", "\x1B\x44\x30"s "A\n", {5}, 5},
      {"user characters", "\x1B\x26\x03\x41\x42\x01\xAA\xBB\xCC\x01\xAA\xBB\xCC"s, {13}, 13},
      {"NV images", "\x1C\x71\x01\x01\x00\x01\x00"s + std::string(8, '\x01'), {15}, 15},
      {"NV images torn", "\x1C\x71\x02\x01\x00\x01\x00"s + std::string(8, '\x01'), {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t torn = 0;
    std::vector<size_t> ends;
    for (const Piece& p : SplitJob(c.job, &torn)) ends.push_back(p.end);
    EXPECT_EQ(ends, c.ends);
    EXPECT_EQ(torn, c.torn);
  }
}

// Within a page, pieces end at a line or band once they hold enough bytes, so a fault in the
// middle of a long receipt resends only the piece it cut off; a page-mode page stays whole.
TEST(BackendSplit, LongPagesComeInBoundedPiecesAndPageModeStaysWhole) {
  Bytes text;
  for (int i = 0; i < 2000; ++i) text += "Receipt line " + std::to_string(i) + "\n";
  text += Bytes(cmd::kFeedAndCut);
  const auto pieces = SplitJob(text);
  ASSERT_GT(pieces.size(), 10u);
  for (const Piece& p : pieces) {
    EXPECT_LE(p.end - p.begin, kPieceBytes + 32);
    EXPECT_TRUE(p.end == text.size() || text[p.end - 1] == '\n');
  }

  Bytes page = Bytes(cmd::kSelectPageMode);
  for (int i = 0; i < 400; ++i) page += "Page line " + std::to_string(i) + "\n";
  page += Bytes(cmd::kPrintPageAndLeave);
  const Bytes job = page + text;
  const auto withPage = SplitJob(job);
  ASSERT_FALSE(withPage.empty());
  EXPECT_GE(withPage[0].end, page.size());
}

// The filter's bytes for `pages` receipts of a few inked rows each, one cut after each.
Bytes FilterJob(unsigned pages, unsigned rows = 40) {
  test::Page p = test::Page::Mono(512, rows);
  for (unsigned y = 0; y < rows; y += 2) p.rows[y].assign(64, '\xF0');
  const std::string stream = test::RasterStream(std::vector<test::Page>(pages, p));
  test::MemoryReader reader{stream, 0};
  Bytes out;
  std::string error;
  driver::ConvertJob([&](unsigned char* b, size_t n) { return test::MemoryReader::Read(&reader, b, n); },
                     [&](const char* d, size_t n) {
                       out.append(d, n);
                       return true;
                     },
                     error);
  return out;
}

// The text filter's bytes for `pages` receipts of `lines` lines each, one cut after each.
Bytes TextJob(unsigned pages, unsigned lines) {
  std::string text;
  for (unsigned p = 0; p < pages; ++p) {
    for (unsigned l = 0; l < lines; ++l) text += "Receipt " + std::to_string(p + 1) + " line " + std::to_string(l + 1) + "\n";
    text += '\f';
  }
  size_t pos = 0;
  Bytes out;
  std::string error;
  driver::TextOptions options;
  options.pageLength = 0;
  driver::ConvertText(
      [&](unsigned char* b, size_t n) {
        n = std::min(n, text.size() - pos);
        std::memcpy(b, text.data() + pos, n);
        pos += n;
        return static_cast<ssize_t>(n);
      },
      [&](const char* d, size_t n) {
        out.append(d, n);
        return true;
      },
      options, error);
  return out;
}

class BackendSim : public ::testing::Test {
 protected:
  void SetUp() override {
    paper_ = dir_.path() + "/paper";
    control_ = dir_.path() + "/sim.sock";
    ASSERT_TRUE(sim_.Start({QLX_SIM, "--tcp", "127.0.0.1:0", "--status", "127.0.0.1:0", "--udp", "127.0.0.1:0",
                            "--out", paper_, "--control", control_, "--capture", dir_.path() + "/capture", "--pty",
                            dir_.path() + "/tty", "--serial", "QLX-SIDE-7"},
                           dir_.path()));
    uri_ = "qlx://127.0.0.1:" + std::to_string(sim_.Port("tcp"));
  }
  void TearDown() override {
    for (pid_t pid : backends_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    sim_.Stop();
  }

  void Sim(const std::string& command) {
    ASSERT_EQ(qlx::test::RunProgram({QLX_SIM, "--send", control_, command}, dir_.path() + "/send.log"), 0)
        << command << ": " << ReadFile(dir_.path() + "/send.log");
  }

  // Starts the backend on a job as CUPS does (DEVICE_URI, six arguments); its messages in
  // job-N.out.err.
  pid_t Backend(const Bytes& job) {
    const std::string n = std::to_string(++jobs_);
    const std::string file = dir_.path() + "/job-" + n;
    std::ofstream(file, std::ios::binary) << job;
    ::setenv("DEVICE_URI", uri_.c_str(), 1);
    const pid_t pid = qlx::test::Spawn({QLX_BACKEND, n, "user", "title", "1", "", file}, file + ".out");
    ::unsetenv("DEVICE_URI");
    if (pid > 0) backends_.push_back(pid);
    return pid;
  }
  std::string Messages(int job) { return ReadFile(dir_.path() + "/job-" + std::to_string(job) + ".out.err"); }
  bool Says(int job, const std::string& text, std::chrono::seconds patience = std::chrono::seconds(20)) {
    return WaitFor([&] { return Messages(job).find(text) != std::string::npos; }, patience);
  }
  int Finish(pid_t pid) {
    const int code = qlx::test::WaitExit(pid);
    backends_.erase(std::remove(backends_.begin(), backends_.end(), pid), backends_.end());
    return code;
  }
  bool StillRunning(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }
  std::vector<std::string> Receipts() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(paper_, ec)) {
      if (e.path().extension() == ".png") out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  qlx::test::TempDir dir_;
  qlx::test::SimulatorProcess sim_;
  std::string paper_, control_, uri_;
  std::vector<pid_t> backends_;
  int jobs_ = 0;
};

// The printer cannot print when the job comes, or stops while the job's bytes are on their way:
// the job waits with the reason shown, and every page prints exactly once when it can again.
TEST_F(BackendSim, WaitsWhileThePrinterCannotPrintAndPrintsEveryPageOnce) {
  struct Case {
    const char* stop;
    const char* go;
    const char* state;
    bool whileSending;
    bool text;  // the text filter's job, else the raster filter's
  };
  const Case cases[] = {
      {"paper end", "paper ok", "media-empty-error", false, false},
      {"cover open", "cover closed", "cover-open-error", false, false},
      {"offline on", "offline off", "offline-report", false, false},
      {"paper end", "paper ok", "media-empty-error", true, false},
      {"paper end", "paper ok", "media-empty-error", true, true},
  };
  size_t printed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stop) + (c.whileSending ? " while sending" : " before") + (c.text ? ", text" : ""));
    // While sending: a long job, stopped once its first receipt is out.
    const size_t pages = c.whileSending ? 20 : 3;
    if (!c.whileSending) Sim(c.stop);
    const unsigned n = static_cast<unsigned>(pages);
    const pid_t pid = Backend(c.text ? TextJob(n, c.whileSending ? 400 : 40) : FilterJob(n, c.whileSending ? 800 : 40));
    if (c.whileSending) {
      ASSERT_TRUE(WaitFor([&] { return Receipts().size() > printed; }));
      Sim(c.stop);
    }
    ASSERT_TRUE(Says(jobs_, std::string("STATE: +") + c.state)) << Messages(jobs_);
    EXPECT_TRUE(StillRunning(pid));
    if (!c.whileSending) {
      EXPECT_EQ(Receipts().size(), printed);
    }
    Sim(c.go);
    EXPECT_EQ(Finish(pid), 0) << Messages(jobs_);
    EXPECT_NE(Messages(jobs_).find(std::string("STATE: -") + c.state), std::string::npos) << Messages(jobs_);
    printed += pages;
    EXPECT_EQ(Receipts().size(), printed);
  }
}

// The same over the printer's serial line (its USB virtual COM port is one too).
TEST_F(BackendSim, PrintsOverASerialLine) {
  uri_ = "qlx:" + dir_.path() + "/tty?baud=115200+bits=8+parity=none+flow=none";
  Sim("cover open");
  const pid_t pid = Backend(FilterJob(2));
  ASSERT_TRUE(Says(1, "STATE: +cover-open-error")) << Messages(1);
  Sim("cover closed");
  EXPECT_EQ(Finish(pid), 0) << Messages(1);
  EXPECT_EQ(Receipts().size(), 2u);
}

// A printer that stops reading and is then switched off (its network port gone, its serial line
// lost): the job is not complete; it prints when the printer is back.
TEST_F(BackendSim, AStalledPrinterThatGoesAwayDoesNotCompleteTheJob) {
  // A serial line has no connection to lose: the printer just stops answering, which the backend
  // tells after its quiet time (15 s).
  const std::pair<std::string, std::string> cases[] = {
      {uri_, "connecting-to-device"},
      {"qlx:" + dir_.path() + "/tty?baud=115200", "timed-out-warning"},
  };
  size_t printed = 0;
  for (const auto& [uri, reason] : cases) {
    SCOPED_TRACE(uri);
    uri_ = uri;
    Sim("stall 60000");
    const pid_t pid = Backend(FilterJob(3));
    Sim("unplug");
    ASSERT_TRUE(Says(jobs_, "STATE: +" + reason, std::chrono::seconds(60))) << Messages(jobs_);
    EXPECT_TRUE(StillRunning(pid));
    EXPECT_EQ(Receipts().size(), printed);
    Sim("stall 0");
    Sim("plug");
    EXPECT_EQ(Finish(pid), 0) << Messages(jobs_);
    printed += 3;
    EXPECT_EQ(Receipts().size(), printed);
    EXPECT_NE(Messages(jobs_).find("STATE: -" + reason), std::string::npos) << Messages(jobs_);
  }
}

// Paper near its end: the job prints on with the warning shown; it stays after the job (the
// printer still needs paper) and clears once the printer has paper again.
TEST_F(BackendSim, PaperNearEndWarnsAndPrintingGoesOn) {
  Sim("paper near-end");
  EXPECT_EQ(Finish(Backend(FilterJob(2))), 0) << Messages(1);
  EXPECT_NE(Messages(1).find("STATE: +media-low-warning"), std::string::npos) << Messages(1);
  EXPECT_EQ(Messages(1).find("STATE: -media-low-warning"), std::string::npos) << Messages(1);
  EXPECT_EQ(Receipts().size(), 2u);

  Sim("paper ok");
  EXPECT_EQ(Finish(Backend(FilterJob(1))), 0) << Messages(2);
  EXPECT_NE(Messages(2).find("STATE: -media-low-warning"), std::string::npos) << Messages(2);
  EXPECT_EQ(Messages(2).find("STATE: +media-low-warning"), std::string::npos) << Messages(2);
  EXPECT_EQ(Receipts().size(), 3u);
}

// One side-channel request on the wire as CUPS' side channel carries it: command, status, a
// big-endian length, then the data. The answer's status and data.
std::pair<int, std::string> SideChannelRequest(int fd, cups_sc_command_t command) {
  const unsigned char request[4] = {static_cast<unsigned char>(command), 0, 0, 0};
  if (::write(fd, request, sizeof request) != sizeof request) return {-1, ""};
  char answer[4 + 65536];
  size_t got = 0;
  const bool whole = WaitFor([&] {
    const ssize_t n = ::recv(fd, answer + got, sizeof answer - got, MSG_DONTWAIT);
    if (n > 0) got += static_cast<size_t>(n);
    return got >= 4 && got >= 4 + (size_t{static_cast<unsigned char>(answer[2])} << 8 | static_cast<unsigned char>(answer[3]));
  });
  if (!whole || static_cast<unsigned char>(answer[0]) != command) return {-1, ""};
  return {static_cast<unsigned char>(answer[1]), std::string(answer + 4, got - 4)};
}

// CUPS asks the backend over the side channel while the job runs: the device ID comes from the
// printer's own identification; a drain answers once nothing is held back.
TEST_F(BackendSim, SideChannelAnswersTheDeviceIdAndDrain) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_LOCAL, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  Sim("cover open");  // the job waits, so the backend is there to ask
  const std::string file = dir_.path() + "/job-side";
  std::ofstream(file, std::ios::binary) << FilterJob(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, (file + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, pair[1], CUPS_SC_FD);
  ::setenv("DEVICE_URI", uri_.c_str(), 1);
  std::vector<std::string> args = {QLX_BACKEND, "1", "user", "title", "1", "", file};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, QLX_BACKEND, &actions, nullptr, argv.data(), environ), 0);
  ::unsetenv("DEVICE_URI");
  posix_spawn_file_actions_destroy(&actions);
  backends_.push_back(pid);
  ::close(pair[1]);
  ASSERT_TRUE(WaitFor([&] { return ReadFile(file + ".err").find("STATE: +cover-open-error") != std::string::npos; }))
      << ReadFile(file + ".err");

  const auto [status, id] = SideChannelRequest(pair[0], CUPS_SC_CMD_GET_DEVICE_ID);
  EXPECT_EQ(status, CUPS_SC_STATUS_OK);
  EXPECT_NE(id.find("MFG:"), std::string::npos) << id;
  EXPECT_NE(id.find("SN:QLX-SIDE-7;"), std::string::npos) << id;
  EXPECT_EQ(SideChannelRequest(pair[0], CUPS_SC_CMD_DRAIN_OUTPUT).first, CUPS_SC_STATUS_OK);
  EXPECT_EQ(SideChannelRequest(pair[0], CUPS_SC_CMD_GET_CONNECTED), (std::pair<int, std::string>{CUPS_SC_STATUS_OK, "\x01"}));

  Sim("cover closed");
  EXPECT_EQ(Finish(pid), 0) << ReadFile(file + ".err");
  EXPECT_EQ(Receipts().size(), 1u);
  ::close(pair[0]);
}

// Cancelled in the middle of a page: the printer is cleared and reset and what printed of the page
// is cut off; the next job's receipt holds only its own rows.
TEST_F(BackendSim, CancelLeavesThePrinterCleanForTheNextJob) {
  const pid_t pid = Backend(FilterJob(40, 800));
  ASSERT_TRUE(WaitFor([&] { return !Receipts().empty(); }));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(Finish(pid), 0) << Messages(1);
  EXPECT_NE(Messages(1).find("cancelled"), std::string::npos) << Messages(1);
  EXPECT_NE(ReadFile(dir_.path() + "/capture").find(std::string(cmd::kRealtimeClearBuffer) + std::string(cmd::kInitialize)),
            std::string::npos);

  // The printer takes the connections in turn: the last receipt is the next job's.
  const pid_t next = Backend(FilterJob(1));
  ASSERT_EQ(Finish(next), 0) << Messages(2);
  const auto receipts = Receipts();
  ASSERT_FALSE(receipts.empty());
  int width = 0;
  EXPECT_EQ(test::InkedRows(receipts.back(), width), 20) << receipts.back();
}

// Raw jobs as any user may send them: a job that ends inside a command prints what is whole once
// and ends within seconds; the cut forms with a feed count are taken whole.
TEST_F(BackendSim, RawJobsPrintWhatIsWholeOnceAndEnd) {
  EXPECT_EQ(Finish(Backend("Line one\n\x1B!"s)), CUPS_BACKEND_CANCEL) << Messages(1);
  EXPECT_NE(Messages(1).find("ERROR: The job ends inside a printer command"), std::string::npos) << Messages(1);
  EXPECT_EQ(Finish(Backend("\x1D\x56\x41\x03\x1D\x56\x61\x03"s)), 0) << Messages(2);
  const std::string transcript = ReadFile(paper_ + "/transcript.txt");
  const auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = transcript.find(what); at != std::string::npos; at = transcript.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Line one"), 1u) << transcript;
  EXPECT_EQ(count("GS V"), 2u) << transcript;
}

// What the backend refuses before it sends anything: a serial URI that names no terminal, and a
// job beyond the configured size (read no further than that, so memory stays bounded).
TEST_F(BackendSim, RefusesNonTerminalsAndJobsBeyondTheSizeLimit) {
  const std::string plain = dir_.path() + "/not-a-tty";
  std::ofstream(plain) << "";
  for (const std::string& device : {plain, std::string("/dev/zero")}) {
    uri_ = "qlx:" + device;
    EXPECT_EQ(Finish(Backend("Hello\n"s)), CUPS_BACKEND_FAILED) << Messages(jobs_);
    EXPECT_NE(Messages(jobs_).find("is not a serial line"), std::string::npos) << Messages(jobs_);
  }

  qlx::test::UsePrivateMachine(dir_.path());
  reg::Key key;
  ASSERT_EQ(reg::Key::Create(spooler::kSettingsKey, key), 0);
  ASSERT_EQ(key.SetString("MaxJobMegabytes", "2"), 0);
  uri_ = "qlx://127.0.0.1:" + std::to_string(sim_.Port("tcp"));
  const pid_t pid = Backend(Bytes(16 * 1024 * 1024, 'x'));
  int status = 0;
  rusage usage{};
  ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
  backends_.clear();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), CUPS_BACKEND_CANCEL) << Messages(jobs_);
  EXPECT_NE(Messages(jobs_).find("larger than 2 MB"), std::string::npos) << Messages(jobs_);
  EXPECT_LT(usage.ru_maxrss, 48 * 1024) << "kB";  // far below the job's 16 MB and its copies
  EXPECT_EQ(ReadFile(dir_.path() + "/capture"), "");
}

// SIGTERM ends the backend whatever it waits on: here a serial line that never stops sending.
TEST_F(BackendSim, SigtermEndsTheBackendOnADeviceThatNeverStops) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  uri_ = std::string("qlx:") + ::ptsname(master) + "?baud=115200+flow=none";
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    const std::string zeros(4096, '\0');
    while (!stop) {
      if (::write(master, zeros.data(), zeros.size()) < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const pid_t pid = Backend("Hello\n"s);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ::kill(pid, SIGTERM);
  EXPECT_TRUE(WaitFor([&] { return !StillRunning(pid); }, std::chrono::seconds(10))) << Messages(jobs_);
  stop = true;
  flood.join();
  ::close(master);
}

// A piece the printer does not take, with no reason shown, goes again only a bounded number of
// times; the job then stops with a message (the queue goes on). The printer is never left inside
// a command: the last piece on the paper is followed by the realtime clear.
TEST_F(BackendSim, APieceRefusedWithoutAReasonStopsTheJobAfterTheBound) {
  struct Case {
    const char* what;
    Bytes job;
  };
  const Case cases[] = {
      // An unknown control, then a command whose parameter swallows the confirmation request.
      {"refused", "\x01\x1B\x21"s},
      // An unknown control, then an image that waits for far more data than comes: silent.
      {"silent", "\x01\x1D\x76\x30\x00\xFF\xFF\xFF\x00"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Target target;
    ASSERT_EQ(ParseUri(uri_, target), "");
    auto link = MakeLink(target);
    std::atomic<bool> cancelled{false};
    std::vector<std::string> said;
    Timing timing;
    timing.quiet = std::chrono::milliseconds(500);
    JobRunner runner(*link, [&](const std::string& line) { said.push_back(line); }, cancelled, timing);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runner.Run(c.job), CUPS_BACKEND_CANCEL);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    std::string all;
    for (const auto& line : said) all += line + "\n";
    EXPECT_NE(all.find("ERROR: The printer did not take bytes 0 to " + std::to_string(c.job.size()) + " of the job after 3 tries"),
              std::string::npos)
        << all;
  }
  // The printer takes the next job as its own.
  EXPECT_EQ(Finish(Backend(FilterJob(1))), 0) << Messages(jobs_);
}

// Paper end in the middle of a long page: the page prints once, with at most the piece the paper
// ran out in printed twice, never the whole page above it.
TEST_F(BackendSim, PaperEndInTheMiddleOfAPageReprintsAtMostOnePiece) {
  // The fault comes once the first receipt is out, mostly in the long page's middle; when the
  // page is through by then, the count below holds all the same.
  const unsigned rows = 40000;
  const Bytes job = FilterJob(1) + FilterJob(1, rows).substr(cmd::kInitialize.size());
  const pid_t pid = Backend(job);
  ASSERT_TRUE(WaitFor([&] { return !Receipts().empty(); }));
  Sim("paper end");
  WaitFor([&] {
    const std::string said = Messages(1);
    return said.find("STATE: +media-empty-error") != std::string::npos || said.find("confirmed every page") != std::string::npos;
  });
  Sim("paper ok");
  EXPECT_EQ(Finish(pid), 0) << Messages(1);
  const auto receipts = Receipts();
  ASSERT_EQ(receipts.size(), 2u);
  int width = 0;
  const int inked = test::InkedRows(receipts.back(), width);
  EXPECT_GE(inked, static_cast<int>(rows / 2));
  EXPECT_LE(inked, static_cast<int>(rows / 2 + driver::kBandRows / 2)) << "more than one band printed twice";
}

// Cancelled while the printer takes nothing (it stopped reading its serial line in the middle of
// the job): the state says so, the clear cannot go out, so the next job on that printer opens
// with it.
TEST_F(BackendSim, CancelDuringAStallClearsThePrinterAtTheNextJob) {
  uri_ = "qlx:" + dir_.path() + "/tty?baud=115200+flow=none";
  ::setenv("TMPDIR", dir_.path().c_str(), 1);
  const pid_t pid = Backend(FilterJob(40, 2000));
  ASSERT_TRUE(WaitFor([&] { return !Receipts().empty(); }));
  Sim("stall 60000");
  ASSERT_TRUE(Says(1, "STATE: +offline-report", std::chrono::seconds(40))) << Messages(1);
  EXPECT_NE(Messages(1).find("has taken nothing for 15 s"), std::string::npos) << Messages(1);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(Finish(pid), 0) << Messages(1);
  EXPECT_NE(Messages(1).find("the next job clears it first"), std::string::npos) << Messages(1);
  const auto markers = [&] {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir_.path())) n += e.path().filename().string().rfind("qlx-unclean-", 0) == 0;
    return n;
  };
  EXPECT_EQ(markers(), 1u);
  const size_t before = ReadFile(dir_.path() + "/capture").size();
  Sim("stall 0");
  ASSERT_EQ(Finish(Backend(FilterJob(1))), 0) << Messages(2);
  ::unsetenv("TMPDIR");
  EXPECT_EQ(markers(), 0u);
  const std::string after = ReadFile(dir_.path() + "/capture").substr(before);
  EXPECT_NE(after.find(std::string(cmd::kRealtimeClearBuffer) + std::string(cmd::kInitialize)), std::string::npos);
}

// A queue as Setup makes it on a TCP/IP port, through a CUPS server of the test's own.
class BackendQueue : public qlx::test::TempStore {
 protected:
  void SetUp() override {
    TempStore::SetUp();
    cupsd_ = std::make_unique<spooler::testing::PrivateCupsd>(root_);
    ASSERT_EQ(cupsd_->Start(), "");
    ASSERT_EQ(cupsd_->UseForSpooler(root_ + "/model"), "");
    const auto install = [](const std::string& from, const std::string& to, fs::perms mode) {
      fs::copy_file(from, to, fs::copy_options::overwrite_existing);
      fs::permissions(to, mode);
    };
    for (auto [from, name] : {std::pair{QLX_RASTERTOQLX, "rastertoqlx"}, std::pair{QLX_TEXTTOQLX, "texttoqlx"}}) {
      install(from, cupsd_->FilterDir() + "/" + name,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec);
    }
    install(QLX_BACKEND, cupsd_->BackendDir() + "/qlx",
            fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    paper_ = root_ + "/paper";
    ASSERT_TRUE(sim_.Start({QLX_SIM, "--tcp", "127.0.0.1:0", "--status", "127.0.0.1:0", "--udp", "127.0.0.1:0",
                            "--out", paper_, "--capture", root_ + "/capture", "--control", root_ + "/sim.sock"},
                           root_));
    spooler::DriverInfo d;
    d.name = "QLX Series 80mm";
    d.dataFile = QLX_PPD;
    ASSERT_EQ(spooler::AddPrinterDriver(d), 0);
    spooler::TcpPortRecord r;
    r.portName = r.hostAddress = r.ipAddress = "127.0.0.1";
    r.portNumber = sim_.Port("tcp");
    ASSERT_EQ(spooler::AddTcpPort(r), 0);
    ASSERT_EQ(spooler::AddPrinter({"Till", "127.0.0.1", d.name, false, true}), 0) << spooler::LastErrorText();
  }
  void TearDown() override {
    sim_.Stop();
    cupsd_.reset();
    TempStore::TearDown();
  }

  void Lp(std::vector<std::string> args) {
    args.insert(args.begin(), {"lp", "-d", "Till"});
    ASSERT_EQ(qlx::test::RunProgram(args, root_ + "/lp.log"), 0) << ReadFile(root_ + "/lp.log");
  }
  std::string Receipt(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "/receipt-%04d.png", n);
    return paper_ + name;
  }
  // The server's log lines of job n.
  std::string JobLog(int n) {
    std::istringstream log(cupsd_->ErrorLog());
    std::string out;
    const std::string tag = "[Job " + std::to_string(n) + "] ";
    for (std::string line; std::getline(log, line);) {
      if (line.find(tag) != std::string::npos) out += line + "\n";
    }
    return out;
  }
  // Waits for the n-th receipt; the server's log tells why when it does not come.
  bool PaperOut(int n) {
    if (qlx::test::WaitForFile(Receipt(n), std::chrono::seconds(60))) return true;
    const std::string log = cupsd_->ErrorLog();
    ADD_FAILURE() << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    return false;
  }

  std::unique_ptr<spooler::testing::PrivateCupsd> cupsd_;
  qlx::test::SimulatorProcess sim_;
  std::string paper_;
};

// Out of paper: the queue shows why in lpstat and the job is not complete; with paper loaded it
// prints once and completes, and the reason is gone.
TEST_F(BackendQueue, AJobWaitsWithTheReasonShownUntilThePrinterHasPaper) {
  const auto sim = [&](const char* command) {
    ASSERT_EQ(qlx::test::RunProgram({QLX_SIM, "--send", root_ + "/sim.sock", command}, root_ + "/send.log"), 0)
        << ReadFile(root_ + "/send.log");
  };
  const auto lpstat = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "lpstat");
    qlx::test::RunProgram(args, root_ + "/lpstat.log");
    return ReadFile(root_ + "/lpstat.log");
  };
  sim("paper end");
  const std::string text = root_ + "/receipt.txt";
  std::ofstream(text) << "Total 12.50\n";
  Lp({text});
  EXPECT_TRUE(WaitFor([&] { return lpstat({"-l", "-p", "Till"}).find("media-empty-error") != std::string::npos; },
                      std::chrono::seconds(60)))
      << lpstat({"-l", "-p", "Till"});
  EXPECT_EQ(lpstat({"-W", "completed", "-o", "Till"}), "");
  EXPECT_FALSE(fs::exists(Receipt(1)));

  sim("paper ok");
  ASSERT_TRUE(PaperOut(1));
  EXPECT_TRUE(WaitFor([&] { return lpstat({"-W", "completed", "-o", "Till"}).find("Till-") != std::string::npos; },
                      std::chrono::seconds(60)))
      << lpstat({"-W", "all", "-l", "-o", "Till"}) << JobLog(1);
  EXPECT_TRUE(WaitFor([&] { return lpstat({"-l", "-p", "Till"}).find("media-empty-error") == std::string::npos; }))
      << lpstat({"-l", "-p", "Till"});
  EXPECT_FALSE(fs::exists(Receipt(2)));
}

TEST_F(BackendQueue, CopiesTopTrimmedPagesAndRawJobs) {
  std::vector<spooler::PrinterInfo> printers;
  ASSERT_EQ(spooler::EnumPrinters(printers), 0);
  ASSERT_EQ(printers.size(), 1u);
  EXPECT_EQ(printers[0].deviceUri, "qlx://127.0.0.1:" + std::to_string(sim_.Port("tcp")));

  // Three copies of a text receipt: three receipts, the same, printed as text in the printer's
  // own font (no page rendering on the way).
  const std::string text = root_ + "/receipt.txt";
  std::ofstream(text) << "QLX receipt\nTotal 12.50\n";
  Lp({"-n", "3", text});
  ASSERT_TRUE(PaperOut(3));
  const std::string capture = ReadFile(root_ + "/capture");
  size_t copies = 0;
  for (size_t at = capture.find("QLX receipt\nTotal 12.50\n"); at != std::string::npos;
       at = capture.find("QLX receipt\nTotal 12.50\n", at + 1)) {
    ++copies;
  }
  EXPECT_EQ(copies, 3u);
  EXPECT_EQ(capture.find(cmd::kPrintRasterImage), std::string::npos);
  int width = 0;
  const int rows = test::InkedRows(Receipt(1), width);
  EXPECT_GT(rows, 10);
  EXPECT_EQ(test::InkedRows(Receipt(2), width), rows);
  EXPECT_EQ(test::InkedRows(Receipt(3), width), rows);

  // An 80 x 200 mm document (as a browser makes a receipt) with a bar 10 mm below its top edge:
  // no blank paper above it beyond the 3 mm margin.
  const std::string pdf = root_ + "/web.pdf";
  const std::string content = "0 0 0 rg 20 510 180 28 re f\n";
  std::string doc = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  const auto object = [&](const std::string& body) {
    offsets.push_back(doc.size());
    doc += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 226.77 566.93] /Contents 4 0 R >>");
  object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
  const size_t xref = doc.size();
  doc += "xref\n0 5\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    doc += line;
  }
  doc += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  std::ofstream(pdf, std::ios::binary) << doc;
  Lp({pdf});
  ASSERT_TRUE(PaperOut(4));
  const std::vector<bool> map = test::InkedRowMap(Receipt(4), width);
  const auto first = std::find(map.begin(), map.end(), true);
  ASSERT_NE(first, map.end());
  EXPECT_LE(first - map.begin(), 21 + 2) << "rows of blank paper above the bar";

  // Raw bytes pass untouched.
  const std::string raw = std::string(cmd::kInitialize) + "RAW \x1B\x45\x01receipt\n" + std::string(cmd::kFeedAndCut);
  const std::string rawFile = root_ + "/raw.bin";
  std::ofstream(rawFile, std::ios::binary) << raw;
  Lp({"-o", "raw", rawFile});
  ASSERT_TRUE(PaperOut(5));
  EXPECT_NE(ReadFile(root_ + "/capture").find(raw), std::string::npos);

}

// Run alone, the backend lists the printers it can reach: the one on the configured TCP/IP port as
// it names itself, and the USB view's present QLX printers (one whose device node is gone is not
// listed).
TEST_F(BackendQueue, ListsTheNetworkAndUsbPrinters) {
  UsbPrinter("1-2", 0, true, "QLXUSB42");
  UsbPrinter("1-3", 1, false, "QLXGONE");
  ASSERT_EQ(qlx::test::RunProgram({QLX_BACKEND}, root_ + "/list"), 0);
  const std::string list = ReadFile(root_ + "/list");
  EXPECT_NE(list.find("network qlx://127.0.0.1:" + std::to_string(sim_.Port("tcp")) + " \""), std::string::npos) << list;
  EXPECT_NE(list.find("MFG:"), std::string::npos) << list;
  EXPECT_NE(list.find("direct qlx:" + root_ + "/node-1-2 \"QLX-Series QLX Series 80mm\" \"QLX printer on USB\" \""),
            std::string::npos)
      << list;
  EXPECT_NE(list.find(";SN:QLXUSB42;"), std::string::npos) << list;
  EXPECT_EQ(list.find("QLXGONE"), std::string::npos) << list;

  // Where a serial port names the printer's device, it is listed once, under that port's URI (the
  // one Setup's queue on the port has).
  SetValue("SOFTWARE\\QLX\\DosDevices", "COM7", root_ + "/node-1-2");
  ASSERT_EQ(qlx::test::RunProgram({QLX_BACKEND}, root_ + "/list"), 0);
  const std::string again = ReadFile(root_ + "/list");
  EXPECT_NE(again.find("direct qlx:" + root_ + "/node-1-2?baud="), std::string::npos) << again;
  EXPECT_NE(again.find("\"QLX printer on USB (COM7:)\""), std::string::npos) << again;
  EXPECT_EQ(again.find("qlx:" + root_ + "/node-1-2 "), std::string::npos) << again;
  EXPECT_EQ(again.find("serial qlx:" + root_ + "/node-1-2"), std::string::npos) << again;

  // A serial port whose device is there but does not answer as a QLX printer is not listed; once
  // an OPOS printer is configured on it, it is, once.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string silent = ::ptsname(master);
  SetValue("SOFTWARE\\QLX\\DosDevices", "COM8", silent);
  ASSERT_EQ(qlx::test::RunProgram({QLX_BACKEND}, root_ + "/list"), 0);
  EXPECT_EQ(ReadFile(root_ + "/list").find("qlx:" + silent), std::string::npos) << ReadFile(root_ + "/list");
  SetValue(config::PrinterKeyPath("QLXSeries_8"), "Port", "COM8");
  ASSERT_EQ(qlx::test::RunProgram({QLX_BACKEND}, root_ + "/list"), 0);
  const std::string configured = ReadFile(root_ + "/list");
  const size_t at = configured.find("serial qlx:" + silent);
  EXPECT_NE(at, std::string::npos) << configured;
  EXPECT_EQ(configured.find("qlx:" + silent + "?", at + 8), std::string::npos) << configured;
  ::close(master);
}

}  // namespace
}  // namespace qlx::setup::backend
