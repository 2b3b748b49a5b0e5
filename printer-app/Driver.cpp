#include "printer-app/Driver.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "printer-app/Devices.h"
#include "printer-app/Receipt.h"
#include "protocol/Commands.h"
#include "setup/driver/Backend.h"
#include "setup/driver/RasterToQlx.h"
#include "setup/driver/TextToQlx.h"

namespace qlx::printerapp {

namespace backend = qlx::setup::backend;
namespace driver = qlx::setup::driver;
namespace cmd = qlx::so::cmd;

pappl_pr_driver_t kDrivers[1] = {
    {kDriverName, "QLX Series 80mm receipt printer", "MFG:QLX-Series;MDL:QLX Series 80mm;", nullptr}};

namespace {

// ---- stopping ----

std::atomic<bool> g_shutdown{false};
struct sigaction g_frameworkTerm {}, g_frameworkInt {};

void OnStopSignal(int sig) {
  g_shutdown = true;
  const struct sigaction& chained = sig == SIGINT ? g_frameworkInt : g_frameworkTerm;
  if (chained.sa_handler != SIG_IGN && chained.sa_handler != SIG_DFL && chained.sa_handler != nullptr) {
    chained.sa_handler(sig);
  }
}

// The framework sets its own SIGTERM and SIGINT handlers as its loop starts; ours go in front of
// them as soon as they are there and hand the signal on. Waits at most a minute for them.
void ChainSignals() {
  for (int i = 0; i < 6000; ++i) {
    struct sigaction current {};
    ::sigaction(SIGTERM, nullptr, &current);
    if (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) {
      struct sigaction mine {};
      mine.sa_handler = OnStopSignal;
      sigemptyset(&mine.sa_mask);
      ::sigaction(SIGINT, &mine, &g_frameworkInt);
      ::sigaction(SIGTERM, &mine, &g_frameworkTerm);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void OnEvent(pappl_system_t*, pappl_printer_t*, pappl_job_t*, pappl_event_t event, void*) {
  if (event & (PAPPL_EVENT_SYSTEM_STOPPED | PAPPL_EVENT_PRINTER_SHUTDOWN)) g_shutdown = true;
}

// ---- the roll ----

// The 80 mm roll in the lengths a receipt application asks for, and any length from 25 mm to 3 m.
const char* const kMedia[] = {"om_80x100mm_80x100mm", "om_80x200mm_80x200mm", "om_80x297mm_80x297mm",
                              "om_80x1000mm_80x1000mm", "roll_max_80x3000mm", "roll_min_80x25mm"};
constexpr int kDefaultMedia = 2;
// The head prints the middle 72.2 mm of the 80 mm roll: 3.9 mm either side stays white.
constexpr int kSideMargin = 390;  // hundredths of a millimetre
constexpr int kRollWidth = 8000;

const char* const kCutChoices[] = {"document", "page", "none"};
const char* const kDrawerChoices[] = {"none", "drawer-1", "drawer-2"};
constexpr int kBlankDefaultMm = 5;
constexpr int kBlankMaxMm = 1000;

// Dither for text and graphics: a plain threshold keeps the edges of text sharp on a thermal head.
// For photos: an ordered 16x16 matrix.
void FillDithers(pappl_pr_driver_data_t* data) {
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      data->gdither[y][x] = 127;
      // Bayer index by bit interleaving of x ^ y and y.
      unsigned v = 0;
      const unsigned a = static_cast<unsigned>(x ^ y), b = static_cast<unsigned>(y);
      for (int bit = 3; bit >= 0; --bit) v = (v << 2) | (((a >> bit) & 1u) << 1) | ((b >> bit) & 1u);
      data->pdither[y][x] = static_cast<unsigned char>(v);
    }
  }
}

pappl_media_col_t RollMedia(const char* name) {
  pappl_media_col_t m{};
  const pwg_media_t* pwg = pwgMediaForPWG(name);
  std::strncpy(m.size_name, name, sizeof m.size_name - 1);
  m.size_width = pwg ? pwg->width : kRollWidth;
  m.size_length = pwg ? pwg->length : 29700;
  m.left_margin = m.right_margin = kSideMargin;
  std::strncpy(m.source, "main-roll", sizeof m.source - 1);
  std::strncpy(m.type, "continuous", sizeof m.type - 1);
  m.tracking = PAPPL_MEDIA_TRACKING_CONTINUOUS;
  return m;
}

// ---- settings of a job ----

struct Settings {
  driver::CutMode cut = driver::CutMode::EndOfJob;
  driver::DrawerKick drawer = driver::DrawerKick::None;
  double blankMm = kBlankDefaultMm;
};

// A vendor setting: the job's value, else the printer's default.
std::string Setting(pappl_job_t* job, pappl_pr_options_t* options, const char* name) {
  if (options) {
    if (const char* v = cupsGetOption(name, options->num_vendor, options->vendor)) return v;
  }
  std::string value;
  if (ipp_t* attrs = papplPrinterGetDriverAttributes(papplJobGetPrinter(job))) {
    const std::string def = std::string(name) + "-default";
    if (ipp_attribute_t* a = ippFindAttribute(attrs, def.c_str(), IPP_TAG_ZERO)) {
      char text[256];
      ippAttributeString(a, text, sizeof text);
      value = text;
    }
    ippDelete(attrs);
  }
  return value;
}

Settings SettingsOf(pappl_job_t* job, pappl_pr_options_t* options) {
  Settings s;
  const std::string cut = Setting(job, options, kCutAttr);
  s.cut = cut == "page" ? driver::CutMode::EachPage : cut == "none" ? driver::CutMode::Never : driver::CutMode::EndOfJob;
  const std::string drawer = Setting(job, options, kDrawerAttr);
  s.drawer = drawer == "drawer-1"   ? driver::DrawerKick::Pin2
             : drawer == "drawer-2" ? driver::DrawerKick::Pin5
                                    : driver::DrawerKick::None;
  const std::string blank = Setting(job, options, kBlankAttr);
  if (!blank.empty()) {
    char* end = nullptr;
    const long mm = std::strtol(blank.c_str(), &end, 10);
    if (end != blank.c_str() && *end == '\0' && mm >= 1 && mm <= kBlankMaxMm) s.blankMm = static_cast<double>(mm);
  }
  return s;
}

// ---- one job on its way to the printer ----

// PAPPL reasons for the backend's printer-state keywords.
pappl_preason_t ReasonOf(const std::string& keyword) {
  if (keyword == "media-empty-error") return PAPPL_PREASON_MEDIA_EMPTY;
  if (keyword == "media-low-warning") return PAPPL_PREASON_MEDIA_LOW;
  if (keyword == "cover-open-error") return PAPPL_PREASON_COVER_OPEN;
  if (keyword == "offline-report" || keyword == "timed-out-warning" || keyword == "connecting-to-device") {
    return PAPPL_PREASON_OFFLINE;
  }
  return PAPPL_PREASON_NONE;
}

constexpr pappl_preason_t kPrinterReasons = PAPPL_PREASON_MEDIA_EMPTY | PAPPL_PREASON_MEDIA_LOW |
                                            PAPPL_PREASON_COVER_OPEN | PAPPL_PREASON_OFFLINE | PAPPL_PREASON_OTHER;

void SetPaperSupply(pappl_printer_t* printer, int level) {
  pappl_supply_t paper{};
  paper.color = PAPPL_SUPPLY_COLOR_NO_COLOR;
  std::strncpy(paper.description, "Receipt paper", sizeof paper.description - 1);
  paper.is_consumed = true;
  paper.level = level;
  paper.type = PAPPL_SUPPLY_TYPE_OTHER;
  papplPrinterSetSupplies(printer, 1, &paper);
}

// What one job needs between PAPPL's callbacks: its connection and runner, the stop flag a
// watcher sets when the job is cancelled or the system shuts down, and the page in hand.
struct Job {
  pappl_job_t* job = nullptr;
  pappl_printer_t* printer = nullptr;
  Settings settings;
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  std::thread watcher;
  std::unique_ptr<backend::Link> link;
  std::unique_ptr<backend::JobRunner> runner;
  cups_page_header2_t header{};
  driver::PrintedColumns columns;
  std::unique_ptr<ReceiptPage> page;
  std::vector<uint8_t> dots;
  bool started = false;  // the printer was initialised for this job

  Job(pappl_job_t* j, const backend::Target& target, Settings s)
      : job(j), printer(papplJobGetPrinter(j)), settings(s), link(backend::MakeLink(target)) {
    runner = std::make_unique<backend::JobRunner>(*link, [this](const std::string& line) { Report(line); }, stop);
    pappl_system_t* system = papplPrinterGetSystem(printer);
    watcher = std::thread([this, system] {
      while (!finished) {
        if (papplJobIsCanceled(job) || g_shutdown || papplSystemIsShutdown(system)) stop = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~Job() {
    finished = true;
    watcher.join();
  }

  // The backend's STATE and INFO lines as the printer's reasons and the job's message.
  void Report(const std::string& line) {
    if (line.rfind("STATE: ", 0) == 0 && line.size() > 8) {
      const pappl_preason_t r = ReasonOf(line.substr(8));
      if (r == PAPPL_PREASON_NONE) return;
      if (line[7] == '+') papplPrinterSetReasons(printer, r, PAPPL_PREASON_NONE);
      else papplPrinterSetReasons(printer, PAPPL_PREASON_NONE, r);
      if (r == PAPPL_PREASON_MEDIA_EMPTY || r == PAPPL_PREASON_MEDIA_LOW) {
        const pappl_preason_t now = papplPrinterGetReasons(printer);
        SetPaperSupply(printer, now & PAPPL_PREASON_MEDIA_EMPTY ? 0 : now & PAPPL_PREASON_MEDIA_LOW ? 10 : 100);
      }
    } else if (line.rfind("INFO: ", 0) == 0) {
      papplJobSetMessage(job, "%s", line.c_str() + 6);
    }
  }

  // Sends bytes and has the printer confirm every piece. False when the job was stopped or the
  // printer would not take them.
  bool Send(Bytes bytes) {
    if (stop) return false;
    if (!started) {
      bytes.insert(0, cmd::kInitialize);
      started = true;
    }
    // The runner ends with an error only when the printer keeps refusing a piece with no reason
    // shown; the job then ends without its remaining pages.
    const int code = runner->Run(bytes);
    return code == 0 && !stop;
  }

  // What follows the document: its cut, then the drawer kick once the document has printed.
  bool End() {
    Bytes tail;
    if (settings.cut == driver::CutMode::EndOfJob && started) tail += cmd::kFeedAndCut;
    if (settings.drawer != driver::DrawerKick::None) tail += driver::DrawerKickCommand(settings.drawer);
    return tail.empty() ? !stop : Send(std::move(tail));
  }
};

std::unique_ptr<Job> NewJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
  const backend::Target* target = TargetOf(device);
  if (!target) {
    papplJobSetMessage(job, "The printer's device is not a QLX printer.");
    return nullptr;
  }
  return std::make_unique<Job>(job, *target, SettingsOf(job, options));
}

// ---- raster callbacks ----

bool StartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
  auto j = NewJob(job, options, device);
  if (!j) return false;
  papplJobSetData(job, j.release());
  return true;
}

bool StartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned) {
  auto* j = static_cast<Job*>(papplJobGetData(job));
  if (!j) return false;
  j->header = options->header;
  j->columns = driver::ColumnsOf(j->header);
  const double dpi = j->header.HWResolution[1] > 0 ? j->header.HWResolution[1] : driver::kDotsPerInch;
  j->page = std::make_unique<ReceiptPage>(j->columns.dots,
                                          static_cast<unsigned long>(j->settings.blankMm * dpi / 25.4 + 0.5));
  j->dots.assign(j->page->RowBytes(), 0);
  return !j->stop;
}

bool WriteLine(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned, const unsigned char* line) {
  auto* j = static_cast<Job*>(papplJobGetData(job));
  if (!j || !j->page) return false;
  const bool inked = driver::PackRow(j->header, line, j->columns.dots, j->dots.data(), j->dots.size(), j->columns.first);
  j->page->AddRow(j->dots.data(), inked);
  return true;
}

bool EndPage(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned) {
  auto* j = static_cast<Job*>(papplJobGetData(job));
  if (!j || !j->page) return false;
  const bool inked = j->page->Inked();
  Bytes bytes = j->page->Finish();
  j->page.reset();
  // A page with nothing on it feeds no paper and gets no cut of its own.
  if (inked && j->settings.cut == driver::CutMode::EachPage) bytes += cmd::kFeedAndCut;
  return bytes.empty() ? !j->stop : j->Send(std::move(bytes));
}

bool EndJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*) {
  std::unique_ptr<Job> j(static_cast<Job*>(papplJobGetData(job)));
  papplJobSetData(job, nullptr);
  if (!j) return false;
  // A stopped job sends nothing more: no cut and, above all, no drawer kick.
  const bool ok = !j->stop && j->End();
  if (!ok && !papplJobIsCanceled(job)) papplJobSetMessage(job, "Stopped before the printer confirmed every page.");
  return ok;
}

void DeletePrinter(pappl_printer_t*, pappl_pr_driver_data_t*) {}

// The printer between jobs: one look at it when a client asks for its state.
bool UpdateStatus(pappl_printer_t* printer) {
  // A job holds the printer's one connection and reports its state itself.
  if (papplPrinterGetState(printer) == IPP_PSTATE_PROCESSING) return true;
  const char* uri = papplPrinterGetDeviceURI(printer);
  backend::Target target;
  if (!uri || !backend::ParseUri(uri, target).empty()) return false;
  const PrinterStatus status = Probe(target);
  const pappl_preason_t now = ReasonsOf(status);
  papplPrinterSetReasons(printer, now, kPrinterReasons & ~now);
  if (status.reached) SetPaperSupply(printer, status.paperEnd ? 0 : status.paperNearEnd ? 10 : 100);
  return true;
}

}  // namespace

void WatchShutdown(pappl_system_t* system) {
  papplSystemSetEventCallback(system, OnEvent, nullptr);
  std::thread(ChainSignals).detach();
}

bool ShuttingDown() { return g_shutdown; }

// ---- text ----

bool TextFilter(pappl_job_t* job, pappl_device_t* device, void*) {
  pappl_pr_options_t* options = papplJobCreatePrintOptions(job, 0, false);
  auto j = NewJob(job, options, device);
  papplJobDeletePrintOptions(options);
  if (!j) return false;
  const int fd = ::open(papplJobGetFilename(job), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    papplJobSetMessage(job, "Cannot read the document: %s", std::strerror(errno));
    return false;
  }
  driver::TextOptions text;
  text.pageLength = 0;  // a receipt runs on; a form feed starts a new page
  text.cut = j->settings.cut;
  text.kick = driver::DrawerKick::None;  // kicked after the document, never before
  if (ipp_attribute_t* cs = papplJobGetAttribute(job, "document-charset")) {
    if (const char* v = ippGetString(cs, 0, nullptr)) text.charset = v;
  }
  Bytes bytes;
  std::string error;
  const long pages = driver::ConvertText(
      [fd](unsigned char* buffer, size_t size) {
        ssize_t n;
        do n = ::read(fd, buffer, size);
        while (n < 0 && errno == EINTR);
        return n;
      },
      [&bytes](const char* data, size_t size) {
        bytes.append(data, size);
        return true;
      },
      text, error);
  ::close(fd);
  if (pages < 0) {
    papplJobSetMessage(job, "%s", error.c_str());
    papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
    return false;
  }
  papplJobSetImpressions(job, static_cast<int>(pages));
  // The converter's own cuts stay; only the one after the document (a per-document cut) and
  // the drawer kick come from End().
  j->started = true;
  if (text.cut == driver::CutMode::EndOfJob) j->settings.cut = driver::CutMode::Never;
  bool ok = j->Send(std::move(bytes)) && j->End();
  if (ok) papplJobSetImpressionsCompleted(job, static_cast<int>(pages));
  if (!ok && !papplJobIsCanceled(job)) papplJobSetMessage(job, "Stopped before the printer confirmed every page.");
  return ok;
}

// ---- the driver table ----

const char* AutoAdd(const char*, const char* deviceUri, const char* deviceId, void*) {
  if (deviceUri && std::strncmp(deviceUri, "qlx:", 4) == 0) return kDriverName;
  if (deviceId && std::strstr(deviceId, "MFG:QLX")) return kDriverName;
  return nullptr;
}

bool DriverCallback(pappl_system_t*, const char* driverName, const char*, const char*, pappl_pr_driver_data_t* data,
                    ipp_t** attrs, void*) {
  if (!driverName || std::strcmp(driverName, kDriverName) != 0) return false;
  data->rstartjob_cb = StartJob;
  data->rstartpage_cb = StartPage;
  data->rwriteline_cb = WriteLine;
  data->rendpage_cb = EndPage;
  data->rendjob_cb = EndJob;
  data->status_cb = UpdateStatus;
  data->delete_cb = DeletePrinter;
  data->format = "image/pwg-raster";
  std::strncpy(data->make_and_model, kMakeAndModel, sizeof data->make_and_model - 1);
  data->ppm = 20;
  data->kind = PAPPL_KIND_RECEIPT | PAPPL_KIND_ROLL;
  data->has_supplies = true;
  data->orient_default = IPP_ORIENT_PORTRAIT;
  data->color_supported = PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_MONOCHROME | PAPPL_COLOR_MODE_BI_LEVEL;
  data->color_default = PAPPL_COLOR_MODE_MONOCHROME;
  data->content_default = PAPPL_CONTENT_AUTO;
  data->quality_default = IPP_QUALITY_NORMAL;
  data->scaling_default = PAPPL_SCALING_AUTO;
  data->raster_types = PAPPL_PWG_RASTER_TYPE_BLACK_1 | PAPPL_PWG_RASTER_TYPE_SGRAY_8;
  data->force_raster_type = PAPPL_PWG_RASTER_TYPE_BLACK_1;
  data->duplex = PAPPL_DUPLEX_NONE;
  data->sides_supported = PAPPL_SIDES_ONE_SIDED;
  data->sides_default = PAPPL_SIDES_ONE_SIDED;
  data->finishings = PAPPL_FINISHINGS_NONE;
  data->num_resolution = 1;
  data->x_resolution[0] = data->y_resolution[0] = static_cast<int>(driver::kDotsPerInch);
  data->x_default = data->y_default = static_cast<int>(driver::kDotsPerInch);
  data->left_right = kSideMargin;
  data->bottom_top = 0;
  FillDithers(data);
  data->num_media = static_cast<int>(std::size(kMedia));
  for (int i = 0; i < data->num_media; ++i) data->media[i] = kMedia[i];
  data->media_default = RollMedia(kMedia[kDefaultMedia]);
  data->num_source = 1;
  data->source[0] = "main-roll";
  data->media_ready[0] = data->media_default;
  data->tracking_supported = PAPPL_MEDIA_TRACKING_CONTINUOUS;
  data->num_type = 1;
  data->type[0] = "continuous";
  data->identify_supported = PAPPL_IDENTIFY_ACTIONS_NONE;
  data->identify_default = PAPPL_IDENTIFY_ACTIONS_NONE;
  data->num_vendor = 3;
  data->vendor[0] = kCutAttr;
  data->vendor[1] = kDrawerAttr;
  data->vendor[2] = kBlankAttr;

  ipp_t* a = ippNew();
  ippAddStrings(a, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "qlx-cut-supported", 3, nullptr, kCutChoices);
  ippAddString(a, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "qlx-cut-default", nullptr, kCutChoices[0]);
  ippAddStrings(a, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "qlx-drawer-supported", 3, nullptr, kDrawerChoices);
  ippAddString(a, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "qlx-drawer-default", nullptr, kDrawerChoices[0]);
  ippAddRange(a, IPP_TAG_PRINTER, "qlx-blank-limit-supported", 1, kBlankMaxMm);
  ippAddInteger(a, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "qlx-blank-limit-default", kBlankDefaultMm);
  // IPP Everywhere asks for these and the framework leaves them to the driver.
  ippAddBoolean(a, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
  ippAddString(a, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr, "auto");
  ippAddString(a, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported", nullptr, "auto");
  ippAddString(a, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back", nullptr, "normal");
  *attrs = a;
  return true;
}

// Called for every printer made, also those loaded from the saved state.
void PrinterCreated(pappl_printer_t* printer, void*) { SetPaperSupply(printer, 100); }

}  // namespace qlx::printerapp
