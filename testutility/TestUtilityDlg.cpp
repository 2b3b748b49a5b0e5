/*
 * Puts Qt widgets over logic objects that hold all dialog state: a bar code dialog, a page mode
 * dialog and the main window, which can answer the logic's prompts by running the other two. Each
 * window registers its widgets by control id with a ui::Binding, which reports user actions to the
 * logic and calls Sync. Sync copies the logic's state back to the widgets; in the two small
 * dialogs it also ends the modal loop once the logic is closed, and in the main window it brings
 * the result list up to date. The binding must stop before the logic is destroyed.
 */
#include "testutility/TestUtilityDlg.h"

#include <chrono>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/ui/Binding.h"
#include "platform/ui/Fit.h"
#include "platform/ui/QtMessageBox.h"
#include "testutility/Controls.h"

namespace qlx::testutility {

using namespace ctl;
using ui::Control;
using ui::SetControlId;

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Bounds how stale the status line can get: a change made by hand at the printer waits about a
// second for the next poll.
constexpr std::chrono::milliseconds kStatusInterval{1000};

}  // namespace

// ---- BARCODE ----

BARCODE::BARCODE(ui::MessageBox& box, QWidget* parent)
    : QDialog(parent), logic_(box), binding_(new ui::Binding(logic_, [this] { Sync(); }, this)) {
  setWindowTitle(Q(logic_.State().caption));
  SetControlId(this, 103);
  ui::Binding& b = *binding_;
  auto* data = new QLineEdit(this);
  b.Add(kBarcodeData, data);
  auto* form = new QFormLayout;
  form->addRow("HRI Text", data);
  // Only ids and labels stand here. The list entries belong to the logic's state and arrive
  // through the binding.
  const std::pair<int, const char*> lists[] = {
      {kBarcodeType, "Bar Code Type"}, {kBarcodeAlignment, "Alignment"}, {kBarcodeTextPosition, "Text Position"}};
  for (const auto& [id, label] : lists) {
    auto* combo = new QComboBox(this);
    b.Add(id, combo);
    form->addRow(label, combo);
  }
  // The box's accepted and rejected signals stay unconnected. A click goes through the binding to
  // the logic, and Sync closes the dialog only when the logic has closed, so an OK that the logic
  // refuses leaves the dialog open.
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  b.Add(kOk, ok);
  b.Add(kCancel, buttons->button(QDialogButtonBox::Cancel));
  ok->setDefault(true);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
  Sync();
}

// The binding goes before the logic it reports to, so no late widget event reaches a dead logic.
BARCODE::~BARCODE() { delete binding_; }

// done() ends the exec() that AskBarcode waits in. A logic that closed without a choice counts as
// cancelled.
void BARCODE::Sync() {
  binding_->Refresh();
  if (logic_.Closed()) done(logic_.Choice() ? QDialog::Accepted : QDialog::Rejected);
}

// ---- PAGEMODE ----

PAGEMODE::PAGEMODE(ui::MessageBox& box, QWidget* parent)
    : QDialog(parent), logic_(box), binding_(new ui::Binding(logic_, [this] { Sync(); }, this)) {
  setWindowTitle(Q(logic_.State().caption));
  SetControlId(this, 104);
  ui::Binding& b = *binding_;
  const std::pair<int, const char*> areas[] = {{kAreaX1, "X1 (Page Mode Area)"},
                                               {kAreaY1, "Y1 (Page Mode Area)"},
                                               {kAreaX2, "X2 (Page Mode Area)"},
                                               {kAreaY2, "Y2 (Page Mode Area)"}};
  auto* form = new QFormLayout;
  for (const auto& [id, label] : areas) {
    auto* edit = new QLineEdit(this);
    b.Add(id, edit);
    form->addRow(label, edit);
  }
  // Bound by id like the fields above, but given no row in the form, so they take no place in the
  // layout.
  for (int id : {kHorizontalPosition, kVerticalPosition}) b.Add(id, new QLineEdit(this));
  auto* direction = new QComboBox(this);
  b.Add(kDirection, direction);
  form->addRow("Direction", direction);
  auto* submit = new QPushButton("Submit", this);
  b.Add(kSubmit, submit);
  submit->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  b.Add(kCancel, cancel);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(submit);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
  // A plain refresh, not Sync: no form has been opened yet, so there is no outcome to close the
  // dialog with.
  binding_->Refresh();
}

// C++ destroys the members, logic_ among them, before the QObject base deletes its children, so
// the binding has to be deleted by hand here.
PAGEMODE::~PAGEMODE() { delete binding_; }

// Works on the caller's form, which must outlive the call. The form is opened and the widgets
// refreshed before exec() shows them; exec() then blocks until the dialog ends.
void PAGEMODE::Run(PageModeForm& form) {
  logic_.Open(form);
  binding_->Refresh();
  exec();
}

void PAGEMODE::Sync() {
  binding_->Refresh();
  if (logic_.Closed()) done(logic_.Submitted() ? QDialog::Accepted : QDialog::Rejected);
}

// ---- CQLX80TestUtilityDlg ----

CQLX80TestUtilityDlg::CQLX80TestUtilityDlg(ui::MessageBox& box, Prompts* prompts, QWidget* parent)
    : QDialog(parent), box_(box), logic_(std::make_unique<TestUtility>(box, prompts ? *prompts : *this)) {
  // The logic already exists here and asks its questions through the given prompts, or through
  // this dialog when prompts is null. The order below matters: Build registers widgets with the
  // binding, and the final Sync uses the result list that Build creates.
  binding_ = new ui::Binding(*logic_, [this] { Sync(); }, this);
  Build();
  // Made once and reused by each RunPageMode call, unlike the bar code dialog, which is new for
  // each question.
  pageMode_ = new PAGEMODE(box_, this);
  // A cover opened or paper run out shows in the status line without a click.
  auto* statusTimer = new QTimer(this);
  // RefreshStatus changes only the logic's state; the refresh after it brings the change to the
  // widgets. Timers also fire inside a modal dialog's event loop, so this can run while an action
  // is still waiting for an answer.
  connect(statusTimer, &QTimer::timeout, this, [this] {
    logic_->RefreshStatus();
    binding_->Refresh();
  });
  statusTimer->start(kStatusInterval);
  Sync();
}

CQLX80TestUtilityDlg::~CQLX80TestUtilityDlg() {
  // Runs in the destructor body, while logic_ and the child widgets still exist.
  ui::StopBinding(*this, binding_);
}

// Needs logic_ and binding_ in place, and sets results_, which Sync relies on. Fixed captions and
// the layout are decided here; the lists and enabled states come from the logic.
void CQLX80TestUtilityDlg::Build() {
  setWindowTitle("QLX Series Test Utility");
  SetControlId(this, 102);
  setFont(QFont("Times New Roman", 10));
  setWindowIcon(QIcon::fromTheme("printer"));

  ui::Binding& b = *binding_;
  // Returns the widget with its own type, so a call can register it and place it in a layout in
  // one expression.
  auto add = [&b](int id, auto* widget) {
    b.Add(id, widget);
    return widget;
  };
  auto button = [this, add](int id, const char* text, bool hidden = false) {
    auto* button = add(id, new QPushButton(text, this));
    // Cleared in the logic's state, which the widgets mirror, and not on the widget itself, where
    // a refresh could undo it.
    if (hidden) logic_->State()[id].visible = false;
    return button;
  };
  auto check = [this, add](int id, const char* text) { return add(id, new QCheckBox(text, this)); };

  // Device life cycle.
  auto* printers = add(kPrinterList, new QComboBox(this));
  // Wide enough for a whole device name ("QLXSeries_1" and its drawers' "QLXSeries_1.CD_2").
  printers->setMinimumContentsLength(14);
  // The width follows the 14 characters set above, not the entries, so refilling the list doesn't
  // resize the column.
  printers->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  auto* control = new QGroupBox("Printer Control Panel", this);
  auto* controlLayout = new QGridLayout(control);
  controlLayout->addWidget(new QLabel("Select POS Printer", this), 0, 0);
  controlLayout->addWidget(printers, 0, 1);
  const std::pair<int, const char*> lifeCycle[] = {{kOpen, "Open"},
                                                   {kClaim, "Claim"},
                                                   {kEnable, "DeviceEnable(True)"},
                                                   {kPrintText, "Print Text"},
                                                   {kDisable, "DeviceEnable(False)"},
                                                   {kRelease, "Release"},
                                                   {kClose, "Close"}};
  // Row 0 holds the label and the printer list, so the seven buttons take rows 1 to 7, each across
  // both columns.
  int row = 1;
  for (const auto& [id, text] : lifeCycle) controlLayout->addWidget(button(id, text), row++, 0, 1, 2);

  // Text and its style.
  auto* textGroup = new QGroupBox("Enter Text To Print:", this);
  auto* textLayout = new QGridLayout(textGroup);
  auto* text = add(kText, new QPlainTextEdit(this));
  // Room for four lines, the frame at top and bottom, and 8 spare pixels: with a line spacing of
  // 15 and a frame of 1 that is 60 + 2 + 8 = 70. Longer text scrolls.
  text->setMaximumHeight(text->fontMetrics().lineSpacing() * 4 + 2 * text->frameWidth() + 8);
  textLayout->addWidget(text, 0, 0, 1, 4);
  textLayout->addWidget(check(kBold, "Bold"), 1, 0);
  textLayout->addWidget(check(kUnderline, "Underline"), 1, 1);
  textLayout->addWidget(check(kReverse, "Reverse"), 1, 2);
  textLayout->addWidget(new QLabel("Font:", this), 2, 0);
  textLayout->addWidget(add(kFont, new QComboBox(this)), 2, 1);
  textLayout->addWidget(new QLabel("Char Size:", this), 2, 2);
  textLayout->addWidget(add(kSize, new QComboBox(this)), 2, 3);
  textLayout->addWidget(button(kPrintNormal, "Print Normal"), 3, 0, 1, 2);
  textLayout->addWidget(button(kPrintImmediate, "Print Immediate"), 3, 2, 1, 2);
  textLayout->addWidget(button(kFeedPaper, "Feed Paper"), 4, 0, 1, 2);
  textLayout->addWidget(button(kPartialCut, "Paper Cut ( Partial )"), 4, 2, 1, 2);
  auto* characterSetLabel = new QLabel("Character Set:", this);
  textLayout->addWidget(characterSetLabel, 5, 0, 1, 2);
  auto* characterSet = add(kCharacterSet, new QComboBox(this));
  b.AddLabelFor(characterSetLabel, kCharacterSet);
  characterSet->setToolTip("998 and 437 send the text's bytes as they are; choose 999 (ANSI), 1252 or 858 to "
                           "print \u20AC and accented letters as written");
  textLayout->addWidget(characterSet, 5, 2, 1, 2);
  // Goes into no layout, like the two other hidden buttons further down; it only keeps its control
  // id bound to a widget.
  button(kFullCut, "Paper Cut ( Full )", true);

  // Bar codes, bitmaps, statistics.
  auto* media = new QGroupBox("Print Tests", this);
  auto* mediaLayout = new QGridLayout(media);
  mediaLayout->addWidget(button(kPrintBarcode, "Print Barcode"), 0, 0);
  mediaLayout->addWidget(button(kPrintBitmap, "Print Bitmap"), 0, 1);
  auto* alignment = add(kBitmapGroup, new QGroupBox("Bitmap Alignment", this));
  auto* alignmentLayout = new QHBoxLayout(alignment);
  const std::pair<int, const char*> radios[] = {{kBitmapLeft, "Left"}, {kBitmapCenter, "Center"}, {kBitmapRight, "Right"}};
  // Qt makes radio buttons with the same parent exclude each other, so they need the group box as
  // parent, not the dialog.
  for (const auto& [id, caption] : radios) alignmentLayout->addWidget(add(id, new QRadioButton(caption, alignment)));
  mediaLayout->addWidget(alignment, 1, 0, 1, 2);
  mediaLayout->addWidget(button(kStatistics, "Retrieve Statistics"), 2, 0);
  mediaLayout->addWidget(button(kCheckHealth, "CheckHealth"), 2, 1);
  mediaLayout->addWidget(button(kSetLogo, "Set Logo"), 3, 0);
  mediaLayout->addWidget(button(kSetBitmap, "Set Bitmap"), 3, 1);

  // Transactions.
  auto* transaction = new QGroupBox("Transaction Print", this);
  auto* transactionLayout = new QGridLayout(transaction);
  // Buttons here and in the page mode group repeat captions used above but have ids of their own,
  // so the logic can tell the clicks apart and enable each one separately.
  transactionLayout->addWidget(button(kTransactionOn, "Transaction Print On"), 0, 0);
  transactionLayout->addWidget(button(kTransactionPrintNormal, "Print Normal"), 1, 0);
  transactionLayout->addWidget(button(kTransactionBarcode, "Print Barcode"), 1, 1);
  transactionLayout->addWidget(button(kTransactionCut, "Paper Cut"), 2, 0);
  transactionLayout->addWidget(button(kTransactionOff, "Transaction Print Off"), 2, 1);

  // Page mode.
  auto* page = new QGroupBox("Page Mode Print", this);
  auto* pageLayout = new QGridLayout(page);
  pageLayout->addWidget(check(kPageModeCheck, "Page Mode"), 0, 0);
  pageLayout->addWidget(button(kProperties, "Properties"), 0, 1);
  pageLayout->addWidget(button(kPageModeStart, "Page Mode (Start)"), 1, 0);
  pageLayout->addWidget(button(kPageModePrintNormal, "Print Normal"), 1, 1);
  pageLayout->addWidget(button(kPageModePrintImmediate, "Print Immediate"), 2, 0);
  pageLayout->addWidget(button(kPrintPageMode, "Print Page Mode"), 2, 1);
  pageLayout->addWidget(button(kPageModeEnd, "Page Mode (End)"), 3, 0);
  button(kPageModeEndHidden, "Page Mode (End)", true);

  // Cash drawer.
  auto* drawer = add(kDrawerGroup, new QGroupBox("Test Cash Drawer", this));
  auto* drawerLayout = new QHBoxLayout(drawer);
  auto* drawers = add(kDrawerList, new QComboBox(drawer));
  // A drawer name such as "QLXSeries_1.CD_2" has 16 characters, so 18 shows it whole.
  drawers->setMinimumContentsLength(18);
  drawers->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  drawerLayout->addWidget(drawers);
  auto* kick = button(kOpenCashDrawer, "Open Cash Drawer");
  drawerLayout->addWidget(kick);
  button(kTestCashDrawerHidden, "Test Cash Drawer", true);

  // Results.
  auto* resultGroup = new QGroupBox("Returned Result Code", this);
  auto* resultLayout = new QVBoxLayout(resultGroup);
  results_ = add(kResultList, new QListWidget(this));
  results_->setMinimumHeight(120);
  // Long explanations wrap inside the list instead of running off its edge.
  results_->setWordWrap(true);
  results_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Lays the entries out again whenever the list is resized, so wrapped lines follow the new
  // width.
  results_->setResizeMode(QListView::Adjust);
  resultLayout->addWidget(results_);
  auto* status = add(kStatusLine, new QLabel(this));
  status->setWordWrap(true);
  resultLayout->addWidget(status);

  // Three columns, the result list under the mode tests, so the dialog fits a till's screen.
  auto* left = new QVBoxLayout;
  left->addWidget(control);
  left->addWidget(drawer);
  left->addStretch();
  auto* middle = new QVBoxLayout;
  middle->addWidget(textGroup);
  middle->addWidget(media);
  middle->addStretch();
  auto* right = new QVBoxLayout;
  right->addWidget(transaction);
  right->addWidget(page);
  // The stretch gives spare height to the results, as the one on the right column below gives it
  // spare width.
  right->addWidget(resultGroup, 1);
  auto* layout = new QHBoxLayout(ui::ScrollBody(this));
  layout->addLayout(left);
  layout->addLayout(middle);
  layout->addLayout(right, 1);
  ui::FitToScreen(this);
}

// Within one generation lines are only appended, so the widget's row count tells how many are
// already shown.
void CQLX80TestUtilityDlg::Sync() {
  binding_->Refresh();

  const auto& lines = logic_->Results();
  // The count alone can't reveal a list that was emptied and refilled: with 5 rows shown and 6 new
  // lines logged since, only the sixth would be added below the old five. The changed generation
  // forces a fresh start.
  if (shownGeneration_ != logic_->ResultsGeneration() || static_cast<size_t>(results_->count()) > lines.size()) {
    results_->clear();
    shownGeneration_ = logic_->ResultsGeneration();
  }
  if (static_cast<size_t>(results_->count()) < lines.size()) {
    // With 3 rows shown and 5 lines logged, this adds lines[3] and lines[4].
    for (size_t i = static_cast<size_t>(results_->count()); i < lines.size(); ++i)
      results_->addItem(QString::fromStdString(lines[i]));
    // Scrolls only when something was added, so other syncs leave the user's scroll position
    // alone.
    results_->scrollToBottom();
  }
}

void CQLX80TestUtilityDlg::keyPressEvent(QKeyEvent* event) {
  // Escape would end a session with the printer claimed and enabled at one stray key: while the
  // printer is open, the life cycle buttons end it.
  if (event->key() == Qt::Key_Escape && logic_->DeviceOpen()) {
    // Marks the key as handled and returns before QDialog, which turns Escape into reject(), gets
    // to see it.
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Blocks until the dialog ends. The result of exec() isn't needed, since an empty choice already
// means cancelled.
std::optional<BarcodeChoice> CQLX80TestUtilityDlg::AskBarcode() {
  BARCODE dialog(box_, this);
  dialog.exec();
  return dialog.Choice();
}

std::optional<std::string> CQLX80TestUtilityDlg::AskBitmapFile() {
  const QString file = QFileDialog::getOpenFileName(
      this, QString(), QString(),
      "Bitmap Files(*.bmp);;JPEG(*.jpeg *.jpg);;GIF(*.gif);;PNG(*.png);;All Image Files(*.bmp *.jpg *.jpeg *.gif *.png)");
  // Qt returns an empty name on cancel; turning it into nullopt spares the caller from handling an
  // empty path.
  if (file.isEmpty()) return std::nullopt;
  return file.toStdString();
}

void CQLX80TestUtilityDlg::RunPageMode(PageModeForm& form) { pageMode_->Run(form); }

}  // namespace qlx::testutility
