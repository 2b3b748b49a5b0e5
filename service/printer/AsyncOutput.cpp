// The output thread: serves OutputQueue, reports each job's completion or error, waits for the
// application's answer to an error, and reports the return to idle.
#include <algorithm>
#include <vector>

#include "opos/Opos.h"
#include "opos/OposPtr.h"
#include "service/frame/PortConnection.h"
#include "service/printer/Commands.h"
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
          size_t bytes = 0;
          while (!OutputQueue.empty() && jobs.size() < kBatchJobs && (jobs.empty() || bytes < kBatchBytes)) {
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

uint32_t CPOSPrinter1_13::NextProcessId() {
  processId_ = processId_ + 1 < PortReader::kProcessIdLimit ? processId_ + 1 : 1;
  return processId_;
}

bool CPOSPrinter1_13::PauseBeforeRetry(Clock::time_point attemptStart) {
  const auto pause = std::chrono::milliseconds(RetryInterval) - (Clock::now() - attemptStart);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(pause).count();
  if (ms <= 0) return true;
  sync::WaitForAny({stopOutputThread_.get(), outputDisabled_.get()}, static_cast<uint32_t>(ms));
  return !outputClosing_ && DeviceEnabled == 1 && outputEnabled_->IsSet();
}

CPOSPrinter1_13::JobEnd CPOSPrinter1_13::ProcessBatch(Batch& jobs) {
  auto enabled = [this] { return DeviceEnabled == 1 && outputEnabled_->IsSet(); };
  // What is known of each job of the write in hand: its request numbers, and whether its
  // delivery is decided.
  struct Sent {
    CAsyncPrintData* job;
    uint32_t processId = 0;
    bool printed = false;
    bool refused = false;  // its status answer came without its process ID: it did not print
  };
  std::vector<Sent> sent;
  Bytes written;               // the bytes of the write in hand
  uint32_t connection = 0;     // its connection and the number of its first request
  uint64_t first = 0;
  int32_t writeCode = OPOS_SUCCESS;
  enum class Next { Write, RepeatWrite, Wait } next = Next::Write;
  bool answering = true;

  for (;;) {
    const Clock::time_point attemptStart = Clock::now();
    int32_t code = CheckOutputReady(jobs.front()->Station);
    if (code == OPOS_SUCCESS) {
      if (!enabled()) return JobEnd::Dropped;
      PortConnection conn;
      {
        std::lock_guard lock(portLock_);
        conn = Connection;
      }
      if (next == Next::Write) {
        // After each job a process ID request, answered only when the job printed, then a status
        // request, always answered: a status answer without the job's process ID before it means
        // the job did not print, wherever between its bytes the printer stopped. The batch opens
        // with a pair whose answers only mark the start (the process ID answers for what came
        // before it).
        sent.clear();
        auto appendRequests = [&](uint32_t id) {
          char digits[4];
          PortReader::EncodeProcessId(id, digits);
          written += cmd::kProcessIdRequest;
          written.append(digits, sizeof digits);
          written += cmd::kRealtimeStatusRequest;
        };
        written.clear();
        appendRequests(NextProcessId());
        for (auto& job : jobs) {
          written += job->Data;
          sent.push_back({job.get(), NextProcessId()});
          appendRequests(sent.back().processId);
        }
      }
      if (next != Next::Wait) {
        std::lock_guard lock(portLock_);
        if (!Connection.IsOpen()) {
          writeCode = OPOS_E_ILLEGAL;
        } else {
          writeCode = WriteWithRequests(reinterpret_cast<const uint8_t*>(written.data()),
                                        static_cast<uint32_t>(written.size()), Connection,
                                        static_cast<uint32_t>(sent.size() + 1), next == Next::RepeatWrite,
                                        connection, first);
        }
      }
      // The answers come as the printer reads: within the time the write itself may take.
      const auto reader = ReaderOf(conn);
      std::vector<PortReader::Answer> answers;
      PortReader::WaitResult waited = PortReader::WaitResult::TimedOut;
      if (reader) {
        const auto allowed = std::chrono::milliseconds(
            int64_t{WriteTotalConstant} + int64_t{WriteTotalMultiplier} * static_cast<int64_t>(written.size()));
        const auto deadline = writeCode == OPOS_SUCCESS ? Clock::now() + allowed : Clock::now();
        waited = reader->WaitAnswers(connection, first, sent.size() + 1, deadline,
                                     [conn] { return PortConnectionNumber(conn); }, answers);
      }
      if (!answers.empty() != answering) {
        answering = !answers.empty();
        if (waited != PortReader::WaitResult::Lost) PrinterAnswering(answering);
      }
      // Decide every job whose status answer came: it printed when its process ID came first.
      for (size_t j = 0; j < sent.size(); ++j) {
        if (sent[j].printed || j + 1 >= answers.size()) continue;
        const bool ok = answers[j + 1].processId == sent[j].processId;
        sent[j].printed = ok;
        sent[j].refused = !ok;
      }
      if (!enabled()) return JobEnd::Dropped;
      // Completed in order of their OutputIDs as far as they printed.
      for (auto& s : sent)
        if (s.printed && s.job) {
          QueueEvent(std::make_unique<COutputCompleteEvent>(s.job->OutputID));
          jobs.remove_if([&](const auto& j) { return j.get() == s.job; });
          s.job = nullptr;
        }
      if (jobs.empty()) {
        if (reader) reader->Forget(connection, first + sent.size() + 1);
        return JobEnd::Done;
      }
      const bool undecided = std::any_of(sent.begin(), sent.end(), [](const Sent& s) { return s.job && !s.refused; });
      if (waited == PortReader::WaitResult::Lost || (writeCode != OPOS_SUCCESS && !undecided)) {
        // The connection those bytes went on is gone (or nothing went out): they go again.
        next = Next::Write;
      } else if (writeCode != OPOS_SUCCESS) {
        // Part of the write may still be waiting to go: the same bytes again send the rest.
        next = Next::RepeatWrite;
      } else if (undecided) {
        next = Next::Wait;  // the printer has them, or will read them: never sent twice
      } else {
        next = Next::Write;  // all answered, some refused: those are sent again
      }
      if (writeCode != OPOS_SUCCESS) {
        code = writeCode;
      } else if (undecided) {
        code = waited == PortReader::WaitResult::Lost ? OPOS_E_FAILURE : OPOS_E_TIMEOUT;
      } else {
        uint8_t block[4] = {};
        if (reader) reader->LastBlock(block);
        const status::Block last = status::DecodeBlock(block);
        code = last.coverOpen  ? OPOS_EPTR_COVER_OPEN
               : last.paperEnd ? OPOS_EPTR_REC_EMPTY
                               : OPOS_E_OFFLINE;
      }
      // The jobs still in hand stay in order; refused ones are written again when next is Write.
      if (next == Next::Write) {
        sent.clear();
        connection = 0;
      }
    }
    if (outputClosing_) return JobEnd::Closing;
    if (!enabled()) return JobEnd::Dropped;

    const CAsyncPrintData& job = *jobs.front();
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
    if (!response) return JobEnd::Dropped;
    response->Reset();
    Number(PIDXPtr_ErrorStation) = job.Station;
    QueueEvent(std::move(error));
    // A disable while the event waits drops the event with the job (events exist only while
    // enabled), so the wait ends on a disable too.
    const int woke =
        sync::WaitForAny({stopOutputThread_.get(), response, outputDisabled_.get()}, sync::kInfinite);
    if (outputClosing_) return JobEnd::Closing;

    bool retry = false;
    if (woke == 1) {
      if (ErrorResponse == OPOS_ER_RETRY) retry = enabled();
      else ClearOutput();
    }
    Number(PIDXPtr_ErrorLevel) = PTR_EL_NONE;
    SetStringProperty(PIDXPtr_ErrorString, u"");
    Number(PIDXPtr_ErrorStation) = 0;
    if (woke != 1) return JobEnd::Dropped;
    if (!retry) return JobEnd::Done;
    // A port that failed at once is not tried again at once: an unplugged printer gives a few
    // errors a second, not thousands.
    if (!PauseBeforeRetry(attemptStart)) return outputClosing_ ? JobEnd::Closing : JobEnd::Dropped;
  }
}

}  // namespace qlx::so
