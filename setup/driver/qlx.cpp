// qlx: the CUPS backend for QLX printers.
//   qlx                                       lists the QLX printers it can reach
//   qlx job user title copies options [file]  sends a job to DEVICE_URI (qlx://HOST:PORT or
//                                             qlx:/dev/ttyS0?baud=...)
// Messages and printer states go to standard error as CUPS reads them; the side channel answers
// the device ID, the state and drain requests.
#include <cups/backend.h>
#include <cups/sidechannel.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/DeviceValues.h"
#include "platform/common/Utf.h"
#include "platform/registry/Registry.h"
#include "platform/spooler/Spooler.h"
#include "setup/SetupCore.h"
#include "setup/driver/Backend.h"

namespace {

using namespace qlx::setup::backend;

std::atomic<bool> g_cancelled{false};
void OnTerm(int) { g_cancelled = true; }

std::mutex g_lineLock;
void Say(const std::string& line) {
  std::lock_guard lock(g_lineLock);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// Where a cancelled job notes that it could not clear the printer: in the spooler's temporary
// folder (writable by the spooler's own users only), one name per printer.
std::string UncleanMarker(const Target& target) {
  const char* tmp = std::getenv("TMPDIR");
  std::string name = Describe(target);
  for (auto& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/qlx-unclean-" + name.substr(0, 120);
}

// Answers the side channel while the job runs.
class SideChannel {
 public:
  void Start() {
    struct stat st {};
    if (::fstat(CUPS_SC_FD, &st) != 0) return;  // not run by CUPS
    thread_ = std::thread([this] { Serve(); });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void SetDeviceId(const std::string& id) {
    std::lock_guard lock(m_);
    deviceId_ = id;
  }
  void SetConnected(bool on) { connected_ = on; }

 private:
  void Serve() {
    while (!stop_) {
      cups_sc_command_t command;
      cups_sc_status_t status;
      char data[2048];
      int length = sizeof data;
      const auto asked = std::chrono::steady_clock::now();
      if (cupsSideChannelRead(&command, &status, data, &length, 0.2) != 0) {
        if (errno == EPIPE || errno == EBADF) return;
        // A channel at its end fails at once, again and again: wait as a time-out would.
        if (std::chrono::steady_clock::now() - asked < std::chrono::milliseconds(100)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        continue;
      }
      switch (command) {
        case CUPS_SC_CMD_GET_DEVICE_ID: {
          std::string id;
          {
            std::lock_guard lock(m_);
            id = deviceId_;
          }
          cupsSideChannelWrite(command, CUPS_SC_STATUS_OK, id.data(), static_cast<int>(id.size()), 1.0);
          break;
        }
        case CUPS_SC_CMD_GET_BIDI: {
          const char bidi = CUPS_SC_BIDI_SUPPORTED;
          cupsSideChannelWrite(command, CUPS_SC_STATUS_OK, &bidi, 1, 1.0);
          break;
        }
        case CUPS_SC_CMD_GET_STATE: {
          const char state = connected_ ? CUPS_SC_STATE_ONLINE : CUPS_SC_STATE_OFFLINE;
          cupsSideChannelWrite(command, CUPS_SC_STATUS_OK, &state, 1, 1.0);
          break;
        }
        case CUPS_SC_CMD_GET_CONNECTED: {
          const char on = connected_ ? 1 : 0;
          cupsSideChannelWrite(command, CUPS_SC_STATUS_OK, &on, 1, 1.0);
          break;
        }
        case CUPS_SC_CMD_DRAIN_OUTPUT:
          // Nothing is held here: the job goes to the printer only once it is whole, and the
          // backend ends only when the printer confirmed it.
          cupsSideChannelWrite(command, CUPS_SC_STATUS_OK, nullptr, 0, 1.0);
          break;
        default:
          cupsSideChannelWrite(command, CUPS_SC_STATUS_NOT_IMPLEMENTED, nullptr, 0, 1.0);
          break;
      }
    }
  }

  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> connected_{false};
  std::mutex m_;
  std::string deviceId_ = DeviceId({});
};

// The QLX printers the USB view shows as present: device node -> the printer's serial number.
std::map<std::string, std::string> UsbPrinters() {
  std::map<std::string, std::string> out;
  qlx::reg::Key cls;
  if (qlx::reg::Key::Open(qlx::setup::kUsbClassKey, qlx::reg::Access::Read, cls) != 0) return out;
  std::string name;
  for (uint32_t i = 0; cls.EnumKey(i, name) == 0; ++i) {
    // "##?#USB#VID_1CBE&PID_0002#<serial number>#{class}"
    const size_t match = name.find(qlx::setup::kUsbMatch);
    if (name.size() < 4 || name.size() > 255 || match == std::string::npos) continue;
    const std::string node = qlx::reg::UsbDeviceNodeForSymbolicName("\\\\.\\" + name.substr(4));
    if (node.empty() || ::access(node.c_str(), F_OK) != 0) continue;
    const size_t start = name.find('#', match);
    const size_t end = start == std::string::npos ? start : name.find('#', start + 1);
    out[node] = end == std::string::npos ? "" : name.substr(start + 1, end - start - 1);
  }
  return out;
}

void PrintUsb(const std::string& uri, const std::string& where, const std::string& serial) {
  Identity id;
  id.serial = serial;
  std::printf("direct %s \"QLX-Series QLX Series 80mm\" \"QLX printer on USB%s\" \"%s\" \"\"\n", uri.c_str(),
              where.c_str(), DeviceId(id).c_str());
}

// The ports the store names for an OPOS printer ("COM1", ...), as stored.
std::vector<std::string> ConfiguredPorts() {
  std::vector<std::string> out;
  qlx::reg::Key printers;
  if (qlx::reg::Key::Open(qlx::config::kPrinterClassKey, qlx::reg::Access::Read, printers) != 0) return out;
  std::string name;
  for (uint32_t i = 0; printers.EnumKey(i, name) == 0; ++i) {
    qlx::reg::Key device;
    qlx::reg::Value port;
    if (printers.OpenSubkey(name, qlx::reg::Access::Read, device) == 0 && device.QueryValue("Port", port) == 0) {
      out.push_back(port.text);
    }
  }
  return out;
}

// Who the printer behind a link is, asked once and briefly; false when it does not say.
bool Answers(const Target& target, Identity& id) {
  auto link = MakeLink(target);
  std::atomic<bool> never{false};
  Timing once;
  once.retryConnect = false;
  once.identify = std::chrono::milliseconds(1000);
  JobRunner runner(*link, [](const std::string&) {}, never, once);
  return runner.Identify(id);
}

// The QLX printers it can reach: the USB view's, the serial ports an OPOS printer is configured on
// or whose device answers as a QLX printer, and the configured TCP/IP ports, each asked who it is
// (no search beyond the configured addresses). A USB printer shows once, under the serial port
// Setup gives it where there is one.
int List() {
  auto usb = UsbPrinters();
  const std::vector<std::string> configured = ConfiguredPorts();
  std::vector<qlx::spooler::PortInfo> ports;
  qlx::spooler::EnumPorts(ports);
  for (const auto& port : ports) {
    std::string uri;
    if (qlx::spooler::DeviceUriForPort(port.name, uri) != 0) continue;
    const std::string qlx = qlx::spooler::QlxDeviceUri(uri);
    Target target;
    if (qlx.empty() || !ParseUri(qlx, target).empty()) continue;
    if (target.kind == Target::Kind::Serial) {
      if (const auto it = usb.find(target.device); it != usb.end()) {
        PrintUsb(qlx, " (" + port.name + ")", it->second);
        usb.erase(it);
        continue;
      }
      if (::access(target.device.c_str(), F_OK) != 0) continue;
      // Present is not enough: a serial port is a QLX printer where the store says so or the
      // device answers as one.
      std::string_view portName = port.name;
      while (!portName.empty() && portName.back() == ':') portName.remove_suffix(1);
      const bool isConfigured = std::any_of(configured.begin(), configured.end(),
                                            [&](const std::string& p) { return qlx::EqualsNoCase(p, portName); });
      Identity id;
      if (!isConfigured && !Answers(target, id)) continue;
      std::printf("serial %s \"QLX-Series QLX Series 80mm\" \"QLX printer on %s\" \"%s\" \"\"\n", qlx.c_str(),
                  port.name.c_str(), DeviceId(id).c_str());
      continue;
    }
    Identity id;
    if (!Answers(target, id)) continue;
    std::printf("network %s \"%s %s\" \"%s at %s\" \"%s\" \"\"\n", qlx.c_str(), id.maker.c_str(),
                id.model.c_str(), id.model.c_str(), Describe(target).c_str(), DeviceId(id).c_str());
  }
  for (const auto& [node, serial] : usb) PrintUsb("qlx:" + node, "", serial);
  return CUPS_BACKEND_OK;
}

}  // namespace

int main(int argc, char** argv) {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &sa, nullptr);
  if (argc == 1) return List();
  if (argc < 6 || argc > 7) {
    std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
    return CUPS_BACKEND_FAILED;
  }
  sa.sa_handler = OnTerm;
  ::sigaction(SIGTERM, &sa, nullptr);

  const char* env = std::getenv("DEVICE_URI");
  const std::string uri = env && *env ? env : argv[0];
  Target target;
  const std::string bad = ParseUri(uri, target);
  if (!bad.empty()) {
    Say("ERROR: " + bad);
    return CUPS_BACKEND_STOP;
  }
  // A serial URI must name a terminal: anything else (a regular file, /dev/zero) would take
  // the job and confirm nothing, or never stop sending.
  if (target.kind == Target::Kind::Serial && ::access(target.device.c_str(), F_OK) == 0) {
    const int probe = ::open(target.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const bool tty = probe >= 0 && ::isatty(probe);
    if (probe >= 0) ::close(probe);
    if (probe >= 0 && !tty) {
      Say("ERROR: " + target.device + " is not a serial line (a terminal device); check the device URI.");
      return CUPS_BACKEND_FAILED;
    }
  }
  int fd = STDIN_FILENO;
  if (argc == 7) {
    fd = ::open(argv[6], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      Say(std::string("ERROR: Cannot open the job file: ") + std::strerror(errno));
      return CUPS_BACKEND_FAILED;
    }
  }
  JobSpool spool;
  const std::string unread = spool.Fill(fd, qlx::spooler::MaxJobMegabytes() * 1024 * 1024, g_cancelled);
  if (fd != STDIN_FILENO) ::close(fd);
  if (g_cancelled) return CUPS_BACKEND_OK;
  if (!unread.empty()) {
    Say("ERROR: Nothing was printed: " + unread + ".");
    return CUPS_BACKEND_CANCEL;
  }

  SideChannel side;
  side.Start();
  auto link = MakeLink(target);
  JobRunner runner(*link, Say, g_cancelled);
  runner.SetUncleanMarker(UncleanMarker(target));
  Identity id;
  if (runner.Identify(id)) {
    side.SetDeviceId(DeviceId(id));
    side.SetConnected(true);
  }
  const int code = runner.Run(spool.View(), [&](size_t confirmed) { spool.Release(confirmed); });
  side.Stop();
  return code;
}
