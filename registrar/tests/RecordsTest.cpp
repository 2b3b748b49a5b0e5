// Printer records, the registry helpers, the printer list and USB port discovery.
#include <string>

#include "registrar/DeviceData.h"
#include "registrar/PortDiscovery.h"
#include "registrar/tests/Fixture.h"

namespace qlx::registrar {
namespace {

using RegistrarRecords = test::RegistrarStore;

// Checks the record layer straight against the fixture's store, with no dialog in between. Tests
// either seed raw values and let the records read them, or let the records write and compare the
// raw values afterwards, so both directions are pinned to the stored text. The last test swaps the
// store for fake device entries and follows what the USB lookup reports as they come and go.
TEST_F(RegistrarRecords, NumbersInTheThreeDigitForm) {
  EXPECT_EQ(FormatNumber(8), "008");
  EXPECT_EQ(FormatNumber(0), "000");
  EXPECT_EQ(FormatNumber(500), "500");
  // Three digits is a minimum width: 8 is padded to "008", but 19200 keeps all five digits.
  EXPECT_EQ(FormatNumber(19200), "19200");
  // Parsing is decimal and lenient at the ends: "008" is 8, and " 12x" skips the blank and stops
  // at the x, giving 12. The limit is on the value and not the length, so sixteen digits worth 7
  // pass while 99999999999, above the 32-bit maximum 4294967295, yields nothing.
  const std::pair<const char*, std::optional<uint32_t>> cases[] = {
      {"008", 8}, {"8", 8}, {" 12x", 12}, {"19200", 19200}, {"", std::nullopt}, {"fast", std::nullopt},
      {"-3", std::nullopt}, {"99999999999", std::nullopt}, {"0000000000000007", 7},
  };
  for (const auto& [text, number] : cases) EXPECT_EQ(ParseNumber(text), number) << text;
}

TEST_F(RegistrarRecords, SaveWritesTheDefaultPrinter) {
  // Only three fields are set; the other expected values come from the record's defaults or are
  // fixed by Save.
  CPrinterData record;
  record.deviceName = "QLXSeries_1";
  record.port = "COM3";
  record.service = "/opt/qlx/QLXSeriesServicePOSPrinter.dll";
  record.Save();
  const std::map<std::string, std::string> expected = {
      {"", "QLXSeriesServicePOSPrinter.QLXSeriesPrinterSO"},
      {"PhysicalDeviceID", "QLXSeries"},
      {"StatusBackInterval", "500"},
      {"Version", "1013000"},
      {"Service", "/opt/qlx/QLXSeriesServicePOSPrinter.dll"},
      {"Port", "COM3"},
      {"PictureBrightness", "001"},
      {"PrinterName", "QLXSeries"},
      {"DeviceDescription", "Thermal POS Printer"},
      {"BaudRate", "19200"},
      {"HandShake", "002"},
      {"BitLength", "008"},
      {"Parity", "000"},
      {"Stopbits", "001"},
      {"ServiceObjectDescription", "POS Printer Service Object"},
      {"PaperModel", "001"},
  };
  // The whole map is compared, so a value too many fails just as a missing one does.
  EXPECT_EQ(Values(PrinterKey("QLXSeries_1")), expected);

  // Read back, the record is the same.
  CPrinterData loaded;
  loaded.Load("QLXSeries_1");
  EXPECT_EQ(loaded.port, "COM3");
  EXPECT_EQ(loaded.bitLength, 8u);
  EXPECT_EQ(loaded.handShake, 2u);
  EXPECT_EQ(loaded.keyPath, PrinterKey("QLXSeries_1"));
}

// Counts what Save tries, whatever the store says.
class CountingPrinter final : public CPrinterData {
 public:
  // Counts before forwarding, so a write that fails still counts as tried.
  bool WriteString(std::string_view name, std::string_view text) override {
    ++attempts;
    return CPrinterData::WriteString(name, text);
  }
  bool WriteNumber(std::string_view name, uint32_t number) override {
    ++attempts;
    return CPrinterData::WriteNumber(name, number);
  }
  int attempts = 0;
};

TEST_F(RegistrarRecords, SaveAttemptsEveryValueOnAReadOnlyStore) {
  // Seeded while the store can still be written, so the class key exists and only the printer's
  // own key is missing.
  Set(kPrinterClassKey, "CP", "0");
  const int status = ReadOnly([] {
    CountingPrinter record;
    record.deviceName = "QLXSeries_1";
    record.Save();
    // Sixteen is the number of values a default record writes, as listed in the test above. A Save
    // that stopped at the first failed write would count fewer.
    return record.attempts == 16 && !RegKeyExists(record.keyPath) ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

TEST_F(RegistrarRecords, BadValuesKeepTheDefaults) {
  const std::string key = PrinterKey("QLXSeries_1");
  Set(key, "PrinterName", "QLXSeries");
  Set(key, "BitLength", "8");
  Set(key, "Parity", "odd");
  Set(key, "HandShake", "");
  Set(key, "Stopbits", "-1");
  // A well-formed number can be refused too: 7 parses, but the brightness stays at its default 1.
  Set(key, "PictureBrightness", "7");
  Set(key, "Version", "123456789012");
  // Long text must come back whole, with no fixed-size buffer cutting it.
  Set(key, "Service", std::string(5000, 'x'));
  CPrinterData record;
  record.Load("QLXSeries_1");
  EXPECT_EQ(record.baudRate, 19200u);  // absent
  EXPECT_EQ(record.bitLength, 8u);
  EXPECT_EQ(record.parity, 0u);
  // Empty text counts as no number, not as zero, so the default 2 survives.
  EXPECT_EQ(record.handShake, 2u);
  EXPECT_EQ(record.stopBits, 1u);
  EXPECT_EQ(record.pictureBrightness, 1u);
  EXPECT_EQ(record.version, 1013000u);
  EXPECT_EQ(record.service.size(), 5000u);
  EXPECT_EQ(record.port, "");  // a printer without "Port"
}

TEST_F(RegistrarRecords, LoadPrintersListsExactNamesWithTheirAliases) {
  AddComPrinter("QLXSeries_1");
  AddComPrinter("QLXSeries_2");
  Set(PrinterKey("QLXSeries_2"), "PrinterName", "qlxseries");  // case differs: not ours
  Set(PrinterKey("QLXSeries_3"), "Port", "COM3");              // no PrinterName
  AddComPrinter("QLXSeries_4");
  // The class key holds settings beside the aliases; "CP" names no printer and must not turn up as
  // an alias.
  Set(kPrinterClassKey, "CP", "0");
  Set(kPrinterClassKey, "FrontCounter", "QLXSeries_4");
  Set(kPrinterClassKey, "Ghost", "QLXSeries_7");
  // Alias targets are matched by exact case, so this one belongs to no listed printer and is still
  // there after QLXSeries_1 is removed.
  Set(kPrinterClassKey, "Back", "qlxseries_1");

  PrinterList list;
  LoadPrinters(list);
  // Of four printer keys, QLXSeries_2 fails on the case of its name and QLXSeries_3 on having
  // none, leaving 1 and 4.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->deviceName, "QLXSeries_1");
  EXPECT_EQ(list[0]->aliasNames, std::vector<std::string>{"QLXSeries_1"});
  EXPECT_EQ(list[1]->deviceName, "QLXSeries_4");
  EXPECT_EQ(list[1]->aliasNames, (std::vector<std::string>{"QLXSeries_4", "FrontCounter"}));

  // Remove: a key with a subkey stays, its aliases go all the same.
  Set(PrinterKey("QLXSeries_4") + "\\Extra", "x", "y");
  list[1]->Remove();
  EXPECT_TRUE(RegKeyExists(PrinterKey("QLXSeries_4")));
  EXPECT_FALSE(Get(kPrinterClassKey, "FrontCounter"));
  EXPECT_FALSE(Get(kPrinterClassKey, "QLXSeries_4"));
  list[0]->Remove();
  EXPECT_FALSE(RegKeyExists(PrinterKey("QLXSeries_1")));
  EXPECT_FALSE(Get(kPrinterClassKey, "QLXSeries_1"));
  EXPECT_EQ(Get(kPrinterClassKey, "Back"), "qlxseries_1");
}

TEST_F(RegistrarRecords, EmptyStoreListsNothing) {
  PrinterList list;
  LoadPrinters(list);
  EXPECT_TRUE(list.empty());
  // A class key that does not exist counts as zero subkeys.
  EXPECT_EQ(CountSubkeys(kPrinterClassKey), 0u);
}

TEST_F(RegistrarRecords, UsbDiscovery) {
  std::string symbolic = "untouched", port = "untouched";
  // With no entry at all, both outputs keep what the caller had in them.
  EXPECT_FALSE(FindAttachedUsbPrinter(symbolic, port));
  EXPECT_EQ(symbolic, "untouched");
  EXPECT_EQ(port, "untouched");

  UsbPrinter("1-1", "SN42");
  ASSERT_TRUE(FindAttachedUsbPrinter(symbolic, port));
  // The serial number given as SN42 appears in lower case within the path.
  EXPECT_EQ(symbolic, "\\\\.\\usb#vid_1cbe&pid_0002#sn42#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  EXPECT_EQ(port, "COM10");

  // Held by someone else (the service object printing): not free to open, so not attached.
  // Unplugged but still listed: false, with the names of that entry.
  std::filesystem::remove(root_ + "/node-1-1");
  // Cleared first, so that the path checked below can only come from this call. A false result may
  // therefore still fill the outputs.
  symbolic = port = "";
  EXPECT_FALSE(FindAttachedUsbPrinter(symbolic, port));
  EXPECT_EQ(symbolic, "\\\\.\\usb#vid_1cbe&pid_0002#sn42#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");

  // The USB serial driver published nothing: attached, without a port name.
  WriteFile(root_ + "/node-1-1", "");
  // Attachment hangs on the device node, which is back, while the port name comes from the tty
  // entry, which is now gone.
  std::filesystem::remove_all(sysfs_ + "/class/tty/ttyACM0");
  EXPECT_TRUE(FindAttachedUsbPrinter(symbolic, port));
  EXPECT_EQ(port, "");
}

}  // namespace
}  // namespace qlx::registrar
