// qlx-soak: many asynchronous jobs through the printer device to qlx-printer-sim, over TCP and over
// a serial line (a pty), while random faults are injected through the simulator's control socket.
// Every job carries a unique text; afterwards the simulator's transcript tells which jobs reached
// the paper whole, twice, torn or not at all, and one table compares that with the events the
// application saw. Exit status 0 when nothing was lost or doubled, no job completed that never
// printed, and no more jobs were torn than connections were cut.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/qlx-printer-sim/NetControl.h"
#include "platform/common/DeviceValues.h"
#include "upos/Opos.h"
#include "upos/OposPtr.h"
#include "platform/automation/Automation.h"
#include "platform/common/Utf.h"
#include "platform/registry/Registry.h"
#include "service/printer/POSPrinter.h"
#include "testsupport/Callbacks.h"
#include "testsupport/Simulator.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace qlx::opos;

// Feeds numbered, self-checking lines to a printer device in random bursts while a second thread
// disturbs the simulator behind it, then judges the run from two records: the events App counted
// and the transcript the simulator wrote. RunTransport does this in a fresh folder per transport
// and fills a Row; main prints the rows and derives the exit status. Faults are stopped and
// repaired before the last wait, and device and simulator are shut down before the transcript is
// read. This digit count fixes the length of a job's text, on which the parser relies.
constexpr int kIdDigits = 7;

// Job text: "[0000042 <payload> 0000042]"; the payload follows from the number, so a piece of one
// job can never pass for another.
std::string JobText(int id) {
  char num[16];
  std::snprintf(num, sizeof num, "%0*d", kIdDigits, id);
  std::string payload;
  // Unsigned arithmetic wraps modulo 2^32, so a number gives the same letters each time and
  // CountLine can rebuild the expected text instead of storing it. The letters come from bit 16
  // upwards, because the low bits of such a generator repeat after short periods.
  uint32_t x = static_cast<uint32_t>(id) * 2654435761u + 12345u;
  for (int i = 0; i < 24; ++i) {
    x = x * 1103515245u + 12345u;
    payload += static_cast<char>('a' + (x >> 16) % 26);
  }
  return std::string("[") + num + " " + payload + " " + num + "]";
}

// The application: counts events and answers every error with retry after a short pause, as a
// clerk would after clearing the fault.
class App : public qlx::test::CallbackTarget {
 public:
  // Waits until `n` distinct jobs completed, or nothing new happened for `quietMs`.
  bool WaitCompleted(size_t n, int quietMs) {
    std::unique_lock lock(m_);
    // The quiet time restarts whenever the activity count changes, so the whole wait can last far
    // longer than quietMs. It gives up only after a full quiet period without a new completion,
    // error or status event.
    size_t seen = Activity();
    while (completed_.size() < n) {
      if (!cv_.wait_for(lock, std::chrono::milliseconds(quietMs), [&] { return Activity() != seen; })) return false;
      seen = Activity();
    }
    return true;
  }
  // Returns a copy made under the lock, so the caller can walk it while events still arrive.
  std::map<int32_t, int> Completed() {
    std::lock_guard lock(m_);
    return completed_;
  }
  int Errors() {
    std::lock_guard lock(m_);
    int n = 0;
    for (auto& [rc, count] : errors_) n += count;
    return n;
  }
  // Lists code:count pairs in code order: two events of code 106 and five of 111 give "106:2
  // 111:5". A dash stands for no errors and keeps the table column filled.
  std::string ErrorBreakdown() {
    std::lock_guard lock(m_);
    std::string s;
    for (auto& [rc, count] : errors_) s += (s.empty() ? "" : " ") + std::to_string(rc) + ":" + std::to_string(count);
    return s.empty() ? "-" : s;
  }
  int Statuses() {
    std::lock_guard lock(m_);
    return statuses_;
  }
  int retryPauseMs = 20;

 protected:
  // Counts rather than records: a long soak keeps no per-event memory.
  void OnCall(Callback which, std::span<qlx::com::Variant> args) override {
    // The first argument is the ResultCode for an error event and the OutputID for a completion.
    // It stays 0 when there are no arguments.
    int32_t first = 0;
    if (!args.empty()) args[0].GetI4(first);
    if (which == kError && args.size() == 4) {
      // The pause comes before the lock is taken, so waiting and reading threads are not held up
      // by it. The answer goes back to the device through the by-reference fourth argument.
      std::this_thread::sleep_for(std::chrono::milliseconds(retryPauseMs));
      if (int32_t* answer = args[3].GetRefI4()) *answer = OPOS_ER_RETRY;
    }
    std::lock_guard lock(m_);
    if (which == kError) ++errors_[first];
    // A repeated completion raises this count to 2 without adding an entry, so the map's size
    // remains the number of distinct jobs.
    if (which == kOutputComplete) ++completed_[first];
    if (which == kStatusUpdate) ++statuses_;
    cv_.notify_all();
  }

 private:
  // The caller must hold m_. The sum can only grow, so comparing it with an earlier value is
  // enough to detect news. A repeated completion of a known OutputID does not change it.
  size_t Activity() const {
    size_t n = completed_.size() + static_cast<size_t>(statuses_);
    for (auto& [rc, count] : errors_) n += static_cast<size_t>(count);
    return n;
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::map<int32_t, int> completed_;  // OutputID -> completions
  std::map<int32_t, int> errors_;     // ResultCode -> events
  int statuses_ = 0;
};

using qlx::test::ReadFile;

class Simulator {
 public:
  // Port 0 lets the system pick free ports, so the real values are read back after the start. If
  // the start fails, tcpPort stays empty, and RunTransport takes that as the failure sign.
  Simulator(const std::string& program, const std::string& dir) : dir_(dir) {
    if (sim_.Start({program, "--tcp", "127.0.0.1:0", "--status", "127.0.0.1:0", "--udp", "127.0.0.1:0", "--pty",
                    dir + "/tty", "--capture", dir + "/capture.bin", "--out", dir + "/out", "--control", Control()},
                   dir, std::chrono::seconds(10))) {
      tcpPort = sim_.Value("tcp");
      ptyPath = sim_.Value("pty");
    }
  }
  void Stop() { sim_.Stop(); }
  std::string Control() const { return dir_ + "/control.sock"; }
  std::string Transcript() const { return ReadFile(dir_ + "/out/transcript.txt"); }
  bool Send(const std::string& command) const {
    std::string answer;
    return qlx::sim::SendControlCommand(Control(), command, answer) == 0;
  }
  std::string tcpPort, ptyPath;

 private:
  std::string dir_;
  qlx::test::SimulatorProcess sim_;
};

// Injects one random fault after another until stopped; each fault is undone after a random hold.
class Faults {
 public:
  // Keeps a reference to the simulator, which must therefore outlive this object.
  Faults(const Simulator& sim, std::vector<std::string> kinds, int everyMs, unsigned seed)
      : sim_(sim), kinds_(std::move(kinds)), everyMs_(everyMs), rng_(seed) {}
  // With no kinds there is no thread, and Stop still works. Once started, Stop must run before
  // destruction, since destroying a joinable std::thread terminates the program.
  void Start() {
    if (kinds_.empty()) return;
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    {
      // Setting the flag under the lock means the worker cannot miss the wake-up between testing
      // the flag and going to sleep.
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // Written by the worker without a lock, so read it only after Stop has joined the thread.
  std::map<std::string, int> counts;

 private:
  // Returns true after the full time and false as soon as a stop is requested, which ends the loop
  // in Run.
  bool Sleep(int ms) {
    std::unique_lock lock(m_);
    return !cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stop_; });
  }
  int Between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  void Run() {
    // The pause is uniform between half and one and a half times everyMs: 150 gives 75 to 225 ms.
    // A fault's hold comes on top, because the next pause begins only after it.
    while (Sleep(Between(everyMs_ / 2, everyMs_ * 3 / 2))) {
      const std::string kind = kinds_[static_cast<size_t>(Between(0, static_cast<int>(kinds_.size()) - 1))];
      ++counts[kind];
      const int hold = Between(30, 300);
      if (kind == "cover") {
        sim_.Send("cover open");
        // A stop request cuts the hold short, but the command that undoes the fault is still sent.
        // The same goes for paper, offline and unplug.
        Sleep(hold);
        sim_.Send("cover closed");
      } else if (kind == "paper") {
        sim_.Send(Between(0, 1) ? "paper end" : "paper near-end");
        Sleep(hold);
        sim_.Send("paper ok");
      } else if (kind == "offline") {
        sim_.Send("offline on");
        Sleep(hold);
        sim_.Send("offline off");
      } else if (kind == "stall") {
        // The stall carries its length in the command, so nothing is held or undone here. A
        // disconnect has no undo command either.
        sim_.Send("stall " + std::to_string(Between(100, 3000)));
      } else if (kind == "disconnect") {
        sim_.Send("disconnect");
      } else if (kind == "unplug") {
        sim_.Send("unplug");
        Sleep(hold);
        sim_.Send("plug");
      }
    }
  }
  const Simulator& sim_;
  std::vector<std::string> kinds_;
  int everyMs_;
  std::mt19937 rng_;
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

// What reached the paper: the transcript's text runs, printed at each LF while the printer could
// print (cover closed, paper not out, online).
struct PaperCount {
  std::map<int, int> whole;        // job number -> whole copies printed
  int torn = 0;                    // printed pieces that are not a whole job
  int notPrinted = 0;              // whole jobs that arrived while the printer could not print
};

// Drops the first and last characters, the quotes, and resolves escapes: \x41 becomes A, and a
// backslash before another character yields that character. A backslash directly before the
// closing quote is kept.
std::string Unquote(const std::string& quoted) {
  std::string out;
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    if (quoted[i] == '\\' && i + 2 < quoted.size()) {
      ++i;
      if (quoted[i] == 'x' && i + 2 < quoted.size()) {
        out += static_cast<char>(std::stoi(quoted.substr(i + 1, 2), nullptr, 16));
        i += 2;
        continue;
      }
    }
    out += quoted[i];
  }
  return out;
}

// Splits a printed line into whole jobs and leftover pieces.
void CountLine(const std::string& line, int jobs, std::map<int, int>& whole, int& torn) {
  size_t pos = 0, pieceStart = 0;
  bool piece = false;
  // Job texts share one length, 42 characters: two brackets, two numbers of 7 digits, two spaces
  // and 24 letters. Job 0 is never submitted and serves only to measure.
  const size_t len = JobText(0).size();
  while (pos < line.size()) {
    if (line[pos] == '[' && pos + len <= line.size()) {
      const int id = std::atoi(line.substr(pos + 1, kIdDigits).c_str());
      // The number merely proposes a candidate; the full comparison with the rebuilt text decides.
      // A damaged job fails it and is passed over one character at a time as part of a piece.
      if (id >= 1 && id <= jobs && line.compare(pos, len, JobText(id)) == 0) {
        // Blanks alone are not a torn job. For "[0000007 abc" followed by a whole job 8, the piece
        // starts at 0 and the match is at 12, so this counts one torn piece and one whole copy of
        // job 8. Adjacent fragments with no whole job between them count as one.
        if (piece && line.find_first_not_of(' ', pieceStart) < pos) ++torn;
        piece = false;
        ++whole[id];
        pos += len;
        continue;
      }
    }
    if (!piece) {
      piece = true;
      pieceStart = pos;
    }
    ++pos;
  }
  if (piece && line.find_first_not_of(' ', pieceStart) != std::string::npos) ++torn;
}

PaperCount ReadPaper(const std::string& transcript, int jobs) {
  PaperCount paper;
  bool cover = false, paperEnd = false, offline = false;
  std::string pending;
  std::istringstream lines(transcript);
  std::map<int, int> unprinted;
  int ignoredTorn = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("TEXT ", 0) == 0) {
      pending += Unquote(line.substr(5));
    } else if (line == "LF") {
      // The state at the LF decides, not the state when the text arrived. Jobs met while the
      // printer could not print go to a separate map, so a later retry does not make them look
      // doubled, and their fragments do not count as torn.
      if (!cover && !paperEnd && !offline) CountLine(pending, jobs, paper.whole, paper.torn);
      else CountLine(pending, jobs, unprinted, ignoredTorn);
      pending.clear();
    } else if (line == "STATUS cover open") {
      cover = true;
    } else if (line == "STATUS cover closed") {
      cover = false;
    } else if (line.rfind("STATUS paper ", 0) == 0) {
      // Only "end" stops printing. "near-end" and "ok" both clear the flag, so lines after a
      // near-end warning count as printed.
      paperEnd = line == "STATUS paper end";
    } else if (line.rfind("STATUS offline ", 0) == 0) {
      offline = line == "STATUS offline on";
    } else if (line.rfind("ESC @", 0) == 0) {
      pending.clear();  // initialisation empties the line buffer
    }
  }
  for (auto& [id, n] : unprinted) paper.notPrinted += n;
  // Fragments still waiting for an LF when the transcript ends count as torn.
  if (!pending.empty()) CountLine(pending, jobs, unprinted, paper.torn);
  return paper;
}

// One table line. The counts printedOnce, doubled and lost add up to jobs, since each job number
// falls into exactly one of them; completedNotPrinted is a subset of lost. completed counts
// distinct OutputIDs, not events.
struct Row {
  std::string transport;
  int jobs = 0, submitted = 0, completed = 0, completedTwice = 0, errors = 0, statuses = 0;
  std::string errorCodes;
  int printedOnce = 0, lost = 0, completedNotPrinted = 0, doubled = 0, torn = 0, notPrinted = 0;
  int cuts = 0;  // disconnects and unplugs: the faults that may tear a job
  std::string faults;
  double seconds = 0;
  bool finished = false;
};

// Returns false only when the run could not be set up. A run with lost or doubled jobs still
// returns true, and main judges it from the row.
bool RunTransport(const std::string& transport, const std::string& simProgram, int jobs,
                  const std::vector<std::string>& faultKinds, int everyMs, double rate, unsigned seed, bool keep,
                  Row& row) {
  char tmpl[] = "/tmp/qlx-soak-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  const std::string dir = tmpl;
  // Both variables point into this run's new folder before the first key is created, so the
  // transports do not share settings or locks.
  setenv("QLX_REGISTRY", (dir + "/registry.db").c_str(), 1);
  setenv("QLX_LOCKDIR", (dir + "/locks").c_str(), 1);
  row.transport = transport;
  row.jobs = jobs;

  Simulator sim(simProgram, dir);
  if (sim.tcpPort.empty()) {
    std::fprintf(stderr, "qlx-soak: the simulator did not start (see %s/sim.log)\n", dir.c_str());
    return false;
  }
  {
    qlx::reg::Key key;
    const std::string path = QLX_SERVICE_OPOS_KEY "\\POSPrinter\\QLXSeries_1";
    if (qlx::reg::Key::Create(path, key) != 0) return false;
    key.SetString("", QLX_SERVICE_PROGID);
    key.SetString("PrinterName", "QLXSeries");
    key.SetString("PhysicalDeviceID", "QLXSeries");
    if (transport == "tcp") {
      key.SetString("Port", "Standard TCP/IP Printer");
      key.SetString("PortNumber", sim.tcpPort);
      key.SetString("PrinterIPAddress", "127.0.0.1");
    } else {
      key.SetString("Port", "COM9");
      key.SetString("BaudRate", "115200");
      qlx::reg::Key dos;
      if (qlx::reg::Key::Create("SOFTWARE\\QLX\\DosDevices", dos) != 0) return false;
      // Maps the COM name in the printer's settings to the simulator's pty, so the device opens it
      // as a serial port.
      dos.SetString("COM9", sim.ptyPath);
    }
  }
  std::vector<std::string> kinds;
  // A serial line has no connection to drop, so disconnect is left out there and unplug remains as
  // the fault that counts as a cut.
  for (const auto& k : faultKinds)
    if (!(k == "disconnect" && transport != "tcp")) kinds.push_back(k);

  // Declared before the printer, which is given its address, so it is destroyed after the printer
  // on every return path.
  App app;
  auto printer = std::make_unique<qlx::so::CQLX80POSPrinter>();
  printer->OpenService(u"POSPrinter", u"QLXSeries_1", &app);
  printer->ClaimDevice(1000);
  printer->SetPropertyNumber(PIDX_DeviceEnabled, 1);
  // In this mode PrintNormal queues the job and returns; the later OutputComplete event names it
  // by OutputID.
  printer->SetPropertyNumber(PIDXPtr_AsyncMode, 1);
  if (printer->ResultCode != OPOS_SUCCESS) {
    std::fprintf(stderr, "qlx-soak: %s: the printer did not open, claim and enable (%d)\n", transport.c_str(),
                 static_cast<int>(printer->ResultCode));
    return false;
  }

  Faults faults(sim, kinds, everyMs, seed);
  const auto start = Clock::now();
  faults.Start();
  // A generator of its own with a different seed: the fault thread uses the other one
  // concurrently, and the two sequences should not match.
  std::mt19937 rng(seed ^ 0x5A5A5A5Au);
  std::map<int32_t, int> outputIdToJob;
  for (int id = 1; id <= jobs;) {
    // A burst holds 1 to 40 jobs. The sleep after it aims at a time counted from the start: at 500
    // jobs per second, 40 jobs sent means 80 ms. A late burst is followed by no sleep, so delays
    // do not add up.
    const int burst = std::uniform_int_distribution<int>(1, 40)(rng);
    for (int k = 0; k < burst && id <= jobs; ++k, ++id) {
      const std::string text = JobText(id) + "\n";
      if (printer->PrintNormal(PTR_S_RECEIPT, std::u16string(text.begin(), text.end())) == OPOS_SUCCESS) {
        ++row.submitted;
        // Read at once, because the next accepted job replaces the property. A refused job gets no
        // entry and is not tried again, yet still counts as lost below.
        outputIdToJob[printer->GetPropertyNumber(PIDX_OutputID)] = id;
      }
    }
    // Bursts at the given mean rate, so the faults fall on queueing and sending alike.
    std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>(1e6 * (id - 1) / rate)));
  }
  // Faults go on while the queue drains, then everything is put right and the rest must complete.
  app.WaitCompleted(static_cast<size_t>(row.submitted) * 9 / 10, 30000);
  // The join guarantees that no further fault follows the repairs sent next.
  faults.Stop();
  for (const char* fix : {"plug", "stall 0", "cover closed", "paper ok", "offline off"}) sim.Send(fix);
  // Unlike the first wait, this needs a completion for each submitted job. Thirty seconds without
  // news leaves finished false, which fails the run.
  row.finished = app.WaitCompleted(static_cast<size_t>(row.submitted), 30000);
  row.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The device is closed before the simulator stops, and both are done before the events and
  // transcript are evaluated, so neither record changes during the count.
  printer->Close();
  printer.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  sim.Stop();

  const auto completed = app.Completed();
  row.completed = static_cast<int>(completed.size());
  for (auto& [oid, n] : completed) row.completedTwice += n > 1;
  row.errors = app.Errors();
  row.errorCodes = app.ErrorBreakdown();
  row.statuses = app.Statuses();
  for (auto& [kind, n] : faults.counts) {
    row.faults += (row.faults.empty() ? "" : " ") + kind + ":" + std::to_string(n);
    // A cut may break a job in the middle of its bytes, so these two kinds set how many torn
    // pieces main tolerates.
    if (kind == "disconnect" || kind == "unplug") row.cuts += n;
  }
  if (row.faults.empty()) row.faults = "-";

  const PaperCount paper = ReadPaper(sim.Transcript(), jobs);
  row.torn = paper.torn;
  row.notPrinted = paper.notPrinted;
  std::set<int> completedJobs;
  for (auto& [oid, n] : completed) {
    // Translates OutputIDs back to job numbers, the only identity the paper shows. A completion
    // for an unknown OutputID is left out.
    auto it = outputIdToJob.find(oid);
    if (it != outputIdToJob.end()) completedJobs.insert(it->second);
  }
  for (int id = 1; id <= jobs; ++id) {
    const auto it = paper.whole.find(id);
    const int n = it == paper.whole.end() ? 0 : it->second;
    if (n == 1) ++row.printedOnce;
    if (n > 1) ++row.doubled;
    if (n == 0) {
      ++row.lost;
      if (completedJobs.count(id)) ++row.completedNotPrinted;
    }
  }
  if (keep) {
    std::fprintf(stderr, "qlx-soak: %s: kept %s\n", transport.c_str(), dir.c_str());
  } else {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  return true;
}

}  // namespace

// Exit status 1 means the runs finished setup but a check failed; 2 means an unknown fault or
// transport, or a run that could not be set up.
int main(int argc, char** argv) {
  CLI::App cli{"qlx-soak: asynchronous jobs through the printer device to qlx-printer-sim under random faults"};
  int jobs = 10000;
  std::string transports = "tcp,serial";
  std::string faultList = "cover,paper,offline,stall,disconnect,unplug";
  int everyMs = 150;
  double rate = 500;
  unsigned seed = 1;
  bool keep = false;
  std::string simProgram = QLX_SIM_PROGRAM;
  // The upper limit is the largest number with kIdDigits digits. A longer one would change the
  // text length that CountLine assumes to be constant.
  cli.add_option("-n,--jobs", jobs, "jobs per transport")->capture_default_str()->check(CLI::Range(1, 9999999));
  cli.add_option("--transports", transports, "comma-separated: tcp, serial")->capture_default_str();
  cli.add_option("--faults", faultList,
                 "comma-separated faults to inject: cover, paper, offline, stall, disconnect, unplug; "
                 "'none' for a clean run")
      ->capture_default_str();
  cli.add_option("--fault-every", everyMs, "mean milliseconds between faults")->capture_default_str()->check(CLI::Range(5, 600000));
  // The lower limit keeps the division in the pacing away from zero.
  cli.add_option("--rate", rate, "jobs submitted per second (in random bursts)")->capture_default_str()->check(CLI::Range(1.0, 1e7));
  cli.add_option("--seed", seed, "random seed")->capture_default_str();
  cli.add_option("--simulator", simProgram, "qlx-printer-sim program")->capture_default_str();
  cli.add_flag("--keep", keep, "keep each run's folder (capture, transcript, registry)");
  CLI11_PARSE(cli, argc, argv);

  // Empty items and "none" are dropped, so "--faults none" yields an empty list and Faults starts
  // no thread.
  auto split = [](const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    for (std::string item; std::getline(ss, item, ',');)
      if (!item.empty() && item != "none") out.push_back(item);
    return out;
  };
  const std::set<std::string> known = {"cover", "paper", "offline", "stall", "disconnect", "unplug"};
  const auto faultKinds = split(faultList);
  for (const auto& f : faultKinds)
    if (!known.count(f)) {
      std::fprintf(stderr, "qlx-soak: unknown fault '%s'\n", f.c_str());
      return 2;
    }
  std::vector<Row> rows;
  for (const auto& t : split(transports)) {
    if (t != "tcp" && t != "serial") {
      std::fprintf(stderr, "qlx-soak: unknown transport '%s'\n", t.c_str());
      return 2;
    }
    Row row;
    if (!RunTransport(t, simProgram, jobs, faultKinds, everyMs, rate, seed, keep, row)) return 2;
    rows.push_back(row);
  }

  std::printf("%-9s %7s %7s %9s %7s %7s %9s %6s %10s %7s %6s %11s %7s  %-28s %s\n", "transport", "jobs", "submit",
              "completed", "errors", "status", "printed1", "lost", "done-unprt", "doubled", "torn", "unprt-arriv",
              "seconds", "faults", "error codes");
  bool good = true;
  for (const auto& r : rows) {
    std::printf("%-9s %7d %7d %9d %7d %7d %9d %6d %10d %7d %6d %11d %7.1f  %-28s %s\n", r.transport.c_str(), r.jobs,
                r.submitted, r.completed, r.errors, r.statuses, r.printedOnce, r.lost, r.completedNotPrinted, r.doubled,
                r.torn, r.notPrinted, r.seconds, r.faults.c_str(), r.errorCodes.c_str());
    // Jobs that arrived while the printer could not print do not fail a run, since a retry may
    // still have printed them; if none did, they show up as lost.
    good = good && r.finished && r.lost == 0 && r.completedNotPrinted == 0 && r.doubled == 0 &&
           r.completedTwice == 0 && r.torn <= r.cuts;
  }
  std::printf("%s\n", good ? "PASS: nothing lost, nothing doubled, torn jobs within the cuts"
                           : "FAIL: see the table (lost, done-unprt, doubled, torn > disconnects+unplugs, or unfinished)");
  return good ? 0 : 1;
}
