#pragma once
// qlx-printer-sim as the tests and benchmarks run it: started with its listeners on ports of their
// own, its ready file read once it appears, and stopped (signalled and waited for) when it goes.
// Needs no test framework, so the benchmarks use it too.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/Process.h"
#include "testsupport/Deadlines.h"

namespace qlx::test {

// The "key value" lines of the simulator's ready file ("tcp 40123", "pty /tmp/x/tty"); empty when
// the file is missing. The simulator writes it whole (renamed into place) once every listener is up.
inline std::map<std::string, std::string> ReadyValues(const std::filesystem::path& path) {
  std::map<std::string, std::string> values;
  std::istringstream lines(ReadFile(path));
  for (std::string key, value; lines >> key >> value;) values[key] = value;
  return values;
}

class SimulatorProcess {
 public:
  SimulatorProcess() = default;
  ~SimulatorProcess() { Stop(); }
  SimulatorProcess(const SimulatorProcess&) = delete;
  SimulatorProcess& operator=(const SimulatorProcess&) = delete;

  // Starts `args` (the program first) with "--ready folder/ready" added, both output streams in
  // folder/sim.log. True once the ready file is there; false when the program cannot start, ends
  // first, or takes longer than `patience` (a sanitizer build takes several seconds on a busy machine).
  bool Start(std::vector<std::string> args, const std::string& folder,
             std::chrono::milliseconds patience = kStartDeadline) {
    Stop();
    values_.clear();
    const std::string ready = folder + "/ready";
    std::error_code ec;
    std::filesystem::remove(ready, ec);  // a file of an earlier run would read as ready at once
    args.push_back("--ready");
    args.push_back(ready);
    pid_ = Spawn(std::move(args), folder + "/sim.log", Stderr::Merged);
    if (pid_ <= 0) return false;
    if (!WaitFor([&] { return std::filesystem::exists(ready) || Ended(); }, patience) || pid_ <= 0) return false;
    values_ = ReadyValues(ready);
    return true;
  }

  // A value of the ready file ("tcp" -> "40123"); empty when the simulator did not write it.
  std::string Value(const std::string& key) const {
    const auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second;
  }
  uint16_t Port(const std::string& key) const {
    const std::string v = Value(key);
    return v.empty() ? 0 : static_cast<uint16_t>(std::stoul(v));
  }
  bool Running() const { return pid_ > 0; }

  // Sends `sig` and waits for the program: its wait status; the last one when it had already ended
  // (-1 when it never ran).
  int Stop(int sig = SIGTERM) {
    if (pid_ > 0) {
      ::kill(pid_, sig);
      ::waitpid(pid_, &status_, 0);
      pid_ = -1;
    }
    return status_;
  }

 private:
  bool Ended() {
    if (pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
    return pid_ <= 0;
  }

  pid_t pid_ = -1;
  int status_ = -1;
  std::map<std::string, std::string> values_;
};

}  // namespace qlx::test
