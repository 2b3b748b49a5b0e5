// The dialogs on screen (offscreen): a technician's presses on the real widgets, found by their
// control ids, against the simulated printer.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "platform/ui/QtMessageBox.h"
#include "testsupport/WindowFit.h"
#include "testutility/Controls.h"
#include "testutility/TestUtilityDlg.h"
#include "testutility/tests/SimFixture.h"

namespace qlx::testutility {
namespace {

using namespace std::string_literals;
using namespace ctl;
using ui::Control;

// Reads the result list from top to bottom, so comparing it checks the order of the results as
// well as their wording.
QStringList Lines(QWidget* dialog) {
  QStringList lines;
  auto* list = Control<QListWidget>(dialog, kResultList);
  for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
  return lines;
}

// Runs `act` on the modal dialog that the next press opens, once it is up.
template <class Dialog, class F>
void OnModal(F act) {
  // The timer must be set before the press. A modal dialog holds the press in its own event loop,
  // and the zero timer fires inside that loop, while the test is still waiting for Click to
  // return. That is also why `act` may capture the test's locals by reference.
  QTimer::singleShot(0, [act] {
    // A dynamic_cast is used because the program's dialogs do not declare Q_OBJECT, which
    // qobject_cast needs; the cast to QDialog below can use it.
    auto* dialog = dynamic_cast<Dialog*>(QApplication::activeModalWidget());
    // An expectation, not an assertion: an assertion would return at once and skip the closing
    // step below. An assertion inside `act` leaves only `act`, so the closing step still runs.
    EXPECT_NE(dialog, nullptr);
    if (dialog) act(dialog);
    // Whatever is still open is closed, so a failed check never leaves the test waiting.
    if (auto* open = qobject_cast<QDialog*>(QApplication::activeModalWidget()); open && open->isVisible())
      open->reject();
  });
}

// Text typed and list entries chosen as a user does it (only user actions reach the logic).
void TypeInto(QWidget* dialog, int id, const QString& text) {
  // A disabled field is refused because a user could not type into it. The assertion leaves only
  // this helper; the calling test goes on with the failure recorded.
  auto* edit = Control<QLineEdit>(dialog, id);
  ASSERT_TRUE(edit && edit->isEnabled()) << id;
  edit->setText(text);
  // setText does not emit textEdited, so the signal is sent by hand.
  emit edit->textEdited(text);
}
void Choose(QWidget* dialog, int id, int index) {
  auto* combo = Control<QComboBox>(dialog, id);
  ASSERT_TRUE(combo && combo->isEnabled()) << id;
  combo->setCurrentIndex(index);
  // Changing the index in code does not emit activated, which Qt keeps for choices made by the
  // user.
  emit combo->activated(index);
}

// The fixture joins the simulated printer with the real main window. Messages go to a recording
// box instead of the screen, so tests can read them and are not held up by them. Each test
// prepares its devices or starts the simulator, then calls Make.
class Dialog : public test::SimulatedPrinter {
 protected:
  // The new window is built before the old one is destroyed, so a test that wants the first
  // session ended must reset dlg_ before calling this again.
  void Make(Prompts* prompts = nullptr) { dlg_ = std::make_unique<CQLX80TestUtilityDlg>(box_, prompts); }
  void Click(int id) {
    auto* button = Control<QAbstractButton>(dlg_.get(), id);
    ASSERT_NE(button, nullptr) << id;
    // A click on a disabled button does nothing in Qt; without this check a press at the wrong
    // moment would pass silently.
    ASSERT_TRUE(button->isEnabled()) << id;
    button->click();
  }
  // A list entry chosen as a user chooses it (only user choices reach the logic).
  void Pick(int id, int index) { Choose(dlg_.get(), id, index); }
  bool On(int id) { return Control(dlg_.get(), id)->isEnabled(); }
  void TearDown() override {
    // The window goes first, so that it ends its session before the base class tears down what it
    // talks to.
    dlg_.reset();
    SimulatedPrinter::TearDown();
  }

  // Declared before dlg_ and so destroyed after it, because the window keeps a reference to the
  // box.
  ui::RecordingMessageBox box_;
  std::unique_ptr<CQLX80TestUtilityDlg> dlg_;
};

TEST_F(Dialog, WindowsFitATillScreen) {
  AddPrinter("QLXSeries_1");
  AddDrawer("QLXSeries_1.CD_2");
  Make();
  dlg_->show();
  EXPECT_TRUE(qlx::test::FitsTillScreen(dlg_.get()));
  // Device names show whole at the size the window opens.
  for (int id : {kPrinterList, kDrawerList}) {
    auto* combo = Control<QComboBox>(dlg_.get(), id);
    // The name needs its own width plus 8 pixels: a name 90 pixels wide calls for a box of at
    // least 98.
    EXPECT_GE(combo->width(), combo->fontMetrics().horizontalAdvance(combo->currentText()) + 8) << id;
  }
  // Both dialogs live on the stack with the window as parent. They are destroyed at the end of the
  // test, before the window, and so leave its list of children in time.
  BARCODE barcode(box_, dlg_.get());
  EXPECT_TRUE(qlx::test::FitsTillScreen(&barcode));
  PAGEMODE page(box_, dlg_.get());
  EXPECT_TRUE(qlx::test::FitsTillScreen(&page));
}

// Escape does not end a session with the printer open; the window's end closes what is open.
TEST_F(Dialog, EscapeKeepsAnOpenSessionAndClosingEndsIt) {
  StartSimulator();
  Make();
  dlg_->show();
  // The order matters: at the start only Open can be pressed, and Click fails on a disabled
  // button.
  for (int id : {kOpen, kClaim, kEnable}) Click(id);
  QTest::keyClick(dlg_.get(), Qt::Key_Escape);
  EXPECT_TRUE(dlg_->isVisible());
  // Neither Release nor Close was pressed; the window's destruction alone has to end the session.
  dlg_.reset();
  // The claim was given back: another program claims the printer at once.
  Make();
  dlg_->show();
  for (int id : {kOpen, kClaim}) Click(id);
  EXPECT_EQ(Lines(dlg_.get()).back(), " Claim : Successful ");
  // With the printer released and closed, the same key now does end the window.
  for (int id : {kRelease, kClose}) Click(id);
  QTest::keyClick(dlg_.get(), Qt::Key_Escape);
  EXPECT_FALSE(dlg_->isVisible());
}

TEST_F(Dialog, StartsWithTheControlsTextsAndStates) {
  AddPrinter("QLXSeries_1");
  AddDrawer("QLXSeries_1.CD_1");
  Make();
  QWidget* d = dlg_.get();
  EXPECT_EQ(d->windowTitle(), "QLX Series Test Utility");
  const std::pair<int, const char*> captions[] = {
      {kOpen, "Open"}, {kClaim, "Claim"}, {kEnable, "DeviceEnable(True)"}, {kPrintText, "Print Text"},
      {kDisable, "DeviceEnable(False)"}, {kRelease, "Release"}, {kClose, "Close"}, {kPrintNormal, "Print Normal"},
      {kPrintImmediate, "Print Immediate"}, {kFeedPaper, "Feed Paper"}, {kPartialCut, "Paper Cut ( Partial )"},
      {kOpenCashDrawer, "Open Cash Drawer"}, {kSetLogo, "Set Logo"}, {kSetBitmap, "Set Bitmap"},
      {kPageModeStart, "Page Mode (Start)"}, {kPageModeEnd, "Page Mode (End)"}, {kProperties, "Properties"}};
  for (const auto& [id, text] : captions) {
    auto* b = Control<QAbstractButton>(d, id);
    ASSERT_NE(b, nullptr) << id;
    EXPECT_EQ(b->text(), text);
    // One comparison covers both cases: Open must be enabled, and every other button in the table
    // disabled.
    EXPECT_EQ(b->isEnabled(), id == kOpen) << id;
  }
  // The window is not shown in this test, so isVisible would be false for every widget. isHidden
  // is true only for child widgets that were hidden on purpose.
  for (int id : {kFullCut, kPageModeEndHidden, kTestCashDrawerHidden})
    EXPECT_TRUE(Control<QPushButton>(d, id)->isHidden()) << id;
  EXPECT_EQ(Control<QPlainTextEdit>(d, kText)->toPlainText(), "Enter Text to Format.......");
  EXPECT_FALSE(On(kText));
  auto* sizes = Control<QComboBox>(d, kSize);
  ASSERT_EQ(sizes->count(), 4);
  EXPECT_EQ(sizes->itemText(3), "Double High Double Wide");
  EXPECT_EQ(Control<QComboBox>(d, kFont)->itemText(1), "Font B(9x17)");
  EXPECT_EQ(Control<QComboBox>(d, kPrinterList)->currentText(), "QLXSeries_1");
  EXPECT_EQ(Control<QComboBox>(d, kDrawerList)->currentText(), "QLXSeries_1.CD_1");
  EXPECT_TRUE(On(kPrinterList));
  EXPECT_FALSE(On(kDrawerList));
}

TEST_F(Dialog, ATechniciansSessionShowsEveryResultAndPrints) {
  StartSimulator();
  Make();
  QWidget* d = dlg_.get();
  for (int id : {kOpen, kClaim, kEnable}) Click(id);
  EXPECT_FALSE(On(kEnable));
  EXPECT_TRUE(On(kOpenCashDrawer));
  // The text box starts disabled, and this press is what opens it for input.
  Click(kPrintText);
  ASSERT_TRUE(On(kText));
  Control<QPlainTextEdit>(d, kText)->setPlainText("Hello QLX");
  Click(kBold);
  Pick(kFont, 1);
  Pick(kSize, 2);
  Click(kPrintNormal);
  Click(kPartialCut);
  Click(kOpenCashDrawer);
  Click(kDisable);
  EXPECT_FALSE(On(kPrintNormal));
  EXPECT_FALSE(On(kText));
  Click(kRelease);
  Click(kClose);
  EXPECT_TRUE(On(kOpen));
  // The texts are compared to the letter, including spaces, colons and spelling, so a change of
  // wording in the program has to be made here too.
  EXPECT_EQ(Lines(d), (QStringList{" Open : Successful ", " Claim : Successful ", " DeviceEnable=TRUE : Successful ",
                                   " Print Normal : Successful ", " Paper Partial Cut: : Successful ",
                                   "Cash Drawer Opened Sucessfully", " DeviceEnable=FALSE : Successful ",
                                   " Release : Successful ", " Close : Successful "}));
  // Bold, font B, double high, the text; the cut; the drawer kick on pin 2.
  const std::string text = "\x1B\x47\x01\x1B\x4D\x01\x1D\x21\x01\x00\x00\x00Hello QLX\n"s;
  // The drawer kick is the last of the three outputs in the session, so a capture that reaches it
  // should hold the text and the cut as well.
  const std::string bytes = Captured("\x1B\x70\x30"s);
  // The expected text contains zero bytes; the s suffix keeps them, where a plain literal would
  // end after its first 9 bytes.
  EXPECT_NE(bytes.find(text), std::string::npos) << qlx::test::Hex(bytes);
  EXPECT_NE(bytes.find("\x1D\x56\x01"s), std::string::npos);
  EXPECT_NE(bytes.find("\x1B\x70\x30"s), std::string::npos);
  // Open again after Close starts a new, empty list.
  Click(kOpen);
  // The list was still full after Close, so it is the new Open that empties it.
  EXPECT_EQ(Lines(d), QStringList{" Open : Successful "});
}

TEST_F(Dialog, BarcodeDialogRefusesEmptyDataAndPrintsWhatWasChosen) {
  StartSimulator();
  Make();
  for (int id : {kOpen, kClaim, kEnable}) Click(id);
  // Captures the fixture to reach box_, where the refusal is recorded.
  OnModal<BARCODE>([this](BARCODE* b) {
    EXPECT_EQ(Control<QComboBox>(b, kBarcodeType)->currentText(), "PTR_BCS_Code39");
    EXPECT_EQ(Control<QComboBox>(b, kBarcodeTextPosition)->currentText(), "Below");
    // The OK button is found through its button box, not by a control id like the other widgets.
    auto* ok = b->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    ok->click();
    // The refused press must leave the dialog open with exactly one message, so the same dialog
    // can then be filled in and accepted.
    EXPECT_TRUE(b->isVisible());
    ASSERT_EQ(box_.shown.size(), 1u);
    EXPECT_EQ(box_.shown[0].text, "Barcode Data String is empty");
    TypeInto(b, kBarcodeData, "TU-128");
    // Looked up by its text, so the test does not depend on the order of the list.
    Choose(b, kBarcodeType, Control<QComboBox>(b, kBarcodeType)->findText("CODE128"));
    Choose(b, kBarcodeAlignment, 1);
    ok->click();
    EXPECT_FALSE(b->isVisible());
  });
  // Returns only once the barcode dialog is closed, so the cut below follows the barcode.
  Click(kPrintBarcode);
  Click(kPartialCut);
  // Skips the three lines of Open, Claim and DeviceEnable.
  EXPECT_EQ(Lines(dlg_.get()).mid(3), (QStringList{" BarCode Print : Successful ", " Paper Partial Cut: : Successful "}));
  ASSERT_TRUE(WaitForCuts(1));
  dlg_.reset();
  StopSimulator();
  // Reading the printed bars back proves more than the success line does: the symbology and the
  // data must both survive the printing.
  EXPECT_EQ(ZbarRead(1), "CODE-128:TU-128\n");
}

TEST_F(Dialog, PageModeDialogChecksTheAreaAndRemembersIt) {
  StartSimulator();
  Make();
  QWidget* d = dlg_.get();
  for (int id : {kOpen, kClaim, kEnable}) Click(id);
  Click(kPageModeCheck);
  EXPECT_TRUE(Control<QCheckBox>(d, kPageModeCheck)->isChecked());
  // Ticking page mode takes ordinary printing and transactions away until Page Mode (End) gives
  // printing back.
  EXPECT_FALSE(On(kPrintNormal));
  EXPECT_FALSE(On(kTransactionOn));
  // Sets all four fields on every call, so nothing from a refused attempt carries over into the
  // next, then presses Submit.
  auto fill = [](QWidget* p, const char* x1, const char* y1, const char* x2, const char* y2) {
    TypeInto(p, kAreaX1, x1);
    TypeInto(p, kAreaY1, y1);
    TypeInto(p, kAreaX2, x2);
    TypeInto(p, kAreaY2, y2);
    QTest::mouseClick(Control<QPushButton>(p, kSubmit), Qt::LeftButton);
  };
  OnModal<PAGEMODE>([&](PAGEMODE* p) {
    // Four attempts, each with one thing wrong: a minus sign inside X1, an empty X2, Y1 at 1662,
    // and X2 at 413. The dialog must stay open through all of them.
    fill(p, "1-0", "0", "10", "10");
    fill(p, "0", "0", "", "10");
    fill(p, "0", "1662", "10", "10");
    fill(p, "100", "0", "413", "10");
    EXPECT_TRUE(p->isVisible());
    Choose(p, kDirection, 2);
    // With X1 at 100, 412 is accepted where 413 was refused, which pins the upper limit of X2
    // exactly.
    fill(p, "100", "0", "412", "300");
    EXPECT_FALSE(p->isVisible());
  });
  Click(kProperties);
  std::vector<std::string> texts;
  // The box keeps every message of the test, so this also shows that the accepted fifth attempt
  // raised none.
  for (const auto& s : box_.shown) texts.push_back(s.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Character invalid in X1 area box", "Please fill empty area",
                                             "Y1 value is out of range", "X2 value is out of range"}));
  // The next time the dialog shows the last submitted values, the direction chosen anew.
  OnModal<PAGEMODE>([](PAGEMODE* p) {
    EXPECT_EQ(Control<QLineEdit>(p, kAreaX2)->text(), "412");
    EXPECT_EQ(Control<QLineEdit>(p, kAreaY2)->text(), "300");
    // Direction 2 was submitted before; unlike the area, it is not brought back.
    EXPECT_EQ(Control<QComboBox>(p, kDirection)->currentIndex(), 0);
  });
  // This time nothing is submitted; OnModal rejects the dialog, and the values accepted earlier
  // serve the page below.
  Click(kProperties);
  Click(kPageModeStart);
  Click(kPrintText);
  Control<QPlainTextEdit>(d, kText)->setPlainText("PAGE TEXT");
  Click(kPageModePrintNormal);
  Click(kPrintPageMode);
  // Checked before Page Mode (End), so it is Print Page that must have sent the text to the
  // printer.
  EXPECT_NE(Captured("PAGE TEXT").find("PAGE TEXT"), std::string::npos);
  Click(kPageModeEnd);
  // Ending page mode clears the tick by itself and swaps the buttons back: ordinary printing on,
  // Page Mode (Start) off.
  EXPECT_FALSE(Control<QCheckBox>(d, kPageModeCheck)->isChecked());
  EXPECT_TRUE(On(kPrintNormal));
  EXPECT_FALSE(On(kPageModeStart));
  EXPECT_EQ(Lines(d).mid(3), (QStringList{" Page Mode : Successful ", " PageMode Start : Successful ",
                                          " Print Normal : Successful ", " Print Page : Successful ",
                                          " Clear Print Area : Successful "}));
}

TEST_F(Dialog, BitmapButtonPrintsTheChosenFileWithTheTickedAlignment) {
  // The file dialog answered with the logo; the other questions are not asked here.
  struct ChoosesLogo final : Prompts {
    std::optional<BarcodeChoice> AskBarcode() override { return std::nullopt; }
    std::optional<std::string> AskBitmapFile() override { return QLX_LOGO_FILE; }
    void RunPageMode(PageModeForm&) override {}
  } logo;
  StartSimulator();
  // With these prompts passed in, Print Bitmap gets its file at once and no dialog opens, so
  // OnModal is not needed.
  Make(&logo);
  for (int id : {kOpen, kClaim, kEnable}) Click(id);
  Click(kBitmapRight);
  Click(kPrintBitmap);
  EXPECT_EQ(Lines(dlg_.get()).back(), " Bitmap Print : Successful ");
  // Only the alignment and the start of the image are matched, not its dots. The s suffix matters
  // here too: without it the pattern would end after 6 bytes, at the first zero.
  const std::string raster = "\x1B\x61\x02\x1D\x76\x30\x00\x30\x00\x60\x00"s;
  EXPECT_NE(Captured(raster).find(raster), std::string::npos);
}

}  // namespace
}  // namespace qlx::testutility
