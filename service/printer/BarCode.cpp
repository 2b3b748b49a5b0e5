// Bar codes: one byte string with text position, justification, size, the symbology command and
// the data, handed on like any other output.
#include "opos/Opos.h"
#include "opos/OposPtr.h"
#include "service/printer/Commands.h"
#include "service/printer/POSPrinter.h"

namespace qlx::so {

using namespace qlx::opos;

namespace {

int32_t Answer(std::atomic<int32_t>& resultCode, int32_t rc) {
  resultCode = rc;
  return rc;
}

char LowByte(int32_t value) { return static_cast<char>(static_cast<uint32_t>(value) & 0xFF); }

}  // namespace

int32_t CThermalPOSPrinterFamily::PrintBarCode(int32_t station, std::u16string_view data, int32_t symbology,
                                               int32_t height, int32_t width, int32_t alignment,
                                               int32_t textPosition) {
  int32_t rc = CommonPrecondition();
  if (rc != OPOS_SUCCESS) return Answer(ResultCode, rc);
  if (station != PTR_S_RECEIPT && station != PTR_S_SLIP) return Answer(ResultCode, OPOS_E_ILLEGAL);
  Bytes decoded;
  rc = DecodeBinaryConversion(data, decoded);
  if (rc != OPOS_SUCCESS) return Answer(ResultCode, rc);
  if (height < 1 || width < 1) return Answer(ResultCode, OPOS_E_ILLEGAL);

  Bytes out;
  out += cmd::kBarCodeTextPosition;
  switch (textPosition) {
    case PTR_BC_TEXT_BELOW:
      out.push_back(0x02);
      out += cmd::kBarCodeTextFontA;
      break;
    case PTR_BC_TEXT_ABOVE: out.push_back(0x01); break;
    case PTR_BC_TEXT_NONE: out.push_back(0x00); break;
    default: return Answer(ResultCode, OPOS_E_ILLEGAL);
  }
  out += cmd::kJustifyPrefix;
  switch (alignment) {
    case PTR_BC_LEFT: out.push_back(cmd::kJustifyLeft); break;
    case PTR_BC_CENTER: out.push_back(cmd::kJustifyCentre); break;
    case PTR_BC_RIGHT: out.push_back(cmd::kJustifyRight); break;
    default: return Answer(ResultCode, OPOS_E_ILLEGAL);  // dot positions have no command
  }
  out += cmd::kBarCodeHeight;
  out.push_back(LowByte(height));
  out += cmd::kBarCodeModuleWidth;
  out.push_back(LowByte(width));
  if (Number(PIDXPtr_RotateSpecial) != PTR_RP_NORMAL) return Answer(ResultCode, OPOS_E_ILLEGAL);

  out += cmd::kPrintBarCode;
  bool terminated = false;
  switch (symbology) {
    case PTR_BCS_UPCA: out.push_back(cmd::kBarCodeUpcA); break;
    case PTR_BCS_UPCE: out.push_back(cmd::kBarCodeUpcE); break;
    case PTR_BCS_JAN8: out.push_back(cmd::kBarCodeJan8); break;
    case PTR_BCS_JAN13: out.push_back(cmd::kBarCodeJan13); break;
    case PTR_BCS_ITF:
      out.push_back(cmd::kBarCodeItf);
      terminated = true;
      break;
    case PTR_BCS_Codabar:
      out.push_back(cmd::kBarCodeCodabar);
      terminated = true;
      break;
    case PTR_BCS_Code39: out.push_back(cmd::kBarCodeCode39); break;
    case PTR_BCS_Code93:
      out.push_back(cmd::kBarCodeCode93);
      out.push_back(LowByte(static_cast<int32_t>(decoded.size())));
      break;
    case PTR_BCS_Code128:
      // Always code set A; the length byte counts the two selector characters.
      out.push_back(cmd::kBarCodeCode128);
      out.push_back(LowByte(static_cast<int32_t>(decoded.size() + cmd::kCode128CodeSetA.size())));
      out += cmd::kCode128CodeSetA;
      break;
    default: return Answer(ResultCode, OPOS_E_ILLEGAL);
  }
  out += decoded;
  if (terminated) out.push_back(cmd::NUL);
  rc = SubmitOutput(out, station);
  return Answer(ResultCode, rc);
}

}  // namespace qlx::so
