#pragma once
// The Create Port button of the port selection dialog: the TCP/IP port dialog sits behind this
// interface so the port selection works with or without it.
class QWidget;

namespace qlx::setup {

class CreatePortSeam {
 public:
  virtual ~CreatePortSeam() = default;
  // Shows the TCP/IP port dialog; true when a port was added (the caller lists the ports again).
  virtual bool CreatePort(QWidget* parent) = 0;
};

// Shows nothing and adds nothing.
class NoCreatePort final : public CreatePortSeam {
 public:
  bool CreatePort(QWidget*) override { return false; }
};

}  // namespace qlx::setup
