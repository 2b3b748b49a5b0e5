/*
 * Builds the widgets of the add-printer wizard and the Add Cash Drawer dialog and ties them by
 * control id to logic objects that hold the state. Form and DrawerBox lay controls out and
 * register them with a ui::Binding, whose callback refreshes the widgets from the logic. The
 * wizard keeps one binding per page and refreshes them together, while its QWizard overrides pass
 * page changes on to the logic. The Add Cash Drawer dialog has a single binding and closes itself
 * once its logic reports Closed().
 */
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QWizardPage>

#include "platform/ui/Fit.h"
#include "registrar/Views.h"

namespace qlx::registrar {

namespace {

// Builds a page's widgets into a grid, registering each with the page's binding.
class Form {
 public:
  // Owns neither the binding nor the grid. A copy shares both but counts rows on its own, so two
  // copies that both add would land on the same rows.
  Form(ui::Binding& binding, QGridLayout* grid) : b_(binding), grid_(grid) {}
  // Only registers the widget and hands it back with its own type; placing it in a layout is a
  // separate step. Group boxes rely on this, as they are registered first and placed once filled.
  template <typename W>
  W* Add(int id, W* widget) {
    b_.Add(id, widget);
    return widget;
  }
  QComboBox* List(const char* label, int id) {
    // The label and the list share a row, because row_ moves on only with the second addWidget: on
    // a fresh form both land in row 0 and the next control in row 1.
    auto* list = Add(id, new QComboBox);
    grid_->addWidget(new QLabel(label), row_, 0);
    grid_->addWidget(list, row_++, 1);
    return list;
  }
  void Edit(const char* label, int id) {
    grid_->addWidget(new QLabel(label), row_, 0);
    grid_->addWidget(Add(id, new QLineEdit), row_++, 1);
  }
  void Radio(int id, const char* text) { grid_->addWidget(Add(id, new QRadioButton(text)), row_++, 0, 1, 2); }
  void Widget(QWidget* w) { grid_->addWidget(w, row_++, 0, 1, 2); }
  void Layout(QLayout* l) { grid_->addLayout(l, row_++, 0, 1, 2); }

 private:
  ui::Binding& b_;
  QGridLayout* grid_;
  // The next free grid row; each method that places something moves it on by one.
  int row_ = 0;
};

// One drawer's controls: pulse edits with their "(X 2ms)" unit, pin 3 use and level.
QGroupBox* DrawerBox(ui::Binding& b, const char* title, int on, int off, int enabled, int disabled, int high, int low) {
  auto* box = new QGroupBox(title);
  auto* grid = new QGridLayout(box);
  int row = 0;
  // The first pair spells out its type, and the bare braces of the second take theirs from it.
  for (const auto& [id, text] : {std::pair<int, const char*>{on, "Pulse on time"}, {off, "Pulse off time"}}) {
    auto* label = new QLabel(text);
    auto* edit = new QLineEdit;
    auto* unit = new QLabel("(X 2ms)");
    // Grey text, as the printer's manual shows these values.
    edit->setStyleSheet("color: rgb(102, 102, 102)");
    b.Add(id, edit);
    // Neither the caption nor the unit has a control id of its own, so both are registered as
    // labels of the edit's id.
    b.AddLabelFor(label, id);
    b.AddLabelFor(unit, id);
    grid->addWidget(label, row, 0);
    grid->addWidget(edit, row, 1);
    grid->addWidget(unit, row++, 2);
  }
  // Continues the row count of the pulse edits: those fill rows 0 and 1, so the two groups take
  // rows 2 and 3 across all three columns.
  auto pair = [&](const char* caption, int a, const char* aText, int c, const char* cText) {
    // Qt makes radio buttons with the same parent exclude one another. Without a group box per
    // pair, choosing "High (1)" would clear "Enabled".
    auto* group = new QGroupBox(caption);
    auto* layout = new QHBoxLayout(group);
    auto* ra = new QRadioButton(aText);
    auto* rc = new QRadioButton(cText);
    b.Add(a, ra);
    b.Add(c, rc);
    layout->addWidget(ra);
    layout->addWidget(rc);
    grid->addWidget(group, row++, 0, 1, 3);
  };
  pair("Pin 3 connection", enabled, "Enabled", disabled, "Disabled");
  pair("Pin3 status settings", high, "High (1)", low, "Low  (0)");
  return box;
}

}  // namespace

WizardView::WizardView(CPrinterWizard1& logic, QWidget* parent) : QWizard(parent), logic_(logic) {
  setWindowTitle(logic.Title());
  setOptions(options() & ~QWizard::HaveHelpButton);
  // Creates a page under the logic's own page number, so that currentId() and NextPage() can be
  // compared directly. The page owns its binding; bindings_ only points to it, and a change on one
  // page refreshes them all.
  auto page = [&](CPrinterWizard1::Page id, const char* title) {
    auto* p = new QWizardPage;
    p->setTitle(title);
    auto* binding = new ui::Binding(logic_.PageLogic(id), [this] { RefreshAll(); }, p);
    bindings_.push_back(binding);
    setPage(id, p);
    return std::pair<Form, QWizardPage*>(Form(*binding, new QGridLayout(ui::ScrollBody(p))), p);
  };

  {
    auto [f, p] = page(CPrinterWizard1::kPortPage, "Select Port");
    f.Widget(new QLabel("Select Port:"));
    f.Radio(CPortSelection::kUsb, "USB");
    f.Radio(CPortSelection::kCom, "COM");
    f.Radio(CPortSelection::kTcpIp, "TCP/IP");
    f.List("Page Code", CPortSelection::kPageCode);
  }
  {
    auto [f, p] = page(CPrinterWizard1::kUsbPage, "Add New Printer");
    f.List(" Printer model:", CADDPRINTER::kModel);
    f.List("Paper Width(mm) :", CADDPRINTER::kPaperWidth);
    f.List("Picture Brightness", CADDPRINTER::kBrightness);
  }
  {
    using C = CSelectPrinterModel;
    auto [f, p] = page(CPrinterWizard1::kComPage, "Add new printer");
    // page() has just appended this page's binding, so back() is the COM page's. The nested forms
    // below share it but fill grids of their own.
    ui::Binding& b = *bindings_.back();
    // Three columns over the two drawers' settings, so the page fits a till's screen.
    auto* printer = new QWidget;
    Form l(b, new QGridLayout(printer));
    l.List(" Printer model", C::kModel);
    l.List(" Port", C::kPort);
    // Wide enough for "/dev/ttyUSB0": the device is what this list is read for.
    QComboBox* device = l.List(" Device", C::kDevice);
    device->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // "/dev/ttyUSB0" is 12 characters. With the policy above, the width hint follows this number
    // and not the entries, so a longer one does not widen the column.
    device->setMinimumContentsLength(12);
    l.List(" Paper Width(mm) ", C::kPaperWidth);
    l.List(" Image Brightness", C::kBrightness);
    l.Widget(l.Add(C::kDefault, new QPushButton("Set to Default")));
    auto* serial = f.Add(C::kSerialGroup, new QGroupBox("Serial Port Settings"));
    Form s(b, new QGridLayout(serial));
    s.List("BaudRate", C::kBaud);
    s.List("Data Length", C::kDataLength);
    s.List("Parity", C::kParity);
    s.List("HandShake", C::kHandShake);
    s.List("Stop Bit", C::kStopBit);
    auto* drawerChoice = new QWidget;
    auto* choiceLayout = new QVBoxLayout(drawerChoice);
    choiceLayout->setContentsMargins(0, 0, 0, 0);
    auto* count = new QGroupBox("Number of Cash Drawers");
    Form c(b, new QGridLayout(count));
    c.Radio(C::kNoDrawer, "No Cash Drawer");
    c.Radio(C::kOneDrawer, "One Cash Drawer");
    c.Radio(C::kTwoDrawers, "Two Cash Drawers");
    choiceLayout->addWidget(count);
    auto* pins = f.Add(C::kConnectorGroup, new QGroupBox("Pin Connector Settings"));
    Form pc(b, new QGridLayout(pins));
    pc.Widget(pc.Add(C::kConnector, new QComboBox));
    choiceLayout->addWidget(pins);
    // This column is not top-aligned like the other two, so the stretch takes up the spare height
    // and keeps its groups together at the top.
    choiceLayout->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(printer, 0, Qt::AlignTop);
    top->addWidget(serial, 0, Qt::AlignTop);
    top->addWidget(drawerChoice);
    f.Layout(top);
    auto* drawers = f.Add(C::kDrawerGroup, new QGroupBox("Cash Drawer Settings"));
    auto* both = new QHBoxLayout(drawers);
    both->addWidget(DrawerBox(b, "One Cash Drawer Settings", C::kOn1, C::kOff1, C::kEnabled1, C::kDisabled1,
                              C::kHigh1, C::kLow1));
    both->addWidget(DrawerBox(b, "Two Cash Drawer Settings", C::kOn2, C::kOff2, C::kEnabled2, C::kDisabled2,
                              C::kHigh2, C::kLow2));
    f.Widget(drawers);
  }
  {
    auto [f, p] = page(CPrinterWizard1::kTcpIpPage, "TCP/IP");
    f.Edit("Printer IP Address", CTCPIPPort::kAddress);
    f.Edit("Port Number: ", CTCPIPPort::kPortNumber);
  }
  setStartId(CPrinterWizard1::kPortPage);
  connect(this, &QWizard::currentIdChanged, this, [this] { RefreshAll(); });
  // The Cancel button, Escape and closing the window all arrive here as rejected.
  connect(this, &QWizard::rejected, this, [this] { logic_.Cancel(); });
  RefreshAll();
  // RefreshAll returns before its own fitting while the window is hidden, so the first fit is done
  // here.
  ui::FitToScreen(this);
}

void WizardView::RefreshAll() {
  for (ui::Binding* b : bindings_) b->Refresh();
  // A page's content is known once it shows (the COM page's lists, the drawer boxes a choice
  // brings): the window grows to show it whole, never smaller than it is.
  if (!isVisible()) return;
  const QSize before = size();
  ui::FitToScreen(this);
  // Takes the larger of each dimension: if 800x600 was fitted to 700x650, the window becomes
  // 800x650.
  if (size() != before) resize(size().expandedTo(before));
}

// QWizard may ask this at other times than on Next, so it only queries the logic; the move itself
// is made in validateCurrentPage. The -1 marks every page after the first as a last one, which
// gets the Finish button.
int WizardView::nextId() const {
  return currentId() == CPrinterWizard1::kPortPage ? static_cast<int>(logic_.NextPage()) : -1;
}

bool WizardView::validateCurrentPage() {
  if (currentId() == CPrinterWizard1::kPortPage) {
    // The logic moves on before QWizard switches the page, so the page that comes up is refreshed
    // from the new state.
    logic_.Next();
    RefreshAll();
    return true;
  }
  // A page the logic refused (it has told the user why) stays open.
  logic_.Finish();
  RefreshAll();
  return logic_.Finished();
}

// QWizard calls this when the user goes back from a page. It is the counterpart of the Next() call
// in validateCurrentPage and keeps the logic on the page the user sees.
void WizardView::cleanupPage(int id) {
  QWizard::cleanupPage(id);
  logic_.Back();
  RefreshAll();
}

// ---- Add Cash Drawer ----

AddCashDrawerView::AddCashDrawerView(CAddCashDrawer& logic, QWidget* parent) : QDialog(parent), logic_(logic) {
  using C = CAddCashDrawer;
  setWindowTitle(QString::fromStdString(logic.State().caption));
  // The callback reaches the binding through the member, so it must not run before this assignment
  // is done. It ends the dialog with accept() however the logic closed, so the result code does
  // not tell Add from Cancel.
  binding_ = new ui::Binding(logic_, [this] {
    binding_->Refresh();
    if (logic_.Closed()) accept();
  }, this);
  ui::Binding& b = *binding_;
  auto* grid = new QGridLayout(this);
  Form f(b, grid);
  f.Widget(f.Add(C::kPrinterLabel, new QLabel("Select Printer")));
  f.Widget(f.Add(C::kPrinterList, new QComboBox));
  auto* count = f.Add(C::kCountGroup, new QGroupBox("No. Of Cash Drawer"));
  Form c(b, new QGridLayout(count));
  c.Radio(C::kOne, "One Cash Drawer");
  c.Radio(C::kTwo, "Two Cash Drawers");
  f.Widget(count);
  auto* pins = f.Add(C::kConnectorGroup, new QGroupBox("Connector Pin Settings"));
  Form pc(b, new QGridLayout(pins));
  pc.Widget(pc.Add(C::kConnectorList, new QComboBox));
  f.Widget(pins);
  auto* drawers = f.Add(C::kSettingsGroup, new QGroupBox("Cash Drawer Settings"));
  auto* both = new QHBoxLayout(drawers);
  both->addWidget(DrawerBox(b, "One Cash Drawer Settings", C::kOn1, C::kOff1, C::kEnabled1, C::kDisabled1, C::kHigh1,
                            C::kLow1));
  auto* second = DrawerBox(b, "Two Cash Drawer Settings", C::kOn2, C::kOff2, C::kEnabled2, C::kDisabled2, C::kHigh2,
                           C::kLow2);
  // Drawer 2's box also gets an id as a whole, whereas drawer 1's is addressed only through the
  // controls in it.
  b.Add(C::kTwoSettingsGroup, second);
  both->addWidget(second);
  f.Widget(drawers);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(f.Add(C::kAdd, new QPushButton("Add")));
  buttons->addWidget(f.Add(C::kCancel, new QPushButton("Cancel")));
  // The form has used rows 0 to 4 and keeps its counter to itself; row 99 puts the buttons below
  // them, and the empty rows between take no space.
  grid->addLayout(buttons, 99, 0, 1, 2);
  binding_->Refresh();
}

}  // namespace qlx::registrar
