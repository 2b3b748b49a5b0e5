#pragma once
// Runs qlx-pos commands against a POSPrinter and a CashDrawer control object and prints one
// line per result and per event. Events arrive on the service object's event thread; one output
// lock keeps every line whole.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "opos/CashDrawer.h"
#include "opos/PosPrinter.h"
#include "tools/qlx-pos/Script.h"

namespace qlx::pos {

class Runner {
 public:
  // out receives results and events; diag receives notes (failed opens, waits that timed out),
  // each prefixed with where.
  Runner(std::FILE* out, std::FILE* diag, std::string where);
  ~Runner();  // closes what is still open, silently
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  void Run(const Command& command);
  void CloseAll();
  opos::ControlObject& Control(Device device);

 private:
  void Print(const std::string& line);
  void Note(int line, const std::string& text);
  void Event(const std::string& line);
  void Call(const Command& command);
  void Get(const Command& command);
  void Set(const Command& command);
  void Wait(const Command& command);
  // After a failed call: a port failure's reason from ResultCodeExtended, in plain words.
  void Explain(const Command& command, int32_t code);

  std::FILE* out_;
  std::FILE* diag_;
  std::string where_;
  std::mutex mutex_;  // output, and the event count
  std::condition_variable eventArrived_;
  uint64_t events_ = 0;
  uint64_t waited_ = 0;  // events counted by earlier waits
  std::atomic<int32_t> answers_[2] = {11, 11};
  std::string opened_[2];  // the device name each control object was opened with
  opos::PosPrinter printer_;
  opos::CashDrawer drawer_;
};

}  // namespace qlx::pos
