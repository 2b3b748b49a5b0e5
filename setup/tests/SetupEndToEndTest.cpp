// End to end: Setup installs a queue on a TCP/IP port that points at the virtual printer, and
// ordinary `lp` jobs through the private CUPS server come out of it as paper.
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <signal.h>
#include <zint.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/ui/QtMessageBox.h"
#include "setup/Controls.h"
#include "setup/SetupDialogs.h"
#include "setup/driver/RasterToQlx.h"
#include "setup/tests/Paper.h"
#include "setup/tests/RasterFixtures.h"
#include "setup/tests/SetupFixture.h"
#include "testsupport/Process.h"
#include "testsupport/Simulator.h"

namespace qlx::setup {
namespace {

using ui::Control;
namespace fs = std::filesystem;

using qlx::test::RunProgram;
using qlx::test::WaitFor;
using qlx::test::WaitForFile;

using test::InkedRows;

// A Code 128 symbol as a portable bitmap, wide modules so it survives the trip to the paper.
bool WriteBarcodePbm(const std::string& path, const char* data) {
  // The symbol belongs to this function until ZBarcode_Delete, and its bitmap goes with it, so the
  // deletion comes after the pixel loop and on the failure path too.
  zint_symbol* s = ZBarcode_Create();
  s->symbology = BARCODE_CODE128;
  s->scale = 2;
  s->height = 40;
  // No readable text under the bars, so the picture holds the bars alone.
  s->show_hrt = 0;
  // Zint's warning codes lie below ZINT_ERROR and still give a symbol, so they count as success.
  const bool ok = ZBarcode_Encode_and_Buffer(s, reinterpret_cast<unsigned char*>(const_cast<char*>(data)),
                                             static_cast<int>(std::strlen(data)), 0) < ZINT_ERROR;
  if (ok) {
    std::ofstream out(path, std::ios::binary);
    // White quiet zone that a reader needs around the bars. A symbol 200 pixels wide gives a
    // picture of 200 + 2 * 40 = 280.
    const int margin = 40;
    const int w = s->bitmap_width + 2 * margin, h = s->bitmap_height + 2 * margin;
    out << "P1\n" << w << " " << h << "\n";
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // Picture coordinates moved into the symbol: x = 39 gives bx = -1 and stays white, x = 40
        // gives the symbol's first column.
        const int bx = x - margin, by = y - margin;
        bool black = false;
        if (bx >= 0 && by >= 0 && bx < s->bitmap_width && by < s->bitmap_height) {
          // The bitmap has three bytes per pixel, and the first is enough for black on white. With
          // a width of 200, bx = 5 and by = 1 read byte 205 * 3 = 615.
          black = s->bitmap[(by * s->bitmap_width + bx) * 3] < 128;
        }
        // In a plain P1 bitmap 1 is black and 0 is white, the reverse of brightness.
        out << (black ? "1 " : "0 ");
      }
      out << "\n";
    }
  }
  ZBarcode_Delete(s);
  return ok;
}

// Takes the port number at construction because the simulator's port is known only once it runs.
class AddsSimPort final : public CreatePortSeam {
 public:
  explicit AddsSimPort(uint32_t port) : port_(port) {}
  bool CreatePort(QWidget*) override {
    spooler::TcpPortRecord r;
    r.portName = r.hostAddress = r.ipAddress = "127.0.0.1";
    r.portNumber = port_;
    return spooler::AddTcpPort(r) == 0;
  }

 private:
  uint32_t port_;
};

class SetupEndToEnd : public test::SetupFixture {
 protected:
  // Also runs after a failed ASSERT in the test body. The simulator stops first, before the base
  // class takes down the CUPS server and the store.
  void TearDown() override {
    sim_.Stop();
    SetupFixture::TearDown();
  }
  qlx::test::SimulatorProcess sim_;
};

TEST_F(SetupEndToEnd, LpThroughTheInstalledQueueComesOutAsPaper) {
  const std::string paper = root_ + "/paper";
  // Port 0 lets the system pick free ports, so the test does not collide with other listeners; the
  // number really used is asked for afterwards.
  ASSERT_TRUE(sim_.Start({QLX_SIM, "--tcp", "127.0.0.1:0", "--status", "127.0.0.1:0", "--udp", "127.0.0.1:0", "--out", paper},
                         root_));
  const uint32_t simPort = sim_.Port("tcp");
  ASSERT_NE(simPort, 0u);

  // Setup: TCP/IP, Create Port for the printer's address, choose it, OK.
  AddsSimPort creator(simPort);
  SetupContext ctx;
  ctx.settings = settings_;
  ctx.box = &box_;
  ctx.createPort = &creator;
  ctx.quit = [](int) {};
  QTimer watcher;
  // Answers the port selection from inside its modal loop, as the click on OK below waits for that
  // dialog to close.
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    auto* d = qobject_cast<CPortSelection*>(QApplication::activeModalWidget());
    if (!d) return;
    watcher.stop();
    Control<QPushButton>(d, ctl::kCreatePort)->click();
    // Create Port selected the port it made.
    EXPECT_EQ(Control<QLineEdit>(d, ctl::kCurrentPort)->text().left(10), "127.0.0.1 ");
    Control<QPushButton>(d, ctl::kPortOk)->click();
  });
  watcher.start(20);
  {
    CSetupDlg dialog(ctx);
    dialog.show();
    // The condition handles Qt events itself, since the dialog's start-up needs them to make
    // progress.
    ASSERT_TRUE(WaitFor([&] {
      QApplication::processEvents();
      return dialog.Logic().Started();
    }));
    Control<QRadioButton>(&dialog, ctl::kTcpIp)->click();
    Control<QPushButton>(&dialog, ctl::kOk)->click();
  }
  ASSERT_EQ(box_.shown.size(), 1u) << box_.shown[0].text;
  // A failed install is also told in a single box, so the count proves little and the icon
  // decides.
  EXPECT_EQ(box_.shown[0].icon, ui::Icon::Information) << box_.shown[0].text;  // installed
  const auto printers = Printers();
  const auto* queue = Printer(printers, kDefaultPrinterName);
  ASSERT_NE(queue, nullptr);
  // The simulator's own port number in the URI shows that the queue leads to this simulator.
  EXPECT_EQ(queue->deviceUri, std::string(test::kTcpScheme) + "127.0.0.1:" + std::to_string(simPort));

  // A text document and a bar code picture, printed as any application prints.
  const std::string text = root_ + "/hello.txt", picture = root_ + "/code.pbm";
  std::ofstream(text) << "Hello from lp\nQLX receipt line two\n";
  ASSERT_TRUE(WriteBarcodePbm(picture, "QLX42"));
  // The order matters: the text becomes receipt 0001 and the picture receipt 0002, which the
  // checks below rely on.
  for (const std::string& file : {text, picture}) {
    // The ppi option fixes the picture's printed size: 360 pixels at 180 per inch come out 2
    // inches wide. A zero exit means only that lp handed the job over, not that it has printed.
    ASSERT_EQ(RunProgram({"lp", "-d", queue->queue, "-o", "ppi=180", file}, root_ + "/lp.log"), 0)
        << test::ReadFile(root_ + "/lp.log");
  }
  const std::string first = paper + "/receipt-0001.png", second = paper + "/receipt-0002.png";
  // Waiting for the second receipt covers the first, as the queue prints its jobs in order. On a
  // timeout the last 6000 characters of the CUPS log are shown, or the whole log if it is shorter.
  ASSERT_TRUE(WaitForFile(second, std::chrono::seconds(90))) << cupsd_->ErrorLog().substr(cupsd_->ErrorLog().size() > 6000 ? cupsd_->ErrorLog().size() - 6000 : 0);
  int width = 0;
  // Returns the number of rows with ink and sets width to that of the image, which must equal the
  // print head's.
  const int textRows = InkedRows(first, width);
  EXPECT_GT(textRows, 10) << "the text page left no ink";
  EXPECT_EQ(width, static_cast<int>(driver::kHeadWidth));
  const std::string zbar = QLX_ZBARIMG;
  // Without the reader only the bar code check is left out; the install and the text receipt have
  // been checked by now.
  if (zbar.empty()) GTEST_SKIP() << "zbarimg not installed";
  // zbarimg exits with a nonzero code when it finds no symbol, so this fails before the decoded
  // text is compared.
  ASSERT_EQ(RunProgram({zbar, "--quiet", second}, root_ + "/zbar.out"), 0) << test::ReadFile(root_ + "/zbar.out");
  EXPECT_NE(test::ReadFile(root_ + "/zbar.out").find("CODE-128:QLX42"), std::string::npos)
      << test::ReadFile(root_ + "/zbar.out");
}

}  // namespace
}  // namespace qlx::setup
