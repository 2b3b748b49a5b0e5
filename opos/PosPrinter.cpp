/*
 * Each printer method packs its arguments into a local array of variants, in the order of its own
 * parameters, and makes one CallMethod with the matching SO_ constant. The result code comes back
 * unchanged. Nothing is checked or clamped on the way, so a wrong station or an empty text is left
 * for the called side to judge. Text travels either inside its variant or as a reference to a
 * string that has to live until the call returns.
 */
#include "opos/PosPrinter.h"

#include "platform/common/ThreadBuffer.h"

namespace qlx::opos {

using com::BSTR;
using com::Variant;

namespace {
Variant N(int32_t v) { return Variant::I4(v); }
// Builds a BSTR for the variant itself, so unlike Ref it needs no named string kept alive beside
// the argument array.
Variant S(std::u16string_view v) { return Variant::Bstr(BSTR(v)); }
// Print data goes by reference: the service object reads it where it lies instead of copying it.
Variant Ref(BSTR& v) { return Variant::RefBstr(&v); }
// The text of the two print calls is copied into a string the thread keeps: a line costs no
// allocation.
struct PrintTextTag;
using PrintText = ThreadBuffers<BSTR, 1, PrintTextTag>;
}  // namespace

PosPrinter::PosPrinter() : ControlObject(PosPrinterClass()) {}

int32_t PosPrinter::ClearOutput() { return CallMethod(SO_ClearOutput, {}); }

int32_t PosPrinter::BeginInsertion(int32_t timeout) {
  Variant a[] = {N(timeout)};
  return CallMethod(SO_BeginInsertion, a);
}

int32_t PosPrinter::BeginRemoval(int32_t timeout) {
  Variant a[] = {N(timeout)};
  return CallMethod(SO_BeginRemoval, a);
}

int32_t PosPrinter::CutPaper(int32_t percentage) {
  Variant a[] = {N(percentage)};
  return CallMethod(SO_CutPaper, a);
}

int32_t PosPrinter::EndInsertion() { return CallMethod(SO_EndInsertion, {}); }
int32_t PosPrinter::EndRemoval() { return CallMethod(SO_EndRemoval, {}); }

int32_t PosPrinter::PrintBarCode(int32_t station, std::u16string_view data, int32_t symbology, int32_t height,
                                 int32_t width, int32_t alignment, int32_t textPosition) {
  // Ref takes this string's address, so it has to be a named local that lives until CallMethod
  // returns; a temporary would be gone by then.
  BSTR text(data);
  Variant a[] = {N(station), Ref(text), N(symbology), N(height), N(width), N(alignment), N(textPosition)};
  return CallMethod(SO_PrintBarCode, a);
}

int32_t PosPrinter::PrintBitmap(int32_t station, std::u16string_view fileName, int32_t width, int32_t alignment) {
  Variant a[] = {N(station), S(fileName), N(width), N(alignment)};
  return CallMethod(SO_PrintBitmap, a);
}

int32_t PosPrinter::PrintImmediate(int32_t station, std::u16string_view data) {
  // Keep the buffer object in scope until CallMethod returns, because the variant below points at
  // the string it hands out.
  PrintText buffer;
  BSTR& text = buffer.get()[0];
  // The string is reused from print to print, so assign must replace the whole text; an empty data
  // then sends an empty string and not the previous line.
  text.assign(data);
  Variant a[] = {N(station), Ref(text)};
  return CallMethod(SO_PrintImmediate, a);
}

int32_t PosPrinter::PrintNormal(int32_t station, std::u16string_view data) {
  // Uses the same tagged buffer type as PrintImmediate, so the same rules hold: assign first, then
  // take the reference, and keep the buffer until the call is over.
  PrintText buffer;
  BSTR& text = buffer.get()[0];
  text.assign(data);
  Variant a[] = {N(station), Ref(text)};
  return CallMethod(SO_PrintNormal, a);
}

int32_t PosPrinter::PrintTwoNormal(int32_t stations, std::u16string_view data1, std::u16string_view data2) {
  // Both texts go by value, so this call takes nothing from the one-string thread buffer.
  Variant a[] = {N(stations), S(data1), S(data2)};
  return CallMethod(SO_PrintTwoNormal, a);
}

int32_t PosPrinter::RotatePrint(int32_t station, int32_t rotation) {
  Variant a[] = {N(station), N(rotation)};
  return CallMethod(SO_RotatePrint, a);
}

int32_t PosPrinter::SetBitmap(int32_t bitmapNumber, int32_t station, std::u16string_view fileName, int32_t width,
                              int32_t alignment) {
  Variant a[] = {N(bitmapNumber), N(station), S(fileName), N(width), N(alignment)};
  return CallMethod(SO_SetBitmap, a);
}

int32_t PosPrinter::SetLogo(int32_t location, std::u16string_view data) {
  Variant a[] = {N(location), S(data)};
  return CallMethod(SO_SetLogo, a);
}

int32_t PosPrinter::TransactionPrint(int32_t station, int32_t control) {
  Variant a[] = {N(station), N(control)};
  return CallMethod(SO_TransactionPrint, a);
}

int32_t PosPrinter::ValidateData(int32_t station, std::u16string_view data) {
  // A local string of this call stands behind the reference, not the thread's print buffer.
  BSTR text(data);
  Variant a[] = {N(station), Ref(text)};
  return CallMethod(SO_ValidateData, a);
}

int32_t PosPrinter::ChangePrintSide(int32_t side) {
  Variant a[] = {N(side)};
  return CallMethod(SO_ChangePrintSide, a);
}

int32_t PosPrinter::MarkFeed(int32_t type) {
  Variant a[] = {N(type)};
  return CallMethod(SO_MarkFeed, a);
}

int32_t PosPrinter::ClearPrintArea() { return CallMethod(SO_ClearPrintArea, {}); }

int32_t PosPrinter::PageModePrint(int32_t control) {
  Variant a[] = {N(control)};
  return CallMethod(SO_PageModePrint, a);
}

int32_t PosPrinter::PrintMemoryBitmap(int32_t station, std::u16string_view data, int32_t type, int32_t width,
                                      int32_t alignment) {
  Variant a[] = {N(station), S(data), N(type), N(width), N(alignment)};
  return CallMethod(SO_PrintMemoryBitmap, a);
}

int32_t PosPrinter::DrawRuledLine(int32_t station, std::u16string_view positionList, int32_t lineDirection,
                                  int32_t lineWidth, int32_t lineStyle, int32_t lineColor) {
  Variant a[] = {N(station), S(positionList), N(lineDirection), N(lineWidth), N(lineStyle), N(lineColor)};
  return CallMethod(SO_DrawRuledLine, a);
}

}  // namespace qlx::opos
