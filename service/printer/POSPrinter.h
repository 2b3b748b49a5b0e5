#pragma once
// The POS printer device chain: UnifiedPOS 1.13 printer (properties, validation, output
// machinery), the thermal family (command language) and the QLX 80 mm model.
#include <cstdint>
#include <string>

#include "service/frame/UposCommon.h"

namespace qlx::so {

class CPOSPrinter1_13 : public CUPOSCommon {
 public:
  CPOSPrinter1_13();
  ~CPOSPrinter1_13() override;

  // Operations added by the printer, in slot order.
  virtual int32_t CutPaper(int32_t percentage);
  virtual int32_t MarkFeed(int32_t type);
  virtual int32_t PrintBarCode(int32_t station, std::u16string_view data, int32_t symbology, int32_t height,
                               int32_t width, int32_t alignment, int32_t textPosition);
  virtual int32_t PrintBitmap(int32_t station, std::u16string_view fileName, int32_t width, int32_t alignment);
  virtual int32_t PrintImmediate(int32_t station, std::u16string_view data);
  virtual int32_t PrintNormal(int32_t station, std::u16string_view data);
  virtual int32_t SetLogo(int32_t location, std::u16string_view data);
  virtual int32_t SetBitmap(int32_t bitmapNumber, int32_t station, std::u16string_view fileName, int32_t width,
                            int32_t alignment);
  virtual int32_t PageModePrint(int32_t control);
  virtual int32_t ClearPrintArea();
  virtual int32_t TransactionPrint(int32_t station, int32_t control);
  virtual int32_t ValidateData(int32_t station, std::u16string_view data);
  virtual int32_t RetrieveStatistics(std::u16string& statistics);

 protected:
  // Closed 101, not claimed 103, disabled 105, else 0; ResultCodeExtended reset.
  int32_t CommonPrecondition();
};

class CThermalPOSPrinterFamily : public CPOSPrinter1_13 {
 public:
  CThermalPOSPrinterFamily();
  ~CThermalPOSPrinterFamily() override;
};

class CQLX80POSPrinter : public CThermalPOSPrinterFamily {
 public:
  CQLX80POSPrinter();
  ~CQLX80POSPrinter() override;
};

}  // namespace qlx::so
