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

// The two-dimensional codes of GS ( k, with the settings their functions made. Codes are drawn
// without a quiet zone (the paper around them is white), each module a block of dots.
struct QrRequest {
  int model = 50;        // 49 model 1, 50 model 2, 51 Micro QR
  int module = 3;        // module size in dots, 1..16
  int ecc = 48;          // 48 L, 49 M, 50 Q, 51 H
  Bytes data;
};
struct Pdf417Request {
  int columns = 0;       // data columns, 0 automatic
  int rows = 0;          // rows, 0 automatic
  int module = 3;        // module width in dots, 2..8
  int rowHeight = 3;     // row height in module widths, 2..8
  int eccMode = 49;      // 48: ecc is the level (48..56 for 0..8); 49: ecc is a ratio in tens of percent
  int ecc = 1;
  bool truncated = false;
  Bytes data;
};
Bitmap RenderQr(const QrRequest& req, std::string* why);
Bitmap RenderPdf417(const Pdf417Request& req, std::string* why);

// Short name of the symbology for messages ("UPC-A", "Code 128", ...), or "" for an unknown format.
const char* BarcodeName(int format);

}  // namespace qlx::sim
