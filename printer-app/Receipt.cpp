/*
 * Turns the rows of one page into raster commands, holding back blank rows until an inked one
 * follows. Long gaps are thereby shortened to the limit, and blank rows at the end of the page are
 * never printed.
 */
#include "printer-app/Receipt.h"

#include <algorithm>

#include "protocol/Commands.h"
#include "setup/driver/RasterToQlx.h"

namespace qlx::printerapp {

namespace cmd = qlx::so::cmd;

ReceiptPage::ReceiptPage(unsigned dots, unsigned long maxBlankRows)
    : rowBytes_((dots + 7) / 8), maxBlank_(maxBlankRows) {
  band_.reserve(rowBytes_ * setup::driver::kBandRows);
}

void ReceiptPage::AddRow(const uint8_t* row, bool inked) {
  if (!inked) {
    ++pendingBlank_;
    return;
  }
  inked_ = true;
  // The blank run before this row, no longer than the limit.
  for (unsigned long n = std::min(pendingBlank_, maxBlank_); n > 0; --n) {
    band_.append(rowBytes_, '\0');
    if (++bandRows_ == setup::driver::kBandRows) FlushBand();
  }
  pendingBlank_ = 0;
  band_.append(reinterpret_cast<const char*>(row), rowBytes_);
  if (++bandRows_ == setup::driver::kBandRows) FlushBand();
}

void ReceiptPage::FlushBand() {
  if (bandRows_ == 0) return;
  out_ += cmd::kPrintRasterImage;
  cmd::AppendLittleEndian16(out_, static_cast<uint32_t>(rowBytes_));
  cmd::AppendLittleEndian16(out_, bandRows_);
  out_ += band_;
  band_.clear();
  bandRows_ = 0;
}

Bytes ReceiptPage::Finish() {
  // Sends the last, partly filled band.
  FlushBand();
  pendingBlank_ = 0;
  Bytes out;
  out.swap(out_);
  return out;
}

}  // namespace qlx::printerapp
