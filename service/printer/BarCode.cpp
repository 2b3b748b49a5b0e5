// Bar codes: one byte string with text position, justification, size, the symbology command and
// the data, handed on like any other output.
#include "opos/Opos.h"
#include "opos/OposPtr.h"
#include "service/printer/Commands.h"
#include "service/printer/POSPrinter.h"

namespace qlx::so {

using namespace qlx::opos;

namespace {

char LowByte(int32_t value) { return static_cast<char>(static_cast<uint32_t>(value) & 0xFF); }

// Code set A holds no lowercase letters (60..7F): a printer would end the symbol at the first
// one. Data that needs them goes in code set B; everything else keeps code set A.
BytesView Code128CodeSet(const Bytes& data) {
  for (char c : data) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x60 && b <= 0x7F) return cmd::kCode128CodeSetB;
  }
  return cmd::kCode128CodeSetA;
}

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
  switch (symbology) {
    case PTR_BCS_UPCA: out.push_back(cmd::kBarCodeUpcA); break;
    case PTR_BCS_UPCE: out.push_back(cmd::kBarCodeUpcE); break;
    case PTR_BCS_JAN8: out.push_back(cmd::kBarCodeJan8); break;
    case PTR_BCS_JAN13: out.push_back(cmd::kBarCodeJan13); break;
    case PTR_BCS_ITF: out.push_back(cmd::kBarCodeItf); break;
    case PTR_BCS_Codabar: out.push_back(cmd::kBarCodeCodabar); break;
    case PTR_BCS_Code39: out.push_back(cmd::kBarCodeCode39); break;
    case PTR_BCS_Code93:
      out.push_back(cmd::kBarCodeCode93);
      out.push_back(LowByte(static_cast<int32_t>(decoded.size())));
      break;
    case PTR_BCS_Code128: {
      // The length byte counts the two code set characters.
      const BytesView codeSet = Code128CodeSet(decoded);
      out.push_back(cmd::kBarCodeCode128);
      out.push_back(LowByte(static_cast<int32_t>(decoded.size() + codeSet.size())));
      out += codeSet;
      break;
    }
    default: return Answer(ResultCode, OPOS_E_ILLEGAL);
  }
  // Without its NUL a symbol of the NUL-ended forms swallows the text after it, or leaves the
  // printer waiting for more digits.
  const bool nulEnded = symbology != PTR_BCS_Code93 && symbology != PTR_BCS_Code128;
  out += decoded;
  if (nulEnded) out.push_back(cmd::NUL);
  rc = SubmitOutput(out, station);
  return Answer(ResultCode, rc);
}

}  // namespace qlx::so
