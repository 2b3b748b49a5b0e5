#pragma once
// Bar codes as the printer draws them: libzint works out the module pattern, the printer
// scales it to the module width and bar height and adds the human-readable text.
#include <string>

#include "Paper.h"
#include "platform/common/Bytes.h"

namespace qlx::sim {

class GlyphFont;

struct BarcodeRequest {
  int format = 0;        // the byte after GS k: 0..6 (terminated forms) or 0x41..0x49 (counted)
  Bytes data;            // the data bytes as received
  int height = 162;      // bar height in dots (GS h)
  int module = 3;        // module width in dots (GS w)
  int hri = 0;           // 0 none, 1 above, 2 below, 3 both (GS H)
  int hriFont = 0;       // 0 font A, 1 font B (GS f)
};

// Empty bitmap when the data is not valid for the symbology (the printer then prints nothing);
// *why says what was wrong. A Code 128 symbol ends at the first character its code set lacks;
// *rest receives the bytes from there on, which the printer prints as text.
Bitmap RenderBarcode(const BarcodeRequest& req, GlyphFont& font, std::string* why, Bytes* rest);

// Short name of the symbology for messages ("UPC-A", "Code 128", ...), or "" for an unknown format.
const char* BarcodeName(int format);

}  // namespace qlx::sim
