// The output thread: serves OutputQueue, reports each job's completion or error, waits for the
// application's answer to an error, and reports the return to idle.
#include <algorithm>
#include <vector>

#include "upos/Opos.h"
#include "upos/OposPtr.h"
#include "service/frame/PortConnection.h"
#include "protocol/Commands.h"
#include "service/printer/POSPrinter.h"

namespace qlx::so {

using namespace qlx::opos;
using Clock = std::chrono::steady_clock;

namespace {
// One write carries at most this much: enough to keep the line busy, little enough that a
// printer that stops answering holds few jobs in doubt.
constexpr size_t kBatchJobs = 256;
constexpr size_t kBatchBytes = 64 * 1024;
}  // namespace

void CPOSPrinter1_13::SignalOutputEnabled(bool enabled) {
  if (!outputEnabled_ || !outputDisabled_) return;
  if (enabled) {
    outputDisabled_->Reset();
    outputEnabled_->Set();
  } else {
    outputEnabled_->Reset();
    outputDisabled_->Set();
  }
}

void CPOSPrinter1_13::OutputThreadMain() {
  auto enabled = [this] { return DeviceEnabled == 1 && outputEnabled_->IsSet(); };
  for (;;) {
    sync::WaitForAny({stopOutputThread_.get(), dataQueued_.get()}, sync::kInfinite);
    if (outputClosing_) break;
    if (!enabled()) {
      // Jobs stay queued over a disable; sleep until the next enable (or Close).
      if (State == OPOS_S_BUSY) State = OPOS_S_IDLE;
      sync::WaitForAny({stopOutputThread_.get(), outputEnabled_.get()}, sync::kInfinite);
      continue;
    }
    for (;;) {
      Batch jobs;
      {
        std::lock_guard lock(queueLock_);
        if (OutputQueue.empty()) {
          State = OPOS_S_IDLE;
          dataQueued_->Reset();
        } else {
          State = OPOS_S_BUSY;
          batchClears_ = outputClears_;
          size_t bytes = 0;
          // A command split over several jobs is taken whole, whatever the bounds say.
          auto room = [&] {
            return (jobs.size() < kBatchJobs && (jobs.empty() || bytes < kBatchBytes)) ||
                   (!jobs.empty() && jobs.back()->JoinsNext);
          };
          while (!OutputQueue.empty() && room()) {
            bytes += OutputQueue.front()->Data.size();
            jobs.push_back(std::move(OutputQueue.front()));
            OutputQueue.pop_front();
          }
        }
      }
      if (jobs.empty()) {
        // Every return to idle reports again: FlagWhenIdle keeps its value.
        if (Number(PIDXPtr_FlagWhenIdle) == 1 && DeviceEnabled == 1)
          QueueEvent(std::make_unique<CStatusUpdateEvent>(PTR_SUE_IDLE));
        break;
      }
      const JobEnd end = ProcessBatch(jobs);
      if (end == JobEnd::Closing) {
        outputThreadExited_->Set();
        return;
      }
      if (end == JobEnd::Dropped) break;
    }
  }
  outputThreadExited_->Set();
}

void CPOSPrinter1_13::PrinterAnswering(bool) {}

bool CPOSPrinter1_13::PauseBeforeRetry(Clock::time_point attemptStart) {
  const auto pause = std::chrono::milliseconds(RetryInterval) - (Clock::now() - attemptStart);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(pause).count();
  if (ms <= 0) return true;
  sync::WaitForAny({stopOutputThread_.get(), outputDisabled_.get()}, static_cast<uint32_t>(ms));
  return !outputClosing_ && DeviceEnabled == 1 && outputEnabled_->IsSet();
}

CPOSPrinter1_13::JobEnd CPOSPrinter1_13::ProcessBatch(Batch& jobs) {
  auto enabled = [this] { return DeviceEnabled == 1 && outputEnabled_->IsSet(); };
  OutputRound r;
  // Over a disable the jobs not printed go back to the queue's head, to go out after the next
  // enable: nothing is lost and nothing reported as printed that was not.
  // A ClearOutput since the batch was taken (a release) discards them instead.
  auto keep = [&] {
    std::lock_guard lock(queueLock_);
    if (outputClears_ == batchClears_) {
      OutputQueue.splice(OutputQueue.begin(), jobs);
      if (dataQueued_) dataQueued_->Set();
    }
    return JobEnd::Dropped;
  };
  for (;;) {
    const Clock::time_point attemptStart = Clock::now();
    int32_t code = CheckOutputReady(jobs.front()->Station);
    if (code == OPOS_SUCCESS) {
      if (!enabled()) return keep();
      PortConnection conn;
      {
        std::lock_guard lock(portLock_);
        conn = Connection;
      }
      std::unique_lock round(roundLock_);
      if (r.next == delivery::Next::Write) BuildRound(jobs, conn, r);
      if (r.next != delivery::Next::Wait) SendRound(r);
      std::vector<delivery::Answer> answers;
      AwaitAnswers(conn, r, answers);
      r.round.Judge(answers);
      // A disable waits for this round (it takes the round lock): what printed is reported while
      // the device is still enabled, so a job in flight over a disable gets its event.
      if (DeviceEnabled == 1) CompletePrinted(jobs, r);
      if (!enabled()) return jobs.empty() ? JobEnd::Dropped : keep();
      if (jobs.empty()) {
        if (const auto reader = ReaderOf(conn)) reader->Forget(r.connection, r.first + r.round.Requests());
        return JobEnd::Done;
      }
      code = JudgeRound(conn, r);
    }
    if (outputClosing_) return JobEnd::Closing;
    if (!enabled()) return keep();
    switch (ReportOutputError(*jobs.front(), code)) {
      case ErrorAnswer::Closing: return JobEnd::Closing;
      case ErrorAnswer::Dropped: return enabled() ? JobEnd::Dropped : keep();
      case ErrorAnswer::Cleared: return JobEnd::Done;
      case ErrorAnswer::Retry: break;
    }
    // A port that failed at once is not tried again at once: an unplugged printer gives a few
    // errors a second, not thousands.
    if (!PauseBeforeRetry(attemptStart)) return outputClosing_ ? JobEnd::Closing : keep();
  }
}

void CPOSPrinter1_13::BuildRound(const Batch& jobs, const PortConnection& conn, OutputRound& r) {
  // A job that joins the next one makes one piece with it: the requests go only between whole
  // printer commands, never into a raster image's data.
  std::vector<Bytes> joined;
  std::vector<BytesView> pieces;
  r.pieceJobs.clear();
  bool open = false;
  for (const auto& job : jobs) {
    if (!open) r.pieceJobs.emplace_back();
    r.pieceJobs.back().push_back(job.get());
    open = job->JoinsNext;
  }
  joined.reserve(r.pieceJobs.size());
  for (const auto& piece : r.pieceJobs) {
    if (piece.size() == 1) {
      pieces.push_back(piece.front()->Data);
      continue;
    }
    Bytes& whole = joined.emplace_back();
    for (const CAsyncPrintData* job : piece) whole += job->Data;
    pieces.push_back(whole);
  }
  r.round.Begin(pieces, processIds_, RoundPrefix(conn));
  r.connection = 0;
}

BytesView CPOSPrinter1_13::RoundPrefix(const PortConnection& conn) {
  const bool clear = connectionLost_ || (roundConnection_ != 0 && PortConnectionNumber(conn) != roundConnection_);
  connectionLost_ = false;
  return clear ? delivery::LineClear() : BytesView{};
}

void CPOSPrinter1_13::SendRound(OutputRound& r) {
  std::lock_guard lock(portLock_);
  if (!Connection.IsOpen()) {
    r.writeCode = OPOS_E_ILLEGAL;
    return;
  }
  const Bytes& bytes = r.round.Written();
  r.writeCode = WriteWithRequests(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                                  Connection, static_cast<uint32_t>(r.round.Requests()),
                                  r.next == delivery::Next::RepeatWrite, r.connection, r.first);
  roundConnection_ = r.connection;
}

void CPOSPrinter1_13::AwaitAnswers(const PortConnection& conn, OutputRound& r,
                                   std::vector<delivery::Answer>& answers) {
  answers.clear();
  r.waited = delivery::WaitResult::TimedOut;
  if (const auto reader = ReaderOf(conn)) {
    // The answers come as the printer reads: the wait lasts while they keep coming, and ends when
    // none came for the write time-out, however much was sent.
    const auto quiet = std::chrono::milliseconds(r.writeCode == OPOS_SUCCESS ? int64_t{WriteTotalConstant} : 0);
    r.waited = delivery::WaitForProgress(
        [&](Clock::time_point deadline, std::vector<delivery::Answer>& out) {
          return reader->WaitAnswers(r.connection, r.first, r.round.Requests(), deadline,
                                     [&conn] { return PortConnectionNumber(conn); }, out);
        },
        quiet, [this] { return outputClosing_ != 0; }, answers);
  }
  if (r.waited == delivery::WaitResult::Lost) connectionLost_ = true;
  if (!answers.empty() != printerAnswering_) {
    printerAnswering_ = !answers.empty();
    if (r.waited != delivery::WaitResult::Lost) PrinterAnswering(printerAnswering_);
  }
}

void CPOSPrinter1_13::CompletePrinted(Batch& jobs, OutputRound& r) {
  // Completed in order of their OutputIDs as far as they printed.
  for (size_t i = 0; i < r.round.Pieces(); ++i) {
    if (r.round.Settled(i) || r.round.VerdictOf(i) != delivery::Verdict::Printed) continue;
    for (CAsyncPrintData* job : r.pieceJobs[i]) {
      QueueEvent(std::make_unique<COutputCompleteEvent>(job->OutputID));
      jobs.remove_if([&](const auto& j) { return j.get() == job; });
    }
    r.round.Settle(i);
  }
}

int32_t CPOSPrinter1_13::JudgeRound(const PortConnection& conn, OutputRound& r) {
  uint8_t block[4] = {};
  const auto reader = ReaderOf(conn);
  const bool haveBlock = reader && reader->LastBlock(block);
  const delivery::Decision d =
      delivery::Decide(r.round, r.writeCode == OPOS_SUCCESS, r.waited, haveBlock ? block : nullptr);
  // The jobs still in hand stay in order; refused ones are written again when next is Write.
  r.next = d.next;
  switch (d.problem) {
    case delivery::Problem::WriteFailed: return r.writeCode;
    case delivery::Problem::NoAnswer: return OPOS_E_TIMEOUT;
    case delivery::Problem::ConnectionLost: return OPOS_E_FAILURE;
    case delivery::Problem::CoverOpen: return OPOS_EPTR_COVER_OPEN;
    case delivery::Problem::PaperOut: return OPOS_EPTR_REC_EMPTY;
    case delivery::Problem::Offline:
    case delivery::Problem::None: break;
  }
  return OPOS_E_OFFLINE;
}

int32_t CPOSPrinter1_13::DeliverNow(BytesView bytes) {
  std::lock_guard round(roundLock_);
  // The device's own connection copy, round and answers, reused line after line: a confirmed
  // line allocates nothing once they are warm. The copy holds the port's record, so the write
  // needs the port lock no longer (a close under it fails the write, never cuts it).
  PortConnection& conn = syncConnection_;
  {
    std::lock_guard lock(portLock_);
    conn = Connection;
  }
  OutputRound& r = syncRound_;
  r.round.BeginSingle(bytes, processIds_, RoundPrefix(conn));
  r.next = delivery::Next::Write;
  r.connection = 0;
  r.first = 0;
  if (!conn.IsOpen()) {
    r.writeCode = OPOS_E_ILLEGAL;
  } else {
    const Bytes& written = r.round.Written();
    r.writeCode = WriteWithRequests(reinterpret_cast<const uint8_t*>(written.data()),
                                    static_cast<uint32_t>(written.size()), conn,
                                    static_cast<uint32_t>(r.round.Requests()), false, r.connection, r.first);
    roundConnection_ = r.connection;
  }
  std::vector<delivery::Answer>& answers = syncAnswers_;
  AwaitAnswers(conn, r, answers);
  r.round.Judge(answers);
  // The answers read stay with the reader until the next wait drops them: no lock for that here.
  if (r.round.VerdictOf(0) == delivery::Verdict::Printed) return OPOS_SUCCESS;
  return JudgeRound(conn, r);
}

CPOSPrinter1_13::ErrorAnswer CPOSPrinter1_13::ReportOutputError(const CAsyncPrintData& job, int32_t code) {
  auto enabled = [this] { return DeviceEnabled == 1 && outputEnabled_->IsSet(); };
  std::unique_ptr<CErrorEvent> error;
  if (code >= OPOS_EPTR_COVER_OPEN && code <= OPOS_EPTR_SLP_HEAD_CLEANING) {
    error = std::make_unique<CErrorEvent>(OPOS_E_EXTENDED, code, OPOS_EL_OUTPUT);
    SetStringProperty(PIDXPtr_ErrorString, u"See ResultCodeExtended");
    Number(PIDXPtr_ErrorLevel) = PTR_EL_RECOVERABLE;
  } else {
    error = std::make_unique<CErrorEvent>(code, 0, OPOS_EL_OUTPUT);
    SetStringProperty(PIDXPtr_ErrorString, u"");
    Number(PIDXPtr_ErrorLevel) = PTR_EL_FATAL;
  }

  sync::Event* response;
  {
    std::lock_guard lock(portLock_);
    response = ErrorResponseEvent();
  }
  if (!response) return ErrorAnswer::Dropped;
  response->Reset();
  Number(PIDXPtr_ErrorStation) = job.Station;
  QueueEvent(std::move(error));
  // A disable while the event waits drops the event with the job (events exist only while
  // enabled), so the wait ends on a disable too.
  const int woke =
      sync::WaitForAny({stopOutputThread_.get(), response, outputDisabled_.get()}, sync::kInfinite);
  if (outputClosing_) return ErrorAnswer::Closing;

  bool retry = false;
  if (woke == 1) {
    if (ErrorResponse == OPOS_ER_RETRY) retry = enabled();
    else ClearOutput();
  }
  Number(PIDXPtr_ErrorLevel) = PTR_EL_NONE;
  SetStringProperty(PIDXPtr_ErrorString, u"");
  Number(PIDXPtr_ErrorStation) = 0;
  if (woke != 1) return ErrorAnswer::Dropped;
  return retry ? ErrorAnswer::Retry : ErrorAnswer::Cleared;
}

}  // namespace qlx::so
