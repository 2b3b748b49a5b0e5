/*
 * Lists the printers this host can reach, opens them as PAPPL devices and asks a printer for its
 * present state. Listing gathers the USB printer and then the configured ports into one vector,
 * with a shared set of URIs keeping duplicates out, before PAPPL's callback sees them. Opening a
 * device makes no connection: it parses the URI into a heap-allocated target that stays with the
 * device until Close. The status and id callbacks fetch that target through TargetOf and open a
 * short-lived link of their own, so each call contacts the printer afresh.
 */
#include "printer-app/Devices.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <vector>

#include "platform/devices/UsbPrinter.h"
#include "platform/registry/Registry.h"
#include "platform/spooler/Spooler.h"
#include "protocol/Delivery.h"
#include "protocol/StatusBytes.h"
#include "protocol/Commands.h"

namespace qlx::printerapp {

namespace backend = qlx::setup::backend;
namespace cmd = qlx::so::cmd;
using Clock = std::chrono::steady_clock;

namespace {

// ---- listing ----

struct Found {
  std::string info, uri, id;
};

// The printer on USB, under the serial port its own serial interface was published as, else its
// device node.
void AddUsb(std::vector<Found>& out, std::set<std::string>& seen) {
  dev::UsbPrinter usb;
  if (!dev::FindUsbPrinter(usb) || !usb.attached) return;
  std::string uri;
  if (!usb.comPort.empty()) {
    std::string portUri;
    if (spooler::DeviceUriForPort(usb.comPort + ":", portUri) == 0) uri = spooler::QlxDeviceUri(portUri);
  }
  if (uri.empty()) {
    const std::string node = reg::UsbDeviceNodeForSymbolicName(usb.symbolicName);
    if (!node.empty()) uri = std::string(kScheme) + ":" + node;
  }
  backend::Target target;
  // ParseUri returns an error text, so empty means the URI is valid. The insert comes last so that
  // a rejected URI is never recorded as seen.
  if (uri.empty() || !backend::ParseUri(uri, target).empty() || !seen.insert(uri).second) return;
  out.push_back({"QLX printer on USB" + (usb.comPort.empty() ? std::string() : " (" + usb.comPort + ")"), uri,
                 backend::DeviceId({})});
}

// The serial ports whose device is present and the configured TCP/IP ports whose printer says who it
// is, from the same store the spooler and the backend read. No search beyond those addresses.
void AddPorts(std::vector<Found>& out, std::set<std::string>& seen) {
  std::vector<spooler::PortInfo> ports;
  spooler::EnumPorts(ports);
  for (const auto& port : ports) {
    std::string portUri;
    if (spooler::DeviceUriForPort(port.name, portUri) != 0) continue;
    const std::string uri = spooler::QlxDeviceUri(portUri);
    backend::Target target;
    // The set is only consulted here; the URI is added once the port has proved present or the
    // printer has answered.
    if (uri.empty() || !backend::ParseUri(uri, target).empty() || seen.count(uri)) continue;
    if (target.kind == backend::Target::Kind::Serial) {
      // A serial device is only checked for existence and not opened, so it is listed with a
      // generic id, whether or not a printer is attached.
      if (::access(target.device.c_str(), F_OK) != 0) continue;
      seen.insert(uri);
      out.push_back({"QLX printer on " + port.name, uri, backend::DeviceId({})});
      continue;
    }
    auto link = backend::MakeLink(target);
    std::atomic<bool> never{false};
    backend::Timing once;
    // One connection attempt per address, because a printer that is switched off would otherwise
    // hold up the whole listing.
    once.retryConnect = false;
    backend::JobRunner runner(*link, [](const std::string&) {}, never, once);
    backend::Identity id;
    if (!runner.Identify(id)) continue;
    seen.insert(uri);
    out.push_back({id.model + " at " + backend::Describe(target), uri, backend::DeviceId(id)});
  }
}

// The USB printer goes first, so if a configured port yields the same URI, the entry that names
// USB is the one kept. PAPPL's callback returns true to end the search, and that result is passed
// on.
bool List(pappl_device_cb_t cb, void* data, pappl_deverror_cb_t, void*) {
  std::vector<Found> found;
  std::set<std::string> seen;
  AddUsb(found, seen);
  AddPorts(found, seen);
  for (const auto& f : found) {
    if (cb(f.info.c_str(), f.uri.c_str(), f.id.c_str(), data)) return true;
  }
  return false;
}

// ---- the device itself ----

bool Open(pappl_device_t* device, const char* uri, const char*) {
  auto target = std::make_unique<backend::Target>();
  const std::string bad = backend::ParseUri(uri ? uri : "", *target);
  if (!bad.empty()) {
    papplDeviceError(device, "%s", bad.c_str());
    return false;
  }
  // The device owns the target from here on, and Close deletes it. On the error path above, the
  // unique_ptr frees it instead.
  papplDeviceSetData(device, target.release());
  return true;
}

void Close(pappl_device_t* device) { delete static_cast<backend::Target*>(papplDeviceGetData(device)); }

// Bytes go to the printer only through the confirmed delivery of a job, never through PAPPL's
// unconfirmed device writes.
ssize_t Read(pappl_device_t*, void*, size_t) { return -1; }
ssize_t Write(pappl_device_t*, const void*, size_t) { return -1; }

pappl_preason_t Status(pappl_device_t* device) {
  const auto* target = TargetOf(device);
  return target ? ReasonsOf(Probe(*target)) : static_cast<pappl_preason_t>(PAPPL_PREASON_OFFLINE);
}

char* Id(pappl_device_t* device, char* buffer, size_t size) {
  const auto* target = TargetOf(device);
  // A zero size must be turned away here, since size - 1 below would wrap round to a huge count.
  if (!target || size == 0) return nullptr;
  auto link = backend::MakeLink(*target);
  std::atomic<bool> never{false};
  backend::Timing once;
  once.retryConnect = false;
  backend::JobRunner runner(*link, [](const std::string&) {}, never, once);
  backend::Identity id;
  // A printer that does not identify itself still gets an id, the one built from an empty
  // identity.
  const std::string text = backend::DeviceId(runner.Identify(id) ? id : backend::Identity{});
  // strncpy writes no terminator when the text fills the space, hence the explicit one below.
  // Longer ids are cut to size - 1 characters.
  std::strncpy(buffer, text.c_str(), size - 1);
  buffer[size - 1] = '\0';
  return buffer;
}

// Collects what the printer says during a probe.
struct ProbeSink final : delivery::ReplySorter::Sink {
  bool haveBlock = false;
  uint8_t block[4] = {};
  std::vector<delivery::Answer> answers;
  void OnBlock(const uint8_t (&b)[4]) override {
    std::memcpy(block, b, sizeof block);
    haveBlock = true;
  }
  void OnAnswer(const delivery::Answer& a) override { answers.push_back(a); }
  void OnText(const std::string&) override {}
  void OnOther(BytesView) override {}
};

}  // namespace

void AddDeviceScheme() {
  papplDeviceAddScheme(kScheme, PAPPL_DEVTYPE_CUSTOM_LOCAL | PAPPL_DEVTYPE_CUSTOM_NETWORK, List, Open, Close, Read,
                       Write, Status, Id);
}

const backend::Target* TargetOf(pappl_device_t* device) {
  return device ? static_cast<const backend::Target*>(papplDeviceGetData(device)) : nullptr;
}

// Every failure path returns the default status with reached false, which ReasonsOf reports as
// offline. The request is written and the replies are read in one loop on the link's descriptor,
// so neither direction waits for the other.
PrinterStatus Probe(const backend::Target& target) {
  PrinterStatus status;
  auto link = backend::MakeLink(target);
  std::string why;
  const int fd = link->Open(why);
  if (fd < 0) return status;
  // Status blocks switched off and on: the printer sends its current block at once. Then one
  // realtime status request, answered at once whatever the printer is doing.
  delivery::ProcessIds ids;
  delivery::Round probe;
  probe.Begin({}, ids);
  Bytes ask(cmd::kDisableAutoStatusBack);
  ask += cmd::kEnableAutoStatusBack;
  ask += probe.Written();
  size_t done = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  delivery::ReplySorter sorter;
  ProbeSink sink;
  // Runs until the whole request is out and both a block and an answer have come in, or the time
  // is up.
  while (Clock::now() < deadline && (done < ask.size() || !sink.haveBlock || sink.answers.empty())) {
    // POLLOUT is asked for only while bytes remain; an idle writable descriptor would make poll
    // return at once and the loop spin. The 50 ms limit lets the deadline be checked regularly.
    pollfd p{fd, static_cast<short>(POLLIN | (done < ask.size() ? POLLOUT : 0)), 0};
    const int r = ::poll(&p, 1, 50);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    if (p.revents & (POLLERR | POLLNVAL)) break;
    if (p.revents & POLLOUT) {
      const ssize_t n = ::write(fd, ask.data() + done, ask.size() - done);
      // A write may take only part of the request; done marks where the next one resumes.
      if (n > 0) done += static_cast<size_t>(n);
    }
    if (p.revents & (POLLIN | POLLHUP)) {
      uint8_t buffer[256];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      // End of input: the peer has closed, but replies already sorted still count below.
      if (n == 0) break;
      if (n > 0) sorter.Take(buffer, static_cast<size_t>(n), sink);
    }
  }
  link->Close();
  // The realtime answer decides whether the printer was reached; a status block alone is not
  // enough.
  if (sink.answers.empty()) return status;
  status.reached = true;
  const bool ready = sink.answers.front().ready;
  if (sink.haveBlock) {
    const status::Block b = status::DecodeBlock(sink.block);
    status.paperEnd = b.paperEnd;
    status.paperNearEnd = b.paperNearEnd && !b.paperEnd;
    status.coverOpen = b.coverOpen;
    status.error = b.cutterError || b.unrecoverableError;
    // Offline is kept for a printer that is not ready for no other visible reason. With the cover
    // open and ready false, only coverOpen is set; with no flag in the block and ready false,
    // offline is set.
    status.offline = !ready && !b.paperEnd && !b.coverOpen && !status.error;
  } else {
    status.offline = !ready;
  }
  return status;
}

pappl_preason_t ReasonsOf(const PrinterStatus& s) {
  if (!s.reached) return PAPPL_PREASON_OFFLINE;
  pappl_preason_t r = PAPPL_PREASON_NONE;
  if (s.paperEnd) r |= PAPPL_PREASON_MEDIA_EMPTY;
  if (s.paperNearEnd) r |= PAPPL_PREASON_MEDIA_LOW;
  if (s.coverOpen) r |= PAPPL_PREASON_COVER_OPEN;
  if (s.offline) r |= PAPPL_PREASON_OFFLINE;
  if (s.error) r |= PAPPL_PREASON_OTHER;
  return r;
}

}  // namespace qlx::printerapp
