#pragma once
// The test utility's main dialog without widgets: the device life cycle of a printer and its cash
// drawer through the hosted OPOS control objects, the print tests, the result list and the
// dialog state of every control (enabled, the text, the style boxes, the lists). The Qt view
// (CQLX80TestUtilityDlg) mirrors that state through the binding and reports the user's actions.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "opos/ControlObject.h"
#include "platform/shell/Shell.h"
#include "platform/ui/DialogState.h"
#include "platform/ui/MessageBox.h"
#include "testutility/Forms.h"
#include "testutility/Wrappers.h"

namespace qlx::testutility {

// The modal questions the dialog asks: the view runs real dialogs, tests answer from a script.
class Prompts {
 public:
  virtual ~Prompts() = default;
  // BARCODE; nothing when cancelled. The view's OK has already refused an empty data text.
  virtual std::optional<BarcodeChoice> AskBarcode() = 0;
  // The file-open dialog of Print Bitmap; nothing when cancelled.
  virtual std::optional<std::string> AskBitmapFile() = 0;
  // PAGEMODE, run modally on the one form that lives as long as the program.
  virtual void RunPageMode(PageModeForm& form) = 0;
};

// Text shown in the result list for a result code.
std::string ResultText(int32_t code);
// What a failed call's extended code means, by OPOS name and in plain words: "114 extended 201
// (OPOS_EPTR_COVER_OPEN): the cover is open".
std::string ExtendedText(int32_t code, int32_t extended);

// The lines a failed call adds under its result line: for 114 the extended code in words, for a
// port failure (ResultCodeExtended 1001 and up) the reason and what to check, naming `where`
// (the printer's address or device). None for a success or a failure without a reason.
std::vector<std::string> FailureLines(int32_t code, int32_t extended, const std::string& where);

// Where a configured printer is reached: "192.168.1.50:9100" for a TCP/IP printer, the device
// file behind a COM or LPT name ("/dev/ttyUSB0"), else the port name as stored.
std::string PrinterPlace(const std::string& deviceName);

// What the devices report, in a line a technician reads at a glance: "Status : on line, cover
// closed, paper OK, drawer closed". drawerOpened is empty when no drawer is in use.
struct DeviceStatus {
  bool enabled = false;
  int32_t powerState = 0;
  bool coverOpen = false, paperEmpty = false;
  std::optional<bool> drawerOpened;
};
std::string StatusLine(const DeviceStatus& status);

// The values of a CharacterSetList ("437,858,998"), in its order; what is no number is left out.
std::vector<std::string> CharacterSets(const std::string& list);

// The statistics of a RetrieveStatistics document as (name, value) pairs, in document order.
std::vector<std::pair<std::string, std::string>> StatisticLines(const std::string& xml);

// The escape sequences and text that Print Normal and Print Immediate send for the text box.
// font and size are list positions, -1 when nothing is selected.
std::u16string FormatPrintData(const std::string& text, bool bold, bool underline, bool reverse, int font, int size,
                               bool lineFeed = true);

inline constexpr std::array<std::string_view, 2> kFonts = {"Font A (12x24)", "Font B(9x17)"};
inline constexpr std::array<std::string_view, 4> kSizes = {"Normal", "Double Wide", "Double High",
                                                           "Double High Double Wide"};
inline constexpr char kInitialText[] = "Enter Text to Format.......";

class TestUtility : public ui::DialogLogic {
 public:
  // Creates the two control objects and runs the start-up: the device lists and the start
  // state of the controls.
  TestUtility(ui::MessageBox& box, Prompts& prompts);
  ~TestUtility();
  TestUtility(const TestUtility&) = delete;
  TestUtility& operator=(const TestUtility&) = delete;

  // The start-up's elevation step; false when the dialog is to close at once (an elevated copy
  // ran in this one's place, or it could not be started). A declined prompt goes on.
  bool Elevate(shell::Launcher& launcher, const std::vector<std::string>& args, const std::string& storePath = {});

  // The user's actions arrive by control id through DialogLogic: Click for the buttons, check
  // boxes and radio buttons (disabled ones do nothing), Pick for the printer list (refills the
  // drawer list) and the drawer list, Type for the text box.

  // What the view shows besides the dialog state.
  bool PageModeTicked() const;
  const std::vector<std::string>& Results() const { return results_; }
  const std::vector<std::string>& Printers() const;
  const std::vector<std::string>& Drawers() const;
  int SelectedPrinter() const;
  int SelectedDrawer() const;
  int32_t Station() const { return station_; }
  // Grows by one whenever the result list is emptied, so a view knows to start over.
  uint32_t ResultsGeneration() const { return resultsGeneration_; }
  // Every control whose enabled state the dialog keeps.
  static std::span<const int> StateControls();
  // Whether the printer is open (the session is not over until Close).
  bool DeviceOpen() const;
  // Reads the devices' status into the status line (also after every action); the view calls it
  // on a timer so a cover opened by hand shows without a click.
  void RefreshStatus();

 protected:
  void OnClicked(int id) override;
  void OnSelChange(int id) override;

 private:
  void FillPrinterList();
  void FillDrawerList();
  void Log(const std::string& operation, int32_t code);
  void Append(const std::string& line);
  void Set(std::initializer_list<int> ids, bool enabled) { state_.Enable(ids, enabled); }
  std::u16string TextData(const std::string& text, bool lineFeed) const;
  void CheckState();
  void ReadStation();

  void Open();
  void Claim();
  void EnableDevices();
  void DisableDevices();
  void Release();
  void Close();
  void Print(bool immediate);
  void FeedPaper();
  void PartialCut();
  void OpenCashDrawer();
  void PrintBarcode();
  void PrintBitmap();
  void RetrieveStatistics();
  void TransactionOn();
  void TransactionOff();
  void PageModeToggled();
  void Properties();
  void PageModeStart();
  void PrintPageMode();
  void PageModeEnd();
  void FillCharacterSets();
  void SelectCharacterSet();
  void CheckHealth();

  ui::MessageBox& box_;
  Prompts& prompts_;
  std::unique_ptr<opos::ControlObject> printerControl_;
  std::unique_ptr<opos::ControlObject> drawerControl_;
  CPosprinter1 printer_;
  CCashdrawer1 drawer_;
  PageModeForm pageMode_;

  std::vector<std::string> results_;
  uint32_t resultsGeneration_ = 0;

  std::string printerName_, drawerName_;
  int32_t station_ = 2;  // receipt until Open finds the printer's stations
  int32_t stateAtOpen_ = 0;
  std::string lastLine_;
};

}  // namespace qlx::testutility
