#pragma once
// The common UnifiedPOS device: life cycle, common properties, result codes, the claim between
// processes, configuration, the event queue with its delivery thread, and the port connection.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "upos/Opos.h"
#include "platform/common/DeviceValues.h"
#include "platform/automation/Automation.h"
#include "platform/sync/Sync.h"
#include "service/frame/Events.h"
#include "service/frame/PortConnection.h"

namespace qlx::so {

// Stores an operation's result code in the device's ResultCode and returns it: every operation
// answers both ways, and the control object may read either.
inline int32_t Answer(std::atomic<int32_t>& resultCode, int32_t rc) {
  resultCode = rc;
  return rc;
}

class CUPOSCommon {
 public:
  CUPOSCommon();
  CUPOSCommon(const CUPOSCommon&) = delete;
  CUPOSCommon& operator=(const CUPOSCommon&) = delete;

  // Virtual operations in their fixed slot order; subclasses call the base first and extend.
  virtual int32_t CheckHealth(int32_t level);
  virtual int32_t ClaimDevice(int32_t timeout);
  virtual int32_t Claim(int32_t timeout);
  virtual int32_t ClearInput();
  virtual int32_t ClearOutput();
  virtual int32_t CloseService();
  virtual int32_t Close();
  virtual int32_t DirectIO(int32_t command, int32_t& data, std::u16string& text);
  virtual int32_t ReleaseDevice();
  virtual int32_t Release();
  virtual int32_t StatisticsCapability(std::u16string& buffer);
  virtual int32_t SetFreezeEvents(int32_t freeze);
  virtual int32_t GetResultCode();
  virtual int32_t OpenService(std::u16string_view deviceClass, std::u16string_view deviceName,
                              com::IDispatch* controlDispatch);
  virtual int32_t GetPropertyNumber(int32_t index);
  virtual std::u16string GetPropertyString(int32_t index);
  virtual void SetPropertyNumber(int32_t index, int32_t value);
  virtual void SetPropertyString(int32_t index, std::u16string_view text);
  virtual void ReadConfiguration(std::u16string_view deviceClass, std::u16string_view deviceName);
  virtual ~CUPOSCommon();
  virtual void SetDeviceEnabled(int32_t enable);
  virtual void OnErrorResponse(CErrorEvent& event);
  virtual int32_t QueueStatusUpdate(int32_t status);

  // Non-virtual operations.
  int32_t ConfigurePort();
  void QueueEvent(std::unique_ptr<COPOSEvent> event);

  // Read-only views for the worker threads and tests.
  bool IsOpen() const { return State != opos::OPOS_S_CLOSED; }
  int32_t PendingEventCount();

 protected:
  // Runs the event thread's loop; returns when the stop flag is set.
  void EventThreadMain();
  void DeliverEvent(COPOSEvent& event);
  void StopEventThread();

 public:
  // State, in declaration order. Integer properties are atomic words: worker threads read them.
  std::u16string StatisticsHeader;
  std::atomic<int32_t> Claimed{0};
  std::atomic<int32_t> DataEventEnabled{0};
  std::atomic<int32_t> FreezeEvents{0};
  std::atomic<int32_t> OutputIDCounter{0};
  std::atomic<int32_t> ResultCode{0};
  std::atomic<int32_t> ResultCodeExtended{0};
  std::atomic<int32_t> ServiceObjectVersion{config::AbsentNumber(config::Value::Version)};
  std::atomic<int32_t> State{opos::OPOS_S_CLOSED};
  std::atomic<int32_t> AutoDisable{0};
  std::atomic<int32_t> BinaryConversion{0};
  std::atomic<int32_t> DataCount{0};
  std::atomic<int32_t> PowerNotify{0};
  std::atomic<int32_t> PowerState{0};
  std::atomic<int32_t> CapPowerReporting{0};
  std::atomic<int32_t> CapStatisticsReporting{0};
  std::atomic<int32_t> CapUpdateStatistics{0};
  std::atomic<int32_t> CapCompareFirmwareVersion{0};
  std::atomic<int32_t> CapUpdateFirmware{0};
  std::u16string CheckHealthText;
  std::u16string DeviceDescription;
  std::u16string DeviceName;
  std::u16string ServiceObjectDescription;

  // Configuration.
  int32_t WriteTimeout = config::AbsentNumber(config::Value::WriteTimeout);
  int32_t BaudRate = config::AbsentNumber(config::Value::BaudRate);
  int32_t Parity = config::AbsentNumber(config::Value::Parity);
  int32_t HandShake = config::AbsentNumber(config::Value::HandShake);
  int32_t BitLength = config::AbsentNumber(config::Value::BitLength);
  int32_t PictureBrightness = 0;  // 0: not configured

  std::u16string PortName;
  std::u16string PortNumberText;
  std::u16string PrinterIPAddress;
  // 2: enabling needs a claim (every device here); 1 would let an open device enable. The port
  // table compares it when a second device joins a port.
  int32_t AccessMode = 2;

  // Port timeouts in milliseconds.
  uint32_t ReadIntervalTimeout = 50;
  uint32_t ReadTotalMultiplier = 10;
  uint32_t ReadTotalConstant = 50;
  uint32_t WriteTotalMultiplier = 10;
  uint32_t WriteTotalConstant = 2000;

  std::atomic<int32_t> ErrorResponse{opos::OPOS_ER_RETRY};
  std::atomic<int32_t> DeviceEnabled{0};
  std::u16string PhysicalDeviceID;
  PortConnection Connection;

 protected:
  // Events (manual reset); null while not created.
  std::unique_ptr<sync::Event> unfrozenEvent_;
  std::unique_ptr<sync::Event> queueEvent_;
  std::unique_ptr<sync::Event> errorResponseEvent_;
  std::unique_ptr<sync::Event> threadEndedEvent_;
  // Set while claimed: the event thread sleeps on it instead of spinning over queued events.
  std::unique_ptr<sync::Event> claimedGate_;
  sync::NamedClaim claim_;
  std::mutex queueLock_;  // guards queue_
  // Guards Connection: enable and disable change it while the output thread, the drawer's status
  // poll or an exchange use it. Recursive because an exchange may write through WriteData.
  std::recursive_mutex portLock_;
  std::deque<std::unique_ptr<COPOSEvent>> queue_;
  std::atomic<int32_t> stop_{0};

  // The control object: attached without a reference (it owns us), and its callback ids.
  com::IDispatch* driver_ = nullptr;
  com::DISPID dispidDirectIO_ = com::DISPID_UNKNOWN;
  com::DISPID dispidError_ = com::DISPID_UNKNOWN;
  com::DISPID dispidOutputComplete_ = com::DISPID_UNKNOWN;
  com::DISPID dispidStatusUpdate_ = com::DISPID_UNKNOWN;
  std::thread eventThread_;

 public:
  // Hand-back of the application's answer to an error event.
  sync::Event* ErrorResponseEvent() { return errorResponseEvent_.get(); }
};

}  // namespace qlx::so
