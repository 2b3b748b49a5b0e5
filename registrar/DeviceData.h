#pragma once
// The Registrar's in-memory copy of a printer device key, how it is read from and written to the
// store, and the list of configured printers.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/DeviceValues.h"

namespace qlx::registrar {

class CDeviceData {
 public:
  virtual ~CDeviceData() = default;

  // Reads the values common to every device from the key into the fields; a value that is
  // missing or not a number leaves the field as it was.
  virtual void ReadCommon(const std::string& keyPath);
  virtual void SetKeyPath() = 0;
  virtual bool WriteString(std::string_view valueName, std::string_view text) = 0;
  // Numbers in the three-digit form ("008").
  virtual bool WriteNumber(std::string_view valueName, uint32_t number) = 0;
  virtual void DeleteAlias(size_t aliasIndex) = 0;

  // Creates the key, then writes the common values; every write stands alone.
  void SaveCommon();

  std::string serviceProgId;
  std::string deviceName;
  std::string physicalDeviceId{config::Info(config::Value::PhysicalDeviceID).record};
  std::string symbolicName;
  uint32_t version = config::RecordNumber(config::Value::Version);
  uint32_t writeTimeout = config::RecordNumber(config::Value::WriteTimeout);
  uint32_t pin3 = config::RecordNumber(config::Value::Pin3);
  uint32_t statusBackInterval = config::RecordNumber(config::Value::StatusBackInterval);
  std::string service;
  uint32_t deviceType = config::RecordNumber(config::Value::DeviceType);
  std::string port;
  uint32_t baudRate = 0;
  uint32_t handShake = 0;
  uint32_t bitLength = 0;
  uint32_t parity = 0;
  uint32_t stopBits = 0;
  std::string keyPath;
  uint32_t pictureBrightness = config::RecordNumber(config::Value::PictureBrightness);
};

class CPrinterData : public CDeviceData {
 public:
  CPrinterData();

  void SetKeyPath() override;
  bool WriteString(std::string_view valueName, std::string_view text) override;
  bool WriteNumber(std::string_view valueName, uint32_t number) override;
  void DeleteAlias(size_t aliasIndex) override;
  virtual void Load(const std::string& name);

  // SetKeyPath, SaveCommon, then the printer's own values: 16 writes in all, each attempted.
  void Save();
  // Deletes the key (when it opens and has no subkeys) and every alias value of the printer.
  void Remove();

  uint32_t familyId = config::RecordNumber(config::Value::FamilyID);
  uint32_t printerMode = config::RecordNumber(config::Value::PrinterMode);
  uint32_t bitmapMode = config::RecordNumber(config::Value::BitmapMode);
  uint32_t printerLanguageModel = config::RecordNumber(config::Value::PrinterLanguageModel);
  uint32_t paperSensor = config::RecordNumber(config::Value::PaperSensor);
  uint32_t mapResolution = config::RecordNumber(config::Value::MapResolution);
  uint32_t paperModel = config::RecordNumber(config::Value::PaperModel);
  uint32_t column = config::RecordNumber(config::Value::Column);
  uint32_t useNvram = config::RecordNumber(config::Value::UseNVRAM);
  int noOfCashDrawer = 0;
  std::string printerName{config::Info(config::Value::PrinterName).record};
  std::string deviceDescription{config::Info(config::Value::DeviceDescription).record};
  std::string serviceObjectDescription{config::Info(config::Value::ServiceObjectDescription).record};
  std::vector<std::string> aliasNames;
};

using PrinterList = std::vector<std::unique_ptr<CPrinterData>>;

// Every printer key whose "PrinterName" is exactly "QLXSeries", in enumeration order, each with
// the alias values of the printer class key that name it.
void LoadPrinters(PrinterList& list);

}  // namespace qlx::registrar
