// Asynchronous output: 10,000 PrintNormal jobs queued on the printer device, timed from the first
// call to the last OutputComplete delivered to the application, against plain send() of the same
// bytes (one send per job) to the same kind of loopback sink in the same run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/BenchSupport.h"
#include "upos/Opos.h"
#include "upos/OposPtr.h"
#include "platform/automation/Automation.h"
#include "platform/common/Utf.h"
#include "platform/registry/Registry.h"
#include "service/printer/POSPrinter.h"
#include "testsupport/Callbacks.h"
#include "testsupport/Loopback.h"

namespace {

using qlx::bench::LoopbackSink;
using qlx::bench::PrivateRegistry;

using Clock = std::chrono::steady_clock;
constexpr int kJobs = 10000;



// The application: counts OutputComplete events and wakes the waiter at the last one. It answers
// no other name, so the service object delivers only those.
class Counter : public qlx::test::CallbackTarget {
 public:
  Counter() {
    DisableName(kDirectIO);
    DisableName(kError);
    DisableName(kStatusUpdate);
  }
  void Expect(int n) {
    std::lock_guard lock(m_);
    count_ = 0;
    target_ = n;
  }
  bool Wait(int seconds) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(seconds), [&] { return count_ >= target_; });
  }

 protected:
  void OnCall(Callback, std::span<qlx::com::Variant>) override {
    std::lock_guard lock(m_);
    if (++count_ >= target_) cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int count_ = 0;
  int target_ = 0;
};

std::u16string JobText(int i) {
  const std::string text = "item " + std::to_string(i) + "                           EUR 1.00\n";
  return std::u16string(text.begin(), text.end());
}

// Plain send() of each job's bytes on its own connection to the sink; microseconds per job.
double RawMicrosPerJob(uint16_t port, const std::vector<std::string>& jobs) {
  const int fd = qlx::test::ConnectLoopback(port);
  if (fd < 0) return -1;
  const auto start = Clock::now();
  for (const auto& job : jobs)
    if (::send(fd, job.data(), job.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(job.size())) break;
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  ::close(fd);
  return us / static_cast<double>(jobs.size());
}

void BM_AsyncJobs(benchmark::State& state) {
  LoopbackSink printerSink, rawSink;
  PrivateRegistry registry(printerSink.port());
  Counter app;
  qlx::so::CQLX80POSPrinter printer;
  std::fflush(stdout);
  printer.OpenService(u"POSPrinter", u"QLXSeries_1", &app);
  printer.ClaimDevice(0);
  printer.SetPropertyNumber(qlx::opos::PIDX_DeviceEnabled, 1);
  printer.SetPropertyNumber(qlx::opos::PIDXPtr_AsyncMode, 1);
  if (printer.ResultCode != 0) {
    state.SkipWithError("the printer did not open, claim and enable");
    return;
  }
  std::vector<std::u16string> texts;
  std::vector<std::string> bytes;
  for (int i = 0; i < kJobs; ++i) {
    texts.push_back(JobText(i));
    bytes.emplace_back(texts.back().begin(), texts.back().end());
  }
  double asyncTotal = 0, rawTotal = 0;
  for (auto _ : state) {
    app.Expect(kJobs);
    const auto start = Clock::now();
    for (const auto& text : texts) printer.PrintNormal(qlx::opos::PTR_S_RECEIPT, text);
    if (!app.Wait(120)) {
      state.SkipWithError("not every job completed");
      break;
    }
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    state.SetIterationTime(us / 1e6);
    asyncTotal += us / kJobs;
    rawTotal += RawMicrosPerJob(rawSink.port(), bytes);
  }
  printer.Close();
  const double n = static_cast<double>(state.iterations());
  state.counters["us_per_job"] = asyncTotal / n;
  state.counters["raw_us_per_job"] = rawTotal / n;
  state.counters["beyond_raw_us_per_job"] = (asyncTotal - rawTotal) / n;
}
BENCHMARK(BM_AsyncJobs)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
