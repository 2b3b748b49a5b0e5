// The Qt views over the logic: widgets found by control id, user actions reaching the store.
#include <QAction>
#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QFocusEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "platform/ui/QtMessageBox.h"
#include "registrar/Views.h"
#include "registrar/tests/Fixture.h"
#include "registrar/tests/ViewsSupport.h"
#include "testsupport/WindowFit.h"

namespace qlx::registrar {
namespace {

using ui::Control;
using Win = CRegistrarDlg::Id;

// Drives the real Qt widgets over the fixture's store and message box, then checks what was shown
// and what was stored. Most tests seed devices first, then build a window and start it, since the
// tree is filled from the store at start-up. Input goes in as clicks, keys and signals, and
// results are read back from the widgets or straight from the store. Modal dialogs need their
// steps queued before the command that opens them; the wizard view can also be run alone, without
// the main window.
class RegistrarViews : public test::RegistrarStore {
 protected:
  // A fixture member, so it outlives the windows that tests build as locals.
  test::FixedLauncher launcher;
};

TEST_F(RegistrarViews, MainWindowControlsByTheirIds) {
  RegistrarWindow window(box, launcher);
  ASSERT_TRUE(window.StartUp({}));
  window.show();
  EXPECT_EQ(window.windowTitle(), "Registrar -  POSDevices");
  // The ids are spelled as plain numbers here, so renumbering the enumerators makes the test fail.
  for (int id : {1015, 1002, 1053, 1025, 1022, 1023, 1035, 1024}) EXPECT_NE(Control<QComboBox>(&window, id), nullptr) << id;
  for (int id : {1017, 1133, 1072, 1086, 1087}) EXPECT_NE(Control<QLineEdit>(&window, id), nullptr) << id;
  for (int id : {1088, 1089, 1091, 1092}) EXPECT_NE(Control<QRadioButton>(&window, id), nullptr) << id;
  for (int id : {1052, 1136}) EXPECT_NE(Control<QPushButton>(&window, id), nullptr) << id;
  EXPECT_EQ(Control<QGroupBox>(&window, 1030)->title(), "Serial Port Setting");
  EXPECT_EQ(Control<QComboBox>(&window, 1035)->itemText(0), "Xon/Xoff");
  EXPECT_FALSE(Control<QComboBox>(&window, 1025)->isEnabled());
  // isVisible is true only within a shown window, so these checks need the show() above.
  EXPECT_FALSE(Control<QLineEdit>(&window, 1133)->isVisible());
  EXPECT_TRUE(Control<QAction>(&window, Win::kAddPrinter)->isEnabled());
  // With no printer stored there is nothing to delete and nothing to attach a drawer to, so adding
  // a printer is the one command left enabled.
  for (int id : {Win::kDeletePrinter, Win::kAddCashDrawer, Win::kDeleteCashDrawer})
    EXPECT_FALSE(Control<QAction>(&window, id)->isEnabled()) << id;
  QTreeWidget* tree = Control<QTreeWidget>(&window, Win::kTree);
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  // The two class nodes stand under the root even when the store is empty.
  EXPECT_EQ(tree->topLevelItem(0)->childCount(), 2);

  // Enter and Escape leave the window open.
  QTest::keyClick(&window, Qt::Key_Escape);
  QTest::keyClick(&window, Qt::Key_Return);
  EXPECT_TRUE(window.isVisible());
  Control<QAction>(&window, Win::kAbout)->trigger();
  EXPECT_EQ(box.Last()->caption, "About Registrar");
  EXPECT_EQ(box.Last()->text, "Registrar, Version 1.0");
  Control<QAction>(&window, Win::kExit)->trigger();
  EXPECT_FALSE(window.isVisible());
}

TEST_F(RegistrarViews, TreeSelectionAndListsWriteTheStore) {
  AddComPrinter("QLXSeries_1");
  // The port text alone makes this a TCP/IP printer, which decides the controls shown at the end
  // of the test.
  AddComPrinter("QLXSeries_2", "Standard TCP/IP Printer");
  AddDrawer("QLXSeries_1.CD_1", "2");
  RegistrarWindow window(box, launcher);
  ASSERT_TRUE(window.StartUp({}));
  window.show();
  QTreeWidget* tree = window.Tree();
  // The search is recursive because device nodes lie below the root, and exact so that
  // "QLXSeries_1" does not also find "QLXSeries_1.CD_1".
  const auto items = tree->findItems("QLXSeries_1", Qt::MatchExactly | Qt::MatchRecursive);
  ASSERT_FALSE(items.empty());
  tree->setCurrentItem(items.front());
  EXPECT_EQ(window.windowTitle(), "Registrar -  QLXSeries_1");
  EXPECT_EQ(Control<QLineEdit>(&window, 1017)->text(), " Port :  COM1");
  QComboBox* handshake = Control<QComboBox>(&window, 1035);
  EXPECT_EQ(handshake->currentText(), "Xon/Xoff");
  ASSERT_TRUE(handshake->isEnabled());
  handshake->setCurrentIndex(1);
  // setCurrentIndex does not emit activated, which Qt keeps for a user's choice, so the test emits
  // it to reach the handler that stores the value.
  emit handshake->activated(1);
  // The list position is not the stored number in general: the record default 2 is shown as
  // Xon/Xoff at position 0, while position 1 stores "001".
  EXPECT_EQ(Get(PrinterKey("QLXSeries_1"), "HandShake"), "001");

  // A drawer: the pulse edit takes two digits and stores them when left.
  tree->setCurrentItem(tree->findItems("QLXSeries_1.CD_1", Qt::MatchExactly | Qt::MatchRecursive).front());
  QLineEdit* pulse = Control<QLineEdit>(&window, 1086);
  ASSERT_TRUE(pulse->isEnabled());
  // The 3 is taken, the a is refused as no digit, the 7 is taken, and the 5 is refused because two
  // digits are already there.
  QTest::keyClicks(pulse, "3a75");
  EXPECT_EQ(pulse->text(), "37");
  // The event is sent by hand, so storing on focus loss is tested without depending on the window
  // really having the focus.
  QFocusEvent left(QEvent::FocusOut);
  QApplication::sendEvent(pulse, &left);
  EXPECT_EQ(Get(DrawerKey("QLXSeries_1.CD_1"), "PulseOnTime"), "37");

  // The TCP/IP printer shows its address controls in place of the serial ones.
  tree->setCurrentItem(tree->findItems("QLXSeries_2", Qt::MatchExactly | Qt::MatchRecursive).front());
  // It is the same group box as before, retitled; the selection only switches which controls
  // inside it are visible.
  EXPECT_EQ(Control<QGroupBox>(&window, 1030)->title(), "TCP/IP Port Setting");
  EXPECT_TRUE(Control<QLineEdit>(&window, 1133)->isVisible());
  EXPECT_FALSE(Control<QComboBox>(&window, 1025)->isVisible());
}

TEST_F(RegistrarViews, WindowsFitATillScreen) {
  AddComPrinter("QLXSeries_1", "COM1");
  RegistrarWindow window(box, launcher);
  ASSERT_TRUE(window.StartUp({}));
  window.show();
  EXPECT_TRUE(qlx::test::FitsTillScreen(&window));
  CPrinterData record;
  CPrinterWizard1 wizard(record, box);
  // The logic is started before its view is built, the order used wherever a test creates a wizard
  // itself.
  wizard.Start();
  WizardView wizardView(wizard, &window);
  wizardView.show();
  EXPECT_TRUE(qlx::test::FitsTillScreen(&wizardView));
  // The COM page, with both drawers' settings shown, opens without scroll bars.
  Control<QRadioButton>(&wizardView, CPortSelection::kCom)->click();
  wizardView.next();
  ASSERT_EQ(wizardView.currentId(), CPrinterWizard1::kComPage);
  // Two drawers is the tallest state of the page, as both sets of pulse settings are shown.
  Control<QRadioButton>(&wizardView, CSelectPrinterModel::kTwoDrawers)->click();
  // Lets pending layout work finish, since scroll bars appear or vanish only once the new sizes
  // are applied.
  QApplication::processEvents();
  for (QScrollArea* area : wizardView.currentPage()->findChildren<QScrollArea*>()) {
    EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(area->verticalScrollBar()->isVisible());
  }
  CAddCashDrawer drawers(box);
  drawers.Open();
  AddCashDrawerView drawerView(drawers, &window);
  EXPECT_TRUE(qlx::test::FitsTillScreen(&drawerView));
}

TEST_F(RegistrarViews, SavedAddressShownOnTheDrawerAndClosingInAPulseEdit) {
  AddComPrinter("QLXSeries_1", "Standard TCP/IP Printer");
  Set(PrinterKey("QLXSeries_1"), "PrinterIPAddress", "10.0.0.5");
  Set(PrinterKey("QLXSeries_1"), "PortNumber", "9100");
  // The drawer is stored without an address of its own, so the one found later must have come from
  // saving its printer.
  AddDrawer("QLXSeries_1.CD_1", "2", "Standard TCP/IP Printer");
  {
    // The inner block ends the window's life before the last check reads the store.
    RegistrarWindow window(box, launcher);
    ASSERT_TRUE(window.StartUp({}));
    window.show();
    // A failed ASSERT leaves only this lambda, not the test around it.
    auto select = [&](const char* node) {
      const auto items = window.Tree()->findItems(node, Qt::MatchExactly | Qt::MatchRecursive);
      ASSERT_FALSE(items.empty());
      window.Tree()->setCurrentItem(items[0]);  // the device node comes before its alias
    };
    select("QLXSeries_1");
    auto* address = Control<QLineEdit>(&window, Win::kAddress);
    address->setFocus();
    QApplication::processEvents();
    // Selected after the focus events have run, so the typed address replaces the old text instead
    // of being added to it.
    address->selectAll();
    QTest::keyClicks(address, "10.0.0.9");
    Control<QPushButton>(&window, Win::kSave)->click();
    select("QLXSeries_1.CD_1");
    EXPECT_EQ(address->text(), "10.0.0.9");
    EXPECT_FALSE(address->isEnabled());
    // Saving the printer's address also writes it to the drawer attached to that printer. The
    // drawer merely shows it, in a disabled edit.
    EXPECT_EQ(Get(DrawerKey("QLXSeries_1.CD_1"), "PrinterIPAddress"), "10.0.0.9");
    // The window closes with the focus in a pulse edit, which reports losing it.
    auto* pulse = Control<QLineEdit>(&window, Win::kPulseOn);
    // Real focus this time: no FocusOut event is sent by hand, so the loss has to come from the
    // window being destroyed.
    pulse->setFocus();
    QApplication::processEvents();
    QTest::keyClicks(pulse, "7");
  }
  // The digit was never committed by leaving the edit, so it can be here only if the logic was
  // still alive to store it while the widgets went down.
  EXPECT_EQ(Get(DrawerKey("QLXSeries_1.CD_1"), "PulseOnTime"), "7");
}

TEST_F(RegistrarViews, RefusedTcpIpPageStaysOpen) {
  CPrinterData record;
  CPrinterWizard1 wizard(record, box);
  wizard.Start();
  WizardView view(wizard);
  view.show();
  Control<QRadioButton>(&view, CPortSelection::kTcpIp)->click();
  view.next();
  ASSERT_EQ(view.currentId(), CPrinterWizard1::kTcpIpPage);
  auto* address = Control<QLineEdit>(&view, CTCPIPPort::kAddress);
  // The edit opens with a default address, which has to go before typing.
  address->clear();
  QTest::keyClicks(address, "printer.local");
  view.button(QWizard::FinishButton)->click();
  EXPECT_TRUE(view.isVisible());
  EXPECT_EQ(view.currentId(), CPrinterWizard1::kTcpIpPage);
  EXPECT_FALSE(wizard.Finished());
  // Exactly one message, the refusal. The reminder about attached printers belongs to the main
  // window's command, which is not used here.
  ASSERT_EQ(box.shown.size(), 1u);
  address->clear();
  // The same view is corrected and finished again, so a refusal must leave the wizard usable.
  QTest::keyClicks(address, "10.0.0.5");
  view.button(QWizard::FinishButton)->click();
  EXPECT_TRUE(wizard.Finished());
  EXPECT_FALSE(view.isVisible());
  EXPECT_EQ(wizard.Handover().address, "10.0.0.5");
}

TEST_F(RegistrarViews, WizardAndAddCashDrawerThroughTheMenu) {
  RegistrarWindow window(box, launcher);
  ASSERT_TRUE(window.StartUp({}));
  window.show();
  test::AddComPrinterByWizardView(window, "COM4", [](QWizard* wizard) {
    // Choosing no drawer disables the pulse edits, since there is nothing for them to apply to.
    Control<QRadioButton>(wizard, CSelectPrinterModel::kNoDrawer)->click();
    EXPECT_FALSE(Control<QLineEdit>(wizard, CSelectPrinterModel::kOn1)->isEnabled());
  });
  EXPECT_EQ(Get(PrinterKey("QLXSeries_1"), "Port"), "COM4");
  EXPECT_EQ(Get(PrinterKey("QLXSeries_1"), "NoOfCashDrawer"), "0");
  EXPECT_EQ(box.shown.front().text,
            "Please ensure that during <Add Printer> operation there is only one QLXSeries printer attached..");

  // Add Cash Drawer: one drawer on pin 5.
  ASSERT_TRUE(Control<QAction>(&window, Win::kAddCashDrawer)->isEnabled());
  // Queued before the trigger below, because that call blocks in the dialog's own event loop. The
  // timer fires inside the loop, where the dialog is the active modal widget.
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<AddCashDrawerView*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), "Add Cash Drawer");
    EXPECT_TRUE(Control<QRadioButton>(dialog, CAddCashDrawer::kOne)->isChecked());
    QComboBox* pins = Control<QComboBox>(dialog, CAddCashDrawer::kConnectorList);
    // Position 1 in the list is pin 5, as the stored value below confirms.
    pins->setCurrentIndex(1);
    emit pins->activated(1);
    Control<QPushButton>(dialog, CAddCashDrawer::kAdd)->click();
  });
  Control<QAction>(&window, Win::kAddCashDrawer)->trigger();
  EXPECT_EQ(Get(DrawerKey("QLXSeries_1.CD_1"), "ConnectorPin"), "5");
  EXPECT_FALSE(window.Tree()->findItems("QLXSeries_1.CD_1", Qt::MatchExactly | Qt::MatchRecursive).empty());
  EXPECT_TRUE(Control<QAction>(&window, Win::kDeleteCashDrawer)->isEnabled());
}

}  // namespace
}  // namespace qlx::registrar
