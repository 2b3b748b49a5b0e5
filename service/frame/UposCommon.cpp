/*
 * Carries a device from open to close: OpenService loads the configuration and starts the event
 * thread, Claim takes the device for this process, SetDeviceEnabled opens the port, and Close
 * undoes these steps. State, Claimed and DeviceEnabled gate the operations, so with the default
 * AccessMode the calls must come in the order open, claim, enable. Events put in by QueueEvent
 * pass through a locked queue to EventThreadMain, and DeliverEvent hands them to the control
 * object. That thread goes on only while three signals are set together: something queued, not
 * frozen, and claimed.
 */
#include "service/frame/UposCommon.h"

#include <algorithm>

#include "upos/Opos.h"
#include "platform/common/Utf.h"
#include "platform/registry/Registry.h"
#include "service/frame/Configuration.h"

namespace qlx::so {

using namespace qlx::opos;

namespace {
// The UPOSStat element is opened here but not closed, so text built on this header has to add the
// closing tag itself.
constexpr char16_t kStatisticsHeader[] =
    u"<?xml version='1.0' ?>\n"
    u"<UPOSStat version=\"1.13.0\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    u"xmlns=\"http://www.nrf-arts.org/UnifiedPOS/namespace/\" "
    u"xsi:schemaLocation=\"http://www.nrf-arts.org/UnifiedPOS/namespace/ UPOSStat.xsd\">\n";

// A null driver and a failed lookup both end as DISPID_UNKNOWN. DeliverEvent tests the id before
// it calls Invoke, so a device opened without a control object never reaches through the null
// driver_.
com::DISPID LookUp(com::IDispatch* driver, std::u16string_view name) {
  if (!driver) return com::DISPID_UNKNOWN;
  com::DISPID id = com::DISPID_UNKNOWN;
  if (driver->GetIDsOfNames(name, id) != com::S_OK) return com::DISPID_UNKNOWN;
  return id;
}
}  // namespace

CUPOSCommon::CUPOSCommon() : StatisticsHeader(kStatisticsHeader) {}

CUPOSCommon::~CUPOSCommon() {
  // The subclass part is already destroyed here, so the virtual calls inside Close resolve to this
  // class, and a subclass with its own cleanup must close earlier. Skipping this would leave
  // eventThread_ joinable, and destroying a joinable std::thread terminates the process.
  if (State != OPOS_S_CLOSED) CUPOSCommon::Close();
}

// The claim is tested before the enable, so a device with neither answers OPOS_E_NOTCLAIMED. A
// claimed and enabled device still gets OPOS_E_ILLEGAL, because no health test is done at this
// level.
int32_t CUPOSCommon::CheckHealth(int32_t /*level*/) {
  int32_t rc = OPOS_E_ILLEGAL;
  if (!Claimed) rc = OPOS_E_NOTCLAIMED;
  else if (!DeviceEnabled) rc = OPOS_E_DISABLED;
  return Answer(ResultCode, rc);
}

// Forwards to the virtual Claim, so an override of Claim takes effect under both names.
int32_t CUPOSCommon::ClaimDevice(int32_t timeout) { return Claim(timeout); }

int32_t CUPOSCommon::Claim(int32_t timeout) {
  ResultCodeExtended = 0;
  int32_t rc;
  if (State == OPOS_S_CLOSED) {
    rc = OPOS_E_CLOSED;
  } else if (claim_.Held() || timeout < OPOS_FOREVER) {
    rc = OPOS_E_ILLEGAL;
  } else {
    // A claim held elsewhere is waited for up to the time-out (OPOS_FOREVER: until it is free).
    switch (claim_.Acquire(ToUtf8(DeviceName), timeout == OPOS_FOREVER ? sync::kInfinite : timeout)) {
      case sync::NamedClaim::Result::Acquired:
        // The flag is set before the gate opens. In the other order the event thread could wake,
        // find Claimed still 0 and loop until the flag arrived.
        Claimed = 1;
        if (claimedGate_) claimedGate_->Set();
        rc = OPOS_SUCCESS;
        break;
      case sync::NamedClaim::Result::HeldElsewhere:
        rc = OPOS_E_CLAIMED;
        break;
      default:
        // The claim folder cannot be used (no access, or not set up): say so.
        rc = OPOS_E_FAILURE;
        ResultCodeExtended = static_cast<int32_t>(PortFailure::ClaimAccess);
        break;
    }
  }
  return Answer(ResultCode, rc);
}

// A device that passes the three checks gets OPOS_E_NOSERVICE, since there is no input to discard
// at this level.
int32_t CUPOSCommon::ClearInput() {
  ResultCodeExtended = 0;
  int32_t rc = OPOS_E_NOSERVICE;
  if (State == OPOS_S_CLOSED) rc = OPOS_E_CLOSED;
  else if (!Claimed) rc = OPOS_E_NOTCLAIMED;
  else if (!DeviceEnabled) rc = OPOS_E_DISABLED;
  return Answer(ResultCode, rc);
}

// Unlike ClearInput this does not ask for an enabled device, so Release can still reach it after
// disabling.
int32_t CUPOSCommon::ClearOutput() {
  ResultCodeExtended = 0;
  int32_t rc = OPOS_E_NOSERVICE;
  if (State == OPOS_S_CLOSED) rc = OPOS_E_CLOSED;
  else if (!Claimed) rc = OPOS_E_NOTCLAIMED;
  return Answer(ResultCode, rc);
}

int32_t CUPOSCommon::CloseService() { return Close(); }

int32_t CUPOSCommon::Close() {
  if (State == OPOS_S_CLOSED) return Answer(ResultCode, OPOS_E_ILLEGAL);
  // Release also disables the device, so the second branch matters only for AccessMode 1, where a
  // device can be enabled without a claim.
  if (Claimed) ReleaseDevice();
  else if (DeviceEnabled) SetDeviceEnabled(0);

  // The thread must have ended before the events are freed below, because its loop waits on them
  // through plain pointers.
  StopEventThread();
  {
    std::lock_guard lock(portLock_);
    errorResponseEvent_.reset();
  }
  // Taken before the pointers are reset, as afterwards they would all be null. The result codes
  // left by the release above are replaced by this outcome, and the device ends closed either way.
  const bool hadEvents = queueEvent_ && unfrozenEvent_ && threadEndedEvent_;
  unfrozenEvent_.reset();
  queueEvent_.reset();
  threadEndedEvent_.reset();
  claimedGate_.reset();
  const int32_t rc = hadEvents ? OPOS_SUCCESS : OPOS_E_ILLEGAL;
  ResultCode = rc;
  State = OPOS_S_CLOSED;
  return rc;
}

int32_t CUPOSCommon::DirectIO(int32_t /*command*/, int32_t& /*data*/, std::u16string& /*text*/) {
  ResultCodeExtended = 0;
  int32_t rc = OPOS_E_ILLEGAL;
  if (State == OPOS_S_CLOSED) rc = OPOS_E_CLOSED;
  else if (!Claimed) rc = OPOS_E_NOTCLAIMED;
  else if (!DeviceEnabled) rc = OPOS_E_DISABLED;
  return Answer(ResultCode, rc);
}

int32_t CUPOSCommon::ReleaseDevice() { return Release(); }

int32_t CUPOSCommon::Release() {
  ResultCodeExtended = 0;
  if (State == OPOS_S_CLOSED) return Answer(ResultCode, OPOS_E_CLOSED);
  if (!Claimed) return Answer(ResultCode, OPOS_E_NOTCLAIMED);
  // Disabling comes first because SetDeviceEnabled refuses an unclaimed device in AccessMode 2,
  // which would leave the port open. Claimed also stays 1 through both clear calls, so they pass
  // their claim check; their result codes are overwritten at the end.
  if (DeviceEnabled) SetDeviceEnabled(0);
  ClearOutput();
  ClearInput();
  // Close the gate before the flag so the event thread never sees "gate open, not claimed".
  if (claimedGate_) claimedGate_->Reset();
  claim_.Release();
  Claimed = 0;
  return Answer(ResultCode, OPOS_SUCCESS);
}

int32_t CUPOSCommon::StatisticsCapability(std::u16string& /*buffer*/) {
  ResultCode = CapStatisticsReporting ? OPOS_SUCCESS : OPOS_E_ILLEGAL;
  return ResultCode;
}

// Freezing only holds events back: the queue keeps its contents and the thread sleeps until
// unfrozenEvent_ is set again. An event already being delivered is not interrupted.
int32_t CUPOSCommon::SetFreezeEvents(int32_t freeze) {
  ResultCode = OPOS_SUCCESS;
  FreezeEvents = freeze;
  if (unfrozenEvent_) {
    if (freeze) unfrozenEvent_->Reset();
    else unfrozenEvent_->Set();
  }
  return OPOS_SUCCESS;
}

int32_t CUPOSCommon::GetResultCode() { return ResultCode; }

int32_t CUPOSCommon::OpenService(std::u16string_view deviceClass, std::u16string_view deviceName,
                                 com::IDispatch* controlDispatch) {
  if (State != OPOS_S_CLOSED) return Answer(ResultCode, OPOS_OR_ALREADYOPEN);
  // The device's keys, read as one snapshot: one read transaction instead of one for each value.
  reg::ReadTransaction snapshot;
  if (!DeviceKeyExists(deviceClass, deviceName)) return Answer(ResultCode, OPOS_OR_REGBADNAME);
  driver_ = controlDispatch;
  // Each callback is looked up on its own, so a control object that lacks one of them still gets
  // the events of the others.
  dispidDirectIO_ = LookUp(driver_, u"SODirectIO");
  dispidError_ = LookUp(driver_, u"SOError");
  dispidOutputComplete_ = LookUp(driver_, u"SOOutputComplete");
  dispidStatusUpdate_ = LookUp(driver_, u"SOStatusUpdate");

  // Clears what an earlier open of the same object may have left. The version and the two
  // descriptions get their defaults here, before ReadConfiguration, which replaces them only where
  // a value is present.
  Claimed = 0;
  DataEventEnabled = 0;
  DeviceEnabled = 0;
  FreezeEvents = 0;
  OutputIDCounter = 0;
  ResultCodeExtended = 0;
  AutoDisable = 0;
  BinaryConversion = 0;
  DataCount = 0;
  PowerNotify = 0;
  CapPowerReporting = 0;
  CapStatisticsReporting = 0;
  CapUpdateStatistics = 0;
  CapCompareFirmwareVersion = 0;
  CapUpdateFirmware = 0;
  ServiceObjectVersion = config::AbsentNumber(config::Value::Version);
  State = OPOS_S_IDLE;
  PowerState = OPOS_PS_UNKNOWN;
  CheckHealthText.clear();
  DeviceDescription = FromUtf8(config::Info(config::Value::DeviceDescription).absent);
  ServiceObjectDescription = FromUtf8(config::Info(config::Value::ServiceObjectDescription).absent);
  DeviceName = std::u16string(deviceName);

  ReadConfiguration(deviceClass, deviceName);
  snapshot.End();
  // The constant never drops below 1000 ms: a configured 500 becomes 1000, while 3000 stays 3000.
  WriteTotalConstant = static_cast<uint32_t>(std::max(WriteTimeout, 1000));

  // A new device starts unfrozen, with nothing queued and the claim gate shut, so the thread
  // sleeps at its first wait. All events must exist before the thread starts, since it uses them
  // at once.
  unfrozenEvent_ = std::make_unique<sync::Event>(true);
  queueEvent_ = std::make_unique<sync::Event>(false);
  errorResponseEvent_ = std::make_unique<sync::Event>(false);
  threadEndedEvent_ = std::make_unique<sync::Event>(false);
  claimedGate_ = std::make_unique<sync::Event>(false);
  // StopEventThread leaves this at 1, so without the reset the thread of a reopened device would
  // leave its loop at the first wake-up.
  stop_ = 0;
  eventThread_ = std::thread([this] { EventThreadMain(); });

  return Answer(ResultCode, OPOS_SUCCESS);
}

// An unknown index returns 0, which is also a valid value, so only ResultCode tells the two apart.
// A known index leaves ResultCode as it was, which lets a caller read the outcome of the previous
// operation.
int32_t CUPOSCommon::GetPropertyNumber(int32_t index) {
  switch (index) {
    case PIDX_Claimed: return Claimed;
    case PIDX_DataEventEnabled: return DataEventEnabled;
    case PIDX_DeviceEnabled: return DeviceEnabled;
    case PIDX_FreezeEvents: return FreezeEvents;
    case PIDX_OutputID: return OutputIDCounter;
    case PIDX_ResultCode: return ResultCode;
    case PIDX_ResultCodeExtended: return ResultCodeExtended;
    case PIDX_ServiceObjectVersion: return ServiceObjectVersion;
    case PIDX_State: return State;
    case PIDX_AutoDisable: return AutoDisable;
    case PIDX_BinaryConversion: return BinaryConversion;
    case PIDX_DataCount: return DataCount;
    case PIDX_PowerNotify: return PowerNotify;
    case PIDX_PowerState: return PowerState;
    case PIDX_CapPowerReporting: return CapPowerReporting;
    case PIDX_CapStatisticsReporting: return CapStatisticsReporting;
    case PIDX_CapUpdateStatistics: return CapUpdateStatistics;
    case PIDX_CapCompareFirmwareVersion: return CapCompareFirmwareVersion;
    case PIDX_CapUpdateFirmware: return CapUpdateFirmware;
    default:
      ResultCode = OPOS_E_ILLEGAL;
      return 0;
  }
}

std::u16string CUPOSCommon::GetPropertyString(int32_t index) {
  switch (index) {
    case PIDX_CheckHealthText: return CheckHealthText;
    case PIDX_DeviceDescription: return DeviceDescription;
    case PIDX_DeviceName: return DeviceName;
    case PIDX_ServiceObjectDescription: return ServiceObjectDescription;
    default:
      ResultCode = OPOS_E_ILLEGAL;
      return u"Not Supported";
  }
}

void CUPOSCommon::SetPropertyNumber(int32_t index, int32_t value) {
  switch (index) {
    case PIDX_DeviceEnabled:
      SetDeviceEnabled(value);
      return;
    case PIDX_FreezeEvents:
      ResultCodeExtended = 0;
      if (State == OPOS_S_CLOSED) return;
      SetFreezeEvents(value);
      return;
    case PIDX_BinaryConversion:
      ResultCodeExtended = 0;
      if (State == OPOS_S_CLOSED) return;
      // A value outside the range leaves the old conversion in place and reports OPOS_E_ILLEGAL.
      if (value >= OPOS_BC_NONE && value <= OPOS_BC_DECIMAL) {
        BinaryConversion = value;
        ResultCode = OPOS_SUCCESS;
      } else {
        ResultCode = OPOS_E_ILLEGAL;
      }
      return;
    default:
      ResultCode = OPOS_E_ILLEGAL;
      return;
  }
}

void CUPOSCommon::SetPropertyString(int32_t /*index*/, std::u16string_view /*text*/) { ResultCode = OPOS_E_ILLEGAL; }

// Each value replaces its field only if it is found, so an absent one keeps what the field already
// holds.
void CUPOSCommon::ReadConfiguration(std::u16string_view deviceClass, std::u16string_view deviceName) {
  auto read = [&](std::u16string_view name) { return ReadDeviceValue(name, deviceClass, deviceName); };
  if (auto v = read(config::wname::ServiceObjectDescription)) ServiceObjectDescription = *v;
  if (auto v = read(config::wname::Version)) ServiceObjectVersion = TextToLong(*v);
  if (auto v = read(config::wname::DeviceDescription)) DeviceDescription = *v;
  if (auto v = read(config::wname::PhysicalDeviceID)) PhysicalDeviceID = *v;

  if (auto v = read(config::wname::Port)) PortName = *v;
  if (EqualsNoCase(PortName, config::kTcpIpPortW)) {
    if (auto v = read(config::wname::PortNumber)) PortNumberText = *v;
    if (auto v = read(config::wname::PrinterIPAddress)) PrinterIPAddress = *v;
    // Port number and address are folded into the name, so port 9100 gives "TCP-9100-" followed by
    // the address. This has to happen before PortKindOf looks at PortName below, and
    // OpenConnection later gets the same joined name.
    PortName = u"TCP-" + PortNumberText + u"-" + PrinterIPAddress;
  }

  if (auto v = read(config::wname::WriteTimeout)) WriteTimeout = TextToLong(*v);
  // "StatusBackInterval" stays in the configuration for the tools that write it; the port's reader
  // takes status as it comes, so nothing here reads it.
  if (auto v = read(config::wname::PictureBrightness)) PictureBrightness = TextToLong(*v);

  if (PortKindOf(PortName) == PortKind::Serial) {
    if (auto v = read(config::wname::BaudRate)) BaudRate = TextToLong(*v);
    if (auto v = read(config::wname::Parity)) Parity = TextToLong(*v);
    if (auto v = read(config::wname::HandShake)) HandShake = TextToLong(*v);
    if (auto v = read(config::wname::BitLength)) BitLength = TextToLong(*v);
  }
}

void CUPOSCommon::SetDeviceEnabled(int32_t enable) {
  // Set in advance as the answer for the refusals below, which simply return: a closed device, a
  // missing claim in mode 2, or an AccessMode other than 1 and 2.
  ResultCode = OPOS_E_ILLEGAL;
  ResultCodeExtended = 0;
  if (AccessMode == 1) {
    if (State == OPOS_S_CLOSED) return;
  } else if (AccessMode == 2) {
    if (State == OPOS_S_CLOSED || !Claimed) return;
  } else {
    return;
  }
  const int32_t wanted = enable != 0 ? 1 : 0;
  if (DeviceEnabled == wanted) return;

  // Changed before the port lock is taken, so on disabling, QueueEvent starts dropping events at
  // once, even while another thread still holds the port. Both failure paths below put the flag
  // back to 0.
  DeviceEnabled = wanted;
  std::lock_guard lock(portLock_);
  if (wanted) {
    PortFailure why = PortFailure::None;
    const int32_t rc = OpenConnection(Connection, PortName, AccessMode, PhysicalDeviceID, DeviceName, &why);
    ResultCode = rc;
    if (rc != OPOS_SUCCESS) {
      ResultCodeExtended = static_cast<int32_t>(why);
      DeviceEnabled = 0;
      return;
    }
    // A TCP connection skips the port settings. If they fail on another kind, the connection just
    // opened is closed again, so a disabled device keeps no open port.
    if (Connection.kind != PortKind::Tcp) {
      ResultCode = ConfigurePort();
      if (ResultCode != OPOS_SUCCESS) {
        DeviceEnabled = 0;
        CloseConnection(Connection);
      }
    }
    if (PowerNotify == OPOS_PN_ENABLED) PowerState = OPOS_PS_ONLINE;
  } else {
    CloseConnection(Connection);
    ResultCode = OPOS_SUCCESS;
  }
}

// The fallback answer to an error event is a retry. ErrorResponse is stored before the signal, so
// a thread woken by it reads the new answer.
void CUPOSCommon::OnErrorResponse(CErrorEvent& /*event*/) {
  ErrorResponse = OPOS_ER_RETRY;
  if (errorResponseEvent_) errorResponseEvent_->Set();
}

// Returns 0 only when the device is not enabled. A power status (2001 to 2004) with PowerNotify
// off returns 1 although nothing is queued, while other statuses are queued whatever PowerNotify
// says.
int32_t CUPOSCommon::QueueStatusUpdate(int32_t status) {
  if (DeviceEnabled != 1) return 0;
  const bool power = status >= OPOS_SUE_POWER_ONLINE && status <= OPOS_SUE_POWER_OFF_OFFLINE;
  if (PowerNotify == OPOS_PN_ENABLED && power) PowerState = status;
  if (PowerNotify != OPOS_PN_ENABLED && power) return 1;
  QueueEvent(std::make_unique<CStatusUpdateEvent>(status));
  return 1;
}

void CUPOSCommon::QueueEvent(std::unique_ptr<COPOSEvent> event) {
  if (DeviceEnabled != 1 || !queueEvent_) return;  // dropped: events exist only while enabled
  std::lock_guard lock(queueLock_);
  queue_.push_back(std::move(event));
  // Signalled under the lock, so the event thread cannot find the queue empty, lose the race to
  // this push and then reset the signal for it.
  queueEvent_->Set();
}

int32_t CUPOSCommon::PendingEventCount() {
  std::lock_guard lock(queueLock_);
  return static_cast<int32_t>(queue_.size());
}

void CUPOSCommon::EventThreadMain() {
  for (;;) {
    // One event is handled per pass, so a freeze or a release takes effect between two queued
    // events. The events are manual reset, and this wait leaves them set.
    sync::WaitForAll({queueEvent_.get(), unfrozenEvent_.get(), claimedGate_.get()}, sync::kInfinite);
    if (stop_) break;
    if (!Claimed) continue;  // the gate is closing; the next wait sleeps
    std::unique_ptr<COPOSEvent> event;
    {
      std::lock_guard lock(queueLock_);
      if (!queue_.empty()) {
        event = std::move(queue_.front());
        queue_.pop_front();
      } else {
        // A signal without an event must be taken back, or the wait above would return at once
        // again and again.
        if (!stop_) queueEvent_->Reset();
        continue;
      }
    }
    // Called without queueLock_, because the control object may call back into the device and
    // queue another event, and the mutex is not recursive.
    DeliverEvent(*event);
    event.reset();
    {
      std::lock_guard lock(queueLock_);
      // Events left while unclaimed keep the queue signalled: the claim gate holds them back, and
      // they go out once the device is claimed again.
      // The stop request signals under this lock, so a reset here can never swallow it.
      if (queue_.empty() && !stop_) queueEvent_->Reset();
    }
  }
  {
    std::lock_guard lock(queueLock_);
    // Events not delivered by the time of the stop are discarded.
    queue_.clear();
  }
  threadEndedEvent_->Set();
}

// The casts rely on Type matching the event's real class.
void CUPOSCommon::DeliverEvent(COPOSEvent& event) {
  switch (event.Type) {
    case kEventDirectIO: {
      auto& e = static_cast<CDirectIOEvent&>(event);
      if (dispidDirectIO_ == com::DISPID_UNKNOWN) break;
      // The control object gets references to these copies, so what it writes there is lost when
      // the call ends.
      int32_t data = e.Data;
      std::u16string text = e.String;
      com::Variant args[] = {com::Variant::I4(e.EventNumber), com::Variant::RefI4(&data), com::Variant::RefBstr(&text)};
      driver_->Invoke(dispidDirectIO_, args, nullptr);
      break;
    }
    case kEventError: {
      auto& e = static_cast<CErrorEvent&>(event);
      State = OPOS_S_ERROR;
      if (dispidError_ != com::DISPID_UNKNOWN) {
        // ErrorResponse goes by reference into the event itself, so the control object's answer is
        // there to read after Invoke. With no callback, the value the event was created with
        // decides.
        com::Variant args[] = {com::Variant::I4(e.ResultCode), com::Variant::I4(e.ResultCodeExtended),
                               com::Variant::I4(e.ErrorLocus), com::Variant::RefI4(&e.ErrorResponse)};
        driver_->Invoke(dispidError_, args, nullptr);
      }
      // Retry and clear are passed on as given; another answer goes to OnErrorResponse, which a
      // subclass may override.
      if (e.ErrorResponse == OPOS_ER_RETRY || e.ErrorResponse == OPOS_ER_CLEAR) {
        ErrorResponse = e.ErrorResponse;
        if (errorResponseEvent_) errorResponseEvent_->Set();
      } else {
        OnErrorResponse(e);
      }
      break;
    }
    case kEventOutputComplete: {
      auto& e = static_cast<COutputCompleteEvent&>(event);
      if (dispidOutputComplete_ == com::DISPID_UNKNOWN) break;
      com::Variant args[] = {com::Variant::I4(e.OutputID)};
      driver_->Invoke(dispidOutputComplete_, args, nullptr);
      break;
    }
    case kEventStatusUpdate: {
      auto& e = static_cast<CStatusUpdateEvent&>(event);
      if (dispidStatusUpdate_ == com::DISPID_UNKNOWN) break;
      com::Variant args[] = {com::Variant::I4(e.Status)};
      driver_->Invoke(dispidStatusUpdate_, args, nullptr);
      break;
    }
    default:
      break;
  }
}

void CUPOSCommon::StopEventThread() {
  if (!eventThread_.joinable()) return;
  {
    std::lock_guard lock(queueLock_);
    stop_ = 1;
    queueEvent_->Set();
  }
  // The loop waits for all three signals, so a frozen or unclaimed device would never see the stop
  // without these two. As this then waits for the loop to end, it must not run on the event thread
  // itself.
  unfrozenEvent_->Set();
  claimedGate_->Set();
  threadEndedEvent_->Wait();
  eventThread_.join();
}

}  // namespace qlx::so
