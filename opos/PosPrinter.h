/*
 * Gives applications typed calls for a receipt printer on top of ControlObject, which supplies
 * opening, claiming, enabling and the result codes. The print methods return a result code and do
 * not throw a state error for the caller to catch: printing before the claim, for example, answers
 * OPOS_E_NOTCLAIMED. Text is taken as UTF-16 views, which need to stay valid only during the call.
 */
#pragma once
// The OPOS POSPrinter control object: every UnifiedPOS POSPrinter method and property, carried to
// the service object configured for the device name under
// SOFTWARE\OLEforRetail\ServiceOPOS\POSPrinter.
#include "opos/ControlObject.h"

namespace qlx::opos {

class PosPrinter final : public ControlObject {
 public:
  PosPrinter();

  int32_t ClearOutput();
  int32_t BeginInsertion(int32_t timeout);
  int32_t BeginRemoval(int32_t timeout);
  int32_t CutPaper(int32_t percentage);
  int32_t EndInsertion();
  int32_t EndRemoval();
  int32_t PrintBarCode(int32_t station, std::u16string_view data, int32_t symbology, int32_t height, int32_t width,
                       int32_t alignment, int32_t textPosition);
  int32_t PrintBitmap(int32_t station, std::u16string_view fileName, int32_t width, int32_t alignment);
  int32_t PrintImmediate(int32_t station, std::u16string_view data);
  int32_t PrintNormal(int32_t station, std::u16string_view data);
  int32_t PrintTwoNormal(int32_t stations, std::u16string_view data1, std::u16string_view data2);
  int32_t RotatePrint(int32_t station, int32_t rotation);
  int32_t SetBitmap(int32_t bitmapNumber, int32_t station, std::u16string_view fileName, int32_t width,
                    int32_t alignment);
  int32_t SetLogo(int32_t location, std::u16string_view data);
  int32_t TransactionPrint(int32_t station, int32_t control);
  int32_t ValidateData(int32_t station, std::u16string_view data);
  int32_t ChangePrintSide(int32_t side);
  int32_t MarkFeed(int32_t type);
  int32_t ClearPrintArea();
  int32_t PageModePrint(int32_t control);
  int32_t PrintMemoryBitmap(int32_t station, std::u16string_view data, int32_t type, int32_t width,
                            int32_t alignment);
  int32_t DrawRuledLine(int32_t station, std::u16string_view positionList, int32_t lineDirection, int32_t lineWidth,
                        int32_t lineStyle, int32_t lineColor);

  // The property list applies the accessor macro to its entries, which is where pairs such as
  // AsyncMode and SetAsyncMode come from. A setter answers a result code, so the new value has to
  // be read back through the getter.
  QLX_OPOS_PTR_PROPERTIES(QLX_OPOS_ACCESSORS)
};

}  // namespace qlx::opos
