#pragma once
// The shell's administrator test and "run as administrator" for the dialog programs.
//
// "Administrator" on this system means: this process may write the registry store (root, or a
// member of the group that owns the store). Elevation starts the program again through pkexec with
// an argument vector (never a shell string); the launcher is an interface so tests inject their own.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qlx::shell {

// Win32-style codes the dialog programs compare.
inline constexpr uint32_t kErrorCancelled = 1223;      // the user declined the elevation prompt
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kMaxPath = 260;

struct AdminTest {
  uint32_t error = 0;   // non-zero: the test itself failed (see ElevationFailureText)
  bool isAdmin = false;
};

// Whether this process may write the store at `storePath` (default: the registry store in use).
AdminTest IsRunAsAdmin(const std::string& storePath = {});

// Whether this process may administer the print server: root, or a member of one of the groups
// that cups-files.conf names as SystemGroup (`cupsFilesConf`, default
// $CUPS_SERVERROOT/cups-files.conf or /etc/cups/cups-files.conf; without such a line the
// server's own default groups "lpadmin", "sys", "root" and "wheel"). Used by Setup.
AdminTest IsSpoolerAdmin(const std::string& cupsFilesConf = {});

// This program's own path, as the elevated copy is started with it. 0 or a Win32 code; a path
// longer than kMaxPath - 1 characters fails with 122 (the buffer the system gives is that long).
uint32_t OwnProgramPath(std::string& path);

// Starts `program` elevated with `args`. 0: the elevated copy ran (this copy should end);
// kErrorCancelled: the user declined (continue unelevated); anything else: the start failed.
class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual uint32_t RunAs(const std::string& program, const std::vector<std::string>& args) = 0;
};

// pkexec-backed launcher. pkexec clears the environment, so the display and the store path are
// passed on explicitly through env(1) as separate arguments. It waits for pkexec: the elevated
// copy runs in its place, and pkexec's own status tells a declined prompt (126) from a run.
// Where pkexec is not installed nobody can elevate; that counts as declined, so the program still
// runs (with read access) rather than closing without a word.
class PkexecLauncher final : public Launcher {
 public:
  uint32_t RunAs(const std::string& program, const std::vector<std::string>& args) override;
};

// Runs a program with an argument vector and waits for it; its exit status, or -1 when it could
// not be started or did not exit normally. `path` is searched in PATH when it holds no slash.
int RunAndWait(const std::string& path, const std::vector<std::string>& argv);

// Finds `name` in PATH ("" when absent).
std::string FindInPath(const std::string& name);

// The elevation step the three dialog programs share. Returns what the caller does next.
enum class ElevationOutcome {
  Continue,          // administrator already, declined, or no program path: go on
  CloseWindow,       // the elevated copy took over, or the start failed otherwise
  TestFailed,        // the membership test failed: show the message with `error`, then go on
};
struct ElevationStep {
  ElevationOutcome outcome = ElevationOutcome::Continue;
  uint32_t error = 0;
};
ElevationStep RelaunchElevatedIfNeeded(Launcher& launcher, const std::vector<std::string>& args,
                                       const std::string& storePath = {});
// The same step with an administrator test of the caller's (Setup's is IsSpoolerAdmin).
ElevationStep RelaunchElevatedIfNeeded(Launcher& launcher, const std::vector<std::string>& args,
                                       const AdminTest& test);

// What the three programs show (caption "Error", error icon) when the membership test failed.
inline constexpr char kElevationFailureCaption[] = "Error";
std::string ElevationFailureText(uint32_t error);

}  // namespace qlx::shell
