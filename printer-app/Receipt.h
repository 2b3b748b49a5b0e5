#pragma once
// A page's rows as the printer's raster commands, with blank paper trimmed: an application that
// lays a receipt out on an A4 or Letter page leaves most of the page blank, and the roll should
// not feed it. Blank runs above the first printed row and between printed rows are kept up to a
// limit; blank rows below the last printed row are dropped.
#include <cstddef>
#include <cstdint>

#include "platform/common/Bytes.h"

namespace qlx::printerapp {

class ReceiptPage {
 public:
  // `dots` across the head; blank runs longer than `maxBlankRows` are cut to it (in rows).
  ReceiptPage(unsigned dots, unsigned long maxBlankRows);
  // One row of packed dots (bit 7 = leftmost, 1 = black), `inked` when any dot is black.
  void AddRow(const uint8_t* row, bool inked);
  // The page's raster commands so far and what the page still holds back; empty for a blank page.
  Bytes Finish();
  bool Inked() const { return inked_; }
  size_t RowBytes() const { return rowBytes_; }

 private:
  void FlushBand();

  size_t rowBytes_;
  unsigned long maxBlank_;
  unsigned long pendingBlank_ = 0;
  bool inked_ = false;
  Bytes band_;
  unsigned bandRows_ = 0;
  Bytes out_;
};

}  // namespace qlx::printerapp
