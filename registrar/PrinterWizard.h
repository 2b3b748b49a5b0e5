#pragma once
// The four-page add-printer wizard: port kind and page code, then the USB, COM or TCP/IP page.
// The pages fill a fresh printer record and the hand-over values the Add Printer command uses.
#include <string>

#include "platform/ui/MessageBox.h"
#include "registrar/CashDrawers.h"
#include "registrar/DeviceData.h"
#include "platform/ui/DialogState.h"

namespace qlx::registrar {

inline constexpr char kServiceLibrary[] = "QLXSeriesServicePOSPrinter.dll";
inline constexpr char kDefaultPrinterAddress[] = "192.168.1.100";

// The service path the pages store: the current directory and the library's file name.
std::string ServicePath();

// The digit of the next free device name QLXSeries_1 .. QLXSeries_9; '\0' when all nine exist.
char NextPrinterNumber();
// false (after telling the user) when a stored printer has the attached USB printer's path.
bool IsAttachedPrinterNew(ui::MessageBox& box);

// Dialog 134 "Select Port".
class CPortSelection : public ui::DialogLogic {
 public:
  enum Id { kUsb = 1041, kCom = 1042, kTcpIp = 1130, kPageCode = 1015 };
  CPortSelection();
  void Activate();
};

// Dialog 136 "Add New Printer" (USB printers).
class CADDPRINTER : public ui::DialogLogic {
 public:
  enum Id { kModel = 1047, kPaperWidth = 1022, kBrightness = 1015 };
  CADDPRINTER();
  void Activate();
  void Finish(CPrinterData& record);

 private:
  bool filled_ = false;
};

// Dialog 130 "Add new printer" (COM printers).
class CSelectPrinterModel : public ui::DialogLogic {
 public:
  enum Id {
    kModel = 1006, kPort = 1037, kDevice = 1038, kPaperWidth = 1013, kBrightness = 1053, kDefault = 1052, kSerialGroup = 1021,
    kBaud = 1025, kDataLength = 1022, kParity = 1023, kHandShake = 1024, kStopBit = 1050,
    kNoDrawer = 1054, kOneDrawer = 1055, kTwoDrawers = 1056, kConnectorGroup = 1125, kConnector = 1126,
    kDrawerGroup = 1063,
    kOn1 = 1071, kOff1 = 1072, kEnabled1 = 1074, kDisabled1 = 1075, kHigh1 = 1077, kLow1 = 1078,
    kOn2 = 1079, kOff2 = 1080, kEnabled2 = 1082, kDisabled2 = 1083, kHigh2 = 1084, kLow2 = 1085,
  };
  CSelectPrinterModel();
  void Activate();
  // Fills the record; the drawer count and settings go to the hand-over.
  void Finish(CPrinterData& record, int& drawerCount, DrawerInputs& drawers);
  // The device chosen for the selected COM name when it differs from the one the name maps to
  // now ("" when unchanged).
  std::string NewDevice() const;

 protected:
  void OnClicked(int id) override;
  void OnSelChange(int id) override;

 private:
  void SetToDefault();
  void ShowDevice();

  bool filled_ = false;
  int count_ = 0;
  std::string connector_ = "Pin 2";
};

// Dialog 115 (TCP/IP printers).
class CTCPIPPort : public ui::DialogLogic {
 public:
  enum Id { kAddress = 1131, kPortNumber = 1132 };
  CTCPIPPort();
  void Activate() {}
};

class CPrinterWizard1 {
 public:
  enum Page { kPortPage = 0, kUsbPage = 1, kComPage = 2, kTcpIpPage = 3 };

  // What the wizard hands to the Add Printer command besides the record.
  struct Result {
    int drawerCount = 0;
    DrawerInputs drawers;
    bool tcpIp = false;  // the "Standard TCP/IP Printer" marker
    std::string address;
    std::string portNumber;
    std::string servicePath;
    // COM printers: the device file the port's COM name is to stand for ("" to keep the mapping).
    std::string comDevice;
  };

  CPrinterWizard1(CPrinterData& record, ui::MessageBox& box) : record_(record), box_(box) {}

  const char* Title() const { return "Add New Printer Wizard"; }
  void Start();
  Page Current() const { return current_; }
  ui::DialogLogic& PageLogic(Page page);
  // The page "Next" leads to from the first page, as its radios stand now.
  Page NextPage() const;
  // The buttons of the current page.
  bool CanGoBack() const { return current_ != kPortPage; }
  bool CanGoNext() const { return current_ == kPortPage; }
  bool CanFinish() const { return current_ != kPortPage; }

  // "Next" on the first page: stores the page code choice ("CP"), then shows the chosen page.
  void Next();
  void Back();
  // Ends the wizard, unless the page holds what cannot work (the user is told which field).
  void Finish();
  void Cancel() { done_ = true; }
  bool Finished() const { return finished_; }
  bool Done() const { return done_; }
  const Result& Handover() const { return result_; }

  CPortSelection portPage;
  CADDPRINTER usbPage;
  CSelectPrinterModel comPage;
  CTCPIPPort tcpIpPage;

 private:
  void Activate(Page page);

  CPrinterData& record_;
  ui::MessageBox& box_;
  Page current_ = kPortPage;
  bool finished_ = false;
  bool done_ = false;
  Result result_;
};

}  // namespace qlx::registrar
