// The output thread: serves OutputQueue, reports each job's completion or error, waits for the
// application's answer to an error, and reports the return to idle.
#include "opos/Opos.h"
#include "opos/OposPtr.h"
#include "service/printer/POSPrinter.h"

namespace qlx::so {

using namespace qlx::opos;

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
      std::unique_ptr<CAsyncPrintData> job;
      {
        std::lock_guard lock(queueLock_);
        if (OutputQueue.empty()) {
          State = OPOS_S_IDLE;
          dataQueued_->Reset();
        } else {
          State = OPOS_S_BUSY;
          job = std::move(OutputQueue.front());
          OutputQueue.pop_front();
        }
      }
      if (!job) {
        // Every return to idle reports again: FlagWhenIdle keeps its value.
        if (Number(PIDXPtr_FlagWhenIdle) == 1 && DeviceEnabled == 1)
          QueueEvent(std::make_unique<CStatusUpdateEvent>(PTR_SUE_IDLE));
        break;
      }
      const JobEnd end = ProcessJob(*job);
      if (end == JobEnd::Closing) {
        outputThreadExited_->Set();
        return;
      }
      if (end == JobEnd::Dropped) break;
    }
  }
  outputThreadExited_->Set();
}

CPOSPrinter1_13::JobEnd CPOSPrinter1_13::ProcessJob(const CAsyncPrintData& job) {
  auto enabled = [this] { return DeviceEnabled == 1 && outputEnabled_->IsSet(); };
  for (;;) {
    int32_t code = CheckOutputReady(job.Station);
    if (code == OPOS_SUCCESS) {
      if (!enabled()) return JobEnd::Dropped;
      code = WriteJob(job);
      if (code == OPOS_SUCCESS) {
        if (!enabled()) return JobEnd::Dropped;
        QueueEvent(std::make_unique<COutputCompleteEvent>(job.OutputID));
        return JobEnd::Done;
      }
    }
    if (outputClosing_) return JobEnd::Closing;
    if (!enabled()) return JobEnd::Dropped;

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
  }
}

}  // namespace qlx::so
