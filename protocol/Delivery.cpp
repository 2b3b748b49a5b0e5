/*
 * Builds the byte stream of a delivery round, sorts the printer's replies, and matches the two to
 * tell which pieces printed. Round lays out pieces and their request pairs in one buffer, with
 * process IDs drawn in stream order. ReplySorter is a byte-driven state machine that folds block
 * and process ID state into the next Answer. Judge then pairs answers with pieces purely by
 * position, so the caller must pass the round's answers complete and in order. Decide reads the
 * verdicts left by Judge, so it comes after it.
 */
#include "protocol/Delivery.h"

#include <algorithm>

#include "protocol/Commands.h"

namespace qlx::delivery {

namespace {
using status::kProcessIdReply;
using status::kReplyStart;
constexpr size_t kMaxText = 80;
}  // namespace

void EncodeProcessId(uint32_t id, char (&out)[4]) { status::EncodeProcessId(id, out); }

uint32_t ProcessIds::Next() {
  // Wraps to 1, not 0, because Answer uses 0 for "no process ID"; a piece numbered 0 would match
  // an answer that carried none.
  last_ = last_ + 1 < kProcessIdLimit ? last_ + 1 : 1;
  return last_;
}

void AppendRequests(Bytes& out, uint32_t id) {
  char digits[4];
  EncodeProcessId(id, digits);
  out += so::cmd::kProcessIdRequest;
  out.append(digits, sizeof digits);
  out += so::cmd::kRealtimeStatusRequest;
}

// Must equal what AppendRequests adds (7 + 4 + 3 = 14 bytes), since After() finds each pair by
// multiplying this size.
size_t RequestsSize() { return so::cmd::kProcessIdRequest.size() + 4 + so::cmd::kRealtimeStatusRequest.size(); }

// ---- ReplySorter ----

bool ReplySorter::BlockStops(const uint8_t (&block)[4]) { return status::DecodeBlock(block).Stopped(); }

void ReplySorter::Restart() {
  state_ = State::Idle;
  blockLength_ = 0;
  processIdLength_ = 0;
  text_.clear();
  processIdSinceAnswer_ = 0;
}

void ReplySorter::Take(const uint8_t* bytes, size_t count, Sink& sink) {
  for (size_t i = 0; i < count; ++i) {
    // A byte that breaks a sequence is not lost: Continue returns false and Start sorts the same
    // byte afresh.
    if (!Continue(bytes[i], sink)) Start(bytes[i], sink);
  }
}

bool ReplySorter::Continue(uint8_t b, Sink& sink) {
  switch (state_) {
    case State::Idle:
      return false;
    case State::Block:
      if (status::IsBlockTail(b)) {
        block_[blockLength_++] = b;
        if (blockLength_ == 4) {
          state_ = State::Idle;
          if (BlockStops(block_)) stoppedSinceAnswer_ = true;
          sink.OnBlock(block_);
        }
        return true;
      }
      // Not a block after all: what came so far is other bytes, this byte starts anew.
      sink.OnOther(BytesView(reinterpret_cast<const char*>(block_), static_cast<size_t>(blockLength_)));
      // blockLength_ can stay as it is, because Start sets it to 1 with the next block.
      state_ = State::Idle;
      return false;
    case State::Text:
      text_.push_back(static_cast<char>(b));
      // A reply whose 00 never comes is handed on after 80 bytes, the leading 5F included, so it
      // cannot swallow the stream for good.
      if (b == 0 || text_.size() >= kMaxText) {
        state_ = State::Idle;
        sink.OnText(text_);
      }
      return true;
    case State::Reply37: {
      state_ = State::Idle;
      if (b == kProcessIdReply) {
        processIdLength_ = 0;
        state_ = State::ProcessId;
        return true;
      }
      // Only the 37 is passed on here; the byte after it goes through Start, so it may itself open
      // a block or be an answer.
      const char start = static_cast<char>(kReplyStart);
      sink.OnOther(BytesView(&start, 1));
      return false;
    }
    case State::ProcessId:
      processId_[processIdLength_++] = b;
      if (processIdLength_ == 5) EndProcessId(sink);
      return true;
  }
  return false;
}

void ReplySorter::EndProcessId(Sink& sink) {
  state_ = State::Idle;
  uint32_t id = 0;
  // A valid ID makes no sink call; it waits for the next realtime answer, and a second ID before
  // that answer replaces it.
  if (status::DecodeProcessId(processId_, id)) {
    processIdSinceAnswer_ = id;
    return;
  }
  Bytes other;
  other.push_back(static_cast<char>(kReplyStart));
  other.push_back(static_cast<char>(kProcessIdReply));
  other.append(reinterpret_cast<const char*>(processId_), 5);
  sink.OnOther(other);
}

void ReplySorter::Start(uint8_t b, Sink& sink) {
  if (status::IsBlockStart(b)) {
    block_[0] = b;
    blockLength_ = 1;
    state_ = State::Block;
  } else if (status::IsRealtimeAnswer(b)) {
    // Both notes are used up by this answer. Left in place, the ID would be credited to the
    // following answer as well.
    const Answer answer{status::RealtimeReady(b), stoppedSinceAnswer_, processIdSinceAnswer_};
    stoppedSinceAnswer_ = false;
    processIdSinceAnswer_ = 0;
    sink.OnAnswer(answer);
  } else if (b == kReplyStart) {
    state_ = State::Reply37;
  } else if (b == status::kTextReplyStart) {
    text_.assign(1, static_cast<char>(b));
    state_ = State::Text;
  } else {
    const char other = static_cast<char>(b);
    sink.OnOther(BytesView(&other, 1));
  }
}

// ---- Round ----

BytesView LineClear() { return so::cmd::kRealtimeClearBuffer; }

void Round::Begin(const std::vector<BytesView>& pieces, ProcessIds& ids, BytesView prefix) {
  Build(pieces.data(), pieces.size(), ids, prefix, true);
}

void Round::BeginSingle(BytesView piece, ProcessIds& ids, BytesView prefix) { Build(&piece, 1, ids, prefix, false); }

void Round::Build(const BytesView* pieces, size_t count, ProcessIds& ids, BytesView prefix, bool opening) {
  written_.clear();
  pieces_.clear();
  hasOpening_ = opening;
  // The exact final size, so the appends below never reallocate.
  size_t size = prefix.size() + RequestsSize() * (count + (opening ? 1 : 0));
  for (size_t i = 0; i < count; ++i) size += pieces[i].size();
  written_.reserve(size);
  written_ += prefix;
  if (opening) AppendRequests(written_, ids.Next());
  // Without an opening pair the first piece starts right after the prefix.
  opening_ = opening ? written_.size() : prefix.size();
  for (size_t i = 0; i < count; ++i) {
    written_ += pieces[i];
    pieces_.push_back({ids.Next()});
    AppendRequests(written_, pieces_.back().processId);
  }
}

// Only requests are stored, so the pairs lie back to back: with no prefix the opening pair is
// bytes 0..13, After(0) is 14..27 and After(1) is 28..41.
void Round::Plan(size_t pieces, ProcessIds& ids, BytesView prefix) {
  written_.clear();
  pieces_.clear();
  written_.reserve(prefix.size() + RequestsSize() * (pieces + 1));
  written_ += prefix;
  AppendRequests(written_, ids.Next());
  hasOpening_ = true;
  opening_ = written_.size();
  for (size_t k = 0; k < pieces; ++k) {
    pieces_.push_back({ids.Next()});
    AppendRequests(written_, pieces_.back().processId);
  }
}

// With an opening pair, answers[0] belongs to it and answers[1] to piece 0; three answers
// therefore decide pieces 0 and 1 and leave piece 2 Undecided. It can be called again as the list
// grows: Printed is final, the other verdicts are worked out anew.
void Round::Judge(const std::vector<Answer>& answers) {
  const size_t skip = hasOpening_ ? 1 : 0;
  for (size_t j = 0; j < pieces_.size() && j + skip < answers.size(); ++j) {
    Piece& p = pieces_[j];
    if (p.verdict == Verdict::Printed) continue;
    p.verdict = answers[j + skip].processId == p.processId ? Verdict::Printed : Verdict::Refused;
  }
}

bool Round::Undecided() const {
  return std::any_of(pieces_.begin(), pieces_.end(),
                     [](const Piece& p) { return !p.settled && p.verdict == Verdict::Undecided; });
}

// The order of the tests matters. A lost connection comes first, since its answers can no longer
// arrive, and leads to a new round even with pieces undecided. After that, an undecided piece
// rules out a new round: it gets the same bytes again if the write failed, or more waiting if it
// went out whole.
Decision Decide(const Round& round, bool writeOk, WaitResult waited, const uint8_t* lastBlock) {
  const bool undecided = round.Undecided();
  Decision d;
  if (waited == WaitResult::Lost || (!writeOk && !undecided)) {
    d.next = Next::Write;  // the connection those bytes went on is gone, or nothing went out
  } else if (!writeOk) {
    d.next = Next::RepeatWrite;  // part of the write may still be waiting to go
  } else if (undecided) {
    d.next = Next::Wait;
  } else {
    d.next = Next::Write;  // all answered, some refused: those go again
  }
  if (!writeOk) {
    d.problem = Problem::WriteFailed;
  } else if (undecided) {
    d.problem = waited == WaitResult::Lost ? Problem::ConnectionLost : Problem::NoAnswer;
  } else {
    const status::Block last = lastBlock ? status::DecodeBlock(lastBlock) : status::Block{};
    // An open cover is reported ahead of paper end when the block shows both.
    d.problem = last.coverOpen ? Problem::CoverOpen : last.paperEnd ? Problem::PaperOut : Problem::Offline;
  }
  return d;
}

// `wait` must add to `answers` rather than refill it with new ones only, because progress is seen
// as growth of its size. There is no limit on the total time: with a quiet time of 5 s, an answer
// every 4 s keeps it going. Cancelling returns TimedOut, just as silence does.
WaitResult WaitForProgress(FunctionRef<WaitResult(Clock::time_point, std::vector<Answer>&)> wait,
                           std::chrono::milliseconds quiet, FunctionRef<bool()> cancelled,
                           std::vector<Answer>& answers, std::chrono::milliseconds slice) {
  answers.clear();
  size_t seen = 0;
  Clock::time_point deadline = Clock::now() + quiet;
  for (;;) {
    // Waiting in slices lets `cancelled` be asked between them; the deadline still caps the last
    // slice.
    const WaitResult r = wait(std::min(deadline, Clock::now() + slice), answers);
    if (r != WaitResult::TimedOut) return r;
    const Clock::time_point now = Clock::now();
    // Checked before the deadline, so an answer that came in the last slice still renews the time.
    if (answers.size() > seen) {
      seen = answers.size();
      deadline = now + quiet;  // the printer moves: it gets the whole quiet time again
    }
    if (now >= deadline || (cancelled && cancelled())) return WaitResult::TimedOut;
  }
}

}  // namespace qlx::delivery
