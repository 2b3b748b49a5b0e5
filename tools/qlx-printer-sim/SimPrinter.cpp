/*
 * Passes host bytes through the decoder to the drawing code and returns the bytes the printer
 * answers. Feed and Idle share one answer buffer: they empty it, run the decoder, sync the
 * transcript and move the buffer out, so each result holds that call's answers. Status setters go
 * through Change and return its bytes in the same way. The rest reads state or options from Impl,
 * and Finish writes out what is still pending at the end.
 */
#include "SimPrinter.h"

#include <algorithm>
#include <filesystem>

#include "SimPrinterImpl.h"

namespace qlx::sim {
namespace {

// The output folder must exist before the transcript opens in it.
std::string PrepareOutDir(const std::string& dir) {
  // An empty folder gives an empty path. The error code form of create_directories does not throw
  // on a file system error, so construction carries on if the folder cannot be made.
  if (dir.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir + "/transcript.txt";
}

}  // namespace

// tr and paper are built from opt, as o has been moved from by then; opt must therefore stay
// declared before them in Impl.
SimPrinter::Impl::Impl(SimOptions o)
    : opt(std::move(o)),
      tr(PrepareOutDir(opt.outDir)),
      paper(kWidth, std::max(1000, opt.maxPaperDots)) {
  ResetModes();
  if (!font.Loaded()) Note("no font file found (fonts-dejavu-core): text prints as boxes");
}

// Cuts the input at the end of each clear sequence, so later bytes are decoded only after the
// clear has acted. clearMatch lasts between calls, which finds a sequence split over two of them.
void SimPrinter::Impl::FeedBytes(BytesView data) {
  size_t start = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    const auto b = static_cast<uint8_t>(data[i]);
    if (b == kRealtimeClear[clearMatch]) ++clearMatch;
    else clearMatch = b == kRealtimeClear[0] ? 1 : 0;
    if (clearMatch < sizeof kRealtimeClear) continue;
    clearMatch = 0;
    // The buffer clear acts in real time, even inside another command's data.
    dec.Feed(data.substr(start, i + 1 - start));
    fed += i + 1 - start;
    start = i + 1;
    // If the decoder ran the sequence as a command, lastClearEnd already equals fed. Otherwise its
    // bytes were taken as something else, such as image data, and the clear is done here.
    if (lastClearEnd != fed) {
      // Makes OnBulkEnd discard an image that Abort cuts short instead of printing or storing it.
      dropBulk = true;
      dec.Abort();
      dropBulk = false;
      tr.Line("DLE DC4 8 1 3 20 1 6 2 8");
      lastClearEnd = fed;
      DoClear();
    }
  }
  dec.Feed(data.substr(start));
  fed += data.size() - start;
}

SimPrinter::SimPrinter(SimOptions o) : impl_(std::make_unique<Impl>(std::move(o))) {}
SimPrinter::~SimPrinter() = default;

Bytes SimPrinter::Feed(BytesView data) {
  // The last call moved this buffer out, which leaves its content unspecified, so it is emptied
  // before use.
  impl_->out.clear();
  impl_->FeedBytes(data);
  impl_->tr.Sync();
  return std::move(impl_->out);
}

Bytes SimPrinter::Idle() {
  impl_->out.clear();
  impl_->dec.Flush();
  impl_->tr.EndText();
  impl_->tr.Sync();
  return std::move(impl_->out);
}

void SimPrinter::ResetStream() {
  // Drops a half-received command and a partial clear match, so new bytes cannot complete old
  // ones. Settings and paper stay.
  impl_->dec.Abort();
  impl_->clearMatch = 0;
  impl_->tr.EndText();
  impl_->tr.Sync();
}

Bytes SimPrinter::SetCoverOpen(bool open) {
  Bytes r = impl_->Change([&] { impl_->status.cover = open; });
  impl_->tr.Line(std::string("STATUS cover ") + (open ? "open" : "closed"));
  return r;
}

namespace {
const char* const kErrorNames[] = {"none", "cutter", "recoverable", "unrecoverable"};
}  // namespace

Bytes SimPrinter::SetPaper(int state) {
  // Keeps the value a valid index for the name tables here and in StateText: 7 becomes 2.
  state = std::clamp(state, 0, 2);
  Bytes r = impl_->Change([&] { impl_->status.paper = state; });
  static const char* const names[] = {"ok", "near-end", "end"};
  impl_->tr.Line(std::string("STATUS paper ") + names[state]);
  return r;
}

Bytes SimPrinter::SetDrawerOpen(bool open) {
  Bytes r = impl_->Change([&] { impl_->status.drawer = open; });
  impl_->tr.Line(std::string("STATUS drawer ") + (open ? "open" : "closed"));
  return r;
}

Bytes SimPrinter::SetOffline(bool off) {
  Bytes r = impl_->Change([&] { impl_->status.offline = off; });
  impl_->tr.Line(std::string("STATUS offline ") + (off ? "on" : "off"));
  return r;
}

Bytes SimPrinter::SetError(int kind) {
  // StateText also indexes kErrorNames with the stored value, so it must stay within 0 to 3.
  kind = std::clamp(kind, 0, 3);
  Bytes r = impl_->Change([&] { impl_->status.error = kind; });
  impl_->tr.Line(std::string("STATUS error ") + kErrorNames[kind]);
  return r;
}

Bytes SimPrinter::SetFeeding(bool on) {
  return impl_->Change([&] { impl_->status.feeding = on; });
}

void SimPrinter::SetClearReply(bool on) { impl_->opt.clearReply = on; }

std::array<uint8_t, 4> SimPrinter::StatusBlock() const { return impl_->status.Block(); }
std::array<uint8_t, 4> SimPrinter::StatusPortReply() const { return impl_->status.PortReply(); }
bool SimPrinter::DrawerOpen() const { return impl_->status.drawer; }
bool SimPrinter::CoverOpen() const { return impl_->status.cover; }
int SimPrinter::PaperState() const { return impl_->status.paper; }
bool SimPrinter::Offline() const { return impl_->status.offline; }
bool SimPrinter::AutoStatus() const { return impl_->status.autoStatus != 0; }

std::string SimPrinter::StateText() const {
  const Impl& p = *impl_;
  static const char* const paperNames[] = {"ok", "near-end", "end"};
  std::string s;
  s += std::string("cover ") + (p.status.cover ? "open" : "closed") + "\n";
  s += std::string("paper ") + paperNames[p.status.paper] + "\n";
  s += std::string("drawer ") + (p.status.drawer ? "open" : "closed") + "\n";
  s += std::string("offline ") + (p.status.offline ? "on" : "off") + "\n";
  s += std::string("error ") + kErrorNames[p.status.error] + "\n";
  s += std::string("clear-reply ") + (p.opt.clearReply ? "on" : "off") + "\n";
  s += "auto-status " + std::to_string(p.status.autoStatus) + "\n";
  s += std::string("mode ") + (p.pageMode ? "page" : "standard") + (p.alt ? " alternative" : "") +
       "\n";
  s += "receipts " + std::to_string(p.receipts) + "\n";
  s += "paper-length " + std::to_string(p.paper.Length()) + "\n";
  return s;
}

void SimPrinter::Finish() {
  Impl& p = *impl_;
  // The order matters: flushing may add to the line, printing the line may lengthen the paper, and
  // only then does the length show whether a last receipt is due.
  p.dec.Flush();
  if (!p.line.empty()) p.PrintLine(0);
  if (p.paper.Length() > 0) p.WriteReceipt();
  p.tr.EndText();
  p.tr.Sync();
}

int SimPrinter::ReceiptsWritten() const { return impl_->receipts; }

NetIdentity SimPrinter::Identity() const {
  const SimOptions& o = impl_->opt;
  return NetIdentity{o.mac, o.ip, o.netmask, o.gateway, o.dhcp, o.dhcpTimeout, o.printPort};
}

void SimPrinter::SetIdentity(const NetIdentity& id) {
  // The self test reads these options when it prints, so it shows new values at once.
  SimOptions& o = impl_->opt;
  o.mac = id.mac;
  o.ip = id.ip;
  o.netmask = id.netmask;
  o.gateway = id.gateway;
  o.dhcp = id.dhcp;
  o.dhcpTimeout = id.dhcpTimeout;
  o.printPort = id.printPort;
}

std::string SimPrinter::Serial() const { return impl_->opt.serial; }
std::string SimPrinter::Firmware() const { return impl_->opt.firmware; }
std::string SimPrinter::TranscriptText() const { return impl_->tr.Recent(); }
int SimPrinter::PaperWidth() const { return kWidth; }
// Counts the current sheet only, not receipts already written.
int SimPrinter::PaperHeight() const { return impl_->paper.Length(); }
uint8_t SimPrinter::Dot(int x, int y) const { return impl_->paper.Dot(x, y); }

}  // namespace qlx::sim
