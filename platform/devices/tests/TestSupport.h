#pragma once
// Real parts for device and port tests: a private registry and sysfs root, ptys, loopback
// sockets.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/registry/Registry.h"
#include "testsupport/Loopback.h"
#include "testsupport/PrivateStore.h"
#include "testsupport/Process.h"

namespace qlx::testing {

using qlx::test::LoopbackListener;
using qlx::test::TempDir;

// Points QLX_REGISTRY, QLX_SYSFS and QLX_LOCKDIR of this process at a private directory.
class PrivateMachine {
 public:
  PrivateMachine() {
    std::filesystem::create_directories(sysfs());
    qlx::test::UsePrivateMachine(dir_.path());
  }
  std::string sysfs() const { return dir_.path() + "/sys"; }
  const std::string& root() const { return dir_.path(); }

  void SetString(const std::string& key, const std::string& name, const std::string& data) {
    qlx::reg::Key k;
    if (qlx::reg::Key::Create(key, k) != 0 || k.SetString(name, data) != 0) {
      throw std::runtime_error("registry write failed: " + qlx::reg::LastErrorText());
    }
  }
  void MapDos(const std::string& name, const std::string& file) {
    SetString("SOFTWARE\\QLX\\DosDevices", name, file);
  }
  void WriteFile(const std::string& relative, const std::string& text) {
    const std::filesystem::path p = dir_.path() + "/" + relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }

 private:
  TempDir dir_;
};

class Pty {
 public:
  Pty() {
    char name[128] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    name_ = name;
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
  }
  ~Pty() {
    CloseMaster();
    if (slave_ >= 0) ::close(slave_);
  }
  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& name() const { return name_; }
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  termios SlaveTermios() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string name_;
};

// Waits until the terminal of `fd` holds at least n bytes for its reader. Bytes written to a
// pty's master reach that queue a moment later, from a kernel worker that a busy machine may
// run tens of milliseconds late.
inline bool WaitPending(int fd, int n) {
  return qlx::test::WaitFor([&] {
    int pending = 0;
    return ::ioctl(fd, FIONREAD, &pending) == 0 && pending >= n;
  });
}

// Reads from fd until `want` bytes came or nothing arrived for `quietMs`.
inline std::string ReadFor(int fd, size_t want, int quietMs = 1000) {
  std::string out;
  char buf[4096];
  while (out.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, quietMs) <= 0) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

inline std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

inline std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace qlx::testing
