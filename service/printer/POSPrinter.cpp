#include "service/printer/POSPrinter.h"

#include "opos/Opos.h"

namespace qlx::so {

using namespace qlx::opos;

CPOSPrinter1_13::CPOSPrinter1_13() = default;

CPOSPrinter1_13::~CPOSPrinter1_13() {
  // The base destructor cannot reach this class's Close; close here while the object is whole.
  if (State != OPOS_S_CLOSED) Close();
}

int32_t CPOSPrinter1_13::CommonPrecondition() {
  ResultCodeExtended = 0;
  if (State == OPOS_S_CLOSED) return OPOS_E_CLOSED;
  if (!Claimed) return OPOS_E_NOTCLAIMED;
  if (!DeviceEnabled) return OPOS_E_DISABLED;
  return OPOS_SUCCESS;
}

namespace {
int32_t Answer(std::atomic<int32_t>& resultCode, int32_t rc) {
  resultCode = rc;
  return rc;
}
bool ReceiptOrSlip(int32_t station) { return station == 2 || station == 4; }
}  // namespace

int32_t CPOSPrinter1_13::CutPaper(int32_t) {
  const int32_t rc = CommonPrecondition();
  return Answer(ResultCode, rc ? rc : OPOS_E_ILLEGAL);
}

int32_t CPOSPrinter1_13::MarkFeed(int32_t) {
  const int32_t rc = CommonPrecondition();
  return Answer(ResultCode, rc ? rc : OPOS_E_ILLEGAL);
}

int32_t CPOSPrinter1_13::PrintBarCode(int32_t station, std::u16string_view, int32_t, int32_t, int32_t, int32_t,
                                      int32_t) {
  const int32_t rc = CommonPrecondition();
  return Answer(ResultCode, rc ? rc : (ReceiptOrSlip(station) ? OPOS_SUCCESS : OPOS_E_ILLEGAL));
}

int32_t CPOSPrinter1_13::PrintBitmap(int32_t station, std::u16string_view, int32_t, int32_t) {
  const int32_t rc = CommonPrecondition();
  return Answer(ResultCode, rc ? rc : (ReceiptOrSlip(station) ? OPOS_SUCCESS : OPOS_E_ILLEGAL));
}

int32_t CPOSPrinter1_13::PrintImmediate(int32_t, std::u16string_view) {
  const int32_t rc = CommonPrecondition();
  return Answer(ResultCode, rc ? rc : OPOS_E_ILLEGAL);
}

int32_t CPOSPrinter1_13::PrintNormal(int32_t, std::u16string_view) {
  const int32_t rc = CommonPrecondition();
  return Answer(ResultCode, rc ? rc : OPOS_E_ILLEGAL);
}

int32_t CPOSPrinter1_13::SetLogo(int32_t, std::u16string_view) {
  const int32_t rc = CommonPrecondition();
  return Answer(ResultCode, rc ? rc : OPOS_E_ILLEGAL);
}

int32_t CPOSPrinter1_13::SetBitmap(int32_t, int32_t station, std::u16string_view, int32_t, int32_t) {
  const int32_t rc = CommonPrecondition();
  return Answer(ResultCode, rc ? rc : (ReceiptOrSlip(station) ? OPOS_SUCCESS : OPOS_E_ILLEGAL));
}

int32_t CPOSPrinter1_13::PageModePrint(int32_t) {
  const int32_t rc = CommonPrecondition();
  return Answer(ResultCode, rc ? rc : OPOS_E_ILLEGAL);
}

int32_t CPOSPrinter1_13::ClearPrintArea() { return ResultCode; }

int32_t CPOSPrinter1_13::TransactionPrint(int32_t, int32_t) {
  const int32_t rc = CommonPrecondition();
  return Answer(ResultCode, rc ? rc : OPOS_E_ILLEGAL);
}

int32_t CPOSPrinter1_13::ValidateData(int32_t, std::u16string_view) {
  const int32_t rc = CommonPrecondition();
  return Answer(ResultCode, rc ? rc : OPOS_E_ILLEGAL);
}

int32_t CPOSPrinter1_13::RetrieveStatistics(std::u16string&) {
  const int32_t rc = CommonPrecondition();
  return Answer(ResultCode, rc ? rc : OPOS_E_ILLEGAL);
}

CThermalPOSPrinterFamily::CThermalPOSPrinterFamily() = default;
CThermalPOSPrinterFamily::~CThermalPOSPrinterFamily() = default;

CQLX80POSPrinter::CQLX80POSPrinter() { PhysicalDeviceID = u"QLXSeries"; }
CQLX80POSPrinter::~CQLX80POSPrinter() = default;

}  // namespace qlx::so
