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

#include <atomic>
#include <map>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// The job as the filters made it; false when it could not be read or the job was cancelled.
bool ReadJob(int fd, std::string& job) {
  char buffer[65536];
  for (;;) {
    if (g_cancelled) return false;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      job.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      Say(std::string("ERROR: Cannot read the job: ") + std::strerror(errno));
      return false;
    }
  }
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
      if (cupsSideChannelRead(&command, &status, data, &length, 0.2) != 0) {
        if (errno == EPIPE || errno == EBADF) return;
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

// The QLX printers it can reach: the USB view's, the serial ports whose device is present, and
// the configured TCP/IP ports, each asked who it is (no search beyond the configured addresses).
// A USB printer shows once, under the serial port Setup gives it where there is one.
int List() {
  auto usb = UsbPrinters();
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
      std::printf("serial %s \"QLX-Series QLX Series 80mm\" \"QLX printer on %s\" \"%s\" \"\"\n", qlx.c_str(),
                  port.name.c_str(), DeviceId({}).c_str());
      continue;
    }
    auto link = MakeLink(target);
    std::atomic<bool> never{false};
    Timing once;
    once.retryConnect = false;
    JobRunner runner(*link, [](const std::string&) {}, never, once);
    Identity id;
    if (!runner.Identify(id)) continue;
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
  int fd = STDIN_FILENO;
  if (argc == 7) {
    fd = ::open(argv[6], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      Say(std::string("ERROR: Cannot open the job file: ") + std::strerror(errno));
      return CUPS_BACKEND_FAILED;
    }
  }
  std::string job;
  const bool read = ReadJob(fd, job);
  if (fd != STDIN_FILENO) ::close(fd);
  if (!read) return g_cancelled ? CUPS_BACKEND_OK : CUPS_BACKEND_FAILED;

  SideChannel side;
  side.Start();
  auto link = MakeLink(target);
  JobRunner runner(*link, Say, g_cancelled);
  Identity id;
  if (runner.Identify(id)) {
    side.SetDeviceId(DeviceId(id));
    side.SetConnected(true);
  }
  const int code = runner.Run(job);
  side.Stop();
  return code;
}
