#pragma once
// Delivery confirmation: how the package knows that what it sent was printed.
//
// Every piece of output (one whole printer command, or a group that must stay together, such as
// a raster image's header and rows) goes out followed by two requests: a process ID request,
// which the printer answers only once every byte before it has printed, and a realtime status
// request, which it always answers, at once and in order. A status answer with the piece's
// process ID before it means the piece printed; a status answer without it means the printer
// stopped (cover, paper, offline) and dropped the piece, wherever between its bytes that was. A
// write opens with one such pair whose answers only mark where the write starts.
//
// This module holds the whole judgement and nothing of a device: the output thread of the POS
// printer, its synchronous sends and the CUPS backend all use it. A user
//   1. builds a Round from its pieces and writes Round::Written() on its connection,
//   2. collects the realtime answers to the round's requests (ReplySorter turns the printer's
//      bytes into Answers; WaitForProgress waits for them as long as the printer moves),
//   3. calls Round::Judge, takes out the pieces that printed, and asks Decide what to do with
//      the rest: write them again, write the same bytes again (the write ended early), or wait
//      (the printer has them and may still print them: never send those twice).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/common/Bytes.h"
#include "platform/common/FunctionRef.h"
#include "protocol/StatusBytes.h"

namespace qlx::delivery {

using Clock = std::chrono::steady_clock;

// ---- the requests ----

// Process IDs as the request and its answer carry them: four bytes 20..7E, first digit first.
inline constexpr uint32_t kProcessIdLimit = status::kProcessIdLimit;
void EncodeProcessId(uint32_t id, char (&out)[4]);

// Process IDs in turn: 1 .. kProcessIdLimit - 1, then 1 again; never the one before.
class ProcessIds {
 public:
  explicit ProcessIds(uint32_t last = 0) : last_(last) {}
  uint32_t Next();

 private:
  uint32_t last_ = 0;
};

// What a round opens with when it goes on a new connection after one was lost: the realtime
// buffer clear, which the printer obeys even inside another command's data. It drops the torn
// rest of what the lost connection carried (half a line, half an image) so the pieces sent again
// never print behind it, and leaves the modes in force as they were. The printer answers it
// with 37 25 00, which ReplySorter hands on as other bytes.
BytesView LineClear();

// Appends a process ID request for `id` and a realtime status request.
void AppendRequests(Bytes& out, uint32_t id);
// Bytes AppendRequests adds.
size_t RequestsSize();

// ---- the answers ----

// One realtime status answer, in the order the requests were sent on one connection.
struct Answer {
  bool ready = false;          // the printer could print when it read the request
  bool stoppedBefore = false;  // a status block said it could not, since the previous answer
  uint32_t processId = 0;      // the process ID answered since the previous answer (0: none)
};

// Sorts the bytes a printer sends: automatic status blocks, realtime status answers (with the
// process IDs answered before them), identification replies (5F text 00) and anything else.
// Pure: no thread, no lock; the caller feeds it bytes in the order they came.
class ReplySorter {
 public:
  struct Sink {
    virtual ~Sink() = default;
    virtual void OnBlock(const uint8_t (&block)[4]) = 0;
    virtual void OnAnswer(const Answer& answer) = 0;
    virtual void OnText(const std::string& text) = 0;  // the reply's bytes, 5F .. 00
    virtual void OnOther(BytesView bytes) = 0;         // neither status nor replies
  };
  void Take(const uint8_t* bytes, size_t count, Sink& sink);
  // A new connection: a sequence cut off by the old one and a process ID that came on it (its
  // status answer never will) are void.
  void Restart();

  // Whether a status block says the printer cannot print (offline, cover open, paper end).
  static bool BlockStops(const uint8_t (&block)[4]);

 private:
  // One byte: it continues the sequence in progress, or (false) it is sorted on its own.
  bool Continue(uint8_t b, Sink& sink);
  // One byte after no sequence: it starts one, is an answer, or is other bytes.
  void Start(uint8_t b, Sink& sink);
  // The five process ID bytes are in: note the ID, or pass on what was not one.
  void EndProcessId(Sink& sink);

  enum class State { Idle, Block, Text, Reply37, ProcessId } state_ = State::Idle;
  uint8_t block_[4] = {};
  int blockLength_ = 0;
  std::string text_;
  uint8_t processId_[5] = {};
  int processIdLength_ = 0;
  bool stoppedSinceAnswer_ = false;
  uint32_t processIdSinceAnswer_ = 0;
};

// ---- the judgement ----

enum class Verdict { Undecided, Printed, Refused };

// One write of pieces with their requests, and what the answers said of each piece.
class Round {
 public:
  // Builds the write: `prefix` (see LineClear), the opening pair, then each piece followed by
  // its pair.
  void Begin(const std::vector<BytesView>& pieces, ProcessIds& ids, BytesView prefix = {});
  // A round of one piece without the opening pair: `prefix`, the piece, its pair. The piece's
  // process ID is new, so its status answer alone says whether it printed, and a synchronous
  // send waits for one answer. A round reused keeps its buffers: no allocation once warm.
  void BeginSingle(BytesView piece, ProcessIds& ids, BytesView prefix = {});
  const Bytes& Written() const { return written_; }
  // As Begin, for pieces too large to copy: the round holds only the requests; the caller writes
  // Opening(), then each piece's own bytes followed by After(piece).
  void Plan(size_t pieces, ProcessIds& ids, BytesView prefix = {});
  BytesView Opening() const { return BytesView(written_).substr(0, opening_); }
  BytesView After(size_t piece) const { return BytesView(written_).substr(opening_ + piece * RequestsSize(), RequestsSize()); }
  size_t Pieces() const { return pieces_.size(); }
  // Realtime status requests in the write: one per piece and the opening one (if any).
  uint64_t Requests() const { return pieces_.size() + (hasOpening_ ? 1 : 0); }
  // Decides every piece whose status answer is in `answers` (all that came for this round, in
  // order, the opening answer first if there is one): printed when its process ID came before it.
  void Judge(const std::vector<Answer>& answers);
  Verdict VerdictOf(size_t piece) const { return pieces_[piece].verdict; }
  // The caller has dealt with a printed piece (reported it); it no longer counts.
  void Settle(size_t piece) { pieces_[piece].settled = true; }
  bool Settled(size_t piece) const { return pieces_[piece].settled; }
  // Some piece not settled has no verdict yet: the printer may still print it.
  bool Undecided() const;

 private:
  struct Piece {
    uint32_t processId = 0;
    Verdict verdict = Verdict::Undecided;
    bool settled = false;
  };
  void Build(const BytesView* pieces, size_t count, ProcessIds& ids, BytesView prefix, bool opening);
  Bytes written_;
  size_t opening_ = 0;  // Plan: the prefix and the opening pair
  std::vector<Piece> pieces_;
  bool hasOpening_ = true;  // false for BeginSingle's round
};

enum class WaitResult { Complete, TimedOut, Lost };

// Why the pieces not printed did not print.
enum class Problem { None, CoverOpen, PaperOut, Offline, NoAnswer, ConnectionLost, WriteFailed };

enum class Next {
  Write,        // build a new round of the pieces not printed (also after a lost connection)
  RepeatWrite,  // the write ended early: the same bytes again send the rest
  Wait,         // the printer has the bytes: wait for its answers, never send them twice
};

struct Decision {
  Next next = Next::Write;
  Problem problem = Problem::None;
};

// What follows a round with pieces not printed. `writeOk`: the write went out whole;
// `lastBlock`: the printer's last status block (null when none came).
Decision Decide(const Round& round, bool writeOk, WaitResult waited, const uint8_t* lastBlock);

// Waits for answers as long as the printer makes progress: `wait` (until a deadline, filling
// the answers that came so far) is called again while new answers keep coming, so the time
// allowed follows what the printer does, not how much was sent. It fails when no new answer came
// for `quiet`, or at once when `cancelled` says so (checked every `slice`).
WaitResult WaitForProgress(FunctionRef<WaitResult(Clock::time_point, std::vector<Answer>&)> wait,
                           std::chrono::milliseconds quiet, FunctionRef<bool()> cancelled,
                           std::vector<Answer>& answers,
                           std::chrono::milliseconds slice = std::chrono::milliseconds(100));

}  // namespace qlx::delivery
