#pragma once
// Files, programs and waits as the tests of every folder use them: a temporary folder, start a
// program of the build with its output in a file, wait for it, wait for a condition or a file.
// Needs no test framework, so the benchmarks use it too.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/Deadlines.h"

extern "C" char** environ;

namespace qlx::test {

// A temporary folder, removed with everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "qlx-test") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Bytes as spaced hex, so a mismatch reads like a protocol trace.
inline std::string Hex(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

// Whole file as bytes; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Where a started program's standard error goes: a file beside its output (outPath + ".err"),
// or into the output file with it.
enum class Stderr { Beside, Merged };

// Starts a program (a path, or a name looked up in PATH) with standard output in outPath;
// -1 when it cannot be started.
inline pid_t Spawn(std::vector<std::string> args, const std::string& outPath, Stderr err = Stderr::Beside) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (err == Stderr::Merged)
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, (outPath + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The exit status of a started program; -1 when it did not exit by itself.
inline int WaitExit(pid_t pid) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs a program to its end with both output streams in `log`; its exit status, or -1.
inline int RunProgram(std::vector<std::string> args, const std::string& log) {
  return WaitExit(Spawn(std::move(args), log, Stderr::Merged));
}

// Polls `done` until it holds or the patience is spent; its last answer.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds patience = kEventDeadline) {
  const auto end = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Waits until the file exists (a program's "ready" file, a page it prints).
inline bool WaitForFile(const std::filesystem::path& path, std::chrono::milliseconds patience) {
  return WaitFor([&] { return std::filesystem::exists(path); }, patience);
}

}  // namespace qlx::test
