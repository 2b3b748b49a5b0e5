// Page mode on the receipt station: text collects in PageBuffer and is printed with the print
// area and direction when the application prints the page.
#include <limits>

#include "opos/Opos.h"
#include "opos/OposPtr.h"
#include "service/printer/Commands.h"
#include "service/printer/POSPrinter.h"

namespace qlx::so {

using namespace qlx::opos;

namespace {

// One field of the print area: leading blanks, an optional sign and the digits that follow;
// anything else reads 0. Values beyond the 32-bit range stop at its ends.
int32_t ReadAreaField(std::u16string_view field) {
  size_t i = 0;
  while (i < field.size() && (field[i] == u' ' || field[i] == u'\t')) ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == u'-' || field[i] == u'+')) negative = field[i++] == u'-';
  int64_t value = 0;
  for (; i < field.size() && field[i] >= u'0' && field[i] <= u'9'; ++i) {
    value = value * 10 + (field[i] - u'0');
    if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(negative ? -value : value);
}

}  // namespace

int32_t CThermalPOSPrinterFamily::PageModePrint(int32_t control) {
  int32_t rc = CommonPrecondition();
  if (rc != OPOS_SUCCESS) return Answer(ResultCode, rc);
  if (Number(PIDXPtr_PageModeStation) != PTR_S_RECEIPT) return Answer(ResultCode, OPOS_SUCCESS);

  switch (control) {
    case PTR_PM_PAGE_MODE:
      PageModeActive = 1;
      return Answer(ResultCode, SubmitOutput(cmd::kSelectPageMode, PTR_S_RECEIPT));

    case PTR_PM_PRINT_SAVE: {
      if (!PageModeActive) return Answer(ResultCode, OPOS_SUCCESS);
      const std::u16string area = StringProperty(PIDXPtr_PageModePrintArea);
      int32_t fields[4] = {0, 0, 0, 0};
      size_t start = 0;
      for (int i = 0; i < 4 && start <= area.size(); ++i) {
        size_t comma = area.find(u',', start);
        if (comma == std::u16string::npos) comma = area.size();
        fields[i] = ReadAreaField(std::u16string_view(area).substr(start, comma - start));
        start = comma + 1;
      }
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
        Bytes decoded;
        if (DecodeBinaryConversion(text, decoded) == OPOS_SUCCESS) {
          Bytes out;
          try {
            TranslatePrintData(decoded, out);
            if (!out.empty()) SubmitOutput(out, PTR_S_RECEIPT);
          } catch (const std::bad_alloc&) {
            // The page still ends with its print command below.
          }
        }
      }
      return Answer(ResultCode, SubmitOutput(cmd::kPrintPage, PTR_S_RECEIPT));
    }

    case PTR_PM_CANCEL:
      PageModeActive = 0;
      rc = SubmitOutput(cmd::kCancelPageToStandard, PTR_S_RECEIPT);
      PageAreaX = PageAreaY = PageAreaWidth = PageAreaHeight = 0;
      PageAreaBytes.assign(8, '\0');
      return Answer(ResultCode, rc);

    default:
      return Answer(ResultCode, OPOS_SUCCESS);
  }
}

int32_t CThermalPOSPrinterFamily::ClearPrintArea() {
  int32_t rc = CommonPrecondition();
  if (rc != OPOS_SUCCESS) return Answer(ResultCode, rc);
  if (Number(PIDXPtr_PageModeStation) != PTR_S_RECEIPT) return Answer(ResultCode, OPOS_SUCCESS);
  rc = SubmitOutput(cmd::kCancelPageData, PTR_S_RECEIPT);
  PageAreaX = PageAreaY = PageAreaWidth = PageAreaHeight = 0;
  PageAreaBytes.assign(8, '\0');
  return Answer(ResultCode, rc);
}

}  // namespace qlx::so
