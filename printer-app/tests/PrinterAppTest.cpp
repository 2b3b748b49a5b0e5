// qlx-printer-app against the virtual printer: the application on a loopback port, IPP clients
// (libcups, ipptool) sending it documents, the simulator's paper and capture checked.
#include <gtest/gtest.h>
#include <cups/cups.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/spooler/tests/PrivateCupsd.h"
#include "protocol/Commands.h"
#include "setup/driver/RasterToQlx.h"
#include "testsupport/Loopback.h"
#include "testsupport/PrivateStore.h"
#include "testsupport/Process.h"
#include "testsupport/Simulator.h"

namespace qlx::printerapp {
namespace {

namespace fs = std::filesystem;
namespace cmd = qlx::so::cmd;
using qlx::test::ReadFile;
using qlx::test::WaitFor;
using Attrs = std::vector<std::pair<std::string, std::string>>;

// Rows of a receipt PNG that hold black dots; empty when it cannot be read.
std::vector<bool> InkedRows(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_GRAY;
  std::vector<unsigned char> px(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) return {};
  std::vector<bool> rows(image.height);
  for (unsigned y = 0; y < image.height; ++y) {
    const unsigned char* row = px.data() + static_cast<size_t>(y) * image.width;
    rows[y] = std::any_of(row, row + image.width, [](unsigned char v) { return v < 128; });
  }
  return rows;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class PrinterApp : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    qlx::test::UsePrivateMachine(root_);
    ASSERT_TRUE(sim_.Start({QLX_SIM, "--tcp", "127.0.0.1:0", "--status", "127.0.0.1:0", "--udp", "127.0.0.1:0",
                            "--out", root_ + "/paper", "--control", root_ + "/sim.sock", "--capture",
                            root_ + "/capture", "--pty", root_ + "/tty"},
                           root_));
    // The application finds its running server by its own name: a name of its own per test keeps
    // tests (and an installed service) apart.
    app_ = root_ + "/qlx-printer-app-test-" + std::to_string(::getpid()) + "-" + fs::path(root_).filename().string();
    fs::create_symlink(QLX_PRINTER_APP, app_);
    ::setenv("QLX_PRINTER_APP_STATE", (root_ + "/state").c_str(), 1);
    port_ = qlx::test::ClosedPort();
    ASSERT_TRUE(StartServer());
    ASSERT_EQ(App({"add", "-d", "R", "-v", "qlx://127.0.0.1:" + std::to_string(sim_.Port("tcp")), "-m", "qlx80"}), 0)
        << ReadFile(root_ + "/app.out");
  }
  void TearDown() override {
    StopServer();
    sim_.Stop();
    ::unsetenv("QLX_PRINTER_APP_STATE");
  }

  bool StartServer() {
    server_ = qlx::test::Spawn({app_, "server", "-o", "listen-hostname=localhost", "-o",
                                "server-port=" + std::to_string(port_), "-o", "log-file=" + root_ + "/app.log", "-o",
                                "log-level=info", "-o", "spool-directory=" + root_ + "/spool"},
                               root_ + "/server.out", qlx::test::Stderr::Merged);
    return server_ > 0 && WaitFor([&] {
             const int fd = qlx::test::ConnectLoopback(port_);
             if (fd >= 0) ::close(fd);
             return fd >= 0;
           });
  }
  // SIGTERM and the wait for the server's end; false when it did not end in `patience`.
  bool StopServer(std::chrono::milliseconds patience = std::chrono::seconds(90)) {
    if (server_ <= 0) return true;
    ::kill(server_, SIGTERM);
    const bool ended = WaitFor([&] { return ::waitpid(server_, nullptr, WNOHANG) == server_; }, patience);
    if (!ended) {
      ::kill(server_, SIGKILL);
      ::waitpid(server_, nullptr, 0);
    }
    server_ = -1;
    // A sanitizer build reports what it found in the server on its way out.
    const std::string out = ReadFile(root_ + "/server.out");
    EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
    EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
    return ended;
  }

  int App(std::vector<std::string> args) {
    args.insert(args.begin(), app_);
    return qlx::test::RunProgram(args, root_ + "/app.out");
  }
  void Sim(const std::string& command) {
    ASSERT_EQ(qlx::test::RunProgram({QLX_SIM, "--send", root_ + "/sim.sock", command}, root_ + "/send.log"), 0)
        << command;
  }

  // ---- IPP ----
  ipp_t* Do(ipp_t* request, const std::string& file = {}) {
    http_t* http = httpConnect2("localhost", port_, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 10000, nullptr);
    if (!http) {
      ippDelete(request);
      return nullptr;
    }
    ipp_t* response = file.empty() ? cupsDoRequest(http, request, "/ipp/print/R")
                                   : cupsDoFileRequest(http, request, "/ipp/print/R", file.c_str());
    httpClose(http);
    return response;
  }
  ipp_t* Request(ipp_op_t op) {
    ipp_t* r = ippNewRequest(op);
    const std::string uri = "ipp://localhost:" + std::to_string(port_) + "/ipp/print/R";
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "till");
    return r;
  }
  // The job id, or 0 when the printer refused the document.
  int Print(const std::string& document, const char* format, const Attrs& attrs = {}) {
    const std::string file = root_ + "/doc-" + std::to_string(++docs_);
    std::ofstream(file, std::ios::binary) << document;
    ipp_t* r = Request(IPP_OP_PRINT_JOB);
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, format);
    for (const auto& [name, value] : attrs) {
      if (!value.empty() && std::isdigit(static_cast<unsigned char>(value[0]))) {
        ippAddInteger(r, IPP_TAG_JOB, IPP_TAG_INTEGER, name.c_str(), std::stoi(value));
      } else {
        ippAddString(r, IPP_TAG_JOB, IPP_TAG_KEYWORD, name.c_str(), nullptr, value.c_str());
      }
    }
    ipp_t* response = Do(r, file);
    int id = 0;
    if (response && ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE) {
      id = ippGetInteger(ippFindAttribute(response, "job-id", IPP_TAG_INTEGER), 0);
    } else {
      ADD_FAILURE() << "Print-Job: " << (response ? ippErrorString(ippGetStatusCode(response)) : "no answer") << " "
                    << cupsLastErrorString();
    }
    ippDelete(response);
    return id;
  }
  ipp_jstate_t JobState(int id) {
    ipp_t* r = Request(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddInteger(r, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    ipp_t* response = Do(r);
    const auto state = static_cast<ipp_jstate_t>(ippGetInteger(ippFindAttribute(response, "job-state", IPP_TAG_ENUM), 0));
    ippDelete(response);
    return state;
  }
  bool JobReaches(int id, ipp_jstate_t state) {
    return WaitFor([&] { return JobState(id) == state; });
  }
  // The printer's state reasons, comma-separated.
  std::string Reasons() {
    ipp_t* response = Do(Request(IPP_OP_GET_PRINTER_ATTRIBUTES));
    std::string text;
    if (ipp_attribute_t* a = ippFindAttribute(response, "printer-state-reasons", IPP_TAG_KEYWORD)) {
      for (int i = 0; i < ippGetCount(a); ++i) text += std::string(i ? "," : "") + ippGetString(a, i, nullptr);
    }
    ippDelete(response);
    return text;
  }
  bool ReasonsBecome(const std::string& want) {
    return WaitFor([&] { return Reasons() == want; });
  }

  std::vector<std::string> Receipts() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root_ + "/paper", ec)) {
      if (e.path().extension() == ".png") out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string Capture() { return ReadFile(root_ + "/capture"); }
  std::string Transcript() { return ReadFile(root_ + "/paper/transcript.txt"); }

  qlx::test::TempDir dir_{"qlx-printer-app"};
  qlx::test::SimulatorProcess sim_;
  std::string root_, app_;
  uint16_t port_ = 0;
  pid_t server_ = -1;
  int docs_ = 0;
};

const std::string kReceipt = "QLX receipt\nTotal 12.50 \xE2\x82\xAC\n";
const Bytes kKickDrawer1 = setup::driver::DrawerKickCommand(setup::driver::DrawerKick::Pin2);

// Plain text in the printer's own font, the drawer kicked once the receipt and its cut printed;
// a job without the drawer attribute (the printer's default: none) kicks nothing.
TEST_F(PrinterApp, TextReceiptPrintsAndTheDrawerIsKickedAfterIt) {
  const int job = Print(kReceipt, "text/plain", {{"qlx-drawer", "drawer-1"}});
  ASSERT_GT(job, 0);
  ASSERT_TRUE(JobReaches(job, IPP_JSTATE_COMPLETED));
  const std::string capture = Capture();
  const size_t text = capture.find("QLX receipt\nTotal 12.50 \xD5\n");  // the euro sign in PC858
  const size_t cut = capture.find(cmd::kFeedAndCut, text);
  const size_t kick = capture.find(kKickDrawer1);
  ASSERT_NE(text, std::string::npos) << qlx::test::Hex(capture);
  ASSERT_NE(cut, std::string::npos);
  EXPECT_NE(kick, std::string::npos);
  EXPECT_GT(kick, cut);
  EXPECT_EQ(Count(capture, kKickDrawer1), 1u);
  EXPECT_EQ(Receipts().size(), 1u);

  const size_t before = capture.size();
  const int plain = Print(kReceipt, "text/plain");
  ASSERT_TRUE(JobReaches(plain, IPP_JSTATE_COMPLETED));
  EXPECT_EQ(Capture().find(kKickDrawer1, before), std::string::npos);
  // Text a client sends without saying what it is prints as text too.
  const int unnamed = Print("Unnamed\n", "application/octet-stream");
  ASSERT_TRUE(JobReaches(unnamed, IPP_JSTATE_COMPLETED));
  EXPECT_NE(Capture().find("Unnamed\n"), std::string::npos);
}

// A serial line through the application's own scheme (the simulator's pty).
TEST_F(PrinterApp, PrintsOverASerialLine) {
  const std::string uri = "qlx:" + sim_.Value("pty") + "?baud=115200+flow=none";
  ASSERT_EQ(App({"add", "-d", "S", "-v", uri, "-m", "qlx80"}), 0) << ReadFile(root_ + "/app.out");
  std::ofstream(root_ + "/serial.txt") << "Over the serial line\n";
  ASSERT_EQ(App({"submit", "-d", "S", root_ + "/serial.txt"}), 0) << ReadFile(root_ + "/app.out");
  EXPECT_TRUE(WaitFor([&] { return Capture().find("Over the serial line\n") != std::string::npos; }));
  EXPECT_TRUE(WaitFor([&] { return Receipts().size() == 1; }));
}

// A receipt an application laid out on a whole page (PWG raster of the 80 mm x 297 mm page, as a
// driverless client renders it): only its printed rows reach the paper, with no more blank paper
// above them than the limit chosen.
TEST_F(PrinterApp, BlankPaperAboveAndBelowAPageReceiptIsTrimmed) {
  const std::string file = root_ + "/page.pwg";
  {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    cups_raster_t* ras = cupsRasterOpen(fd, CUPS_RASTER_WRITE_PWG);
    cups_page_header2_t h;
    ASSERT_TRUE(cupsRasterInitPWGHeader(&h, pwgMediaForPWG("om_80x297mm_80x297mm"), "sgray_8", 180, 180,
                                        "one-sided", "normal"));
    ASSERT_TRUE(cupsRasterWriteHeader2(ras, &h));
    std::vector<unsigned char> white(h.cupsBytesPerLine, 255), bar(h.cupsBytesPerLine, 255);
    std::fill(bar.begin() + 100, bar.end() - 100, 0);
    for (unsigned y = 0; y < h.cupsHeight; ++y) {
      const bool inked = (y >= 400 && y < 440) || (y >= 460 && y < 470);
      cupsRasterWritePixels(ras, (inked ? bar : white).data(), h.cupsBytesPerLine);
    }
    cupsRasterClose(ras);
    ::close(fd);
  }
  const int job = Print(ReadFile(file), "image/pwg-raster", {{"qlx-blank-limit", "3"}});
  ASSERT_GT(job, 0);
  ASSERT_TRUE(JobReaches(job, IPP_JSTATE_COMPLETED));
  ASSERT_TRUE(WaitFor([&] { return Receipts().size() == 1; }));
  const std::vector<bool> rows = InkedRows(Receipts()[0]);
  ASSERT_FALSE(rows.empty());
  const auto first = std::find(rows.begin(), rows.end(), true);
  ASSERT_NE(first, rows.end());
  EXPECT_LE(first - rows.begin(), 21 + 1) << "blank rows above the receipt (3 mm = 21 rows)";
  EXPECT_EQ(std::count(rows.begin(), rows.end(), true), 50);
  // The page was 2104 rows; the paper holds the receipt and the feed to the cutter, no more.
  EXPECT_LT(rows.size(), 400u);
}

// The printer cannot print when a ten-page job comes: the reason shows among the printer's
// attributes while it lasts, the job waits (not completed), and once the printer can print every
// page prints exactly once and only then the job completes.
TEST_F(PrinterApp, AJobWaitsWhileThePrinterCannotPrintAndPrintsEveryPageOnce) {
  struct Case {
    const char* fault;
    const char* clear;
    const char* reason;
  } cases[] = {{"paper end", "paper ok", "media-empty"},
               {"cover open", "cover closed", "cover-open"},
               {"offline on", "offline off", "offline"}};
  std::string pages;
  for (int p = 1; p <= 10; ++p) pages += "Page " + std::to_string(p) + "\n\f";
  size_t receipts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    Sim(c.fault);
    const int job = Print(pages, "text/plain", {{"qlx-cut", "page"}});
    ASSERT_GT(job, 0);
    EXPECT_TRUE(ReasonsBecome(c.reason)) << Reasons();
    EXPECT_EQ(JobState(job), IPP_JSTATE_PROCESSING);
    Sim(c.clear);
    ASSERT_TRUE(JobReaches(job, IPP_JSTATE_COMPLETED));
    receipts += 10;
    EXPECT_TRUE(WaitFor([&] { return Receipts().size() == receipts; })) << Receipts().size();
    EXPECT_EQ(Reasons(), "none");
  }
  const std::string transcript = Transcript();
  for (int p = 1; p <= 10; ++p) EXPECT_EQ(Count(transcript, "TEXT \"Page " + std::to_string(p) + "\""), 3u) << p;
}

// The connection lost in the middle of a job: the job goes on by itself on a new connection and
// completes; every page is on the paper.
TEST_F(PrinterApp, AJobGoesOnAfterTheConnectionIsLost) {
  std::string pages;
  for (int p = 1; p <= 10; ++p) pages += "Page " + std::to_string(p) + "\n\f";
  Sim("stall 1500");
  const int job = Print(pages, "text/plain", {{"qlx-cut", "page"}});
  ASSERT_GT(job, 0);
  ASSERT_TRUE(WaitFor([&] { return JobState(job) == IPP_JSTATE_PROCESSING; }));
  Sim("disconnect");
  ASSERT_TRUE(JobReaches(job, IPP_JSTATE_COMPLETED));
  const std::string transcript = Transcript();
  for (int p = 1; p <= 10; ++p) EXPECT_GE(Count(transcript, "TEXT \"Page " + std::to_string(p) + "\""), 1u) << p;
}

// A one-page PDF of an A4 page with a short receipt at its top, as an office application makes it.
std::string A4ReceiptPdf() {
  const std::string content = "BT /F1 14 Tf 40 800 Td (QLX receipt) Tj 0 -18 Td (Total 12.50) Tj ET\n"
                              "0 0 0 rg 40 760 200 8 re f\n";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// CUPS as a driverless client: a queue made with "-m everywhere" on the application prints plain
// text, a PNG and a PDF made for A4 with the receipt at its top, each on the roll with no more
// blank paper above its first printed row than the limit.
TEST_F(PrinterApp, CupsPrintsThroughAnEverywhereQueue) {
  spooler::testing::PrivateCupsd cupsd(root_);
  ASSERT_EQ(cupsd.Start(), "");
  cupsd.Use();
  fs::create_symlink("/usr/lib/cups/backend/ipp", cupsd.BackendDir() + "/ipp");
  const std::string uri = "ipp://localhost:" + std::to_string(port_) + "/ipp/print/R";
  ASSERT_EQ(qlx::test::RunProgram({"lpadmin", "-p", "Q", "-E", "-v", uri, "-m", "everywhere"}, root_ + "/lpadmin.log"), 0)
      << ReadFile(root_ + "/lpadmin.log");
  ASSERT_EQ(App({"modify", "-d", "R", "-o", "qlx-blank-limit-default=3"}), 0) << ReadFile(root_ + "/app.out");
  std::ofstream(root_ + "/receipt.txt") << kReceipt;
  std::ofstream(root_ + "/receipt.pdf", std::ios::binary) << A4ReceiptPdf();
  {
    // A 300 x 60 black and white PNG, written by libpng.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 300;
    image.height = 60;
    image.format = PNG_FORMAT_GRAY;
    std::vector<unsigned char> px(300 * 60, 255);
    for (int y = 10; y < 50; ++y) std::fill(px.begin() + y * 300 + 20, px.begin() + y * 300 + 280, 0);
    ASSERT_TRUE(png_image_write_to_file(&image, (root_ + "/logo.png").c_str(), 0, px.data(), 0, nullptr));
  }
  size_t printed = 0;
  for (const char* file : {"receipt.txt", "logo.png", "receipt.pdf"}) {
    SCOPED_TRACE(file);
    ASSERT_EQ(qlx::test::RunProgram({"lp", "-d", "Q", root_ + "/" + file}, root_ + "/lp.log"), 0)
        << ReadFile(root_ + "/lp.log");
    ++printed;
    ASSERT_TRUE(WaitFor([&] { return Receipts().size() == printed; })) << cupsd.ErrorLog();
    const std::vector<bool> rows = InkedRows(Receipts().back());
    const auto first = std::find(rows.begin(), rows.end(), true);
    ASSERT_NE(first, rows.end());
    EXPECT_LE(first - rows.begin(), 21 + 1) << "blank rows above the first printed row (3 mm = 21 rows)";
  }
}

// A job cancelled while it waits leaves the printer clean (realtime clear, then initialise), and
// the next job prints as it should.
TEST_F(PrinterApp, ACancelledJobLeavesThePrinterCleanForTheNext) {
  Sim("paper end");
  const int job = Print(kReceipt, "text/plain");
  ASSERT_GT(job, 0);
  ASSERT_TRUE(ReasonsBecome("media-empty"));
  ipp_t* r = Request(IPP_OP_CANCEL_JOB);
  ippAddInteger(r, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job);
  ippDelete(Do(r));
  ASSERT_TRUE(JobReaches(job, IPP_JSTATE_CANCELED));
  EXPECT_TRUE(WaitFor([&] {
    return Capture().find(std::string(cmd::kRealtimeClearBuffer) + std::string(cmd::kInitialize)) != std::string::npos;
  }));
  Sim("paper ok");
  const int next = Print("Next receipt\n", "text/plain");
  ASSERT_TRUE(JobReaches(next, IPP_JSTATE_COMPLETED));
  EXPECT_EQ(Count(Transcript(), "TEXT \"QLX receipt\""), 0u);
  EXPECT_EQ(Count(Transcript(), "TEXT \"Next receipt\""), 1u);
}

// Told to stop while a job waits for paper, the server ends at once rather than after the
// framework's minute; the job is not reported completed and does not print later.
TEST_F(PrinterApp, SigtermEndsTheServerWhileAJobWaits) {
  Sim("paper end");
  const int job = Print(kReceipt, "text/plain");
  ASSERT_GT(job, 0);
  ASSERT_TRUE(ReasonsBecome("media-empty"));
  EXPECT_TRUE(StopServer(std::chrono::seconds(30)));
  Sim("paper ok");
  ASSERT_TRUE(StartServer());
  const ipp_jstate_t after = JobState(job);
  EXPECT_NE(after, IPP_JSTATE_COMPLETED);
  EXPECT_NE(after, IPP_JSTATE_PROCESSING);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(Count(Transcript(), "TEXT \"QLX receipt\""), 0u);
}

// Between jobs the printer's state follows the printer.
TEST_F(PrinterApp, StateReasonsFollowThePrinterBetweenJobs) {
  struct Case {
    const char* set;
    const char* reset;
    const char* reason;
  } cases[] = {{"paper end", "paper ok", "media-empty"},       {"paper near-end", "paper ok", "media-low"},
               {"cover open", "cover closed", "cover-open"},   {"offline on", "offline off", "offline"},
               {"error cutter", "error none", "other"},        {"unplug", "plug", "offline"}};
  ASSERT_TRUE(ReasonsBecome("none"));
  for (const auto& c : cases) {
    Sim(c.set);
    EXPECT_TRUE(ReasonsBecome(c.reason)) << c.set << ": " << Reasons();
    Sim(c.reset);
    EXPECT_TRUE(ReasonsBecome("none")) << c.reset << ": " << Reasons();
  }
}

// The printer's web page says what the printer lacks in plain words, and names the settings of
// its own on the defaults page.
TEST_F(PrinterApp, WebPageShowsThePrinterStateInWords) {
  const auto page = [&](const char* path) {
    std::string body;
    http_t* http = httpConnect2("localhost", port_, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 10000, nullptr);
    if (!http) return body;
    const std::string host = "localhost:" + std::to_string(port_);
    httpClearFields(http);
    httpSetField(http, HTTP_FIELD_HOST, host.c_str());
    httpSetField(http, HTTP_FIELD_ACCEPT_LANGUAGE, "en");
    if (httpGet(http, path) == 0) {
      http_status_t status;
      while ((status = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
      }
      char buffer[4096];
      for (ssize_t n; status == HTTP_STATUS_OK && (n = httpRead2(http, buffer, sizeof buffer)) > 0;) body.append(buffer, n);
    }
    httpClose(http);
    return body;
  };
  Sim("paper end");
  ASSERT_TRUE(ReasonsBecome("media-empty"));
  EXPECT_TRUE(WaitFor([&] { return page("/R/").find("Out of paper") != std::string::npos; })) << page("/R/");
  const std::string defaults = page("/R/printing");
  for (const char* words : {"Cut the paper", "After each document", "Cash drawer", "Open drawer 1 after the document",
                            "Largest blank paper kept"}) {
    EXPECT_NE(defaults.find(words), std::string::npos) << words;
  }
}

// Debian's IPP Everywhere test file (with the IPP/1.1 and 2.0 tests it includes): everything is met
// but overrides and identify actions, which a receipt printer on this framework has not, and the
// count of URIs the framework gives a client on loopback.
TEST_F(PrinterApp, IppEverywhereTestFile) {
  const std::string tests = "/usr/share/cups/ipptool/ipp-everywhere.test";
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // printer-up-time counts seconds
  if (!fs::exists(tests)) GTEST_SKIP() << "ipptool's test files are not installed";
  const std::string uri = "ipp://127.0.0.1:" + std::to_string(port_) + "/ipp/print/R";
  const std::string log = root_ + "/ipptool.out";
  // The print tests of the IPP/1.1 part send the file given here; those of sample raster files
  // Debian does not ship are skipped.
  std::ofstream(root_ + "/sample.txt") << kReceipt;
  const pid_t pid = qlx::test::Spawn({"ipptool", "-V", "2.0", "-c", "-t", "-f", root_ + "/sample.txt", uri, tests}, log,
                                     qlx::test::Stderr::Merged);
  ASSERT_GT(pid, 0);
  qlx::test::WaitExit(pid);
  const std::string out = ReadFile(log);
  EXPECT_GE(Count(out, "[PASS]"), 9u) << out;
  std::istringstream lines(out);
  std::string group;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("[FAIL]") != std::string::npos) group = line;
    if (line.find("EXPECTED:") == std::string::npos) continue;
    // A client on loopback gets the framework's ipp URI alone, while the security list still names
    // TLS for the ipps one it gives other clients.
    const bool loopbackUris = line.find("SAME-COUNT-AS uri-") != std::string::npos;
    const bool allowed = line.find("identify-actions") != std::string::npos ||
                         line.find("overrides-supported") != std::string::npos || loopbackUris;
    EXPECT_TRUE(allowed) << group << "\n" << line;
  }
}

}  // namespace
}  // namespace qlx::printerapp
