/*
 * Turns what is typed and picked in the bar code and page mode dialogs into checked values,
 * without calling a device. The constructors lay out the controls in state_, OnClicked reads them
 * back, and a refused entry shows a message and leaves the dialog open. A bar code choice is
 * accepted on OK and translated into OPOS constants later, by MakeBarcodeRequest. Page mode values
 * live in a PageModeForm outside the dialog, so PageModeLogic::Open must be given one before the
 * submit button does anything.
 */
#include "testutility/Forms.h"

#include <limits>

#include "upos/OposPtr.h"
#include "platform/common/Utf.h"
#include "platform/common/Text.h"
#include "testutility/Controls.h"

namespace qlx::testutility {

namespace {

struct TypeRow {
  std::string_view text;
  int32_t symbology;
  bool wrapInStars;  // Code 39 data goes out between its start/stop characters
};
// Rows are found by text, so their order is free, but each text must equal its entry in
// kBarcodeTypes to the letter. An entry without a row here makes MakeBarcodeRequest return
// nothing.
constexpr TypeRow kTypeTable[] = {
    {"UPC-A", opos::PTR_BCS_UPCA, false},        {"UPC-E", opos::PTR_BCS_UPCE, false},
    {"JAN8(EAN8)", opos::PTR_BCS_EAN8, false},    {"JAN13(EAN13)", opos::PTR_BCS_EAN13, false},
    {"ITF", opos::PTR_BCS_ITF, false},            {"CODABAR", opos::PTR_BCS_Codabar, false},
    {"PTR_BCS_Code39", opos::PTR_BCS_Code39, true}, {"CODE93", opos::PTR_BCS_Code93, false},
    {"CODE128", opos::PTR_BCS_Code128, false},    {"QR Code", opos::PTR_BCS_QRCODE, false},
    {"PDF417", opos::PTR_BCS_PDF417, false},
};
// Indexed by list position, so the order here must follow kBarcodeAlignments, and that of the next
// table kBarcodeTextPositions.
constexpr int32_t kAlignments[] = {opos::PTR_BC_LEFT, opos::PTR_BC_CENTER, opos::PTR_BC_RIGHT};
constexpr int32_t kTextPositions[] = {opos::PTR_BC_TEXT_NONE, opos::PTR_BC_TEXT_ABOVE, opos::PTR_BC_TEXT_BELOW};

// Digits only (checked before), so the value is exact or saturates far above any range limit.
int64_t DigitValue(std::string_view text) {
  int64_t v = 0;
  for (char c : text) {
    v = v * 10 + (c - '0');
    // Testing after each digit keeps v small enough for the next multiplication, however long the
    // text is. "99999999999" stops at its tenth digit and gives 2147483647.
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  }
  return v;
}

}  // namespace

std::optional<BarcodeRequest> MakeBarcodeRequest(const BarcodeChoice& choice) {
  for (const TypeRow& row : kTypeTable) {
    if (row.text != choice.type) continue;
    BarcodeRequest r;
    r.symbology = row.symbology;
    // For Code 39 the data "AB12" becomes "*AB12*".
    r.data = FromUtf8(row.wrapInStars ? "*" + choice.data + "*" : choice.data);
    // A position outside the list, such as -1, falls back to left here and to below for the text.
    r.alignment = choice.alignment >= 0 && choice.alignment < 3 ? kAlignments[choice.alignment] : opos::PTR_BC_LEFT;
    r.textPosition = choice.textPosition >= 0 && choice.textPosition < 3 ? kTextPositions[choice.textPosition]
                                                                         : opos::PTR_BC_TEXT_BELOW;
    return r;
  }
  return std::nullopt;
}

bool AcceptBarcode(const BarcodeChoice& choice, ui::MessageBox& box) {
  if (!choice.data.empty()) return true;
  box.Show(kProgramName, "Barcode Data String is empty", ui::Icon::Warning);
  return false;
}

namespace {

template <size_t N>
std::vector<std::string> Entries(const std::array<std::string_view, N>& texts) {
  return {texts.begin(), texts.end()};
}

// The page-mode edits and the values they hold.
constexpr std::pair<int, std::string PageModeValues::*> kPageModeBoxes[] = {
    {ctl::kAreaX1, &PageModeValues::x1},
    {ctl::kAreaY1, &PageModeValues::y1},
    {ctl::kAreaX2, &PageModeValues::x2},
    {ctl::kAreaY2, &PageModeValues::y2},
    {ctl::kHorizontalPosition, &PageModeValues::horizontal},
    {ctl::kVerticalPosition, &PageModeValues::vertical},
};

}  // namespace

BarcodeLogic::BarcodeLogic(ui::MessageBox& box) : box_(box) {
  state_.caption = "Bar Code Properties";
  state_[ctl::kBarcodeData];
  state_.Fill(ctl::kBarcodeType, Entries(kBarcodeTypes));
  state_.SelectIndex(ctl::kBarcodeType, kDefaultBarcodeType);
  state_.Fill(ctl::kBarcodeAlignment, Entries(kBarcodeAlignments));
  state_.SelectIndex(ctl::kBarcodeAlignment, 0);
  state_.Fill(ctl::kBarcodeTextPosition, Entries(kBarcodeTextPositions));
  state_.SelectIndex(ctl::kBarcodeTextPosition, kDefaultTextPosition);
  state_[ctl::kOk];
  state_[ctl::kCancel];
}

void BarcodeLogic::OnClicked(int id) {
  if (id == ctl::kCancel) {
    closed_ = true;
    return;
  }
  if (id != ctl::kOk) return;
  BarcodeChoice choice;
  choice.data = state_.At(ctl::kBarcodeData).text;
  choice.type = state_.SelectedText(ctl::kBarcodeType);
  choice.alignment = state_.At(ctl::kBarcodeAlignment).selected;
  choice.textPosition = state_.At(ctl::kBarcodeTextPosition).selected;
  if (!AcceptBarcode(choice, box_)) return;
  choice_ = std::move(choice);
  closed_ = true;
}

PageModeLogic::PageModeLogic(ui::MessageBox& box) : box_(box) {
  state_.caption = "Page Mode Properties";
  for (const auto& [id, member] : kPageModeBoxes) state_[id];
  // Hidden, yet still in kPageModeBoxes, so Open and OnClicked carry their texts like those of the
  // visible boxes.
  state_.Show({ctl::kHorizontalPosition, ctl::kVerticalPosition}, false);
  state_.Fill(ctl::kDirection, Entries(kDirections));
  state_[ctl::kSubmit];
  state_[ctl::kCancel];
}

// Only the pointer is kept, so the form must outlive the dialog's use of it. Both flags are reset
// because one object serves many openings.
void PageModeLogic::Open(PageModeForm& form) {
  form_ = &form;
  closed_ = submitted_ = false;
  const PageModeValues& v = form.Values();
  for (const auto& [id, member] : kPageModeBoxes) state_[id].text = v.*member;
  state_.SelectIndex(ctl::kDirection, 0);
}

void PageModeLogic::OnClicked(int id) {
  if (id == ctl::kCancel) {
    closed_ = true;
    return;
  }
  if (id != ctl::kSubmit || !form_) return;
  PageModeValues v;
  for (const auto& [id, member] : kPageModeBoxes) v.*member = state_.At(id).text;
  v.direction = state_.At(ctl::kDirection).selected;
  if (!form_->Submit(v, box_)) return;
  submitted_ = closed_ = true;
}

// Bad characters are reported before empty boxes, and the hidden positions are not checked. X2 and
// Y2 are a width and a height counted from X1 and Y1: with X1 at 500, X2 may be 1 to 12, since the
// page is 512 wide.
std::string PageModeForm::Check(const PageModeValues& v) {
  const std::pair<const std::string*, const char*> boxes[] = {{&v.x1, "X1"}, {&v.y1, "Y1"}, {&v.x2, "X2"}, {&v.y2, "Y2"}};
  for (const auto& [text, name] : boxes)
    if (!text->empty() && !AllDigits(*text)) return std::string("Character invalid in ") + name + " area box";
  if (!v.AreaFilled()) return "Please fill empty area";
  const int64_t x1 = DigitValue(v.x1), y1 = DigitValue(v.y1), x2 = DigitValue(v.x2), y2 = DigitValue(v.y2);
  if (x1 >= kPageWidth) return "X1 value is out of range";
  if (y1 >= kPageHeight) return "Y1 value is out of range";
  if (x2 <= 0 || x2 > kPageWidth - x1) return "X2 value is out of range";
  if (y2 <= 0 || y2 > kPageHeight - y1) return "Y2 value is out of range";
  return {};
}

bool PageModeForm::Submit(const PageModeValues& typed, ui::MessageBox& box) {
  // Stored before the check, so a refused entry also replaces the earlier values.
  values_ = typed;
  const std::string complaint = Check(values_);
  if (complaint.empty()) return true;
  box.Show(kProgramName, complaint, ui::Icon::Warning);
  return false;
}

int32_t LeadingInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    // One past the 32-bit maximum is let through so that "-2147483648" comes out exactly. Without
    // the sign the same digits are clamped to 2147483647 below.
    if (v > int64_t{std::numeric_limits<int32_t>::max()} + 1) break;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

}  // namespace qlx::testutility
