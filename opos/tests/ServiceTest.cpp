// The control objects against the real service object, registered into a private store, with
// a pseudo-terminal as the printer's serial line where a port is needed.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "opos/CashDrawer.h"
#include "opos/PosPrinter.h"
#include "opos/tests/Fixture.h"
#include "platform/common/Utf.h"
#include "testsupport/Process.h"

namespace qlx::opos {
namespace {

using com::Variant;

// The base SetUp has to run first, because the registration is written into the private store it
// makes. If registering fails, the fatal assertion keeps the test body from running.
class OposService : public test::PrivateStore {
 protected:
  void SetUp() override {
    PrivateStore::SetUp();
    RegisterService();
  }
};

// Collects status updates from the event thread.
class StatusLog {
 public:
  void Attach(ControlObject& control) {
    // Events come in on another thread than the test's, so the status and its thread id are stored
    // under one lock. Entry i of both vectors therefore belongs to the same event.
    control.OnStatusUpdate([this](int32_t status) {
      std::lock_guard lock(m_);
      statuses_.push_back(status);
      threads_.push_back(std::this_thread::get_id());
      cv_.notify_all();
    });
  }
  // Returns a copy of all statuses so far once there are n, or whatever has arrived when the time
  // is up. The result can be shorter or longer than n, so callers compare the whole vector. A
  // short wait for one more than expected shows that nothing came.
  std::vector<int32_t> WaitFor(size_t n, int ms = 20000) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return statuses_.size() >= n; });
    return statuses_;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard lock(m_);
    return threads_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<int32_t> statuses_;
  std::vector<std::thread::id> threads_;
};

// Walks one printer through open, claim, property changes, release, close and a second open. Each
// state also gets a call that does not belong to it, to pin the code that answers it.
TEST_F(OposService, PrinterLifeCycle) {
  MapPortToPty();
  AddPrinter("QLXSeries_1");
  PosPrinter printer;
  ASSERT_EQ(printer.Open(u"QLXSeries_1"), OPOS_SUCCESS) << printer.OpenErrorText();
  EXPECT_TRUE(printer.IsOpen());
  EXPECT_EQ(printer.OpenResult(), OPOS_SUCCESS);
  EXPECT_EQ(printer.State(), OPOS_S_IDLE);
  EXPECT_EQ(printer.DeviceName(), u"QLXSeries_1");
  EXPECT_EQ(printer.ServiceObjectVersion(), 1013000);
  // Opening twice is refused. The OPOS_E_NOTCLAIMED answer below, in place of OPOS_E_CLOSED, shows
  // that the first session is still there.
  EXPECT_EQ(printer.Open(u"QLXSeries_1"), OPOS_E_ILLEGAL);
  EXPECT_EQ(printer.OpenResult(), OPOS_OR_ALREADYOPEN);

  EXPECT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"x"), OPOS_E_NOTCLAIMED);
  EXPECT_EQ(printer.ResultCode(), OPOS_E_NOTCLAIMED);
  EXPECT_EQ(printer.ClaimDevice(0), OPOS_SUCCESS);
  EXPECT_TRUE(printer.Claimed());
  EXPECT_EQ(printer.ClaimDevice(0), OPOS_E_ILLEGAL);
  // Setting a property answers the ResultCode read back.
  EXPECT_EQ(printer.SetBinaryConversion(OPOS_BC_DECIMAL), OPOS_SUCCESS);
  EXPECT_EQ(printer.BinaryConversion(), OPOS_BC_DECIMAL);
  // A value that is refused must leave the property alone, so the next read still finds the
  // decimal mode set before.
  EXPECT_EQ(printer.SetBinaryConversion(3), OPOS_E_ILLEGAL);
  EXPECT_EQ(printer.BinaryConversion(), OPOS_BC_DECIMAL);
  // An unknown string index is answered with a text, since a string getter has no result code to
  // return.
  EXPECT_EQ(printer.GetPropertyString(1000099), u"Not Supported");
  // Methods the service object answers itself leave its ResultCode as it was.
  EXPECT_EQ(printer.PrintTwoNormal(PTR_S_RECEIPT, u"a", u"b"), OPOS_E_ILLEGAL);
  EXPECT_EQ(printer.ReleaseDevice(), OPOS_SUCCESS);
  EXPECT_FALSE(printer.Claimed());
  EXPECT_EQ(printer.Close(), OPOS_SUCCESS);
  EXPECT_FALSE(printer.IsOpen());
  EXPECT_EQ(printer.State(), OPOS_S_CLOSED);
  // A second Close is an error with its own code, unlike the first. The Open that follows must
  // work on the same object all the same.
  EXPECT_EQ(printer.Close(), OPOS_E_CLOSED);
  // Open again after Close.
  EXPECT_EQ(printer.Open(u"QLXSeries_1"), OPOS_SUCCESS);
}

TEST_F(OposService, PrinterPropertiesAndAsynchronousOutput) {
  MapPortToPty();
  AddPrinter("QLXSeries_1");
  PosPrinter printer;
  std::mutex m;
  std::condition_variable cv;
  std::vector<int32_t> completed;
  // The handler is set before Open and runs on the event side, so the vector is shared under the
  // mutex and the wait below is woken by the notify.
  printer.OnOutputComplete([&](int32_t id) {
    std::lock_guard lock(m);
    completed.push_back(id);
    cv.notify_all();
  });
  ASSERT_EQ(printer.Open(u"QLXSeries_1"), OPOS_SUCCESS);
  EXPECT_EQ(printer.RecLineChars(), 42);
  EXPECT_EQ(printer.RecLineCharsList(), u"42,56");
  EXPECT_TRUE(printer.CapRecPresent());
  EXPECT_FALSE(printer.CapSlpPresent());
  EXPECT_EQ(printer.MapMode(), PTR_MM_DOTS);
  ASSERT_EQ(printer.ClaimDevice(0), OPOS_SUCCESS);
  ASSERT_EQ(printer.SetDeviceEnabled(true), OPOS_SUCCESS);
  // The enable-time initialisation, taken whole so the bytes checked below come after it.
  EXPECT_EQ(ReadPort(5), std::string("\x1B\x40\x1D\x61\x0F", 5));

  // The list offers 42 and 56 characters, and 50 lies between them. The line width then reads 450
  // in dots, which is 9 for each of the 50 characters. The port sees the change only with the next
  // print, as the ESC M 1 in front of its text.
  EXPECT_EQ(printer.SetRecLineChars(50), OPOS_SUCCESS);
  EXPECT_EQ(printer.RecLineWidth(), 450);
  EXPECT_EQ(printer.SetAsyncMode(true), OPOS_SUCCESS);
  EXPECT_TRUE(printer.AsyncMode());
  EXPECT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"Hi\n"), OPOS_SUCCESS);
  {
    std::unique_lock lock(m);
    // PrintNormal may return before the job is done, so the test waits for the event. On a timeout
    // the comparison below fails with an empty list, and the test does not hang. OutputID must
    // name this one job.
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return !completed.empty(); });
    EXPECT_EQ(completed, std::vector<int32_t>{printer.OutputID()});
  }
  // Three bytes for the font command and three for the text make the 6 that are read.
  EXPECT_EQ(ReadPort(6), std::string("\x1B\x4D\x01Hi\n", 6));
  EXPECT_EQ(printer.Close(), OPOS_SUCCESS);
}

TEST_F(OposService, OpenAnswersWhatTheServiceObjectAnswers) {
  // The entry has a valid ProgID and differs from the usual one in its printer name. Open
  // therefore gets as far as the service object, and the code it answers must become both the
  // return value and ResultCode, with the control left closed.
  AddPrinter("Other_1", "COM9", "SomeoneElse");
  PosPrinter printer;
  EXPECT_EQ(printer.Open(u"Other_1"), OPOS_E_CLOSED);
  EXPECT_FALSE(printer.IsOpen());
  EXPECT_EQ(printer.ResultCode(), OPOS_E_CLOSED);
  EXPECT_EQ(printer.State(), OPOS_S_CLOSED);
}

// Calls the methods in both tables with neutral arguments built from their parameter types. This
// catches a method that is listed but has no working counterpart in the service object.
TEST_F(OposService, EveryMethodReachesTheServiceObject) {
  MapPortToPty();
  AddPrinter("QLXSeries_1");
  AddDrawer("QLXSeries_1.CD_1");
  PosPrinter printer;
  CashDrawer drawer;
  ASSERT_EQ(printer.Open(u"QLXSeries_1"), OPOS_SUCCESS);
  ASSERT_EQ(drawer.Open(u"QLXSeries_1.CD_1"), OPOS_SUCCESS);
  for (ControlObject* control : {static_cast<ControlObject*>(&printer), static_cast<ControlObject*>(&drawer)}) {
    for (const MethodInfo& m : control->Class().methods) {
      // Open and Close are left out because they would change the state that the rest of the loop
      // needs.
      if (m.dispid == DISPID_Open || m.dispid == DISPID_Close) continue;
      // By-reference arguments point into these arrays, slot k for parameter k, so they must live
      // until Call returns. A method with more than seven parameters would need larger arrays.
      int32_t numbers[7] = {};
      com::BSTR texts[7];
      std::vector<Variant> args;
      for (size_t k = 0; k < m.paramCount; ++k) {
        switch (m.params[k]) {
          case ParamType::I4: args.push_back(Variant::I4(0)); break;
          case ParamType::Bstr: args.push_back(Variant::Bstr(u"")); break;
          case ParamType::RefI4: args.push_back(Variant::RefI4(&numbers[k])); break;
          case ParamType::RefBstr: args.push_back(Variant::RefBstr(&texts[k])); break;
        }
      }
      // Zeros and empty strings on an unclaimed device are often refused, so the code itself is
      // not checked. Only the two codes that mean no service or a general failure are ruled out.
      const int32_t code = control->Call(m, args);
      EXPECT_NE(code, OPOS_E_NOSERVICE) << m.name;
      EXPECT_NE(code, OPOS_E_FAILURE) << m.name;
    }
  }
  EXPECT_EQ(drawer.WaitForDrawerClose(0, 0, 0, 0), OPOS_E_ILLEGAL);
  // Some codes are pinned after all: a print method on an unclaimed printer names the missing
  // claim, while the drawer calls around it are refused as illegal.
  EXPECT_EQ(printer.CutPaper(90), OPOS_E_NOTCLAIMED);
  std::u16string stats = u"M_";
  EXPECT_EQ(drawer.RetrieveStatistics(stats), OPOS_E_ILLEGAL);
}

// Both controls may open the same device, but only one can hold the claim. The second waits up to
// 1000 ms and then gets OPOS_E_CLAIMED.
TEST_F(OposService, SecondControlObjectCannotClaim) {
  MapPortToPty();
  AddPrinter("QLXSeries_1");
  PosPrinter first, second;
  ASSERT_EQ(first.Open(u"QLXSeries_1"), OPOS_SUCCESS);
  ASSERT_EQ(second.Open(u"QLXSeries_1"), OPOS_SUCCESS);
  EXPECT_EQ(first.ClaimDevice(0), OPOS_SUCCESS);
  EXPECT_EQ(second.ClaimDevice(1000), OPOS_E_CLAIMED);
  EXPECT_EQ(second.ResultCode(), OPOS_E_CLAIMED);
  // Close is called without ReleaseDevice, so the second claim succeeds only if Close gives up the
  // claim too.
  EXPECT_EQ(first.Close(), OPOS_SUCCESS);
  EXPECT_EQ(second.ClaimDevice(0), OPOS_SUCCESS);
}

TEST_F(OposService, DrawerEventsArriveInOrderOnTheEventThread) {
  MapPortToPty();
  AddDrawer("QLXSeries_1.CD_1");
  CashDrawer drawer;
  StatusLog log;
  log.Attach(drawer);
  ASSERT_EQ(drawer.Open(u"QLXSeries_1.CD_1"), OPOS_SUCCESS);
  ASSERT_EQ(drawer.ClaimDevice(0), OPOS_SUCCESS);
  ASSERT_EQ(drawer.SetDeviceEnabled(true), OPOS_SUCCESS);
  ASSERT_TRUE(drawer.DeviceEnabled());

  EXPECT_EQ(drawer.OpenDrawer(), OPOS_SUCCESS);
  // Five bytes are taken off the port so that the whole kick command is gone, but only the first
  // three are compared. The last two, the pulse times, are left open.
  EXPECT_EQ(ReadPort(5).substr(0, 3), std::string("\x1B\x70\x30", 3));
  // No status block has come from the printer yet, so the kick alone has to set the drawer to
  // open.
  EXPECT_TRUE(drawer.DrawerOpened());
  EXPECT_EQ(log.WaitFor(1), std::vector<int32_t>{CASH_SUE_DRAWEROPEN});

  // Frozen events wait, then come in the order they happened.
  EXPECT_EQ(drawer.SetFreezeEvents(true), OPOS_SUCCESS);
  WritePort(std::string("\x10\x00\x00\x0F", 4));  // a status block: drawer sensor low
  // Freezing holds back events, not state: DrawerOpened must follow the block while its event
  // still waits. Waiting here also makes sure the close is recorded before the second kick.
  EXPECT_TRUE(qlx::test::WaitFor([&] { return !drawer.DrawerOpened(); }));
  EXPECT_EQ(drawer.OpenDrawer(), OPOS_SUCCESS);
  // Two events are pending by now, closed and open again. After 300 ms the log must still hold
  // just the first one.
  EXPECT_EQ(log.WaitFor(2, 300).size(), 1u);
  EXPECT_EQ(drawer.SetFreezeEvents(false), OPOS_SUCCESS);
  EXPECT_EQ(log.WaitFor(3), (std::vector<int32_t>{CASH_SUE_DRAWEROPEN, CASH_SUE_DRAWERCLOSED, CASH_SUE_DRAWEROPEN}));
  for (auto id : log.Threads()) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(drawer.Close(), OPOS_SUCCESS);
}

TEST_F(OposService, AKickRightAfterTheEnableStaysOpen) {
  // The printer answers the enable's request for automatic status late, with the drawer closed.
  // That block left the printer before the kick: it must not turn the kicked drawer back to closed.
  MapPortToPty();
  // The printer is enabled first and triggers this block, which says closed and is sent 100 ms
  // later. The drawer is opened, claimed, enabled and kicked without any pause, so that the block
  // can arrive after the kick.
  AnswerAutoStatus(std::string("\x10\x00\x00\x0F", 4), std::chrono::milliseconds(100));
  AddPrinter("QLXSeries_1");
  AddDrawer("QLXSeries_1.CD_1");
  PosPrinter printer;
  CashDrawer drawer;
  StatusLog log;
  log.Attach(drawer);
  ASSERT_EQ(printer.Open(u"QLXSeries_1"), OPOS_SUCCESS) << printer.OpenErrorText();
  ASSERT_EQ(printer.ClaimDevice(0), OPOS_SUCCESS);
  ASSERT_EQ(printer.SetDeviceEnabled(true), OPOS_SUCCESS);
  ASSERT_EQ(drawer.Open(u"QLXSeries_1.CD_1"), OPOS_SUCCESS);
  ASSERT_EQ(drawer.ClaimDevice(0), OPOS_SUCCESS);
  ASSERT_EQ(drawer.SetDeviceEnabled(true), OPOS_SUCCESS);
  ASSERT_EQ(drawer.OpenDrawer(), OPOS_SUCCESS);
  // A later block (cover open, drawer high) shows the printer's status has caught up: blocks
  // reach every listener in order, so the late one was handled before this one.
  ASSERT_TRUE(qlx::test::WaitFor([&] { return AutoStatusBlocksSent() > 0; }));
  // Compared with the late block, the first byte goes from 0x10 to 0x34: 0x04 is added for the
  // drawer line and 0x20 for the open cover. The cover bit is what the test can wait for, since
  // the drawer should read as open either way.
  WritePort(std::string("\x34\x00\x00\x0F", 4));
  ASSERT_TRUE(qlx::test::WaitFor([&] { return printer.CoverOpen(); }));
  EXPECT_TRUE(drawer.DrawerOpened());
  // Exactly one open event may be logged; a late block taken at face value would have added a
  // closed one.
  EXPECT_EQ(log.WaitFor(1), std::vector<int32_t>{CASH_SUE_DRAWEROPEN});
  EXPECT_EQ(drawer.Close(), OPOS_SUCCESS);
  EXPECT_EQ(printer.Close(), OPOS_SUCCESS);
}

// Drives a whole drawer session through the dispatch interface alone: 37 opens, 32 claims, 17
// enables, 60 kicks, 51 reads the drawer, 38 releases, 35 closes and 24 reads the state.
TEST_F(OposService, TestUtilitySequenceByDispatchId) {
  MapPortToPty();
  AddDrawer("QLXSeries_1.CD_1");
  CashDrawer drawer;
  com::IDispatch* d = drawer.Dispatch();
  // Without arguments the call reads a property or runs a method that takes none; with one
  // argument on a property id it is a put. Only delivery is checked here, so each step has to look
  // at the code in the returned variant.
  auto call = [&](com::DISPID id, std::vector<Variant> args = {}) {
    Variant result;
    EXPECT_EQ(d->Invoke(id, args, &result), com::S_OK) << id;
    return result;
  };
  int32_t code = -1;
  call(37, {Variant::Bstr(u"QLXSeries_1.CD_1")}).GetI4(code);
  EXPECT_EQ(code, OPOS_SUCCESS);
  call(32, {Variant::I4(0)}).GetI4(code);
  EXPECT_EQ(code, OPOS_SUCCESS);
  call(17, {Variant::Bool(true)});
  bool flag = false;
  Variant enabled = call(17);
  ASSERT_EQ(enabled.type(), Variant::Type::Bool);
  enabled.GetBool(flag);
  EXPECT_TRUE(flag);
  // Reads the same property through the typed getter, to show that both ways reach the same
  // control.
  EXPECT_EQ(drawer.DeviceEnabled(), true);
  call(60).GetI4(code);
  EXPECT_EQ(code, OPOS_SUCCESS);
  call(51).GetBool(flag);
  EXPECT_TRUE(flag);
  call(17, {Variant::Bool(false)});
  call(38).GetI4(code);
  EXPECT_EQ(code, OPOS_SUCCESS);
  call(35).GetI4(code);
  EXPECT_EQ(code, OPOS_SUCCESS);
  call(24).GetI4(code);
  EXPECT_EQ(code, OPOS_S_CLOSED);
}

}  // namespace
}  // namespace qlx::opos
