#include "setup/driver/Backend.h"

#include <cups/backend.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>
#include <thread>

#include "platform/common/Ipv4.h"
#include "platform/common/SerialLine.h"
#include "platform/common/Text.h"
#include "platform/spooler/Spooler.h"
#include "protocol/Delivery.h"
#include "protocol/StatusBytes.h"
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

namespace {

// The length of the command at `pos` when it is one the filter makes (0 for anything else or a
// command cut short), and whether it ends a piece.
size_t CommandAt(BytesView job, size_t pos, bool& endsPiece) {
  endsPiece = false;
  const auto at = [&](size_t k) { return static_cast<uint8_t>(job[pos + k]); };
  const size_t left = job.size() - pos;
  if (left < 2) return 0;
  size_t length = 0;
  if (at(0) == 0x1B && at(1) == 0x40) {
    length = 2;  // initialise
  } else if (at(0) == 0x1B && at(1) == 0x4A) {
    length = 3;  // feed
  } else if (at(0) == 0x1B && at(1) == 0x70) {
    length = 5;  // drawer kick: opens a drawer once, so it is confirmed on its own
    endsPiece = true;
  } else if (at(0) == 0x1D && at(1) == 0x56) {
    if (left < 3) return 0;
    length = at(2) == 0x41 || at(2) == 0x42 ? 4 : 3;  // cut: the end of a receipt
    endsPiece = true;
  } else if (at(0) == 0x1B && (at(1) == 0x4D || at(1) == 0x33 || at(1) == 0x74)) {
    length = 3;  // the text filter's font, line spacing and character table
  } else if (at(0) == 0x0A || at(0) >= 0x20) {
    // A line of text as the text filter makes it: printable bytes up to its line feed.
    const size_t lf = job.find('\n', pos);
    if (lf == BytesView::npos) return 0;
    for (size_t k = pos; k < lf; ++k) {
      if (static_cast<uint8_t>(job[k]) < 0x20) return 0;
    }
    length = lf - pos + 1;
  } else if (job.substr(pos, cmd::kPrintRasterImage.size()) == cmd::kPrintRasterImage) {
    if (left < 8) return 0;
    const size_t rowBytes = at(4) | (static_cast<size_t>(at(5)) << 8);
    const size_t rows = at(6) | (static_cast<size_t>(at(7)) << 8);
    length = 8 + rowBytes * rows;
  } else {
    return 0;
  }
  return length <= left ? length : 0;
}

}  // namespace

std::vector<Piece> SplitJob(BytesView job) {
  std::vector<Piece> pieces;
  Piece current;
  size_t pos = 0;
  while (pos < job.size()) {
    bool ends = false;
    const size_t length = CommandAt(job, pos, ends);
    if (length == 0) {
      // Bytes of another kind: the rest of the job goes as one piece.
      current.commandEnds.push_back(job.size());
      pos = job.size();
      break;
    }
    pos += length;
    current.commandEnds.push_back(pos);
    if (ends) {
      current.end = pos;
      pieces.push_back(std::move(current));
      current = Piece{};
      current.begin = pos;
    }
  }
  if (!current.commandEnds.empty()) {
    current.end = pos;
    pieces.push_back(std::move(current));
  }
  return pieces;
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

  enum class Io { Ok, Lost, Cancelled };

  // ---- what the printer says ----
  void OnBlock(const uint8_t (&block)[4]) override {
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
    if (owed > 0) {
      --owed;
      return;
    }
    answers.push_back(answer);
  }
  // A round is over, whatever came of it: what it did not get is owed.
  void EndRound(const delivery::Round& round) {
    if (answers.size() < round.Requests()) owed += round.Requests() - answers.size();
    answers.clear();
  }
  void OnText(const std::string& text) override { texts.push_back(text); }
  void OnOther(BytesView) override {}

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
  bool Connect() {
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
        haveBlock = false;
        // Status blocks tell why the printer stops (cover, paper) and when it is back. Switched
        // off and on, the printer sends its current block at once, also when another
        // connection had switched them on already.
        Bytes enable(cmd::kDisableAutoStatusBack);
        enable += cmd::kEnableAutoStatusBack;
        return WriteAll(enable.data(), enable.size(), nullptr) == Io::Ok;
      }
      if (!timing.retryConnect) return false;
      if (!said) {
        report("INFO: Waiting for the printer at " + link.Where() + ": " + why);
        SetState("connecting-to-device", true);
        said = true;
      }
      Sleep(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(8000));
    }
    return false;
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
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        sorter.Take(buffer, static_cast<size_t>(n), *this);
        continue;
      }
      if (n == 0) return Io::Lost;
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Io::Ok : Io::Lost;
    }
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

  // Writes `size` bytes, taking the printer's answers meanwhile. When the job is cancelled the
  // write goes on to the next offset in `stops` (whole commands only) and then stops; without
  // stops it stops at once, unless `until` is given: then it writes on until that time.
  Io WriteAll(const char* data, size_t size, const std::vector<size_t>* stops,
              Clock::time_point until = Clock::time_point::min()) {
    size_t done = 0;
    while (done < size) {
      size_t limit = size;
      if (until != Clock::time_point::min()) {
        if (Clock::now() >= until) return Io::Lost;
      } else if (cancelled) {
        if (!stops) return Io::Cancelled;
        const auto next = std::lower_bound(stops->begin(), stops->end(), done);
        if (next == stops->end() || *next == done) return Io::Cancelled;
        limit = *next;
      }
      pollfd p{fd, POLLIN | POLLOUT, 0};
      const int r = ::poll(&p, 1, 100);
      if (r < 0 && errno != EINTR) return Io::Lost;
      if (r <= 0) continue;
      if (p.revents & (POLLERR | POLLNVAL)) return Io::Lost;
      if ((p.revents & (POLLIN | POLLHUP)) && TakeInput() == Io::Lost) return Io::Lost;
      if (p.revents & POLLOUT) {
        const ssize_t n = ::write(fd, data + done, limit - done);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Io::Lost;
        if (n > 0) done += static_cast<size_t>(n);
      }
    }
    return Io::Ok;
  }

  // Waits for the answers to a round's requests as long as the printer moves.
  delivery::WaitResult Await(const delivery::Round& round) {
    std::vector<delivery::Answer> got;
    return delivery::WaitForProgress(
        [&](Clock::time_point deadline, std::vector<delivery::Answer>& out) {
          while (answers.size() < round.Requests()) {
            const auto now = Clock::now();
            if (now >= deadline) break;
            if (ReadFor(std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(100))) == Io::Lost) {
              out = answers;
              return delivery::WaitResult::Lost;
            }
          }
          out = answers;
          return answers.size() >= round.Requests() ? delivery::WaitResult::Complete : delivery::WaitResult::TimedOut;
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
      if (WriteAll(probe.Written().data(), probe.Written().size(), nullptr) != Io::Ok) return false;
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

  // Cancelled: the command in flight is whole; the printer drops what it holds and starts anew.
  int Cancel() {
    if (fd >= 0) {
      Bytes reset(cmd::kRealtimeClearBuffer);
      reset += cmd::kInitialize;
      WriteAll(reset.data(), reset.size(), nullptr, Clock::now() + std::chrono::seconds(2));
      Drop();
    }
    report("INFO: The job was cancelled; the printer was cleared.");
    return CUPS_BACKEND_OK;
  }

  int Run(BytesView job) {
    const std::vector<Piece> pieces = SplitJob(job);
    std::vector<size_t> remaining(pieces.size());
    for (size_t i = 0; i < remaining.size(); ++i) remaining[i] = i;
    std::vector<bool> inDoubt(pieces.size(), false);
    bool reconnect = fd < 0;
    while (!remaining.empty()) {
      if (cancelled) return Cancel();
      if (reconnect) {
        Drop();
        if (!Connect()) return Cancel();
        reconnect = false;
      }
      if (!WaitReady()) {
        if (cancelled) return Cancel();
        ShowProblem(delivery::Problem::ConnectionLost);
        reconnect = true;
        continue;
      }
      delivery::Round round;
      std::vector<BytesView> views;
      for (size_t i : remaining) views.push_back(job.substr(pieces[i].begin, pieces[i].end - pieces[i].begin));
      round.Begin(views, ids);
      // Where a cancel may stop inside the write: after the opening requests and after every
      // whole command of every piece.
      std::vector<size_t> stops;
      const size_t requests = delivery::RequestsSize();
      size_t offset = requests;
      stops.push_back(offset);
      for (size_t i : remaining) {
        for (size_t end : pieces[i].commandEnds) stops.push_back(offset + end - pieces[i].begin);
        offset += pieces[i].end - pieces[i].begin + requests;
        stops.push_back(offset);
      }
      answers.clear();
      const Io written = WriteAll(round.Written().data(), round.Written().size(), &stops);
      if (written == Io::Cancelled) return Cancel();
      delivery::WaitResult waited = written == Io::Lost ? delivery::WaitResult::Lost : Await(round);
      for (;;) {
        round.Judge(answers);
        std::vector<size_t> left;
        for (size_t k = 0; k < remaining.size(); ++k) {
          if (round.Settled(k)) continue;
          if (round.VerdictOf(k) == delivery::Verdict::Printed) {
            round.Settle(k);
            if (inDoubt[remaining[k]]) report("INFO: A page that was in doubt has printed.");
          } else {
            left.push_back(remaining[k]);
          }
        }
        if (left.empty() || cancelled) break;
        const delivery::Decision d =
            delivery::Decide(round, written == Io::Ok, waited, haveBlock ? lastBlock : nullptr);
        ShowProblem(d.problem);
        if (waited == delivery::WaitResult::Lost || written == Io::Lost) {
          for (size_t k = 0; k < remaining.size(); ++k) {
            if (!round.Settled(k) && round.VerdictOf(k) == delivery::Verdict::Undecided && !inDoubt[remaining[k]]) {
              inDoubt[remaining[k]] = true;
              report("INFO: The connection was lost before the printer confirmed page " +
                     std::to_string(remaining[k] + 1) + " of the job; it is sent again and may print twice.");
            }
          }
          reconnect = true;
          break;
        }
        if (d.next != delivery::Next::Wait) break;
        waited = Await(round);  // the printer holds them: wait, never send them twice
      }
      EndRound(round);
      if (cancelled) return Cancel();
      std::vector<size_t> left;
      for (size_t k = 0; k < remaining.size(); ++k) {
        if (!round.Settled(k)) left.push_back(remaining[k]);
      }
      remaining = std::move(left);
    }
    // Paper near its end stays shown after the job: the printer still needs paper.
    ShowProblem(delivery::Problem::None);
    report("INFO: The printer confirmed every page.");
    Drop();
    return CUPS_BACKEND_OK;
  }

  bool Identify(Identity& out) {
    if (fd < 0 && !Connect()) return false;
    texts.clear();
    const Bytes ask = Bytes(cmd::kRequestMakerName) + Bytes(cmd::kRequestModelName) + Bytes(cmd::kRequestSerialNumber);
    if (WriteAll(ask.data(), ask.size(), nullptr) != Io::Ok) return false;
    const auto end = Clock::now() + std::chrono::seconds(3);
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

int JobRunner::Run(BytesView job) { return impl_->Run(job); }
bool JobRunner::Identify(Identity& out) { return impl_->Identify(out); }

}  // namespace qlx::setup::backend
