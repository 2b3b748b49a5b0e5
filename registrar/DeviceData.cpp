#include "registrar/DeviceData.h"

#include "registrar/RegistryAccess.h"

namespace qlx::registrar {
namespace {

void ReadText(const std::string& key, std::string_view name, std::string& field) {
  if (auto text = ReadRegString(name, key)) field = *text;
}

void ReadNumber(const std::string& key, std::string_view name, uint32_t& field) {
  if (auto text = ReadRegString(name, key)) {
    if (auto number = ParseNumber(*text)) field = *number;
  }
}

}  // namespace

void CDeviceData::ReadCommon(const std::string& key) {
  ReadText(key, "", serviceProgId);
  ReadText(key, "Port", port);
  ReadNumber(key, "StatusBackInterval", statusBackInterval);
  ReadNumber(key, "DeviceType", deviceType);
  ReadNumber(key, "WriteTimeout", writeTimeout);
  ReadText(key, "PhysicalDeviceID", physicalDeviceId);
  ReadNumber(key, "Version", version);
  ReadNumber(key, "Pin3", pin3);
  ReadText(key, "Service", service);
  ReadNumber(key, "BaudRate", baudRate);
  ReadNumber(key, "Stopbits", stopBits);
  ReadNumber(key, "HandShake", handShake);
  ReadNumber(key, "BitLength", bitLength);
  ReadNumber(key, "Parity", parity);
  ReadText(key, "symbolicname", symbolicName);
  // The brightness picks an entry of a three-entry list; anything else keeps the default.
  uint32_t brightness = pictureBrightness;
  ReadNumber(key, "PictureBrightness", brightness);
  if (brightness >= 1 && brightness <= 3) pictureBrightness = brightness;
}

void CDeviceData::SaveCommon() {
  CreateRegKey(keyPath);  // a failure shows up as failed value writes
  WriteString("", serviceProgId);
  WriteString("PhysicalDeviceID", physicalDeviceId);
  WriteNumber("StatusBackInterval", statusBackInterval);
  WriteString("Version", std::to_string(version));
  WriteString("Service", service);
  WriteString("Port", port);
  WriteNumber("PictureBrightness", pictureBrightness);
}

CPrinterData::CPrinterData() {
  serviceProgId = kServiceProgId;
  symbolicName.clear();
  baudRate = 19200;
  handShake = 2;
  bitLength = 8;
  parity = 0;
  stopBits = 1;
}

void CPrinterData::SetKeyPath() { keyPath = PrinterKey(deviceName); }

bool CPrinterData::WriteString(std::string_view valueName, std::string_view text) {
  return WriteRegString(keyPath, valueName, text);
}

bool CPrinterData::WriteNumber(std::string_view valueName, uint32_t number) {
  return WriteRegString(keyPath, valueName, FormatNumber(number));
}

void CPrinterData::DeleteAlias(size_t aliasIndex) {
  if (aliasIndex < aliasNames.size()) DeleteRegValue(kPrinterClassKey, aliasNames[aliasIndex]);
}

void CPrinterData::Load(const std::string& name) {
  deviceName = name;
  SetKeyPath();
  ReadCommon(keyPath);
  ReadText(keyPath, "Symbolicname", symbolicName);
  ReadText(keyPath, "DeviceDescription", deviceDescription);
  ReadText(keyPath, "ServiceObjectDescription", serviceObjectDescription);
  ReadNumber(keyPath, "PrinterMode", printerMode);
  ReadNumber(keyPath, "BitmapMode", bitmapMode);
  ReadNumber(keyPath, "UseNVRAM", useNvram);
  ReadNumber(keyPath, "PrinterLanguageModel", printerLanguageModel);
  ReadNumber(keyPath, "PaperSensor", paperSensor);
  ReadNumber(keyPath, "MapResolution", mapResolution);
  ReadNumber(keyPath, "PaperModel", paperModel);
  ReadNumber(keyPath, "Column", column);
  ReadNumber(keyPath, "FamilyID", familyId);
  ReadText(keyPath, "PrinterName", printerName);
}

void CPrinterData::Save() {
  SetKeyPath();
  SaveCommon();
  WriteString("PrinterName", printerName);
  WriteString("DeviceDescription", deviceDescription);
  WriteNumber("BaudRate", baudRate);
  WriteNumber("HandShake", handShake);
  WriteNumber("BitLength", bitLength);
  WriteNumber("Parity", parity);
  WriteNumber("Stopbits", stopBits);
  WriteString("ServiceObjectDescription", serviceObjectDescription);
  WriteNumber("PaperModel", paperModel);
}

void CPrinterData::Remove() {
  DeleteRegKey(keyPath);
  for (size_t i = 0; i < aliasNames.size(); ++i) DeleteAlias(i);
}

void LoadPrinters(PrinterList& list) {
  if (!RegKeyExists(kPrinterClassKey)) return;
  for (const std::string& name : Subkeys(kPrinterClassKey)) {
    if (ReadRegString("PrinterName", PrinterKey(name)) != std::optional<std::string>("QLXSeries")) continue;
    auto record = std::make_unique<CPrinterData>();
    record->Load(name);
    list.push_back(std::move(record));
  }
  for (const TextValue& value : TextValues(kPrinterClassKey)) {
    if (value.name.empty()) continue;  // the class key's own default value names no alias
    for (auto& record : list) {
      if (record->deviceName == value.data) {
        record->aliasNames.push_back(value.name);
        break;
      }
    }
  }
}

}  // namespace qlx::registrar
