#pragma once
// The logic of the two property dialogs, BARCODE and PAGEMODE, without any widgets.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/DialogState.h"
#include "platform/ui/MessageBox.h"

namespace qlx::testutility {

// Caption of the program's message boxes.
inline constexpr char kProgramName[] = "QLXSeriesTestUtility";

// ---- BARCODE ----

// What the user chose in BARCODE: the data, the type text and the two list positions.
struct BarcodeChoice {
  std::string data;
  std::string type = "PTR_BCS_Code39";
  int alignment = 0;     // "left", "Center", "Right"
  int textPosition = 2;  // "None", "Above", "Below"
};

// The type list in the order shown, and the preselected entry.
inline constexpr std::array<std::string_view, 11> kBarcodeTypes = {
    "UPC-A", "JAN13(EAN13)", "PTR_BCS_Code39", "ITF",    "CODABAR", "JAN8(EAN8)",
    "UPC-E", "CODE93",       "CODE128",        "QR Code", "PDF417"};
inline constexpr int kDefaultBarcodeType = 2;
inline constexpr std::array<std::string_view, 3> kBarcodeAlignments = {"left", "Center", "Right"};
inline constexpr std::array<std::string_view, 3> kBarcodeTextPositions = {"None", "Above", "Below"};
inline constexpr int kDefaultTextPosition = 2;

// The PrintBarCode arguments a choice stands for; nothing for a type text not in the list.
struct BarcodeRequest {
  std::u16string data;
  int32_t symbology = 0;
  int32_t alignment = 0;
  int32_t textPosition = 0;
};
std::optional<BarcodeRequest> MakeBarcodeRequest(const BarcodeChoice& choice);

// OK of BARCODE: an empty data text is refused with a message and the dialog stays open.
bool AcceptBarcode(const BarcodeChoice& choice, ui::MessageBox& box);

// Dialog 103 "Bar Code Properties": a new one for each use, showing the defaults.
class BarcodeLogic final : public ui::DialogLogic {
 public:
  explicit BarcodeLogic(ui::MessageBox& box);
  bool Closed() const { return closed_; }
  // What OK accepted; nothing when the dialog was cancelled (or is still open).
  const std::optional<BarcodeChoice>& Choice() const { return choice_; }

 protected:
  void OnClicked(int id) override;

 private:
  ui::MessageBox& box_;
  bool closed_ = false;
  std::optional<BarcodeChoice> choice_;
};

// ---- PAGEMODE ----

inline constexpr std::array<std::string_view, 4> kDirections = {"Left To Right", "Bottom To Top", "Right to Left",
                                                                 "Top To Bottom"};
// The page-mode area the printer offers, in dots.
inline constexpr int64_t kPageWidth = 512;
inline constexpr int64_t kPageHeight = 1662;

struct PageModeValues {
  std::string x1, y1, x2, y2;      // the print area
  std::string horizontal, vertical;  // hidden position boxes
  int direction = 0;
  bool AreaFilled() const { return !x1.empty() && !y1.empty() && !x2.empty() && !y2.empty(); }
};

// Lives as long as the program: the values of the last Submit are shown again next time.
class PageModeForm {
 public:
  // Takes the typed values, then checks them; false (after the message) keeps the dialog open.
  bool Submit(const PageModeValues& typed, ui::MessageBox& box);
  const PageModeValues& Values() const { return values_; }

  // The first complaint about the area, or empty when it is acceptable.
  static std::string Check(const PageModeValues& v);

 private:
  PageModeValues values_;
};

// Dialog 104 "Page Mode Properties": one for the program's life; each opening shows the form's
// last submitted values with the direction preselected anew.
class PageModeLogic final : public ui::DialogLogic {
 public:
  explicit PageModeLogic(ui::MessageBox& box);
  void Open(PageModeForm& form);
  bool Closed() const { return closed_; }
  bool Submitted() const { return submitted_; }

 protected:
  void OnClicked(int id) override;

 private:
  ui::MessageBox& box_;
  PageModeForm* form_ = nullptr;
  bool closed_ = false;
  bool submitted_ = false;
};

// A number read from the start of a text as the C library's atoi reads it (blanks, sign,
// digits, stop at anything else; 0 when none), clamped to 32 bits instead of overflowing.
int32_t LeadingInteger(std::string_view text);

}  // namespace qlx::testutility
