#pragma once
// "Printer New IP Settings": the fixed address, subnet mask and gateway of one found printer,
// sent with Set Parameters; the printer is then restarted and looked for again, and the dialog
// closes by itself with the replies of that search.
#include <QDialog>
#include <QTimer>
#include <memory>

#include "platform/ui/MessageBox.h"
#include "setup/net/NetProtocol.h"
#include "setup/net/NetSettings.h"
#include "setup/net/ParameterChange.h"

class QLineEdit;
class QPushButton;

namespace qlx::setup::net {

class NetWaitWindow;

class PrinterParameterSettings final : public QDialog {
  Q_OBJECT
 public:
  PrinterParameterSettings(NetSettings settings, ui::MessageBox& box, PrinterRow row, QWidget* parent = nullptr);
  ~PrinterParameterSettings() override;

  // The rescan's replies once the dialog closed by itself; empty otherwise.
  const ReplyStore& Replies() const { return change_.Replies(); }
  ParameterChange::Phase Phase() const { return change_.CurrentPhase(); }
  QString WaitText() const;   // "" while no wait window shows

  void done(int result) override;

 private:
  void SetParameters();
  void Tick();
  void EndWait();

  ui::MessageBox& box_;
  PrinterRow row_;
  ParameterChange change_;
  QLineEdit *ip_, *mask_, *gateway_;
  QPushButton *set_, *back_;
  NetWaitWindow* wait_;
  QTimer timer_;
};

}  // namespace qlx::setup::net
