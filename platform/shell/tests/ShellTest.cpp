#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/shell/Shell.h"
#include "testsupport/PrivateStore.h"

namespace qlx::shell {
namespace {

class RecordingLauncher final : public Launcher {
 public:
  explicit RecordingLauncher(uint32_t answer) : answer_(answer) {}
  uint32_t RunAs(const std::string& program, const std::vector<std::string>& args) override {
    ++calls;
    lastProgram = program;
    lastArgs = args;
    return answer_;
  }
  int calls = 0;
  std::string lastProgram;
  std::vector<std::string> lastArgs;

 private:
  uint32_t answer_;
};

class ShellTest : public qlx::test::TempStore {
 protected:
  void SetUp() override {
    TempStore::SetUp();
    WriteFile(store_, "");
    ::chmod(store_.c_str(), 0644);
  }

  // Runs `body` as an ordinary user (nobody) in a child process; its exit status.
  template <typename F>
  static int AsOrdinaryUser(F body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
      ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(ShellTest, AdministratorIsWhoMayWriteTheStore) {
  const AdminTest own = IsRunAsAdmin(store_);
  EXPECT_EQ(own.error, 0u);
  EXPECT_EQ(own.isAdmin, ::access(store_.c_str(), W_OK) == 0);
  // A store that does not exist yet: the right to create it in its folder decides.
  EXPECT_EQ(IsRunAsAdmin(root_ + "/new.db").isAdmin, ::access(root_.c_str(), W_OK) == 0);
  // Nor its folders: the nearest folder that exists decides, as the store creates the rest.
  EXPECT_EQ(IsRunAsAdmin(root_ + "/var/lib/qlx/new.db").isAdmin, ::access(root_.c_str(), W_OK) == 0);
  if (::getuid() != 0) GTEST_SKIP() << "needs root to test an ordinary user";
  const std::string store = store_;
  EXPECT_EQ(AsOrdinaryUser([&] { return IsRunAsAdmin(store).isAdmin ? 1 : 0; }), 0);
  ::chmod(store_.c_str(), 0666);
  EXPECT_EQ(AsOrdinaryUser([&] { return IsRunAsAdmin(store).isAdmin ? 1 : 0; }), 1);
}

TEST_F(ShellTest, SpoolerAdministratorIsRootOrInTheServersSystemGroup) {
  EXPECT_EQ(IsSpoolerAdmin(root_ + "/none.conf").isAdmin, ::geteuid() == 0);
  if (::getuid() != 0) GTEST_SKIP() << "needs root to test an ordinary user";
  // nobody's own group (65534, "nogroup") named as a system group makes it an administrator.
  const std::string conf = root_ + "/cups-files.conf";
  std::ofstream(conf) << "# comment\nSystemGroup lpadmin\n";
  EXPECT_EQ(AsOrdinaryUser([&] { return IsSpoolerAdmin(conf).isAdmin ? 1 : 0; }), 0);
  std::ofstream(conf) << "SystemGroup lpadmin nogroup\n";
  EXPECT_EQ(AsOrdinaryUser([&] { return IsSpoolerAdmin(conf).isAdmin ? 1 : 0; }), 1);
  // The caller's own test drives the relaunch.
  RecordingLauncher launcher(kErrorCancelled);
  EXPECT_EQ(RelaunchElevatedIfNeeded(launcher, {}, AdminTest{0, false}).outcome, ElevationOutcome::Continue);
  EXPECT_EQ(launcher.calls, 1);
  EXPECT_EQ(RelaunchElevatedIfNeeded(launcher, {}, AdminTest{5, false}).outcome, ElevationOutcome::TestFailed);
}

TEST_F(ShellTest, ElevationStepFollowsTheLaunchersAnswer) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to test an ordinary user";
  const std::string store = store_;
  struct Case {
    uint32_t answer;
    ElevationOutcome expected;
  };
  for (const Case c : {Case{0, ElevationOutcome::CloseWindow}, Case{kErrorCancelled, ElevationOutcome::Continue},
                       Case{5, ElevationOutcome::CloseWindow}}) {
    const int status = AsOrdinaryUser([&] {
      RecordingLauncher launcher(c.answer);
      const ElevationStep step = RelaunchElevatedIfNeeded(launcher, {"--flag"}, store);
      const bool ranSelf = launcher.calls == 1 && launcher.lastArgs == std::vector<std::string>{"--flag"} &&
                           launcher.lastProgram.find("shell_tests") != std::string::npos;
      return step.outcome == c.expected && ranSelf ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "launcher answer " << c.answer;
  }
  // An administrator is never relaunched.
  RecordingLauncher launcher(0);
  EXPECT_EQ(RelaunchElevatedIfNeeded(launcher, {}, store_).outcome, ElevationOutcome::Continue);
  EXPECT_EQ(launcher.calls, 0);
}

TEST_F(ShellTest, RunAndWaitPassesArgumentsUnchanged) {
  // A shell metacharacter stays one argument: test(1) compares it literally.
  EXPECT_EQ(RunAndWait("test", {"test", "a;b $(x)", "=", "a;b $(x)"}), 0);
  EXPECT_EQ(RunAndWait("test", {"test", "a", "=", "b"}), 1);
  EXPECT_EQ(RunAndWait("/nonexistent/program", {"x"}), -1);
  EXPECT_EQ(FindInPath("no-such-program-qlx"), "");
}

#ifdef QLX_INSTALL_BINDIR
TEST_F(ShellTest, PkexecStartsAnInstalledProgramDirectlyOnlyWithTheSystemStore) {
  // A pkexec that records its arguments, first in PATH.
  const std::string bin = root_ + "/bin";
  std::filesystem::create_directories(bin);
  const std::string recorded = root_ + "/pkexec.args";
  WriteFile(bin + "/pkexec", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + recorded + "'\n");
  ::chmod((bin + "/pkexec").c_str(), 0755);
  const char* oldPath = std::getenv("PATH");
  const std::string savedPath = oldPath ? oldPath : "";
  ::setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
  const std::string installed = std::string(QLX_INSTALL_BINDIR) + "/qlx-registrar";
  struct Case {
    std::string program;
    bool ownStore;
    std::string expected;  // pkexec's arguments, one a line
  };
  const Case cases[] = {
      // The installed program, system store: its own polkit action applies.
      {installed, false, installed + "\n--x\n"},
      // A store of its own can only pass through env(1).
      {installed, true, "/usr/bin/env\nQLX_REGISTRY=" + store_ + "\n" + installed + "\n--x\n"},
      // A build-tree program has no action of its own.
      {root_ + "/build/bin/qlx-registrar", false, "/usr/bin/env\n" + root_ + "/build/bin/qlx-registrar\n--x\n"},
  };
  PkexecLauncher launcher;
  for (const auto& c : cases) {
    ::unsetenv("QLX_REGISTRY");
    ::unsetenv("QLX_SYSFS");
    ::unsetenv("QLX_LOCKDIR");
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "QT_QPA_PLATFORM"}) {
      ::unsetenv(name);
    }
    if (c.ownStore) ::setenv("QLX_REGISTRY", store_.c_str(), 1);
    EXPECT_EQ(launcher.RunAs(c.program, {"--x"}), 0u) << c.program;
    EXPECT_EQ(test::ReadFile(recorded), c.expected) << c.program;
  }
  ::setenv("PATH", savedPath.c_str(), 1);
  test::UsePrivateMachine(root_);
}
#endif

}  // namespace
}  // namespace qlx::shell
