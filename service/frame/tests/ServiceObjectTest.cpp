// The service object library as an application reaches it: registered into a private store,
// created by ProgID, called through its dispatch interface.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>

#include "upos/Opos.h"
#include "platform/common/DeviceValues.h"
#include "service/frame/tests/TestSupport.h"

// Passed to posix_spawn so that the claim helper starts with this process's environment.
extern char** environ;

namespace qlx::so {
namespace {

using namespace qlx::opos;
using com::Variant;

// The library is registered anew for each test, because each has its own registry store and starts
// without the class.
class Library : public test::PrivateStore {
 protected:
  void SetUp() override {
    PrivateStore::SetUp();
    ASSERT_EQ(com::CallServerEntry(QLX_SO_LIBRARY, "DllRegisterServer"), com::S_OK);
  }
  com::ComPtr<com::IDispatch> Create() {
    com::ComPtr<com::IDispatch> so;
    EXPECT_EQ(com::CoCreateInstance(opos::kServiceProgId, so), com::S_OK);
    return so;
  }
  // Two results are checked apart: Invoke itself must succeed, and the method's own code comes
  // back in the result. If that holds no number, -1 is returned, which none of the callers expect.
  static int32_t Call(com::IDispatch* so, com::DISPID id, std::vector<Variant> args = {}) {
    Variant result;
    EXPECT_EQ(so->Invoke(id, args, &result), com::S_OK) << "id " << id;
    int32_t rc = -1;
    result.GetI4(rc);
    return rc;
  }
  // Without a driver the service object gets a null callback interface, which is enough for tests
  // that watch no events.
  static int32_t Open(com::IDispatch* so, const char16_t* cls, const char16_t* name, com::IDispatch* driver = nullptr) {
    return Call(so, SO_OpenService, {Variant::Bstr(cls), Variant::Bstr(name), Variant::Dispatch(driver)});
  }
};

TEST_F(Library, RegistrationWritesAndRemovesTheClass) {
  reg::Key key;
  reg::Value value;
  // Follows the path a client takes: the ProgID key gives the class id, and the key of that id
  // names the library file and its threading model.
  ASSERT_EQ(reg::Key::Open("SOFTWARE\\Classes\\QLXSeriesServicePOSPrinter.QLXSeriesPrinterSO\\CLSID", reg::Access::Read, key), 0);
  ASSERT_EQ(key.QueryValue("", value), 0);
  const std::string clsid = value.text;
  ASSERT_EQ(reg::Key::Open("SOFTWARE\\Classes\\CLSID\\" + clsid + "\\InprocServer32", reg::Access::Read, key), 0);
  ASSERT_EQ(key.QueryValue("ThreadingModel", value), 0);
  EXPECT_EQ(value.text, "Apartment");
  ASSERT_EQ(key.QueryValue("", value), 0);
  // The library is registered by its absolute path, so loading it does not depend on the current
  // directory.
  EXPECT_EQ(value.text.front(), '/');
  key.Close();

  auto so = Create();
  ASSERT_TRUE(so);
  com::DISPID id = 0;
  // Method names are found without regard to case.
  EXPECT_EQ(so->GetIDsOfNames(u"printnormal", id), com::S_OK);
  EXPECT_EQ(id, SO_PrintNormal);
  EXPECT_EQ(so->GetIDsOfNames(u"NoSuchMethod", id), com::DISP_E_UNKNOWNNAME);
  // The object is let go before its class is unregistered.
  so.reset();

  EXPECT_EQ(com::CallServerEntry(QLX_SO_LIBRARY, "DllUnregisterServer"), com::S_OK);
  EXPECT_NE(reg::Key::Open("SOFTWARE\\Classes\\CLSID\\" + clsid, reg::Access::Read, key), 0);
  com::ComPtr<com::IDispatch> none;
  EXPECT_EQ(com::CoCreateInstance(opos::kServiceProgId, none), com::REGDB_E_CLASSNOTREG);
  // Unregistering is not repeatable without notice: with the class already gone, the second call
  // reports an error.
  EXPECT_EQ(com::CallServerEntry(QLX_SO_LIBRARY, "DllUnregisterServer"), com::SELFREG_E_TYPELIB);
}

TEST_F(Library, EveryMethodAnswersItsRoutingResultWithoutADevice) {
  auto so = Create();
  const struct {
    com::DISPID id;
    std::vector<Variant> args;
    int32_t expected;
  } cases[] = {
      {SO_COFreezeEvents, {Variant::Bool(true)}, 106},
      {SO_GetPropertyNumber, {Variant::I4(6)}, 101},
      {SO_CheckHealth, {Variant::I4(1)}, 101},
      {SO_ClaimDevice, {Variant::I4(0)}, 101},
      {SO_ClearOutput, {}, 106},
      {SO_CloseService, {}, 101},
      {SO_ReleaseDevice, {}, 101},
      {SO_BeginInsertion, {Variant::I4(0)}, 106},
      {SO_BeginRemoval, {Variant::I4(0)}, 106},
      {SO_CutPaper, {Variant::I4(100)}, 101},
      {SO_EndInsertion, {}, 106},
      {SO_EndRemoval, {}, 106},
      {SO_PrintNormal, {Variant::I4(2), Variant::Bstr(u"x")}, 101},
      {SO_PrintTwoNormal, {Variant::I4(2), Variant::Bstr(u"x"), Variant::Bstr(u"y")}, 101},
      {SO_RotatePrint, {Variant::I4(2), Variant::I4(0)}, 101},
      {SO_ChangePrintSide, {Variant::I4(0)}, 101},
      {SO_ResetStatistics, {Variant::Bstr(u"")}, 101},
      {SO_CompareFirmwareVersion, {Variant::Bstr(u"f"), Variant::I4(0)}, 101},
      {SO_PrintMemoryBitmap, {Variant::I4(2), Variant::Bstr(u""), Variant::I4(0), Variant::I4(0), Variant::I4(0)}, 101},
      {SO_OpenDrawer, {}, 101},
      {SO_WaitForDrawerClose, {Variant::I4(0), Variant::I4(0), Variant::I4(0), Variant::I4(0)}, 101},
  };
  // Without a device the answers split in two: 101 (closed) from methods that need an open device,
  // and 106 (illegal) from those that are refused here whatever their arguments.
  for (const auto& c : cases) EXPECT_EQ(Call(so.get(), c.id, c.args), c.expected) << "id " << c.id;

  Variant text;
  Variant index[] = {Variant::I4(1000002)};
  // A string property has no room for a result code, so the missing device shows as a fixed text
  // while Invoke still succeeds.
  ASSERT_EQ(so->Invoke(SO_GetPropertyString, index, &text), com::S_OK);
  com::BSTR s;
  ASSERT_EQ(text.GetBstr(s), com::S_OK);
  EXPECT_EQ(s, u"[Error]");

  Variant wrongType[] = {Variant::Bstr(u"six")};
  // These calls fail in the dispatch layer and return no method result: a wrong argument type, a
  // missing argument and an id that belongs to no method.
  EXPECT_EQ(so->Invoke(SO_GetPropertyNumber, wrongType, nullptr), com::DISP_E_TYPEMISMATCH);
  EXPECT_EQ(so->Invoke(SO_GetPropertyNumber, {}, nullptr), com::DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(so->Invoke(41, {}, nullptr), com::DISP_E_MEMBERNOTFOUND);
}

TEST_F(Library, OpenServiceRoutesByClassAndRegistryNames) {
  AddPrinter("QLXSeries_1", "COM9");
  // Replaces the name AddPrinter wrote with one in small letters, which must still match when the
  // printer is opened below.
  SetValue(QLX_SERVICE_OPOS_KEY "\\POSPrinter\\QLXSeries_1", "PrinterName", "qlxseries");
  AddDrawer("QLXSeries_1.CD_1", "COM9");
  AddPrinter("Other", "COM9");
  SetValue(QLX_SERVICE_OPOS_KEY "\\POSPrinter\\Other", "PrinterName", "SomethingElse");

  auto so = Create();
  // Three ways to miss: a class that is not served, a printer whose PrinterName belongs to
  // something else, and a name without a key. The property read afterwards shows that none of them
  // left a device behind.
  EXPECT_EQ(Open(so.get(), u"Scanner", u"QLXSeries_1"), 101);
  EXPECT_EQ(Open(so.get(), u"POSPrinter", u"Other"), 101);
  EXPECT_EQ(Open(so.get(), u"POSPrinter", u"Missing"), 101);
  EXPECT_EQ(Call(so.get(), SO_GetPropertyNumber, {Variant::I4(PIDX_State)}), 101) << "no device was created";
  EXPECT_EQ(Open(so.get(), u"posprinter", u"QLXSeries_1"), 0);
  // The object holds one device at a time; a second open answers 301 (already open) and leaves the
  // first in place.
  EXPECT_EQ(Open(so.get(), u"POSPrinter", u"QLXSeries_1"), 301);
  // A drawer method on an open printer still answers 101, as if nothing were open. The same call
  // on the open drawer below reaches the device and gives 106.
  EXPECT_EQ(Call(so.get(), SO_WaitForDrawerClose, {Variant::I4(0), Variant::I4(0), Variant::I4(0), Variant::I4(0)}), 101);
  EXPECT_EQ(Call(so.get(), SO_PrintTwoNormal, {Variant::I4(2), Variant::Bstr(u"x"), Variant::Bstr(u"y")}), 106);
  EXPECT_EQ(Call(so.get(), SO_CloseService), 0);
  EXPECT_EQ(Call(so.get(), SO_CloseService), 101);

  auto drawer = Create();
  EXPECT_EQ(Open(drawer.get(), u"CashDrawer", u"QLXSeries_1.CD_1"), 0);
  EXPECT_EQ(Call(drawer.get(), SO_WaitForDrawerClose, {Variant::I4(0), Variant::I4(0), Variant::I4(0), Variant::I4(0)}), 106);
  com::BSTR stats;
  EXPECT_EQ(Call(drawer.get(), SO_RetrieveStatistics, {Variant::RefBstr(&stats)}), 106);
  EXPECT_EQ(Call(drawer.get(), SO_GetPropertyNumber, {Variant::I4(1501)}), 1);
  // The drawer is open but not claimed, hence 103.
  EXPECT_EQ(Call(drawer.get(), SO_OpenDrawer), 103);
  EXPECT_EQ(Call(drawer.get(), SO_CloseService), 0);
}

TEST_F(Library, ClaimIsExclusiveBetweenProcessesAndDiesWithItsHolder) {
  AddPrinter("QLXSeries_1", "COM9");
  // The printer's claim opens its port once: COM9 leads to a pseudo-terminal.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  // Points COM9 at this test's own pseudo-terminal in place of the fixture's. It is unlocked
  // first, since the other side cannot be opened before that.
  SetValue("SOFTWARE\\QLX\\DosDevices", "COM9", ptsname(master));
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The helper's standard output becomes the pipe, through which it reports its claim.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char arg0[] = QLX_CLAIM_HELPER;
  char arg1[] = "POSPrinter";
  char arg2[] = "QLXSeries_1";
  char* argv[] = {arg0, arg1, arg2, nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, QLX_CLAIM_HELPER, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, the read below ends if the helper dies without a word
  // instead of hanging.
  close(out[1]);
  char line[64] = {};
  FILE* in = fdopen(out[0], "r");
  // Reading the line also keeps the order: the helper holds the claim before this process tries
  // for it.
  ASSERT_NE(std::fgets(line, sizeof line, in), nullptr);
  EXPECT_STREQ(line, "claim 0\n");

  auto so = Create();
  ASSERT_EQ(Open(so.get(), u"POSPrinter", u"QLXSeries_1"), 0);
  EXPECT_EQ(Call(so.get(), SO_ClaimDevice, {Variant::I4(0)}), 102);
  EXPECT_EQ(Call(so.get(), SO_ClaimDevice, {Variant::I4(100)}), 102);

  // A claim that waits without end gets the device once its holder dies.
  auto waiting = std::async(std::launch::async, [&] { return Call(so.get(), SO_ClaimDevice, {Variant::I4(-1)}); });
  // SIGKILL leaves the helper no chance to release anything, so the claim has to fall with the
  // process itself.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  std::fclose(in);
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), 0);
  EXPECT_EQ(Call(so.get(), SO_CloseService), 0);
  // Closed last, since the printer's claim keeps the other end open until CloseService.
  close(master);
}

}  // namespace
}  // namespace qlx::so
