// qlx-printer-app: the driverless IPP Everywhere printer application for QLX receipt printers.
//   qlx-printer-app server [-o option=value ...]     run the service
//   qlx-printer-app add -d NAME -v qlx://HOST:PORT -m qlx80
//   qlx-printer-app devices | drivers | submit | jobs | cancel | status | shutdown | ...
// The framework's own sub-commands and options; see qlx-printer-app(8).
#include <pappl/pappl.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "printer-app/Devices.h"
#include "printer-app/Driver.h"

namespace {

using namespace qlx::printerapp;

constexpr const char* kVersion = "1.0";
constexpr const char* kFooter =
    "QLX printer application: driverless printing to QLX 80&nbsp;mm receipt printers.";

// Where the state is kept: QLX_PRINTER_APP_STATE when set (tests, a second instance), else the
// framework's usual place (/var/lib/qlx-printer-app.state for root, the user's configuration
// folder otherwise).
const char* StateOverride() {
  const char* path = std::getenv("QLX_PRINTER_APP_STATE");
  return path && *path ? path : nullptr;
}

pappl_loglevel_t LogLevel(const char* text) {
  if (!text) return PAPPL_LOGLEVEL_WARN;
  const struct {
    const char* name;
    pappl_loglevel_t level;
  } levels[] = {{"fatal", PAPPL_LOGLEVEL_FATAL}, {"error", PAPPL_LOGLEVEL_ERROR}, {"warn", PAPPL_LOGLEVEL_WARN},
                {"info", PAPPL_LOGLEVEL_INFO},   {"debug", PAPPL_LOGLEVEL_DEBUG}};
  for (const auto& l : levels) {
    if (!std::strcmp(text, l.name)) return l.level;
  }
  return PAPPL_LOGLEVEL_WARN;
}

// Documents sent as application/octet-stream (CUPS sends plain text so when it has no filter for
// it, and so do simple clients): text when the first bytes are text. The framework recognises
// its image and raster formats itself.
const char* SniffText(const unsigned char* header, size_t size, void*) {
  if (size == 0) return nullptr;
  for (size_t i = 0; i < size; ++i) {
    const unsigned char c = header[i];
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') return nullptr;
    if (c == 0x7F) return nullptr;
  }
  return "text/plain";
}

// Words for the application's own settings on the web pages.
constexpr const char* kStrings = R"strings("qlx-cut" = "Cut the paper";
"qlx-cut.document" = "After each document";
"qlx-cut.page" = "After each page";
"qlx-cut.none" = "Never";
"qlx-drawer" = "Cash drawer";
"qlx-drawer.none" = "None";
"qlx-drawer.drawer-1" = "Open drawer 1 after the document";
"qlx-drawer.drawer-2" = "Open drawer 2 after the document";
"qlx-blank-limit" = "Largest blank paper kept (mm)";
)strings";

pappl_system_t* MakeSystem(int numOptions, cups_option_t* options, void*) {
  const char* portText = cupsGetOption("server-port", numOptions, options);
  const int port = portText ? std::atoi(portText) : 0;
  // As the framework sets it up: administration from this machine; the web page's security page
  // sets a password that remote administration asks for (or PAM with "auth-service=...").
  const pappl_soptions_t soptions = PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE |
                                    PAPPL_SOPTIONS_WEB_LOG | PAPPL_SOPTIONS_WEB_SECURITY;
  const char* auth = cupsGetOption("auth-service", numOptions, options);
  pappl_system_t* system =
      papplSystemCreate(soptions, "QLX Printer App", port, "_print,_universal",
                        cupsGetOption("spool-directory", numOptions, options),
                        cupsGetOption("log-file", numOptions, options),
                        LogLevel(cupsGetOption("log-level", numOptions, options)), auth, false);
  if (!system) return nullptr;
  // Every address by default, as a network printer is reached; "listen-hostname=localhost" keeps it
  // on loopback.
  const char* listen = cupsGetOption("listen-hostname", numOptions, options);
  if (!papplSystemAddListeners(system, listen && *listen ? listen : nullptr)) {
    papplSystemDelete(system);
    return nullptr;
  }
  if (const char* host = cupsGetOption("server-hostname", numOptions, options)) papplSystemSetHostName(system, host);
  papplSystemSetFooterHTML(system, kFooter);
  papplSystemAddStringsData(system, "/en.strings", "en", kStrings);
  papplSystemSetPrinterDrivers(system, static_cast<int>(std::size(kDrivers)), kDrivers, AutoAdd, PrinterCreated,
                               DriverCallback, nullptr);
  papplSystemAddMIMEFilter(system, "text/plain", "image/pwg-raster", TextFilter, nullptr);
  papplSystemSetMIMECallback(system, SniffText, nullptr);
  WatchShutdown(system);
  if (const char* state = StateOverride()) {
    papplSystemLoadState(system, state);
    papplSystemSetSaveCallback(system, reinterpret_cast<pappl_save_cb_t>(papplSystemSaveState),
                               const_cast<char*>(state));
  }
  return system;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The framework's command-line handling keeps the options it parsed until the process ends; the
// leak checker of a sanitizer build is told so, and still sees everything of this program's own.
extern "C" const char* __lsan_default_suppressions() { return "leak:cupsAddOption\nleak:libpappl.so\n"; }
#endif

int main(int argc, char** argv) {
  AddDeviceScheme();
  return papplMainloop(argc, argv, kVersion, kFooter, static_cast<int>(std::size(kDrivers)), kDrivers, AutoAdd,
                       DriverCallback, nullptr, nullptr, MakeSystem, nullptr, nullptr);
}
