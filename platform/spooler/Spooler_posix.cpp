// The CUPS half of the spooler: IPP requests through libcups to the server libcups picks.
#include <cups/cups.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/common/Utf.h"
#include "platform/spooler/SpoolerInternal.h"

namespace qlx::spooler {

namespace {

struct HttpCloser {
  void operator()(http_t* h) const { httpClose(h); }
};
struct IppDeleter {
  void operator()(ipp_t* i) const { ippDelete(i); }
};
using Http = std::unique_ptr<http_t, HttpCloser>;
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

// Set by the time-out callback: the request in flight on this thread gave up waiting.
thread_local bool t_timedOut = false;

int GiveUp(http_t*, void*) {
  t_timedOut = true;
  return 0;  // stop waiting
}

// Every connection waits at most the request time-out for the server, to connect and for each
// answer, so a server that accepts and then says nothing cannot hang the caller.
Http Connect() {
  t_timedOut = false;
  const int seconds = RequestTimeoutSeconds();
  Http http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, seconds * 1000, nullptr));
  if (!http) {
    const int e = errno;
    // libcups leaves EBADF behind for a connection the server refused: no words for a user.
    if (e == ETIMEDOUT || e == 0)
      g_lastError = ServerName() + " does not answer. Check that CUPS runs there and try again.";
    else if (e == EBADF || e == ECONNREFUSED || e == ENOENT)
      g_lastError = ServerName() + " refuses connections: CUPS is not running there. Start it and try again.";
    else
      g_lastError = ServerName() + " cannot be reached (" + std::strerror(e) +
                    "). Check that CUPS is running and try again.";
    return http;
  }
  httpSetTimeout(http.get(), seconds, GiveUp, nullptr);
  return http;
}

// The Win32 code of a failed request, with a plain message kept for LastErrorText: the server's
// own words where it refused, what happened to the connection where it did not answer.
long CodeOf(ipp_status_t status) {
  const char* message = cupsLastErrorString();
  g_lastError = message ? message : "";
  if (t_timedOut) {
    g_lastError = ServerName() + " does not answer. It may be busy or stopped; try again later or restart it.";
    return kErrorSpoolerUnavailable;
  }
  switch (status) {
    case IPP_STATUS_OK:
    case IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED:
    case IPP_STATUS_OK_CONFLICTING:
      g_lastError.clear();
      return 0;
    case IPP_STATUS_ERROR_NOT_FOUND:
      return kErrorFileNotFound;
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED:
      return kErrorAccessDenied;
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
    case IPP_STATUS_ERROR_INTERNAL:
      // libcups reports a broken connection here with errno's text: "Success" when none, "Bad file
      // descriptor" for a connection the server refused; neither tells the user anything.
      if (g_lastError.empty() || g_lastError == "Success" || g_lastError == "Bad file descriptor")
        g_lastError = ServerName() + " refused the connection or closed it. Check that CUPS is running and try again.";
      else
        g_lastError = ServerName() + " closed the connection or failed (" + g_lastError +
                      "). Check that CUPS is running and try again.";
      return kErrorSpoolerUnavailable;
    default:
      return kErrorRequestRefused;
  }
}

std::string PrinterUri(const std::string& queue) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                   queue.c_str());
  return uri;
}

// Sends a request (consumed) and answers the response; `code` is its Win32 code.
Ipp Send(http_t* http, ipp_t* request, const char* resource, long& code, const char* file = nullptr) {
  Ipp response(file ? cupsDoFileRequest(http, request, resource, file) : cupsDoRequest(http, request, resource));
  code = CodeOf(cupsLastError());
  return response;
}

long Simple(ipp_op_t op, const std::string& queue) {
  Http http = Connect();
  if (!http) return kErrorSpoolerUnavailable;
  ipp_t* request = ippNewRequest(op);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(queue).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  long code = 0;
  Send(http.get(), request, op == IPP_OP_CUPS_DELETE_PRINTER || op == IPP_OP_CUPS_SET_DEFAULT ? "/admin/" : "/",
       code);
  return code;
}

PrinterInfo ReadPrinter(ipp_t* response, ipp_attribute_t*& attr) {
  PrinterInfo p;
  for (; attr && ippGetGroupTag(attr) == IPP_TAG_PRINTER; attr = ippNextAttribute(response)) {
    const char* name = ippGetName(attr);
    if (!name) continue;
    const char* text = ippGetString(attr, 0, nullptr);
    const std::string value = text ? text : "";
    if (!std::strcmp(name, "printer-name")) p.queue = value;
    else if (!std::strcmp(name, "printer-info")) p.name = value;
    else if (!std::strcmp(name, "device-uri")) p.deviceUri = value;
    else if (!std::strcmp(name, "printer-make-and-model")) p.model = value;
  }
  if (p.name.empty()) p.name = p.queue;
  return p;
}

const char* const kPrinterAttributes[] = {"printer-name", "printer-info", "device-uri", "printer-make-and-model"};

long GetDefaultQueue(http_t* http, PrinterInfo& out) {
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_DEFAULT);
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr,
                kPrinterAttributes);
  long code = 0;
  Ipp response = Send(http, request, "/", code);
  if (code != 0) return code;
  ipp_attribute_t* attr = ippFirstAttribute(response.get());
  while (attr && ippGetGroupTag(attr) != IPP_TAG_PRINTER) attr = ippNextAttribute(response.get());
  if (!attr) return 2;
  out = ReadPrinter(response.get(), attr);
  return out.queue.empty() ? 2 : 0;
}

long ListPrinters(http_t* http, std::vector<PrinterInfo>& out) {
  out.clear();
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr,
                kPrinterAttributes);
  long code = 0;
  Ipp response = Send(http, request, "/", code);
  if (code == kErrorFileNotFound) return 0;  // no printers at all
  if (code != 0) return code;
  ipp_attribute_t* attr = ippFirstAttribute(response.get());
  while (attr) {
    while (attr && ippGetGroupTag(attr) != IPP_TAG_PRINTER) attr = ippNextAttribute(response.get());
    if (!attr) break;
    out.push_back(ReadPrinter(response.get(), attr));
  }
  PrinterInfo def;
  if (GetDefaultQueue(http, def) == 0) {
    for (auto& p : out) p.isDefault = EqualsNoCase(p.queue, def.queue);
  }
  return 0;
}

// The queue of a printer name: its description, else its queue name, else the derived queue name.
const PrinterInfo* FindPrinter(const std::vector<PrinterInfo>& printers, const std::string& name) {
  for (const auto& p : printers) {
    if (EqualsNoCase(p.name, name)) return &p;
  }
  const std::string derived = QueueNameFor(name);
  for (const auto& p : printers) {
    if (EqualsNoCase(p.queue, name) || EqualsNoCase(p.queue, derived)) return &p;
  }
  return nullptr;
}


// Gives every queue whose device URI `matches` the URI `uri`.
long MoveQueues(const std::function<bool(const std::string&)>& matches, const std::string& uri) {
  Http http = Connect();
  if (!http) return kErrorSpoolerUnavailable;
  std::vector<PrinterInfo> printers;
  long code = ListPrinters(http.get(), printers);
  if (code != 0) return code;
  for (const auto& p : printers) {
    // A queue on the QLX backend matches by the port's own URI and stays on the backend.
    const bool onQlx = p.deviceUri.rfind("qlx:", 0) == 0;
    if (!matches(p.deviceUri) && !(onQlx && (matches(QlxPortUri(p.deviceUri))))) continue;
    const std::string target = onQlx && !QlxDeviceUri(uri).empty() ? QlxDeviceUri(uri) : uri;
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(p.queue).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, target.c_str());
    Send(http.get(), request, "/admin/", code);
    if (code != 0) return code;
  }
  return 0;
}

// The queue defaults a driver's PPD asks for: lines *qlxQueueDefault NAME: "VALUE" (NAME letters,
// digits and '-', VALUE printable), sent as the queue's NAME-default.
std::vector<std::pair<std::string, std::string>> QueueDefaults(const std::string& ppd) {
  std::vector<std::pair<std::string, std::string>> out;
  std::ifstream in(ppd);
  std::string line;
  constexpr std::string_view kKey = "*qlxQueueDefault ";
  while (std::getline(in, line)) {
    if (line.rfind(kKey, 0) != 0) continue;
    const auto colon = line.find(':', kKey.size());
    const auto open = line.find('"', colon == std::string::npos ? line.size() : colon);
    const auto close = open == std::string::npos ? open : line.find('"', open + 1);
    if (close == std::string::npos) continue;
    const std::string name = line.substr(kKey.size(), colon - kKey.size());
    const std::string value = line.substr(open + 1, close - open - 1);
    const bool goodName = !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
      return std::isalnum(c) || c == '-';
    });
    const bool goodValue = !value.empty() && std::all_of(value.begin(), value.end(), [](unsigned char c) {
      return c > 0x20 && c < 0x7F;
    });
    if (goodName && goodValue) out.emplace_back(name + "-default", value);
  }
  return out;
}

}  // namespace

std::string ServerName() {
  const char* server = cupsServer();
  if (server && server[0] == '/') return std::string("The print server at ") + server;
  return std::string("The print server at ") + (server ? server : "localhost") + ":" + std::to_string(ippPort());
}

std::string ServerWebAddress() {
  const char* server = cupsServer();
  // A local socket is reached on the web through the machine's own address.
  const std::string host = !server || !*server || server[0] == '/' ? "localhost" : server;
  return "http://" + host + ":" + std::to_string(ippPort());
}

long EnumPrinters(std::vector<PrinterInfo>& out) {
  Http http = Connect();
  if (!http) return kErrorSpoolerUnavailable;
  return ListPrinters(http.get(), out);
}

long AddPrinter(const PrinterRecord& record) {
  g_lastError.clear();
  if (!ValidPrinterName(record.name)) return kErrorInvalidPrinterName;
  Http http = Connect();
  if (!http) return kErrorSpoolerUnavailable;
  std::vector<PrinterInfo> printers;
  long code = ListPrinters(http.get(), printers);
  if (code != 0) return code;
  if (FindPrinter(printers, record.name)) return kErrorPrinterAlreadyExists;
  std::string uri;
  code = DeviceUriForPort(record.port, uri);
  if (code != 0) return code;
  if (record.qlxBackend && !QlxDeviceUri(uri).empty()) uri = QlxDeviceUri(uri);
  const std::string ppd = DriverPpdPath(record.driver);
  if (ppd.empty()) return kErrorUnknownPrinterDriver;

  const std::string queue = QueueNameFor(record.name);
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(queue).c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr, record.name.c_str());
  ippAddBoolean(request, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
  ippAddBoolean(request, IPP_TAG_PRINTER, "printer-is-shared", record.shared ? 1 : 0);
  ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
  for (const auto& [name, value] : QueueDefaults(ppd)) {
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_NAME, name.c_str(), nullptr, value.c_str());
  }
  Send(http.get(), request, "/admin/", code, ppd.c_str());
  if (code != 0) {
    // A refused PPD or device can leave the new queue half made; take it away again.
    const std::string reason = g_lastError;
    std::vector<PrinterInfo> now;
    if (ListPrinters(http.get(), now) == 0 && FindPrinter(now, queue)) Simple(IPP_OP_CUPS_DELETE_PRINTER, queue);
    g_lastError = reason;
    if (code == kErrorRequestRefused && cupsLastError() == IPP_STATUS_ERROR_NOT_POSSIBLE) code = kErrorNotSupported;
  }
  return code;
}

long DeletePrinter(const std::string& name) {
  std::vector<PrinterInfo> printers;
  long code = EnumPrinters(printers);
  if (code != 0) return code;
  const PrinterInfo* p = FindPrinter(printers, name);
  if (!p) return 2;
  return Simple(IPP_OP_CUPS_DELETE_PRINTER, p->queue);
}

long GetDefaultPrinter(std::string& name) {
  Http http = Connect();
  if (!http) return kErrorSpoolerUnavailable;
  PrinterInfo def;
  const long code = GetDefaultQueue(http.get(), def);
  if (code == 0) name = def.name;
  return code;
}

long SetDefaultPrinter(const std::string& name) {
  std::vector<PrinterInfo> printers;
  long code = EnumPrinters(printers);
  if (code != 0) return code;
  const PrinterInfo* p = FindPrinter(printers, name);
  if (!p) return 2;
  return Simple(IPP_OP_CUPS_SET_DEFAULT, p->queue);
}

long SetSerialSettings(const std::string& port, const SerialSettings& settings) {
  g_lastError.clear();
  std::string oldUri;
  long code = DeviceUriForPort(port, oldUri);
  if (code != 0) return code;
  code = StoreSerialSettings(port, settings);
  if (code != 0) return code;
  std::string uri;
  DeviceUriForPort(port, uri);
  // Every queue on this port's device moves to the new line settings.
  const std::string file = DeviceFileOfUri(uri);
  return MoveQueues([&](const std::string& u) { return u.rfind("serial:", 0) == 0 && DeviceFileOfUri(u) == file; },
                    uri);
}

long SetTcpPort(const TcpPortRecord& record) {
  g_lastError.clear();
  if (!ValidTcpRecord(record)) return kErrorInvalidParameter;
  TcpPortRecord old;
  long code = GetTcpPort(record.portName, old);
  if (code != 0) return code;
  std::string oldUri, uri;
  DeviceUriForPort(record.portName, oldUri);
  TcpPortRecord changed = record;
  changed.portName = old.portName;  // the listed spelling
  code = StoreTcpRecord(changed);
  if (code != 0) return code;
  DeviceUriForPort(changed.portName, uri);
  return MoveQueues([&](const std::string& u) { return u == oldUri; }, uri);
}

}  // namespace qlx::spooler
