#pragma once
// Control ids of Setup's dialogs. The Qt views carry them as object names, so the logic, the
// views and the tests speak of the same control by the same number.
namespace qlx::setup::ctl {

// Buttons every dialog shares.
enum : int { kOk = 1, kCancel = 2 };

// Main dialog (102).
enum : int {
  kModelTabs = 1000,
  kModels = 1001,
  kPrinterName = 1017,
  kUsb = 1019,
  kSerial = 1020,
  kSetDefault = 1032,
  kTcpIp = 1033,
  kLpt = 1066,
  kUtp = 1067,
};

// Wait window (130) and USB wait (106).
enum : int { kWaitText = 1002, kConnectText = 1031 };

// Port selection (109).
enum : int {
  kPortList = 1016,
  kCurrentPort = 1017,
  kPortCancel = 1006,
  kPortOk = 1008,
  kConfigurePort = 1029,
  kCreatePort = 1034,
};

// Configure Port: a serial port's line settings and a TCP/IP port's number.
enum : int {
  kBaud = 1101,
  kDataBits = 1102,
  kParity = 1103,
  kFlow = 1104,
  kTcpPortName = 1105,
  kTcpPortNumber = 1106,
  kTcpPortProblem = 1107,  // why OK did not take the number
};

// Add New TCP/IP Port.
enum : int {
  kNetAddress = 1025,
  kNetPort = 1026,
  kNetNotFound = 1036,
  kNewIpSettings = 1034,
  kPrinterStatus = 1037,
  kSelfTestPage = 1038,
  kRebootPrinter = 1039,
  kManualAddress = 1041,  // a printer discovery cannot find: its address and port typed by hand
  kManualPort = 1042,
  kAddManual = 1043,
};

// Printer New IP Settings.
enum : int { kNewAddress = 1047, kNewSubnetMask = 1048, kNewGateway = 1049, kDhcpTimeout = 1040 };

// Check Printer Status (its lamps are kIndicatorIds).
enum : int { kStatusTitle = 1064, kAutoStatus = 1065 };

}  // namespace qlx::setup::ctl
