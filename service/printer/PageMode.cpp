// Page mode on the receipt station: text collects in PageBuffer and is printed with the print
// area and direction when the application prints the page.
#include <algorithm>
#include <limits>

#include "upos/Opos.h"
#include "upos/OposPtr.h"
#include "protocol/Commands.h"
#include "service/printer/POSPrinter.h"

namespace qlx::so {

using namespace qlx::opos;

namespace {

// The two-byte fields of ESC W hold 0 to 65535; a value outside would wrap into another area.
constexpr int64_t kMaxAreaValue = 0xFFFF;

// One field of the print area: leading blanks, an optional sign and the digits that follow;
// anything else reads 0. Values beyond the two-byte range stop just past its ends.
int64_t ReadAreaField(std::u16string_view field) {
  size_t i = 0;
  while (i < field.size() && (field[i] == u' ' || field[i] == u'\t')) ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == u'-' || field[i] == u'+')) negative = field[i++] == u'-';
  int64_t value = 0;
  for (; i < field.size() && field[i] >= u'0' && field[i] <= u'9'; ++i)
    value = std::min<int64_t>(value * 10 + (field[i] - u'0'), kMaxAreaValue + 1);
  return negative ? -value : value;
}

// x, y, dx, dy of a PageModePrintArea text; false when a field lies outside what ESC W holds.
bool ReadPrintArea(std::u16string_view area, int32_t (&fields)[4]) {
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    fields[i] = 0;
    if (start > area.size()) continue;
    size_t comma = area.find(u',', start);
    if (comma == std::u16string::npos) comma = area.size();
    const int64_t value = ReadAreaField(area.substr(start, comma - start));
    if (value < 0 || value > kMaxAreaValue) return false;
    fields[i] = static_cast<int32_t>(value);
    start = comma + 1;
  }
  return true;
}

}  // namespace

int32_t CThermalPOSPrinterFamily::PageModePrint(int32_t control) {
  int32_t rc = CommonPrecondition();
  if (rc != OPOS_SUCCESS) return Answer(ResultCode, rc);
  // Only the receipt has page mode; another station would answer success and print nothing.
  if (Number(PIDXPtr_PageModeStation) != PTR_S_RECEIPT) return Answer(ResultCode, OPOS_E_ILLEGAL);

  switch (control) {
    case PTR_PM_PAGE_MODE:
      PageModeActive = 1;
      return Answer(ResultCode, SubmitOutput(cmd::kSelectPageMode, PTR_S_RECEIPT));

    case PTR_PM_PRINT_SAVE:
    case PTR_PM_NORMAL: {
      if (!PageModeActive) return Answer(ResultCode, OPOS_SUCCESS);
      int32_t fields[4];
      if (!ReadPrintArea(StringProperty(PIDXPtr_PageModePrintArea), fields)) return Answer(ResultCode, OPOS_E_ILLEGAL);
      PageAreaX = fields[0], PageAreaY = fields[1], PageAreaWidth = fields[2], PageAreaHeight = fields[3];
      PageAreaBytes.clear();
      for (int32_t v : fields) cmd::AppendLittleEndian16(PageAreaBytes, static_cast<uint32_t>(v));

      Bytes setup(cmd::kPageModePrintArea);
      setup += PageAreaBytes;
      // A direction outside 0 to 3 has no parameter byte: the printer keeps the one in force.
      const int32_t direction = Number(PIDXPtr_PageModePrintDirection);
      if (direction >= 0 && direction <= 3) {
        setup += cmd::kPageModePrintDirection;
        setup.push_back(static_cast<char>(direction));
      }
      rc = SubmitOutput(setup, PTR_S_RECEIPT);
      (void)rc;  // the page goes on; a printer code stays in ResultCodeExtended

      std::u16string text;
      text.swap(PageBuffer);
      if (!text.empty()) {
        Bytes decoded, out;
        // A text the decoding refuses leaves the page without it; the page still ends with its
        // print command below.
        if (TranslateText(text, false, false, decoded, out) == OPOS_SUCCESS && !out.empty())
          SubmitOutput(out, PTR_S_RECEIPT);
      }
      if (control == PTR_PM_PRINT_SAVE) return Answer(ResultCode, SubmitOutput(cmd::kPrintPage, PTR_S_RECEIPT));
      // Print the page and leave page mode.
      PageModeActive = 0;
      return Answer(ResultCode, SubmitOutput(cmd::kPrintPageAndLeave, PTR_S_RECEIPT));
    }

    case PTR_PM_CANCEL:
      // The page is cancelled whole: what was collected for it goes too.
      PageModeActive = 0;
      PageBuffer.clear();
      rc = SubmitOutput(cmd::kCancelPageToStandard, PTR_S_RECEIPT);
      PageAreaX = PageAreaY = PageAreaWidth = PageAreaHeight = 0;
      PageAreaBytes.assign(8, '\0');
      return Answer(ResultCode, rc);

    default:
      return Answer(ResultCode, OPOS_E_ILLEGAL);
  }
}

int32_t CThermalPOSPrinterFamily::ClearPrintArea() {
  int32_t rc = CommonPrecondition();
  if (rc != OPOS_SUCCESS) return Answer(ResultCode, rc);
  if (Number(PIDXPtr_PageModeStation) != PTR_S_RECEIPT) return Answer(ResultCode, OPOS_E_ILLEGAL);
  rc = SubmitOutput(cmd::kCancelPageData, PTR_S_RECEIPT);
  PageAreaX = PageAreaY = PageAreaWidth = PageAreaHeight = 0;
  PageAreaBytes.assign(8, '\0');
  return Answer(ResultCode, rc);
}

}  // namespace qlx::so
