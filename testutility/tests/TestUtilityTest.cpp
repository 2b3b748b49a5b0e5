// The test utility's logic against the real control objects, service object and a simulated
// printer: the life cycle and its control states, the result list, the bytes the printer got,
// and the faults a technician meets.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "upos/Opos.h"
#include "testutility/Controls.h"
#include "testutility/TestUtility.h"
#include "testutility/tests/SimFixture.h"

namespace qlx::testutility {
namespace {

using namespace std::string_literals;
using namespace ctl;
using Lines = std::vector<std::string>;

// Answers the dialog's modal questions from a script.
class ScriptedPrompts final : public Prompts {
 public:
  // Takes the next queued answer and counts the call even when it ends in a cancel. An empty queue
  // answers like a queued nullopt, so a test that scripts no barcode cancels the question.
  std::optional<BarcodeChoice> AskBarcode() override {
    ++barcodeAsked;
    if (barcodes.empty()) return std::nullopt;
    auto next = barcodes.front();
    barcodes.pop_front();
    return next;
  }
  // Not used up by asking: the same answer comes back until the test sets another, and nullopt,
  // the initial value, stands for a cancelled file choice.
  std::optional<std::string> AskBitmapFile() override { return bitmap; }
  // Runs inside the click that opens the page mode properties. With no function set the form stays
  // untouched, as after a cancel.
  void RunPageMode(PageModeForm& form) override {
    if (pageMode) pageMode(form);
  }

  std::deque<std::optional<BarcodeChoice>> barcodes;
  int barcodeAsked = 0;
  std::optional<std::string> bitmap;
  std::function<void(PageModeForm&)> pageMode;
};

// Asks only about the ids in StateControls(), so a control outside that list never shows up here.
// Tests compare the whole set, which catches a control wrongly left enabled as well as one wrongly
// disabled.
std::set<int> EnabledControls(const TestUtility& tu) {
  std::set<int> on;
  for (int id : TestUtility::StateControls())
    if (tu.Enabled(id)) on.insert(id);
  return on;
}

// Builds a result line as the list shows it, with a blank at both ends: Line("Open") is " Open :
// Successful ". An operation whose name ends in a colon keeps it, so the cut reads " Paper Partial
// Cut: : Successful ".
std::string Line(const std::string& operation, const std::string& text = "Successful") {
  return " " + operation + " : " + text + " ";
}

// The controls the state table leaves enabled after each step of the life cycle.
const std::set<int> kAfterStart = {kOpen, kPrinterList, kResultList};
// Open leaves two ways on, Claim or straight back to Close.
const std::set<int> kAfterOpen = {kClaim, kClose, kResultList};
// Close is missing here: a claimed printer has to be released first.
const std::set<int> kAfterClaim = {kEnable, kRelease, kResultList};
// Release and Close are both missing, so Disable is the only way out of this state. The text box
// is missing too, because it opens only after Print Text; see WithText.
const std::set<int> kAfterEnable = {kDisable,     kResultList,  kPrintText,      kPrintNormal,  kPrintImmediate,
                                    kFeedPaper,   kPartialCut,  kPrintBarcode,   kPrintBitmap,  kStatistics,
                                    kTransactionOn, kPageModeCheck, kBold,       kUnderline,    kReverse,
                                    kFont,        kSize,        kDrawerGroup,    kBitmapGroup,  kBitmapLeft,
                                    kBitmapCenter, kBitmapRight, kTestCashDrawerHidden, kDrawerList, kOpenCashDrawer,
                                    kCharacterSet, kCheckHealth};
// After Print Text made the text box editable.
std::set<int> WithText(std::set<int> ids) {
  // The set was passed by value, so the shared constant the caller names stays as it was.
  ids.insert(kText);
  return ids;
}
// Enable does not come back after Disable; the session can only go on to Release.
const std::set<int> kAfterDisable = {kRelease, kResultList};
// Likewise Claim does not come back after Release. A new claim takes Close and another Open.
const std::set<int> kAfterRelease = {kClose, kResultList};

// ---- pure pieces ----

TEST(FormattedData, StylesComeInTheirOrderBeforeTheText) {
  // font and size are positions in their lists, counted from 0, while the escape carries the
  // position plus one: font 1 gives "2fT" and size 3 gives "4C". With nothing selected (-1) the
  // font number becomes 0, and the size escape has no number at all.
  struct Case {
    bool bold, underline, reverse;
    int font, size;
    std::u16string expected;
  } cases[] = {
      {true, true, true, 1, 1, u"\x1B|rvC\x1B|bC\x1B|0uC\x1B|2fT\x1B|2Cabc\n"},
      {false, false, false, 0, 0, u"\x1B|1fT\x1B|1Cabc\n"},
      {false, true, false, 0, 3, u"\x1B|0uC\x1B|1fT\x1B|4Cabc\n"},
      {false, false, false, -1, -1, u"\x1B|0fT\x1B|Cabc\n"},  // nothing selected in either list
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatPrintData("abc", c.bold, c.underline, c.reverse, c.font, c.size), c.expected);
  // The last argument, when false, leaves off the line feed that the cases above end with.
  EXPECT_EQ(FormatPrintData("x", false, false, false, 0, 0, false), u"\x1B|1fT\x1B|1Cx");
}

TEST(ResultTexts, CodesMapToTheirTexts) {
  // The texts are compared letter for letter, including the blank that ends "Extended ". Codes
  // without an entry, such as -1, share the text of 115.
  const std::pair<int32_t, std::string> cases[] = {
      {0, "Successful"},        {101, "Printer is Closed"}, {104, "Printer does NOT suppport this Service"},
      {109, "File Not Found or not in proper format"}, {112, "Time out"}, {114, "Extended "},
      {115, "Unknown Error Occured"}, {-1, "Unknown Error Occured"}};
  for (const auto& [code, text] : cases) EXPECT_EQ(ResultText(code), text) << code;
}

TEST(PageModeCheck, FirstComplaintWins) {
  // X2 and Y2 are a width and a height, added to the start point. The sums may reach 512 and 1662
  // but not pass them: 100 + 412 = 512 is accepted, 100 + 413 = 513 is not, and 100 + 1563 = 1663
  // fails for Y2. A start point on the limit or a zero size is refused too. The empty-box test
  // comes after the character test of all four boxes, so "1a" in Y2 is reported before the empty
  // X2. Twenty digits must not wrap round into a small valid number.
  struct Case {
    PageModeValues v;
    std::string complaint;
  } cases[] = {
      {{"100", "0", "412", "1662"}, ""},
      {{"0", "0", "512", "1662"}, ""},
      {{"100", "0", "413", "10"}, "X2 value is out of range"},
      {{"0", "1662", "10", "10"}, "Y1 value is out of range"},
      {{"512", "0", "1", "1"}, "X1 value is out of range"},
      {{"0", "100", "10", "1563"}, "Y2 value is out of range"},
      {{"0", "0", "0", "10"}, "X2 value is out of range"},
      {{"0", "0", "10", "0"}, "Y2 value is out of range"},
      // A blank or a minus sign is refused before any range test, box by box.
      {{"1 0", "x", "10", "10"}, "Character invalid in X1 area box"},
      {{"10", "-5", "10", "10"}, "Character invalid in Y1 area box"},
      {{"10", "5", "", "1a"}, "Character invalid in Y2 area box"},
      {{"10", "5", "", "10"}, "Please fill empty area"},
      {{"99999999999999999999", "0", "1", "1"}, "X1 value is out of range"},
  };
  for (const auto& c : cases) EXPECT_EQ(PageModeForm::Check(c.v), c.complaint) << c.v.x1 << "," << c.v.y1;

  ui::RecordingMessageBox box;
  PageModeForm form;
  EXPECT_FALSE(form.Submit({"100", "0", "413", "10"}, box));
  ASSERT_EQ(box.shown.size(), 1u);
  EXPECT_EQ(box.shown[0].text, "X2 value is out of range");
  EXPECT_EQ(form.Values().x2, "413");  // refused values are kept all the same
  EXPECT_TRUE(form.Submit({"100", "0", "412", "10"}, box));
  // Still the one message from the refused try: an accepted Submit shows nothing.
  EXPECT_EQ(box.shown.size(), 1u);
}

// The dialog lives as long as the program: a cancelled edit must not show at the next opening,
// while the submitted values (the hidden ones too) do, with the direction chosen anew.
TEST(PageModeCheck, ReopeningShowsTheLastSubmittedValuesNotACancelledEdit) {
  ui::RecordingMessageBox box;
  PageModeForm form;
  // The dialog keeps only the edit in progress, and the form carries the submitted values from one
  // opening to the next. The same dialog object is opened three times to show that nothing leaks
  // between them.
  PageModeLogic dialog(box);
  dialog.Open(form);
  const std::pair<int, const char*> typed[] = {{kAreaX1, "10"}, {kAreaY1, "20"}, {kAreaX2, "30"}, {kAreaY2, "40"}};
  for (const auto& [id, text] : typed) dialog.Type(id, text);
  dialog.State()[kHorizontalPosition].text = "7";  // hidden: only the program fills it
  dialog.Pick(kDirection, 3);
  dialog.Click(kSubmit);
  // Cancel closes the dialog as well, so Closed() alone does not tell whether the values were
  // taken.
  EXPECT_TRUE(dialog.Closed() && dialog.Submitted());
  EXPECT_EQ(form.Values().horizontal, "7");
  EXPECT_EQ(form.Values().direction, 3);

  dialog.Open(form);
  dialog.Type(kAreaX2, "999");
  dialog.Click(kCancel);
  EXPECT_TRUE(dialog.Closed() && !dialog.Submitted());
  dialog.Open(form);
  // The form still holds the 30 submitted first; the 999 typed before Cancel went no further than
  // the dialog.
  EXPECT_EQ(dialog.State().At(kAreaX2).text, "30");
  EXPECT_EQ(dialog.State().At(kHorizontalPosition).text, "7");
  EXPECT_FALSE(dialog.State().At(kHorizontalPosition).visible);
  // Direction 3 was submitted and is still in the form, but each opening starts the list at its
  // first entry.
  EXPECT_EQ(dialog.State().At(kDirection).selected, 0);
  EXPECT_TRUE(box.shown.empty());
}

TEST(PageModeCheck, NumbersReadAsTheLibraryReadsThem) {
  // Leading blanks are skipped, then a sign and digits are read up to the first other character,
  // so "1 0" gives 1. No digits at all give 0, and a number too large for 32 bits stops at the
  // nearest limit.
  EXPECT_EQ(LeadingInteger("412"), 412);
  EXPECT_EQ(LeadingInteger(" -5x"), -5);
  EXPECT_EQ(LeadingInteger("1 0"), 1);
  EXPECT_EQ(LeadingInteger("abc"), 0);
  EXPECT_EQ(LeadingInteger(""), 0);
  EXPECT_EQ(LeadingInteger("99999999999999999999"), 2147483647);
  // Written as a subtraction because 2147483648 does not fit an int, so negating that literal
  // would give a wider type.
  EXPECT_EQ(LeadingInteger("-99999999999999999999"), -2147483647 - 1);
}

TEST(BarcodeChoices, TypesMapToSymbologiesAndCode39GetsItsStars) {
  // The left side is the text shown in the type list and has to match exactly; the right side is
  // the OPOS symbology number.
  const std::pair<std::string, int32_t> types[] = {{"UPC-A", 101}, {"UPC-E", 102},   {"JAN8(EAN8)", 103},
                                                   {"JAN13(EAN13)", 104}, {"ITF", 106}, {"CODABAR", 107},
                                                   {"PTR_BCS_Code39", 108}, {"CODE93", 109}, {"CODE128", 110},
                                                   {"QR Code", 204},        {"PDF417", 201}};
  for (const auto& [type, symbology] : types) {
    const auto r = MakeBarcodeRequest({"ABC", type, 1, 0});
    ASSERT_TRUE(r) << type;
    EXPECT_EQ(r->symbology, symbology);
    // Only Code 39 (108) has its data changed, by a star on either side. The other types pass it
    // on as typed.
    EXPECT_EQ(r->data, symbology == 108 ? u"*ABC*" : u"ABC");
    // The choices 1 and 0 in the request are list positions. What comes out are the library's
    // negative constants, -2 for the alignment and -11 for the text position.
    EXPECT_EQ(r->alignment, -2);
    EXPECT_EQ(r->textPosition, -11);
  }
  // A type that is not in the table gives no request at all instead of falling back to some
  // symbology.
  EXPECT_FALSE(MakeBarcodeRequest({"ABC", "MAXICODE", 0, 0}));
  ui::RecordingMessageBox box;
  // AcceptBarcode is the check made when the choice is confirmed: empty data brings one message
  // and false, and a single character is enough to pass.
  EXPECT_FALSE(AcceptBarcode({"", "CODE128", 0, 2}, box));
  ASSERT_EQ(box.shown.size(), 1u);
  EXPECT_EQ(box.shown[0].text, "Barcode Data String is empty");
  EXPECT_TRUE(AcceptBarcode({"1", "CODE128", 0, 2}, box));
}

// ---- with the registry and the printer ----

class Utility : public test::SimulatedPrinter {
 protected:
  // Builds the utility on the registry as it stands. The printer list is expected to be filled
  // right afterwards, so a test adds its printers first. The reference is good only until tu_ is
  // reset or Make is called again.
  TestUtility& Make() {
    tu_ = std::make_unique<TestUtility>(box_, prompts_);
    return *tu_;
  }
  // Text typed into the text box, which Print Text makes editable.
  static void TypeText(TestUtility& tu, const std::string& text) {
    // The click is needed first, since the box is locked until then. It works only while the
    // printer is enabled, because a disabled button ignores clicks. Typing replaces the earlier
    // text instead of adding to it.
    tu.Click(kPrintText);
    tu.Type(kText, text);
  }
  // Open, Claim and DeviceEnable(True) as a technician presses them.
  TestUtility& MakeEnabled() {
    // Needs a registered printer that answers, so StartSimulator comes first. It leaves three
    // result lines behind, and many tests count from there: a size of 3 means that nothing was
    // logged since.
    TestUtility& tu = Make();
    for (int id : {kOpen, kClaim, kEnable}) tu.Click(id);
    // EXPECT and not ASSERT, since an ASSERT returns without a value and this function has to
    // return a reference.
    EXPECT_EQ(tu.Results(), (Lines{Line("Open"), Line("Claim"), Line("DeviceEnable=TRUE")}));
    return tu;
  }
  // The utility goes first, while the simulator and the private registry are still there for it to
  // close its session against. Where a test has already reset tu_, the second reset does nothing.
  void TearDown() override {
    tu_.reset();
    SimulatedPrinter::TearDown();
  }

  // Both are declared before tu_, which works with them, so they are destroyed after it. Tests
  // also change them after Make, for instance to queue the next answer.
  ui::RecordingMessageBox box_;
  ScriptedPrompts prompts_;
  std::unique_ptr<TestUtility> tu_;
};

TEST_F(Utility, LifeCycleFollowsTheStateTableAndPrintsStyledText) {
  StartSimulator();
  TestUtility& tu = Make();
  // Both lists are filled before anything is opened, and the drawers already belong to the printer
  // selected at the start.
  EXPECT_EQ(tu.Printers(), Lines{"QLXSeries_1"});
  EXPECT_EQ(tu.Drawers(), Lines{"QLXSeries_1.CD_1"});
  EXPECT_EQ(EnabledControls(tu), kAfterStart);

  tu.Click(kOpen);
  EXPECT_EQ(EnabledControls(tu), kAfterOpen);
  EXPECT_EQ(tu.Station(), 2);
  tu.Click(kClaim);
  EXPECT_EQ(EnabledControls(tu), kAfterClaim);
  tu.Click(kEnable);
  EXPECT_EQ(EnabledControls(tu), kAfterEnable);
  EXPECT_FALSE(tu.Enabled(kText));
  tu.Click(kPrintText);
  EXPECT_TRUE(tu.Enabled(kText));

  // TypeText clicks Print Text a second time, which leaves the box editable.
  TypeText(tu, "abc");
  for (int id : {kBold, kUnderline, kReverse}) tu.Click(id);
  tu.Pick(kFont, 1);
  tu.Pick(kSize, 1);
  tu.Click(kPrintNormal);
  tu.Click(kFeedPaper);
  tu.Click(kPartialCut);
  // The commands come in the order FormatPrintData writes its styles: reverse, bold, underline,
  // font, size. The s suffix keeps the zero bytes, at which a plain C string would end. The
  // literal is split before "abc" because those letters are hex digits and would be read as part
  // of the last escape.
  const std::string styled = "\x1D\x42\x01\x1B\x47\x01\x1B\x2D\x01\x1B\x4D\x01\x1D\x21\x10\x00\x00\x00"
                             "abc\n"s;
  // The cut is the last thing sent, so once it has arrived the text before it has too.
  const std::string bytes = Captured("\x1D\x56\x01"s);
  EXPECT_NE(bytes.find(styled), std::string::npos) << qlx::test::Hex(bytes);
  EXPECT_LT(bytes.find(styled), bytes.find("\x1D\x56\x01"s));

  tu.Click(kDisable);
  EXPECT_EQ(EnabledControls(tu), kAfterDisable);
  tu.Click(kRelease);
  EXPECT_EQ(EnabledControls(tu), kAfterRelease);
  tu.Click(kClose);
  // Close leads back to the very set of controls the program started with, so the cycle can begin
  // again.
  EXPECT_EQ(EnabledControls(tu), kAfterStart);
  EXPECT_EQ(tu.Results(), (Lines{Line("Open"), Line("Claim"), Line("DeviceEnable=TRUE"), Line("Print Normal"),
                                 Line("Paper Feed"), Line("Paper Partial Cut:"), Line("DeviceEnable=FALSE"),
                                 Line("Release"), Line("Close")}));
  // A new cycle starts with an empty list; a disabled button does nothing.
  tu.Click(kClaim);
  // Nine lines are the whole cycle above. The click on Claim added none, as Claim is disabled
  // until the next Open.
  EXPECT_EQ(tu.Results().size(), 9u);
  tu.Click(kOpen);
  EXPECT_EQ(tu.Results(), Lines{Line("Open")});
}

TEST_F(Utility, DataThatFailsValidationIsNeitherSentNorLogged) {
  StartSimulator();
  TestUtility& tu = MakeEnabled();
  TypeText(tu, "\x1B|sL");  // a stamp: the printer has none
  tu.Click(kPrintNormal);
  tu.Click(kPrintImmediate);
  // Only the three lines from MakeEnabled: neither of the two print clicks left a trace.
  EXPECT_EQ(tu.Results().size(), 3u);
  TypeText(tu, "");
  tu.Click(kPrintImmediate);
  // An empty text is valid data, unlike the stamp, so this call goes through and is logged.
  EXPECT_EQ(tu.Results().back(), Line("PrintImmediate"));
}

TEST_F(Utility, ListsShowOnlyThisFamilyAndTheSelectedPrintersDrawers) {
  AddPrinter("QLXSeries_1");
  AddPrinter("QLXSeries_2");
  AddPrinter("OtherPrinter");
  AddPrinter("MyQLXSeries_12");
  AddDrawer("QLXSeries_1.CD_1");
  AddDrawer("QLXSeries_1.CD_2");
  AddDrawer("QLXSeries_2.CD_1");
  AddDrawer("MyQLXSeries_12.CD_1");
  TestUtility& tu = Make();
  // The family name may stand anywhere in the printer's name, which is why MyQLXSeries_12 is
  // listed and OtherPrinter is not. The order is by name, not the order of adding.
  EXPECT_EQ(tu.Printers(), (Lines{"MyQLXSeries_12", "QLXSeries_1", "QLXSeries_2"}));
  EXPECT_EQ(tu.SelectedPrinter(), 0);
  EXPECT_TRUE(tu.Drawers().empty());  // a name of 12 characters never matches a drawer
  // Picking a printer rebuilds the drawer list for it and selects the first drawer, so a drawer of
  // the printer shown before cannot stay selected.
  tu.Pick(kPrinterList, 1);
  EXPECT_EQ(tu.Drawers(), (Lines{"QLXSeries_1.CD_1", "QLXSeries_1.CD_2"}));
  EXPECT_EQ(tu.SelectedDrawer(), 0);
  tu.Pick(kPrinterList, 2);
  EXPECT_EQ(tu.Drawers(), Lines{"QLXSeries_2.CD_1"});
}

TEST_F(Utility, NoPrinterConfiguredOnlyAsksForOne) {
  AddPrinter("OtherPrinter");
  TestUtility& tu = Make();
  EXPECT_TRUE(tu.Printers().empty());
  // With nothing selected the click ends at the message: no call is made, no result line appears
  // and the buttons stay as at the start.
  tu.Click(kOpen);
  ASSERT_EQ(box_.shown.size(), 1u);
  EXPECT_EQ(box_.shown[0].text, "Select the Printer from 'Select Printer' Menu");
  EXPECT_EQ(box_.shown[0].caption, kProgramName);
  EXPECT_TRUE(tu.Results().empty());
  EXPECT_EQ(EnabledControls(tu), kAfterStart);
}

TEST_F(Utility, APrinterRemovedFromTheRegistryAnswersOpenWithItsCode) {
  AddPrinter("QLXSeries_1");
  TestUtility& tu = Make();
  // Deleted only after Make has read the lists, so the name can still be selected while its key is
  // gone.
  ASSERT_EQ(reg::Key::Delete(test::kPrinterKey), 0);
  tu.Click(kOpen);
  EXPECT_EQ(tu.Results(), Lines{Line("Open", "File Not Found or not in proper format")});
  // The buttons go on regardless; each call shows its own refusal, except printing: data that
  // does not validate is neither sent nor logged.
  tu.Click(kClaim);
  tu.Click(kEnable);
  tu.Click(kPrintNormal);
  tu.Click(kPartialCut);
  EXPECT_EQ(tu.Results(), (Lines{Line("Open", "File Not Found or not in proper format"),
                                 Line("Claim", "Printer is Closed"), Line("DeviceEnable=TRUE", "Printer is Closed"),
                                 Line("Paper Partial Cut:", "Printer is Closed")}));
  // Operations that check the printer's state first say what it is, then go ahead.
  tu.Click(kStatistics);
  // One click on Statistics adds both lines, first the state and then the result of the call made
  // all the same.
  const Lines tail(tu.Results().end() - 2, tu.Results().end());
  EXPECT_EQ(tail, (Lines{"State : Printer is Closed. Select the Printer, Open , Claim and then Enable it from Printer "
                         "Control Panel",
                         Line("Retrieve Statistics", "Printer is Closed")}));
}

TEST_F(Utility, DrawerKickCarriesTheConfiguredPulse) {
  StartSimulator();
  // StartSimulator has just registered the drawer, so the pulse settings are written after it, and
  // before the utility opens anything.
  SetValue(test::kDrawerKey, "ConnectorPin", "5");
  SetValue(test::kDrawerKey, "PulseOnTime", "0");
  SetValue(test::kDrawerKey, "PulseOffTime", "25");
  TestUtility& tu = MakeEnabled();
  // At once: the printer's enable has taken the status block that answers it, so that block
  // cannot land after the kick and read the drawer as closed again.
  tu.Click(kOpenCashDrawer);
  EXPECT_EQ(tu.Results().back(), "Cash Drawer Opened Sucessfully");
  // Captured also returns when its time is up, with whatever has arrived. The search is therefore
  // repeated on the result, or a missing command would pass unnoticed.
  EXPECT_NE(Captured("\x1B\x70\x31\x30\x31"s).find("\x1B\x70\x31\x30\x31"s), std::string::npos);
}

TEST_F(Utility, DrawerThatCannotBeEnabledIsNotKicked) {
  StartSimulator();
  SetValue(test::kDrawerKey, "Port", "COM8");  // a port whose device file does not exist
  SetValue("SOFTWARE\\QLX\\DosDevices", "COM8", root_ + "/no-such-tty");
  TestUtility& tu = MakeEnabled();
  // The button follows the printer's state alone, so it is enabled although the drawer's port is
  // missing; the failure shows only at the click. Were it disabled, the click would do nothing and
  // the next check would fail for the wrong reason.
  ASSERT_TRUE(tu.Enabled(kOpenCashDrawer));
  tu.Click(kOpenCashDrawer);
  EXPECT_EQ(tu.Results().back(), "Cash Drawer Open Failed!!");
  // Nothing is expected to come, so this waits the full time; 300 ms instead of the usual 5000
  // keeps the test short.
  EXPECT_EQ(Captured("\x1B\x70"s, 300).find("\x1B\x70"s), std::string::npos);
}

TEST_F(Utility, BarCodesOfEachDataShapeReadBack) {
  StartSimulator();
  TestUtility& tu = MakeEnabled();
  const BarcodeChoice choices[] = {
      {"4006381333931", "JAN13(EAN13)", 1, 2},  // digits with a check digit
      {"QLX39", "PTR_BCS_Code39", 0, 2},        // sent between stars
      {"A40156B", "CODABAR", 1, 0},             // start and stop letters
      {"Qlx-128 test", "CODE128", 2, 1},        // mixed case and punctuation
      {"https://qlx.example/r/42", "QR Code", 1, 2},  // height 50 and width 3 as for the others
  };
  // A cut after each code gives each its own receipt, so choice 0 is read back from receipt 1, and
  // so on up to 5.
  for (const auto& choice : choices) {
    prompts_.barcodes.push_back(choice);
    tu.Click(kPrintBarcode);
    tu.Click(kPartialCut);
  }
  // Cancel and an empty text print nothing.
  prompts_.barcodes.push_back(std::nullopt);
  tu.Click(kPrintBarcode);
  // Six questions for five codes: the cancelled one was asked as well, but it adds no result line.
  EXPECT_EQ(prompts_.barcodeAsked, 6);
  Lines expected = {Line("Open"), Line("Claim"), Line("DeviceEnable=TRUE")};
  for (int i = 0; i < 5; ++i) {
    expected.push_back(Line("BarCode Print"));
    expected.push_back(Line("Paper Partial Cut:"));
  }
  EXPECT_EQ(tu.Results(), expected);
  const std::string code39 = "\x1D\x68\x32\x1D\x77\x03\x1D\x6B\x04*QLX39*"s;  // height 50, width 3
  // One code stands for all in the byte check: it shows the fixed height and width and the added
  // stars together. The other codes are judged by reading their pictures.
  EXPECT_NE(Captured(code39).find(code39), std::string::npos);
  // The pictures are of use only when all five receipts are finished, so the test stops here if a
  // cut is missing.
  ASSERT_TRUE(WaitForCuts(5));
  // The session is closed while the printer still answers, and the simulator is stopped before its
  // pictures are read.
  tu_.reset();
  StopSimulator();
  EXPECT_EQ(ZbarRead(1), "EAN-13:4006381333931\n");
  // The stars are Code 39's start and stop signs and not part of the data, so the reader drops
  // them. Codabar's letters, in the next line, are reported.
  EXPECT_EQ(ZbarRead(2), "CODE-39:QLX39\n");
  EXPECT_EQ(ZbarRead(3), "Codabar:A40156B\n");
  EXPECT_EQ(ZbarRead(4), "CODE-128:Qlx-128 test\n");
  EXPECT_EQ(ZbarRead(5), "QR-Code:https://qlx.example/r/42\n");
}

TEST_F(Utility, BitmapPrintsAtTheImagesWidthAndBadFilesPrintNothing) {
  StartSimulator();
  TestUtility& tu = MakeEnabled();
  for (const std::string& bad : {root_ + "/missing.bmp", root_ + "/registry.db"}) {
    prompts_.bitmap = bad;
    tu.Click(kPrintBitmap);
  }
  prompts_.bitmap = std::nullopt;  // cancelled
  tu.Click(kPrintBitmap);
  // Two unusable files and one cancel leave only the three lines from MakeEnabled.
  EXPECT_EQ(tu.Results().size(), 3u);
  prompts_.bitmap = QLX_LOGO_FILE;  // 384 x 96
  tu.Click(kBitmapCenter);
  tu.Click(kPrintBitmap);
  EXPECT_EQ(tu.Results().back(), Line("Bitmap Print"));
  // Centred, 48 bytes a row, 96 rows.
  const std::string raster = "\x1B\x61\x01\x1D\x76\x30\x00\x30\x00\x60\x00"s;
  // The header follows from the image: 384 dots at 8 to a byte are 48 bytes, 0x30, and 96 rows are
  // 0x60, each sent as two bytes with the low one first.
  EXPECT_NE(Captured(raster).find(raster), std::string::npos);
}

TEST_F(Utility, StatisticsAreRetrievedAndPrinted) {
  StartSimulator();
  TestUtility& tu = MakeEnabled();
  tu.Click(kStatistics);
  // The result, then the statistics on screen, "name = value" each.
  const auto& results = tu.Results();
  const auto at = std::find(results.begin(), results.end(), Line("Retrieve Statistics"));
  ASSERT_NE(at, results.end());
  // The search starts at the result line, so the value must come after it and not merely be
  // somewhere in the list.
  EXPECT_NE(std::find(at, results.end(), "   ModelName = QLXSeries"), results.end());
  // The same click also prints: the statistics reach the printer as XML, while the list shows them
  // taken apart.
  EXPECT_NE(Captured("<UPOSStat"s).find("<UPOSStat"), std::string::npos);
}

TEST(UtilityTexts, StatisticsAndExtendedCodesReadAsWords) {
  // Two shapes are read: a Name and Value pair gives one entry, and an element holding plain text
  // gives its tag and that text. An empty element is kept with an empty value, but one with only
  // an attribute, like DeviceCategory, is left out, as are the elements that merely enclose
  // others.
  EXPECT_EQ(StatisticLines("<UPOSStat><Event><Parameter>\n<Name>PaperCutCount</Name>\n<Value>7</Value>\n"
                           "</Parameter></Event><Equipment><ModelName>QLXSeries</ModelName>"
                           "<DeviceCategory UPOS=\"POSPrinter\" /><Interface></Interface></Equipment></UPOSStat>"),
            (std::vector<std::pair<std::string, std::string>>{
                {"PaperCutCount", "7"}, {"ModelName", "QLXSeries"}, {"Interface", ""}}));
  EXPECT_EQ(ExtendedText(114, 201), "114 extended 201 (OPOS_EPTR_COVER_OPEN): the cover is open");
  EXPECT_EQ(ExtendedText(114, 203), "114 extended 203 (OPOS_EPTR_REC_EMPTY): the receipt paper is out");
  // An extended code without a known name still shows both numbers, so nothing the printer
  // reported is lost.
  EXPECT_EQ(ExtendedText(114, 299), "114 extended 299: an error the printer reports without a standard meaning");
}

TEST_F(Utility, TransactionCollectsUntilItEnds) {
  StartSimulator();
  TestUtility& tu = MakeEnabled();
  tu.Click(kTransactionOn);
  // During a transaction the ordinary print buttons give way to a set of their own, so output
  // cannot go round the collected data. The page mode box is locked too, which keeps the two modes
  // apart.
  for (int id : {kPrintNormal, kPrintBarcode, kPrintBitmap, kStatistics, kBitmapGroup, kPageModeCheck})
    EXPECT_FALSE(tu.Enabled(id)) << id;
  for (int id : {kTransactionPrintNormal, kTransactionBarcode, kTransactionCut, kTransactionOff})
    EXPECT_TRUE(tu.Enabled(id)) << id;
  TypeText(tu, "inside");
  tu.Click(kTransactionPrintNormal);
  tu.Click(kTransactionCut);
  // Both calls were accepted, yet the text must not reach the printer before the transaction ends.
  EXPECT_EQ(Captured("inside", 300).find("inside"), std::string::npos);
  tu.Click(kTransactionOff);
  EXPECT_NE(Captured("inside").find("inside"), std::string::npos);
  // Everything is back as after Enable, except that the text box stays editable once Print Text
  // has opened it.
  EXPECT_EQ(EnabledControls(tu), WithText(kAfterEnable));
  // Starting and ending the transaction are logged under the same name, so that line frames the
  // two calls between them.
  const Lines tail(tu.Results().end() - 4, tu.Results().end());
  EXPECT_EQ(tail, (Lines{Line("Transaction Print"), Line("Print Normal"), Line("Paper Partial Cut:"),
                         Line("Transaction Print")}));
}

TEST_F(Utility, PageModePrintsAPageInTheSubmittedArea) {
  StartSimulator();
  TestUtility& tu = MakeEnabled();
  tu.Click(kPageModeCheck);
  EXPECT_TRUE(tu.PageModeTicked());
  EXPECT_TRUE(tu.Enabled(kProperties));
  for (int id : {kPrintNormal, kPrintBitmap, kTransactionOn, kBitmapLeft}) EXPECT_FALSE(tu.Enabled(id)) << id;
  // Set before the click, because RunPageMode calls it while Click(kProperties) is still running.
  // The first try fails as 100 + 413 is over 512, which shows that the form can be submitted again
  // after a refusal.
  prompts_.pageMode = [&](PageModeForm& form) {
    EXPECT_FALSE(form.Submit({"100", "0", "413", "200"}, box_));
    EXPECT_TRUE(form.Submit({"100", "0", "412", "200"}, box_));
  };
  tu.Click(kProperties);
  ASSERT_EQ(box_.shown.size(), 1u);
  EXPECT_EQ(box_.shown[0].text, "X2 value is out of range");
  tu.Click(kPageModeStart);
  TypeText(tu, "in the page");
  tu.Click(kPageModePrintNormal);
  // Text printed in page mode is held back until Print Page sends the whole page.
  EXPECT_EQ(Captured("in the page", 300).find("in the page"), std::string::npos);
  tu.Click(kPrintPageMode);
  EXPECT_NE(Captured("in the page").find("in the page"), std::string::npos);
  tu.Click(kPageModeEnd);
  // Ending page mode also clears its tick box, so the ordinary buttons return without a further
  // click.
  EXPECT_FALSE(tu.PageModeTicked());
  EXPECT_EQ(EnabledControls(tu), WithText(kAfterEnable));
  const Lines tail(tu.Results().end() - 5, tu.Results().end());
  EXPECT_EQ(tail, (Lines{Line("Page Mode"), Line("PageMode Start"), Line("Print Normal"), Line("Print Page"),
                         Line("Clear Print Area")}));
}

TEST_F(Utility, DisableEndsEveryModesButtons) {
  StartSimulator();
  TestUtility& tu = MakeEnabled();
  tu.Click(kPageModeCheck);
  prompts_.pageMode = [&](PageModeForm&) {};  // cancelled: the values stay empty
  tu.Click(kProperties);
  tu.Click(kPageModeStart);
  // Page mode can be started even though no area was submitted.
  EXPECT_TRUE(tu.Enabled(kPrintPageMode));
  // Pressed in the middle of a page: Disable has to clear the tick and the page mode buttons
  // itself, as End is never clicked here.
  tu.Click(kDisable);
  EXPECT_FALSE(tu.PageModeTicked());
  EXPECT_EQ(EnabledControls(tu), kAfterDisable);
}

// Whatever the printer's state, every call answers with one line of its result, an extended
// result with a second line that names and explains its extended code, and the dialog goes on.
TEST_F(Utility, CoverOpenPaperOutAndOfflineEachGiveTheirResultLine) {
  StartSimulator();
  TestUtility& tu = MakeEnabled();
  // Marks where the lines of the next fault begin; it is moved forward at the end of each round.
  size_t lines = tu.Results().size();
  // No fault is taken back, so they add up: the paper runs out with the cover still open, and the
  // printer goes off line with both.
  for (const std::string fault : {"cover open", "paper end", "offline on"}) {
    Send(fault);
    tu.Click(kPrintNormal);
    tu.Click(kPartialCut);
    const Lines shown(tu.Results().begin() + static_cast<long>(lines), tu.Results().end());
    size_t i = 0;
    // Only the start of the line is compared, as the result may differ with the fault. What counts
    // is that each call answers, and in order.
    for (const char* call : {" Print Normal : ", " Paper Partial Cut: : "}) {
      ASSERT_LT(i, shown.size()) << fault << ::testing::PrintToString(shown);
      EXPECT_EQ(shown[i].rfind(call, 0), 0u) << fault << ::testing::PrintToString(shown);
      // The index moves past the result line in either case. Only an extended result is followed
      // by a second line, which the checks below then take.
      if (shown[i++].find(" Extended ") == std::string::npos) continue;
      ASSERT_LT(i, shown.size()) << fault;
      EXPECT_EQ(shown[i].rfind("   114 extended 2", 0), 0u) << shown[i];
      EXPECT_NE(shown[i++].find("): the "), std::string::npos) << shown[i - 1];
    }
    // All lines are used up, so no call answered with more than its due.
    EXPECT_EQ(i, shown.size()) << fault << ::testing::PrintToString(shown);
    lines = tu.Results().size();
  }
  tu.Click(kDisable);
  EXPECT_EQ(tu.Results().back(), Line("DeviceEnable=FALSE"));
}

// The printer stops reading in the middle of a long print and then vanishes: the call comes back
// with its failure as soon as the line is gone, and the rest of the session goes on.
TEST_F(Utility, APrinterThatGoesAwayMidPrintIsReportedNotWaitedFor) {
  StartSimulator();
  TestUtility& tu = MakeEnabled();
  Send("stall 60000");
  // The print call blocks this thread, so the simulator has to be killed from another one. The 300
  // ms let the print get under way first.
  std::thread vanish([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    KillSimulator();
  });
  // Far more than the line can buffer while nobody reads, so the call is still writing when the
  // printer vanishes.
  TypeText(tu, std::string(100000, 'x'));
  tu.Click(kPrintNormal);
  // Joined before any ASSERT that could leave the test: destroying a thread that has not been
  // joined ends the whole program.
  vanish.join();
  tu.Click(kPartialCut);
  ASSERT_EQ(tu.Results().size(), 5u);
  EXPECT_EQ(tu.Results()[3], Line("Print Normal", "Printer Not Connected"));
  EXPECT_EQ(tu.Results()[4], Line("Paper Partial Cut:", "Printer Not Connected"));
  // Disable, Release and Close must still work with the printer gone, or the technician could not
  // start over.
  tu.Click(kDisable);
  tu.Click(kRelease);
  tu.Click(kClose);
  EXPECT_EQ(tu.Results().back(), Line("Close"));
}

TEST(UtilityTexts, StatusLineAndCharacterSetList) {
  // The status fields are, in order: whether a status is known, the power state, cover open, paper
  // out, and the drawer. A drawer without a value is left out of the line instead of being called
  // closed.
  const struct {
    DeviceStatus status;
    std::string line;
  } cases[] = {
      {{}, "Status : shown while the printer is enabled"},
      {{true, 2001, false, false, false}, "Status : on line, cover closed, paper OK, drawer closed"},
      {{true, 2000, true, false, std::nullopt}, "Status : on line state not reported on this port, cover OPEN, paper OK"},
      {{true, 2003, false, true, true}, "Status : off line, cover closed, paper OUT, drawer open"},
      {{true, 2002, false, false, std::nullopt}, "Status : switched off or not connected, cover closed, paper OK"},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusLine(c.status), c.line);
  // Blanks around a number are dropped, and so are empty entries and those that are not numbers,
  // such as "x1".
  EXPECT_EQ(CharacterSets("437, 858,,998,x1,999"), (Lines{"437", "858", "998", "999"}));
  EXPECT_TRUE(CharacterSets("").empty());
}

// A failure whose reason the port gave reads as that reason and what to check, under the result
// line that keeps its own form.
TEST(UtilityTexts, PortFailuresReadAsWhatToCheck) {
  // The extended code picks the explanation and where fills in the place. No line is added when
  // there is no extended code, nor when the call succeeded (code 0), even if an old extended code
  // is still there.
  const struct {
    int32_t code, extended;
    std::string where, line;  // line: how the one added line begins; empty: none added
  } cases[] = {
      {111, 1001, "127.0.0.1:9100", "   The printer at 127.0.0.1:9100 refused the connection. Check the port number"},
      {107, 1002, "10.0.0.9:9100", "   Nothing answered at 10.0.0.9:9100. Check that the printer is on"},
      {111, 1003, "10.9.9.9:9100", "   There is no route to 10.9.9.9:9100."},
      {111, 1004, "/dev/ttyUSB0", "   The device /dev/ttyUSB0 is not there."},
      {111, 1005, "/dev/ttyUSB0", "   You may not open the device /dev/ttyUSB0: join the group"},
      {111, 1006, "/dev/ttyUSB0", "   You may not claim devices: join the group qlx."},
      {114, 201, "", "   114 extended 201 (OPOS_EPTR_COVER_OPEN): the cover is open"},
      {111, 0, "x", ""},
      {0, 1001, "x", ""},
  };
  for (const auto& c : cases) {
    const Lines lines = FailureLines(c.code, c.extended, c.where);
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty()) << c.code << " " << c.extended;
    } else {
      ASSERT_EQ(lines.size(), 1u) << c.extended;
      // Only the beginning is compared, which leaves the advice that follows free to change.
      EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
    }
  }
}

// The character sets the printer names are offered, the one in force selected; choosing ANSI
// prints text beyond ASCII as written.
TEST_F(Utility, TheCharacterSetChosenPrintsTheTextAsWritten) {
  StartSimulator();
  TestUtility& tu = MakeEnabled();
  const Lines& sets = tu.State().At(kCharacterSet).items;
  EXPECT_EQ(sets, (Lines{"1", "18", "255", "437", "850", "852", "857", "858", "860", "863", "864", "865", "866",
                         "998", "999", "1252"}));
  // Selected by the enable itself, before any choice is made.
  EXPECT_EQ(tu.State().SelectedText(kCharacterSet), "998");
  const auto ansi = std::find(sets.begin(), sets.end(), "999");
  ASSERT_NE(ansi, sets.end());
  // The position is looked up instead of written down, because it depends on the sets the printer
  // offers.
  tu.Pick(kCharacterSet, static_cast<int>(ansi - sets.begin()));
  EXPECT_EQ(tu.Results().back(), Line("CharacterSet=999"));
  EXPECT_EQ(tu.State().SelectedText(kCharacterSet), "999");
  TypeText(tu, "Gr\u00FC\u00DFe \u20AC5");
  tu.Click(kPrintNormal);
  tu.Click(kPartialCut);
  const std::string bytes = Captured("\x1D\x56\x01"s);
  // The text goes in as UTF-8 and arrives with one byte for each character: FC, DF and, for the
  // euro sign, 80. The literal is split after DF and 80 because the "e" and the "5" that follow
  // are hex digits and would be taken into the escape.
  EXPECT_NE(bytes.find("\x1B\x74\x09Gr\xFC\xDF" "e \x80" "5\n"s), std::string::npos) << qlx::test::Hex(bytes);
  // Like the style lists, the choice is locked while the printer is disabled.
  tu.Click(kDisable);
  EXPECT_FALSE(tu.Enabled(kCharacterSet));
}

// The status line follows the printer while it is enabled; CheckHealth reports its result.
// The place a failure names is where the printer is reached.
TEST_F(Utility, PrinterPlaceNamesTheAddressOrTheDevice) {
  AddPrinter("QLXSeries_1", "COM7");
  SetValue("SOFTWARE\\QLX\\DosDevices", "COM7", "/dev/ttyUSB3");
  AddPrinter("QLXSeries_2", "Standard TCP/IP Printer");
  SetValue(QLX_SERVICE_OPOS_KEY "\\POSPrinter\\QLXSeries_2", "PrinterIPAddress", "10.0.0.9");
  SetValue(QLX_SERVICE_OPOS_KEY "\\POSPrinter\\QLXSeries_2", "PortNumber", "9100");
  // The port name is followed through DosDevices to the device file, which is what a technician
  // can check.
  EXPECT_EQ(PrinterPlace("QLXSeries_1"), "/dev/ttyUSB3");
  EXPECT_EQ(PrinterPlace("QLXSeries_2"), "10.0.0.9:9100");
  // A printer without an entry is named by itself, so the message still says which one is meant.
  EXPECT_EQ(PrinterPlace("QLXSeries_9"), "QLXSeries_9");
}

TEST_F(Utility, StatusLineFollowsThePrinterAndCheckHealthReports) {
  StartSimulator();
  TestUtility& tu = Make();
  EXPECT_EQ(tu.State().At(kStatusLine).text, "Status : shown while the printer is enabled");
  for (int id : {kOpen, kClaim, kEnable}) tu.Click(id);
  // The printer's reports arrive some time after the change, so the line is refreshed and read
  // again until the part shows or the wait ends.
  const auto shows = [&](const std::string& part) {
    return qlx::test::WaitFor([&] {
      tu.RefreshStatus();
      return tu.State().At(kStatusLine).text.find(part) != std::string::npos;
    });
  };
  EXPECT_TRUE(shows("cover closed, paper OK, drawer closed")) << tu.State().At(kStatusLine).text;
  Send("cover open");
  EXPECT_TRUE(shows("cover OPEN")) << tu.State().At(kStatusLine).text;
  Send("cover closed");
  Send("paper end");
  // Both changes are looked for in one piece of text, so the states in between do not matter.
  EXPECT_TRUE(shows("cover closed, paper OUT")) << tu.State().At(kStatusLine).text;

  tu.Click(kCheckHealth);
  // Index 3 is the first line after Open, Claim and DeviceEnable. Only its start is compared,
  // since the paper is out at this point.
  EXPECT_EQ(tu.Results()[3].rfind(" CheckHealth : ", 0), 0u) << tu.Results()[3];
  tu.Click(kDisable);
  // No refresh here: Disable itself puts the idle text back.
  EXPECT_EQ(tu.State().At(kStatusLine).text, "Status : shown while the printer is enabled");
  EXPECT_FALSE(tu.Enabled(kCheckHealth));
}

// The start-up's elevation step: who may not write the store is offered the elevated copy.
TEST_F(Utility, ElevationDecidesWhetherTheDialogStays) {
  TestUtility& tu = Make();
  // Stands in for the real launcher: it starts nothing, returns the answer it was given and notes
  // how often and with which arguments it was called.
  struct Launcher final : shell::Launcher {
    explicit Launcher(uint32_t a) : answer(a) {}
    uint32_t RunAs(const std::string&, const std::vector<std::string>& args) override {
      ++calls;
      seen = args;
      return answer;
    }
    uint32_t answer;
    int calls = 0;
    std::vector<std::string> seen;
  };
  // The membership test itself fails: the message, then the dialog goes on.
  Launcher never(0);
  // /dev/null is not a directory, so no file can exist below it and the test of the store fails
  // even for root.
  EXPECT_TRUE(tu.Elevate(never, {}, "/dev/null/registry.db"));
  ASSERT_EQ(box_.shown.size(), 1u);
  EXPECT_EQ(box_.shown[0].caption, "Error");
  EXPECT_EQ(box_.shown[0].text, "IsRunAsAdmin failed w/err 0x00000001");
  EXPECT_EQ(box_.shown[0].icon, ui::Icon::Error);
  EXPECT_EQ(never.calls, 0);
  // An administrator stays without a relaunch.
  EXPECT_TRUE(tu.Elevate(never, {}, store_));
  EXPECT_EQ(never.calls, 0);
  // The checks above run for any user. The rest switches to an ordinary user, which only root can
  // do.
  if (getuid() != 0) GTEST_SKIP() << "needs root to be an ordinary user";
  // The ordinary user must be able to reach and read the store but not write it, so that lack of
  // write access is what triggers the offer.
  chmod(root_.c_str(), 0755);
  chmod(store_.c_str(), 0644);
  // Each pair is the launcher's answer and whether this dialog stays. With 0 the elevated copy
  // takes over and this one ends; a cancelled request keeps it open; another error, here 5, ends
  // it.
  const std::pair<uint32_t, bool> cases[] = {{0, false}, {shell::kErrorCancelled, true}, {5, false}};
  for (const auto& [answer, stays] : cases) {
    // Giving up root cannot be undone, so each case does it in a child of its own and the test
    // process stays root for the next one.
    const pid_t pid = fork();
    if (pid == 0) {
      // The group is changed first, since after setuid the process no longer has the right to do
      // so. Exit code 99 tells a failed switch from a failed check.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
      Launcher launcher(answer);
      const bool result = tu.Elevate(launcher, {"--x"}, store_);
      // A failed EXPECT in the child would not reach the parent, so the verdict travels as the
      // exit code. _exit skips the clean-up at program end, which belongs to the parent.
      _exit(result == stays && launcher.calls == 1 && launcher.seen == std::vector<std::string>{"--x"} ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // WIFEXITED comes first because the exit status has a meaning only for a child that ended by
    // itself; one killed by a signal counts as a failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "launcher answer " << answer;
  }
}

}  // namespace
}  // namespace qlx::testutility
