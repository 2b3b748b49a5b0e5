/*
 * Shows the Registrar's main window in Qt around a CRegistrarDlg, which holds the state and
 * carries out the commands. The constructor makes the logic, then the binding, then registers
 * widgets and menu actions under the logic's ids. After start-up, a tree selection or a callback
 * from the binding, RefreshAll copies the logic's state into the caption, the controls and the
 * tree, and ends the dialog once the logic asks to close. The tree works both ways: RefreshTree
 * draws the logic's nodes, and a selection goes back as a node number. The window is also the
 * logic's Dialogs, so the logic opens modal views through it.
 */
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include "platform/ui/QtMessageBox.h"
#include "registrar/Views.h"

namespace qlx::registrar {

namespace {

using Id = CRegistrarDlg::Id;

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

RegistrarWindow::RegistrarWindow(ui::MessageBox& box, shell::Launcher& launcher, QWidget* parent)
    : QDialog(parent), box_(box) {
  // The logic keeps the reference to this window for as long as it lives. It has to exist before
  // the binding, which is built on it.
  logic_ = std::make_unique<CRegistrarDlg>(box, launcher, static_cast<CRegistrarDlg::Dialogs&>(*this));
  binding_ = new ui::Binding(*logic_, [this] { RefreshAll(); }, this);
  ui::Binding& b = *binding_;
  // Hands the widget back, so one expression can create it, register it and place it in a layout.
  auto add = [&](int id, auto* widget) {
    b.Add(id, widget);
    return widget;
  };

  auto* menu = new QMenuBar(this);
  QMenu* file = menu->addMenu("&File");
  b.AddAction(Id::kExit, file->addAction("Exit"), [this] { logic_->Command(Id::kExit); });
  QMenu* device = menu->addMenu("&Device");
  for (const auto& [id, text] : std::initializer_list<std::pair<int, const char*>>{
           {Id::kAddPrinter, "Add Printer"}, {Id::kDeletePrinter, "Delete Printer"},
           {Id::kAddCashDrawer, "Add Cash Drawer"}, {Id::kDeleteCashDrawer, "Delete Cash Drawer"}}) {
    // A C++17 lambda cannot capture a structured binding, so the id is copied first. Capturing the
    // copy by value gives each menu action its own command.
    const int command = id;
    b.AddAction(id, device->addAction(text), [this, command] { logic_->Command(command); });
  }
  // No system menu here: the About entry has a menu of its own.
  QMenu* help = menu->addMenu("&Help");
  b.AddAction(Id::kAbout, help->addAction("&About Registrar..."), [this] { logic_->Command(Id::kAbout); });

  tree_ = new QTreeWidget;
  tree_->setHeaderHidden(true);
  ui::SetControlId(tree_, Id::kTree);
  connect(tree_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current) { OnCurrentItemChanged(current); });

  auto* panel = new QGridLayout;
  int row = 0;
  // Only the second addWidget advances row, so the label and its widget land side by side.
  auto line = [&](int labelId, const char* label, int id, QWidget* widget) {
    panel->addWidget(add(labelId, new QLabel(label)), row, 0);
    panel->addWidget(add(id, widget), row++, 1);
  };
  line(Id::kPrinterLabel, "Printer", Id::kPrinterList, new QComboBox);
  auto* portLine = new QLineEdit;
  portLine->setReadOnly(true);
  {
    // The port, and the selected printer as an application reaches it: does it answer, and a
    // page from it.
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(add(Id::kPortLine, portLine), 1);
    portRow->addWidget(add(Id::kTestConnection, new QPushButton("Test Connection")));
    portRow->addWidget(add(Id::kPrintTestPage, new QPushButton("Print Test Page")));
    panel->addLayout(portRow, row++, 0, 1, 2);
  }
  {
    // The COM name and the device it stands for share a row, so the panel keeps its height.
    auto* com = new QHBoxLayout;
    com->addWidget(add(Id::kComLabel, new QLabel("COM Port")));
    com->addWidget(add(Id::kComList, new QComboBox));
    com->addWidget(add(Id::kDeviceLabel, new QLabel("Device")));
    com->addWidget(add(Id::kDeviceList, new QComboBox), 1);
    panel->addLayout(com, row++, 0, 1, 2);
  }
  line(Id::kPaperLabel, "Paper Width (mm)", Id::kPaperList, new QComboBox);
  line(Id::kBrightnessLabel, "Image Brightness", Id::kBrightnessList, new QComboBox);

  auto* portGroup = add(Id::kPortGroup, new QGroupBox("Serial Port Setting"));
  auto* ports = new QGridLayout(portGroup);
  int prow = 0;
  // The group has a grid and a row counter of its own, apart from the panel's row.
  auto portLineOf = [&](int labelId, const char* label, int id, QWidget* widget) {
    ports->addWidget(add(labelId, new QLabel(label)), prow, 0);
    ports->addWidget(add(id, widget), prow++, 1);
  };
  portLineOf(Id::kBaudLabel, "BaudRate:", Id::kBaudList, new QComboBox);
  portLineOf(Id::kDataLabel, "Data Length:", Id::kDataList, new QComboBox);
  portLineOf(Id::kParityLabel, "Parity:", Id::kParityList, new QComboBox);
  portLineOf(Id::kHandShakeLabel, "HandShake:", Id::kHandShakeList, new QComboBox);
  portLineOf(Id::kStopLabel, "Stop Bit", Id::kStopList, new QComboBox);
  ports->addWidget(add(Id::kDefault, new QPushButton("Set to Default")), prow++, 1);
  portLineOf(Id::kAddressLabel, "Printer IP Address", Id::kAddress, new QLineEdit);
  portLineOf(Id::kPortNumberLabel, "Port Number", Id::kPortNumber, new QLineEdit);
  ports->addWidget(add(Id::kSave, new QPushButton("Save")), prow++, 1);
  panel->addWidget(portGroup, row++, 0, 1, 2);

  line(Id::kPulseOnLabel, "Pulse on time", Id::kPulseOn, new QLineEdit);
  line(Id::kPulseOffLabel, "Pulse off time", Id::kPulseOff, new QLineEdit);
  // Qt makes radio buttons exclusive among siblings, so each pair needs its own group box as
  // parent. In one shared parent, choosing a level would clear the pin 3 choice.
  auto radios = [&](int groupId, const char* title, int a, const char* aText, int c, const char* cText) {
    auto* group = add(groupId, new QGroupBox(title));
    auto* layout = new QHBoxLayout(group);
    layout->addWidget(add(a, new QRadioButton(aText)));
    layout->addWidget(add(c, new QRadioButton(cText)));
    panel->addWidget(group, row++, 0, 1, 2);
  };
  radios(Id::kPin3Group, "Pin 3 connection", Id::kPin3Enabled, "Enabled", Id::kPin3Disabled, "Disabled");
  radios(Id::kLevelGroup, "Pin3 status settings", Id::kHigh, "High (1)", Id::kLow, "Low (0)");
  // Here row is the first unused row. It takes the spare height, which keeps the rows above
  // together at the top.
  panel->setRowStretch(row, 1);

  auto* body = new QHBoxLayout;
  body->addWidget(tree_, 1);
  body->addLayout(panel, 1);
  auto* outer = new QVBoxLayout(this);
  outer->setMenuBar(menu);
  outer->addLayout(body);
  resize(720, 520);
}

RegistrarWindow::~RegistrarWindow() {
  // Members such as logic_ are destroyed before the QObject base deletes the child widgets. The
  // binding is therefore stopped here, while the logic and the widgets both still exist.
  ui::StopBinding(*this, binding_);
}

bool RegistrarWindow::RunWizard(CPrinterWizard1& wizard) {
  WizardView view(wizard, this);
  // Any way of leaving the wizard other than Accepted counts as not finished.
  return view.exec() == QDialog::Accepted;
}

void RegistrarWindow::RunAddCashDrawer(CAddCashDrawer& logic) {
  AddCashDrawerView view(logic, this);
  view.exec();
}

void RegistrarWindow::ShowAbout() { box_.Show("About Registrar", "Registrar, Version 1.0", ui::Icon::Information); }

bool RegistrarWindow::StartUp(const std::vector<std::string>& args) {
  logic_->StartUp(args);
  RefreshAll();
  // False means the logic asked to close during start-up. A done() made before exec() does not
  // keep a later exec() from running, so the caller has to go by this result.
  return !logic_->CloseRequested();
}

void RegistrarWindow::RefreshAll() {
  setWindowTitle(Q(logic_->State().caption));
  binding_->Refresh();
  RefreshTree();
  // The logic only raises a flag; the window acts on it here, after the refresh.
  if (logic_->CloseRequested()) done(QDialog::Accepted);
}

void RegistrarWindow::RefreshTree() {
  const DeviceTree& tree = logic_->Tree();
  // A text picture of the whole tree, compared with the last one drawn. A collapsed node 4 under
  // node 1 with the text COM1 adds the line "4/1/-COM1", so a change of number, parent, expansion
  // or text shows up.
  std::string shape;
  std::vector<int> order;
  // A stack filled in reverse, so the first child is popped first. If node 1 has children 2 and 3,
  // and 2 has child 4, the order is 1, 2, 4, 3. Parents come before their children, which
  // items.at(parent) below relies on, as it throws for an unknown node.
  std::vector<int> todo(tree.Children(DeviceTree::kNone).rbegin(), tree.Children(DeviceTree::kNone).rend());
  while (!todo.empty()) {
    const int node = todo.back();
    todo.pop_back();
    order.push_back(node);
    shape += std::to_string(node) + "/" + std::to_string(tree.Parent(node)) + "/" + (tree.Expanded(node) ? "+" : "-") +
             tree.Text(node) + "\n";
    const auto& children = tree.Children(node);
    todo.insert(todo.end(), children.rbegin(), children.rend());
  }
  // Clearing the tree and setting the current item would emit currentItemChanged, which leads to
  // SelectNode and back into RefreshAll. The block lasts until the function returns.
  const QSignalBlocker block(tree_);
  // With an unchanged shape the items stay, along with what the user expanded or collapsed by
  // hand; a rebuild puts back the logic's expansion state.
  if (shape != treeShape_) {
    treeShape_ = shape;
    tree_->clear();
    std::map<int, QTreeWidgetItem*> items;
    for (int node : order) {
      const int parent = tree.Parent(node);
      auto* item = parent == DeviceTree::kNone ? new QTreeWidgetItem(tree_) : new QTreeWidgetItem(items.at(parent));
      item->setText(0, Q(tree.Text(node)));
      item->setData(0, Qt::UserRole, node);
      items[node] = item;
    }
    // The view holds the expansion state, so an item must already be in the tree when it is set.
    for (const auto& [node, item] : items) item->setExpanded(tree.Expanded(node));
  }
  // Runs even without a rebuild, since the selection is not part of the shape. If no item matches,
  // the current item is left as it is.
  for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
    if ((*it)->data(0, Qt::UserRole).toInt() == tree.selected) {
      tree_->setCurrentItem(*it);
      break;
    }
  }
}

void RegistrarWindow::OnCurrentItemChanged(QTreeWidgetItem* current) {
  // Qt passes null when the tree no longer has a current item.
  if (!current) return;
  logic_->SelectNode(current->data(0, Qt::UserRole).toInt());
  RefreshAll();
}

void RegistrarWindow::keyPressEvent(QKeyEvent* event) {
  // The window is not closed by Enter or Escape.
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      // Passing these keys on would let QDialog reject on Escape, or press an auto-default button
      // such as Test Connection on Enter in a text field.
      event->accept();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

}  // namespace qlx::registrar
