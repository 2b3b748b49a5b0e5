#include "setup/driver/Backend.h"

#include <cups/backend.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <thread>

#include "platform/common/Ipv4.h"
#include "platform/common/SerialLine.h"
#include "platform/common/Text.h"
#include "platform/spooler/Spooler.h"
#include "protocol/Delivery.h"
#include "protocol/StatusBytes.h"
#include "protocol/CommandLength.h"
#include "protocol/Commands.h"

namespace qlx::setup::backend {

namespace cmd = qlx::so::cmd;
using Clock = std::chrono::steady_clock;

namespace {

// A URI option's value among the spellings the spooler's serial ports use, and those spellings for
// the message that refuses another.
template <size_t N>
bool OneOf(const std::array<const char*, N>& spellings, const std::string& value) {
  return std::find(spellings.begin(), spellings.end(), value) != spellings.end();
}
template <size_t N>
std::string Choices(const std::array<const char*, N>& spellings) {
  std::string text;
  for (size_t i = 0; i < N; ++i) text += std::string(i == 0 ? "" : i + 1 == N ? " or " : ", ") + spellings[i];
  return text;
}

bool ParseNumber(const std::string& text, uint32_t max, uint32_t& out) {
  if (text.size() > 9 || !AllDigits(text)) return false;
  out = static_cast<uint32_t>(std::stoul(text));
  return out > 0 && out <= max;
}

}  // namespace

std::string ParseUri(const std::string& uri, Target& out) {
  const std::string prefix = std::string(kScheme) + ":";
  if (uri.rfind(prefix, 0) != 0) return "the device URI does not start with " + prefix;
  std::string rest = uri.substr(prefix.size());
  out = Target{};
  if (rest.rfind("//", 0) == 0) {
    rest = rest.substr(2);
    while (!rest.empty() && rest.back() == '/') rest.pop_back();
    out.kind = Target::Kind::Tcp;
    const auto colon = rest.find(':');
    out.host = rest.substr(0, colon);
    if (!IsDottedIpv4(out.host)) return "\"" + out.host + "\" is not a dotted IPv4 address";
    if (colon != std::string::npos) {
      uint32_t port = 0;
      if (!ParseNumber(rest.substr(colon + 1), 65535, port)) return "the port of " + uri + " is not 1 to 65535";
      out.port = static_cast<uint16_t>(port);
    }
    return {};
  }
  out.kind = Target::Kind::Serial;
  const auto q = rest.find('?');
  out.device = rest.substr(0, q);
  if (out.device.empty() || out.device[0] != '/' || out.device.find("..") != std::string::npos) {
    return "\"" + out.device + "\" is not a device file";
  }
  if (q == std::string::npos) return {};
  std::string options = rest.substr(q + 1);
  size_t start = 0;
  while (start <= options.size()) {
    const size_t end = std::min(options.find('+', start), options.size());
    const std::string option = options.substr(start, end - start);
    start = end + 1;
    if (option.empty()) continue;
    const auto eq = option.find('=');
    const std::string name = option.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : option.substr(eq + 1);
    if (name == "baud") {
      if (!ParseNumber(value, 4000000, out.baud)) return "baud=" + value + " is not a speed";
    } else if (name == "bits") {
      if (value != "7" && value != "8") return "bits=" + value + " is not 7 or 8";
      out.dataBits = static_cast<uint32_t>(value[0] - '0');
    } else if (name == "parity") {
      if (!OneOf(config::kSerialPortParities, value)) return "parity=" + value + " is not " + Choices(config::kSerialPortParities);
      out.parity = value;
    } else if (name == "flow") {
      if (!OneOf(config::kSerialPortFlows, value)) return "flow=" + value + " is not " + Choices(config::kSerialPortFlows);
      out.flow = value;
    } else {
      return "unknown option \"" + name + "\" in the device URI";
    }
  }
  return {};
}

std::string Describe(const Target& t) {
  return t.kind == Target::Kind::Tcp ? t.host + ":" + std::to_string(t.port) : t.device;
}

// ---- splitting a job ----

Piece NextPiece(BytesView job, size_t begin) {
  Piece piece{begin, begin, false};
  bool pageMode = false;
  size_t pos = begin;
  while (pos < job.size()) {
    const cmd::CommandSpan span = cmd::MeasureCommand(job, pos);
    if (span.measure == cmd::Measure::Unknown) {
      // What follows cannot be measured: it goes whole, and the bounded resend guards it.
      piece.end = job.size();
      piece.rest = true;
      return piece;
    }
    if (span.measure == cmd::Measure::Short) break;  // the job ends inside this command
    pos += static_cast<size_t>(span.length);
    piece.end = pos;
    if (span.effect == cmd::Effect::EnterPageMode) pageMode = true;
    if (span.effect == cmd::Effect::LeavePageMode) pageMode = false;
    if (pageMode) continue;
    if (span.effect == cmd::Effect::Cut || span.effect == cmd::Effect::DrawerKick) {
      piece.endsPage = span.effect == cmd::Effect::Cut;
      break;
    }
    if (span.effect == cmd::Effect::LineEnd && pos - begin >= kPieceBytes) break;
  }
  return piece;
}

std::vector<Piece> SplitJob(BytesView job, size_t* tornAt) {
  std::vector<Piece> pieces;
  size_t pos = 0;
  while (pos < job.size()) {
    const Piece piece = NextPiece(job, pos);
    if (piece.end == piece.begin) break;
    pieces.push_back(piece);
    pos = piece.end;
  }
  if (tornAt) *tornAt = pos;
  return pieces;
}

// ---- the spooled job ----

JobSpool::~JobSpool() {
  if (data_) ::munmap(data_, size_);
  if (fd_ >= 0) ::close(fd_);
}

std::string JobSpool::Fill(int in, uint64_t limit, const std::atomic<bool>& cancelled) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = tmp && *tmp ? tmp : "/tmp";
  fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    std::string name = dir + "/qlx-job-XXXXXX";
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ >= 0) ::unlink(name.c_str());
  }
  if (fd_ < 0) return "cannot spool the job in " + dir + ": " + std::strerror(errno);
  std::vector<char> buffer(64 * 1024);
  uint64_t size = 0;
  for (;;) {
    if (cancelled) return "cancelled";
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::string("cannot read the job: ") + std::strerror(errno);
    }
    size += static_cast<uint64_t>(n);
    if (size > limit) {
      return "the job is larger than " + std::to_string(limit / (1024 * 1024)) +
             " MB, the largest this printer's backend takes (the setting MaxJobMegabytes)";
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(fd_, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return "cannot spool the job in " + dir + ": " + std::strerror(errno);
      done += w;
    }
  }
  size_ = static_cast<size_t>(size);
  if (size_ == 0) return {};
  void* map = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
  if (map == MAP_FAILED) return std::string("cannot map the spooled job: ") + std::strerror(errno);
  data_ = static_cast<char*>(map);
  ::madvise(data_, size_, MADV_SEQUENTIAL);
  return {};
}

void JobSpool::Release(size_t upTo) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t end = std::min(upTo, size_) / page * page;
  if (!data_ || end <= released_) return;
  ::madvise(data_ + released_, end - released_, MADV_DONTNEED);
  released_ = end;
}

std::string DeviceId(const Identity& id) {
  auto clean = [](std::string s) {
    for (auto& c : s) {
      if (c == ';' || c == ':' || static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    return s;
  };
  std::string out = "MFG:" + clean(id.maker.empty() ? "QLX-Series" : id.maker) + ";MDL:" +
                    clean(id.model.empty() ? "QLX Series 80mm" : id.model) + ";CMD:ESC/POS;CLS:PRINTER;";
  if (!id.serial.empty()) out += "SN:" + clean(id.serial) + ";";
  return out;
}

// ---- the job runner ----

struct JobRunner::Impl : delivery::ReplySorter::Sink {
  Impl(Link& l, Report r, const std::atomic<bool>& c, Timing t)
      : link(l), report(std::move(r)), cancelled(c), timing(t) {}

  Link& link;
  Report report;
  const std::atomic<bool>& cancelled;
  Timing timing;
  int fd = -1;
  delivery::ReplySorter sorter;
  delivery::ProcessIds ids;
  std::vector<delivery::Answer> answers;  // of the round in hand, in order
  uint8_t lastBlock[4] = {};
  bool haveBlock = false;
  std::vector<std::string> texts;
  std::set<std::string> states;  // the STATE reasons set now
  bool lowKnown = false;          // whether a status block told the paper supply yet
  // Answers still owed to earlier rounds on this connection: when they come late they are not
  // taken for the answers of the round in hand.
  uint64_t owed = 0;
  // Realtime buffer clears written on this connection and their answers (37 25 00) so far.
  uint64_t clearsSent = 0, clearsAnswered = 0;
  uint8_t lastOther[3] = {};
  // Whether the printer has ever said anything in this run: a link that fails before it has is
  // not a printer that went away.
  bool heard = false;
  bool starved = false;  // a write has made no progress for the quiet time
  std::string uncleanMarker;
  // Part of a page has gone to the printer without its cut: a cancel cuts it off, so the next
  // job's receipt starts on paper of its own.
  bool pageOpen = false;

  enum class Io { Ok, Lost, Cancelled };
  enum class Opened { Ok, Cancelled, Failed };

  // ---- what the printer says ----
  void OnBlock(const uint8_t (&block)[4]) override {
    heard = true;
    std::memcpy(lastBlock, block, sizeof lastBlock);
    haveBlock = true;
    const bool low = status::DecodeBlock(block).paperNearEnd;
    // The first block of a job says either way: the warning an earlier job left with the
    // spooler is cleared as soon as the printer has paper again.
    if (!lowKnown && !low) report("STATE: -media-low-warning");
    lowKnown = true;
    SetState("media-low-warning", low);
  }
  void OnAnswer(const delivery::Answer& answer) override {
    heard = true;
    if (owed > 0) {
      --owed;
      return;
    }
    answers.push_back(answer);
  }
  // A round is over, whatever came of it: what it did not get is owed, unless a buffer clear
  // answered after it dropped the requests still in the printer.
  void EndRound(const delivery::Round& round, bool cleared = false) {
    if (!cleared && answers.size() < round.Requests()) owed += round.Requests() - answers.size();
    answers.clear();
  }
  void OnText(const std::string& text) override {
    heard = true;
    texts.push_back(text);
  }
  void OnOther(BytesView bytes) override {
    for (char c : bytes) {
      lastOther[0] = lastOther[1];
      lastOther[1] = lastOther[2];
      lastOther[2] = static_cast<uint8_t>(c);
      if (BytesView(reinterpret_cast<const char*>(lastOther), 3) == cmd::kRealtimeClearAnswer) ++clearsAnswered;
    }
  }

  void SetState(const std::string& reason, bool on) {
    if (on == (states.count(reason) != 0)) return;
    if (on) states.insert(reason);
    else states.erase(reason);
    report(std::string("STATE: ") + (on ? "+" : "-") + reason);
  }

  // One reason for the printer's trouble at a time; the others clear.
  void ShowProblem(delivery::Problem problem) {
    const char* reason = nullptr;
    const char* words = nullptr;
    switch (problem) {
      case delivery::Problem::None: break;
      case delivery::Problem::PaperOut:
        reason = "media-empty-error";
        words = "The printer is out of paper; printing goes on once paper is loaded.";
        break;
      case delivery::Problem::CoverOpen:
        reason = "cover-open-error";
        words = "The printer's cover is open; printing goes on once it is closed.";
        break;
      case delivery::Problem::Offline:
        reason = "offline-report";
        words = "The printer is off line; printing goes on once it is back.";
        break;
      case delivery::Problem::NoAnswer:
        reason = "timed-out-warning";
        words = "The printer does not answer; waiting for it.";
        break;
      case delivery::Problem::ConnectionLost:
      case delivery::Problem::WriteFailed:
        reason = "connecting-to-device";
        words = "The connection to the printer was lost; connecting again.";
        break;
    }
    for (const char* r : {"media-empty-error", "cover-open-error", "offline-report", "timed-out-warning",
                          "connecting-to-device"}) {
      if (!reason || std::strcmp(r, reason) != 0) SetState(r, false);
    }
    if (reason) {
      if (!states.count(reason)) report(std::string("INFO: ") + words);
      SetState(reason, true);
    }
  }

  // ---- the connection ----
  // Failed: the link opened but took not even the first bytes (or one try was all there was).
  Opened Connect() {
    auto pause = timing.reconnect;
    bool said = false;
    while (!cancelled) {
      std::string why;
      fd = link.Open(why);
      if (fd >= 0) {
        sorter.Restart();
        answers.clear();
        SetState("connecting-to-device", false);
        owed = 0;
        clearsSent = clearsAnswered = 0;
        haveBlock = false;
        // Status blocks tell why the printer stops (cover, paper) and when it is back. Switched
        // off and on, the printer sends its current block at once, also when another
        // connection had switched them on already.
        Bytes enable(cmd::kDisableAutoStatusBack);
        enable += cmd::kEnableAutoStatusBack;
        const Io io = WriteAll(enable.data(), enable.size());
        if (io == Io::Ok) return Opened::Ok;
        Drop();
        return io == Io::Cancelled ? Opened::Cancelled : Opened::Failed;
      }
      if (!timing.retryConnect) return Opened::Failed;
      if (!said) {
        report("INFO: Waiting for the printer at " + link.Where() + ": " + why);
        SetState("connecting-to-device", true);
        said = true;
      }
      Sleep(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(8000));
    }
    return Opened::Cancelled;
  }

  void Drop() {
    if (fd >= 0) link.Close();
    fd = -1;
  }

  void Sleep(std::chrono::milliseconds span) {
    const auto end = Clock::now() + span;
    while (!cancelled && Clock::now() < end) {
      if (fd >= 0) {
        if (ReadFor(std::min<Clock::duration>(end - Clock::now(), std::chrono::milliseconds(100))) == Io::Lost) return;
      } else {
        std::this_thread::sleep_for(std::min<Clock::duration>(end - Clock::now(), std::chrono::milliseconds(100)));
      }
    }
  }

  // Takes what the printer sent; Lost when the connection ended.
  Io TakeInput() {
    uint8_t buffer[512];
    // Bounded: a device that never stops sending (or a file that never ends) must not keep the
    // backend from its writes, its waits and a cancel.
    for (int reads = 0; reads < 64 && !cancelled; ++reads) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        sorter.Take(buffer, static_cast<size_t>(n), *this);
        continue;
      }
      if (n == 0) return Io::Lost;
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Io::Ok : Io::Lost;
    }
    return Io::Ok;
  }

  Io ReadFor(Clock::duration span) {
    pollfd p{fd, POLLIN, 0};
    const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(span).count());
    const int r = ::poll(&p, 1, std::max(ms, 0));
    if (r < 0) return errno == EINTR ? Io::Ok : Io::Lost;
    if (r == 0) return Io::Ok;
    if (p.revents & (POLLERR | POLLNVAL)) return Io::Lost;
    return TakeInput();
  }

  // Writes `size` bytes, taking the printer's answers meanwhile. It stops at once when the job
  // is cancelled (even inside a command: the realtime clear that follows ends it), unless
  // `until` is given: then it writes on until that time.
  Io WriteAll(const char* data, size_t size, Clock::time_point until = Clock::time_point::min()) {
    size_t done = 0;
    auto moved = Clock::now();
    while (done < size) {
      // A printer that takes nothing for the quiet time is shown as off line, with why, until
      // data moves again.
      if (!starved && until == Clock::time_point::min() && Clock::now() - moved >= timing.quiet) {
        starved = true;
        report("INFO: The printer has taken nothing for " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timing.quiet).count()) +
               " s; waiting for it.");
        SetState("offline-report", true);
      }
      if (until != Clock::time_point::min()) {
        if (Clock::now() >= until) return Io::Lost;
      } else if (cancelled) {
        return Io::Cancelled;
      }
      pollfd p{fd, POLLIN | POLLOUT, 0};
      const int r = ::poll(&p, 1, 100);
      if (r < 0 && errno != EINTR) return Io::Lost;
      if (r <= 0) continue;
      if (p.revents & (POLLERR | POLLNVAL)) return Io::Lost;
      if ((p.revents & (POLLIN | POLLHUP)) && TakeInput() == Io::Lost) return Io::Lost;
      if (p.revents & POLLOUT) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Io::Lost;
        if (n > 0) {
          done += static_cast<size_t>(n);
          moved = Clock::now();
          if (starved) {
            starved = false;
            SetState("offline-report", false);
          }
        }
      }
    }
    return Io::Ok;
  }
  Io WriteAll(BytesView bytes) { return WriteAll(bytes.data(), bytes.size()); }

  // The realtime buffer clear: obeyed at once, even inside another command's data, and answered.
  Io WriteClear(Clock::time_point until = Clock::time_point::min()) {
    const Io io = WriteAll(delivery::LineClear().data(), delivery::LineClear().size(), until);
    if (io == Io::Ok) ++clearsSent;
    return io;
  }

  // Waits for the answers to a round's requests as long as the printer moves.
  // With `orClear`, it also ends once every buffer clear written has been answered.
  delivery::WaitResult Await(const delivery::Round& round, bool orClear = false) {
    std::vector<delivery::Answer> got;
    return delivery::WaitForProgress(
        [&](Clock::time_point deadline, std::vector<delivery::Answer>& out) {
          while (answers.size() < round.Requests() && !(orClear && clearsAnswered >= clearsSent)) {
            const auto now = Clock::now();
            if (now >= deadline) break;
            if (ReadFor(std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(100))) == Io::Lost) {
              out = answers;
              return delivery::WaitResult::Lost;
            }
          }
          out = answers;
          const bool over = answers.size() >= round.Requests() || (orClear && clearsAnswered >= clearsSent);
          return over ? delivery::WaitResult::Complete : delivery::WaitResult::TimedOut;
        },
        timing.quiet, [&] { return cancelled.load(); }, got);
  }

  // Asks the printer's status until it can print. False when the connection was lost or the
  // job cancelled.
  bool WaitReady() {
    for (;;) {
      if (cancelled) return false;
      delivery::Round probe;
      probe.Begin({}, ids);
      answers.clear();
      if (WriteAll(probe.Written()) != Io::Ok) return false;
      const delivery::WaitResult waited = Await(probe);
      const bool ready = waited == delivery::WaitResult::Complete && answers.front().ready;
      EndRound(probe);
      if (waited == delivery::WaitResult::Lost) return false;
      if (ready) {
        ShowProblem(delivery::Problem::None);
        return true;
      }
      // The printer cannot print: the last status block says why.
      ShowProblem(waited == delivery::WaitResult::Complete
                      ? delivery::Decide(probe, true, waited, haveBlock ? lastBlock : nullptr).problem
                      : delivery::Problem::NoAnswer);
      Sleep(timing.poll);
    }
  }

  // Cancelled: the realtime clear ends the command in flight (the printer is never left waiting
  // for the rest of its data) and drops what the printer holds; the reset starts the next job
  // from the printer's defaults.
  int Cancel() {
    bool cleared = false;
    if (fd >= 0) {
      const auto until = Clock::now() + std::chrono::seconds(2);
      Bytes reset(cmd::kInitialize);
      if (pageOpen) reset += cmd::kFeedAndCut;
      cleared = WriteClear(until) == Io::Ok && WriteAll(reset.data(), reset.size(), until) == Io::Ok;
      Drop();
    }
    if (!cleared && !uncleanMarker.empty()) {
      const int marker = ::open(uncleanMarker.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (marker >= 0) ::close(marker);
    }
    report(cleared ? "INFO: The job was cancelled; the printer was cleared."
                   : "INFO: The job was cancelled; the printer could not be reached to clear it: the next job "
                     "clears it first.");
    return CUPS_BACKEND_OK;
  }

  // The job cannot go on: this job ends, the queue goes on.
  int Stop(const std::string& why) {
    if (fd >= 0) {
      WriteClear(Clock::now() + std::chrono::seconds(2));
      Drop();
    }
    ShowProblem(delivery::Problem::None);
    report("ERROR: " + why);
    return CUPS_BACKEND_CANCEL;
  }

  // A piece not yet confirmed, and how often the printer refused it without a reason.
  struct Pending {
    Piece piece;
    int blind = 0;
    bool inDoubt = false;
  };

  int Run(BytesView job, const std::function<void(size_t)>& done) {
    std::deque<Pending> pending;
    size_t next = 0;          // where the pieces not yet taken start
    size_t confirmed = 0;     // the job is confirmed up to here
    bool torn = false;
    bool clearFirst = false;  // the printer may be inside a command: the next round clears it
    bool reconnect = fd < 0;
    // A cancelled job before this one could not clear the printer: this one opens with the clear
    // and the reset.
    bool unclean = !uncleanMarker.empty() && ::access(uncleanMarker.c_str(), F_OK) == 0;
    for (;;) {
      // Take pieces up to a round's worth; the rest stays in the spool.
      size_t held = 0;
      for (const Pending& p : pending) held += p.piece.end - p.piece.begin;
      while (!torn && next < job.size() && held < timing.roundBytes) {
        const Piece piece = NextPiece(job, next);
        if (piece.end == piece.begin) {
          torn = true;
          break;
        }
        pending.push_back({piece});
        held += piece.end - piece.begin;
        next = piece.end;
      }
      if (pending.empty()) break;
      if (cancelled) return Cancel();
      if (reconnect) {
        Drop();
        const Opened opened = Connect();
        if (opened == Opened::Cancelled) return Cancel();
        if (opened == Opened::Failed) {
          if (!heard) {
            report("ERROR: The printer at " + link.Where() + " took no data; the job is tried again later.");
            return CUPS_BACKEND_RETRY;
          }
          ShowProblem(delivery::Problem::ConnectionLost);
          Sleep(timing.reconnect);
          continue;
        }
        reconnect = false;
      }
      // Before anything is asked of it: a printer left inside a command would take the request
      // for data and never answer it.
      if (unclean && WriteClear() == Io::Ok && WriteAll(cmd::kInitialize) == Io::Ok) {
        ::unlink(uncleanMarker.c_str());
        unclean = false;
      }
      if (!WaitReady()) {
        if (cancelled) return Cancel();
        ShowProblem(delivery::Problem::ConnectionLost);
        reconnect = true;
        continue;
      }
      delivery::Round round;
      round.Plan(pending.size(), ids, clearFirst ? delivery::LineClear() : BytesView{});
      if (clearFirst) ++clearsSent;
      clearFirst = false;
      answers.clear();
      Io written = WriteAll(round.Opening());
      for (size_t k = 0; k < pending.size() && written == Io::Ok; ++k) {
        const Piece& piece = pending[k].piece;
        pageOpen = true;
        written = WriteAll(job.substr(piece.begin, piece.end - piece.begin));
        if (written == Io::Ok) pageOpen = !piece.endsPage;
        if (written == Io::Ok) written = WriteAll(round.After(k));
      }
      if (written == Io::Cancelled) return Cancel();
      delivery::WaitResult waited = written == Io::Lost ? delivery::WaitResult::Lost : Await(round);
      bool cleared = false;  // a clear ended the pieces the printer went silent on
      bool probed = false;
      for (;;) {
        round.Judge(answers);
        bool left = false;
        for (size_t k = 0; k < pending.size(); ++k) {
          if (round.Settled(k)) continue;
          if (round.VerdictOf(k) == delivery::Verdict::Printed) {
            round.Settle(k);
            if (pending[k].inDoubt) report("INFO: A piece of the job that was in doubt has printed.");
          } else {
            left = true;
          }
        }
        if (!left || cancelled || cleared) break;
        const delivery::Decision d =
            delivery::Decide(round, written == Io::Ok, waited, haveBlock ? lastBlock : nullptr);
        ShowProblem(d.problem);
        if (waited == delivery::WaitResult::Lost || written == Io::Lost) {
          for (size_t k = 0; k < pending.size(); ++k) {
            if (!round.Settled(k) && round.VerdictOf(k) == delivery::Verdict::Undecided && !pending[k].inDoubt) {
              pending[k].inDoubt = true;
              report("INFO: The connection was lost before the printer confirmed bytes " +
                     std::to_string(pending[k].piece.begin) + " to " + std::to_string(pending[k].piece.end) +
                     " of the job; they are sent again and may print twice.");
            }
          }
          reconnect = true;
          break;
        }
        if (d.next != delivery::Next::Wait) break;
        // Silent after a command of no known length: the printer may be waiting inside it for
        // data that never comes, taking the requests for that data. The clear ends such a
        // command and is answered; answers to the pieces that come before it still count.
        const bool rest = std::any_of(pending.begin(), pending.end(), [](const Pending& p) { return p.piece.rest; });
        if (waited == delivery::WaitResult::TimedOut && rest && !probed) {
          probed = true;
          if (WriteClear() != Io::Ok) {
            if (cancelled) break;
            reconnect = true;
            break;
          }
          waited = Await(round, true);
          cleared = answers.size() < round.Requests() && clearsAnswered >= clearsSent;
          continue;
        }
        waited = Await(round);  // the printer holds them: wait, never send them twice
      }
      // The pieces the printer refused (or dropped at the clear) without showing why count
      // against their bound; the next round ends any command they may have left open.
      std::deque<Pending> left;
      for (size_t k = 0; k < pending.size(); ++k) {
        if (round.Settled(k)) continue;
        Pending p = pending[k];
        const bool refused = round.VerdictOf(k) == delivery::Verdict::Refused;
        const bool noReason = refused ? answers.size() > k + 1 && answers[k + 1].ready && !answers[k + 1].stoppedBefore
                                      : cleared;
        if (noReason) {
          clearFirst = true;
          if (++p.blind > timing.blindResends) {
            EndRound(round, cleared);
            return Stop("The printer did not take bytes " + std::to_string(p.piece.begin) + " to " +
                        std::to_string(p.piece.end) + " of the job after " + std::to_string(p.blind) +
                        " tries, though it showed no reason (paper, cover, off line); the job is stopped. "
                        "A raw job may hold a command the printer does not know.");
          }
        }
        left.push_back(p);
      }
      EndRound(round, cleared);
      if (cancelled) return Cancel();
      pending = std::move(left);
      const size_t upTo = pending.empty() ? next : pending.front().piece.begin;
      if (upTo > confirmed) {
        confirmed = upTo;
        if (done) done(confirmed);
      }
    }
    // Paper near its end stays shown after the job: the printer still needs paper.
    ShowProblem(delivery::Problem::None);
    if (torn) {
      return Stop("The job ends inside a printer command (its last " + std::to_string(job.size() - next) +
                  " bytes); everything before it printed, the rest was not sent.");
    }
    report("INFO: The printer confirmed every page.");
    Drop();
    return CUPS_BACKEND_OK;
  }

  bool Identify(Identity& out) {
    if (fd < 0 && Connect() != Opened::Ok) return false;
    texts.clear();
    const Bytes ask = Bytes(cmd::kRequestMakerName) + Bytes(cmd::kRequestModelName) + Bytes(cmd::kRequestSerialNumber);
    if (WriteAll(ask) != Io::Ok) return false;
    const auto end = Clock::now() + timing.identify;
    while (texts.size() < 3 && Clock::now() < end && !cancelled) {
      if (ReadFor(std::chrono::milliseconds(100)) == Io::Lost) return false;
    }
    if (texts.size() < 3) return false;
    auto strip = [](const std::string& t) { return t.size() >= 2 ? t.substr(1, t.size() - 2) : std::string(); };
    out = {strip(texts[0]), strip(texts[1]), strip(texts[2])};
    return true;
  }
};

JobRunner::JobRunner(Link& link, Report report, const std::atomic<bool>& cancelled, Timing timing)
    : impl_(std::make_unique<Impl>(link, std::move(report), cancelled, timing)) {}
JobRunner::~JobRunner() { impl_->Drop(); }

int JobRunner::Run(BytesView job, const std::function<void(size_t)>& done) { return impl_->Run(job, done); }
bool JobRunner::Identify(Identity& out) { return impl_->Identify(out); }
void JobRunner::SetUncleanMarker(std::string path) { impl_->uncleanMarker = std::move(path); }

}  // namespace qlx::setup::backend
