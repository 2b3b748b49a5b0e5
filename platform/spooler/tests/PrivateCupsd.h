#pragma once
// A CUPS server of the test's own: its configuration, spool, state and logs in a temporary
// folder, listening on a free loopback port, as CUPS's own test suite runs one. The machine's
// spooler is never touched: libcups is pointed at this server through CUPS_SERVER.
#include <arpa/inet.h>
#include <cups/cups.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/spooler/Spooler.h"
#include "testsupport/Loopback.h"
#include "testsupport/Process.h"

extern "C" char** environ;

namespace qlx::spooler::testing {

class PrivateCupsd {
 public:
  // The filters this package installs. A server of the test's own never takes them from the
  // machine: a test that wants them copies the build's own into FilterDir(), and one that does
  // not must see them missing, whether or not the package is installed here.
  static constexpr const char* kPackageFilters[] = {"rastertoqlx", "texttoqlx"};

  // `root` is an existing folder of the test; the server lives in root/cups. Its filter folder
  // links the machine's CUPS filters from `systemFilters` but the package's own.
  explicit PrivateCupsd(std::string root, std::string systemFilters = "/usr/lib/cups/filter")
      : dir_(std::move(root) + "/cups"), systemFilters_(std::move(systemFilters)) {}
  ~PrivateCupsd() { Stop(); }
  PrivateCupsd(const PrivateCupsd&) = delete;
  PrivateCupsd& operator=(const PrivateCupsd&) = delete;

  // Writes the configuration and starts cupsd; "" when it answers on its port, else why not.
  std::string Start() {
    namespace fs = std::filesystem;
    for (const char* sub : {"conf", "bin/filter", "bin/backend", "bin/daemon", "state", "cache", "spool", "tmp",
                            "log", "out"}) {
      fs::create_directories(dir_ + "/" + sub);
    }
    // Filters run as the unprivileged user when the server runs as root: they must reach the
    // folders, and the server checks that what it runs is not writable by others.
    for (std::string d = dir_; d.size() > 1 && d != "/tmp"; d = fs::path(d).parent_path().string()) {
      ::chmod(d.c_str(), 0755);
    }
    ::chmod((dir_ + "/tmp").c_str(), 01777);
    ::chmod((dir_ + "/out").c_str(), 01777);
    // cupsd looks for filters only in <ServerBin>/filter (and the PPD names ours without a
    // folder), so what is linked here is all the server can run.
    LinkAll("/usr/lib/cups/daemon", dir_ + "/bin/daemon", {});
    LinkAll(systemFilters_, dir_ + "/bin/filter", {std::begin(kPackageFilters), std::end(kPackageFilters)});
    for (const char* b : {"socket", "serial", "parallel", "lpd"}) {
      fs::create_symlink(std::string("/usr/lib/cups/backend/") + b, dir_ + "/bin/backend/" + b);
    }
    std::ofstream(dir_ + "/conf/cups-files.conf")
        << "ServerRoot " << dir_ << "/conf\n"
        << "ServerBin " << dir_ << "/bin\n"
        << "DataDir /usr/share/cups\n"
        << "StateDir " << dir_ << "/state\n"
        << "CacheDir " << dir_ << "/cache\n"
        << "RequestRoot " << dir_ << "/spool\n"
        << "TempDir " << dir_ << "/tmp\n"
        << "AccessLog " << dir_ << "/log/access_log\n"
        << "ErrorLog " << dir_ << "/log/error_log\n"
        << "PageLog " << dir_ << "/log/page_log\n"
        << "Printcap " << dir_ << "/state/printcap\n"
        << "FileDevice Yes\n"
        << "SystemGroup root\n";
    // The port is free when it is picked, but a test running beside this one may take it before
    // cupsd binds it. cupsd then runs on without a listener while the other program answers
    // there, so the server counts as started only once its log says it listens on the port, and
    // starts again on another port when its log says the port was taken.
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = qlx::test::ClosedPort();
      std::ofstream(dir_ + "/conf/cupsd.conf")
          << "LogLevel debug\n"
          << "Listen 127.0.0.1:" << port_ << "\n"
          << "Browsing No\nBrowseLocalProtocols none\nWebInterface No\nDefaultAuthType None\n"
          << "MaxLogSize 0\nJobRetryLimit 0\nErrorPolicy abort-job\n"
          << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
          << "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
      // Its standard output in log/cupsd.out, its standard error beside it in log/cupsd.out.err.
      pid_ = qlx::test::Spawn({"/usr/sbin/cupsd", "-f", "-c", dir_ + "/conf/cupsd.conf", "-s",
                               dir_ + "/conf/cups-files.conf"},
                              dir_ + "/log/cupsd.out");
      if (pid_ <= 0) {
        pid_ = -1;
        return "cannot start cupsd";
      }
      Use();
      const std::string address = "127.0.0.1:" + std::to_string(port_);
      bool taken = false;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!taken && std::chrono::steady_clock::now() < end) {
        const std::string log = ErrorLog();
        if (log.find("Listening to " + address + " on fd ") != std::string::npos && Answers()) return "";
        taken = log.find("Unable to open listen socket for address " + address) != std::string::npos;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          return "cupsd ended: " + qlx::test::ReadFile(dir_ + "/log/cupsd.out.err") + ErrorLog();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (!taken) return "cupsd does not answer on port " + std::to_string(port_);
      Stop();
    }
    return "cupsd found no free port in three tries";
  }

  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

  // Points libcups (and programs started from here) at this server.
  void Use() const {
    const std::string server = "127.0.0.1:" + std::to_string(port_);
    ::setenv("CUPS_SERVER", server.c_str(), 1);
    cupsSetServer(server.c_str());
  }

  // Points the spooler's settings at this server's filter and backend folders and PPDs at
  // `modelDir`, so what the package installs lands in the test's folders; "" or what failed.
  std::string UseForSpooler(const std::string& modelDir) const {
    reg::Key key;
    if (reg::Key::Create(kSettingsKey, key) != 0) return reg::LastErrorText();
    const std::pair<const char*, std::string> settings[] = {
        {"ModelDirectory", modelDir}, {"FilterDirectory", FilterDir()}, {"BackendDirectory", BackendDir()}};
    for (const auto& [name, value] : settings) {
      if (key.SetString(name, value) != 0) return std::string("cannot set ") + name + ": " + reg::LastErrorText();
    }
    return "";
  }

  int Port() const { return port_; }
  const std::string& Dir() const { return dir_; }
  std::string FilterDir() const { return dir_ + "/bin/filter"; }
  std::string BackendDir() const { return dir_ + "/bin/backend"; }
  std::string OutDir() const { return dir_ + "/out"; }
  std::string ErrorLog() const { return qlx::test::ReadFile(dir_ + "/log/error_log"); }

 private:
  static void LinkAll(const std::string& from, const std::string& to, const std::vector<std::string>& except) {
    DIR* d = ::opendir(from.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == ".." || std::find(except.begin(), except.end(), name) != except.end()) continue;
      std::error_code ec;
      std::filesystem::create_symlink(from + "/" + name, to + "/" + name, ec);
    }
    ::closedir(d);
  }

  bool Answers() const {
    const int s = qlx::test::ConnectLoopback(static_cast<uint16_t>(port_));
    if (s >= 0) ::close(s);
    return s >= 0;
  }

  std::string dir_;
  std::string systemFilters_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace qlx::spooler::testing
