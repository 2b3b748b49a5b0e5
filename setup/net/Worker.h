#pragma once
// A background thread for one network step that its owner can stop at any moment: stopping
// wakes every wait of the worker, shuts its sockets down and waits for the thread to end. No
// thread is ever killed; a worker's body ends by itself once its waits report the stop.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/Bytes.h"

namespace qlx::setup::net {

class Worker {
 public:
  Worker();
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Runs body on a new thread; a run still going is stopped first.
  void Start(std::function<void(Worker&)> body);
  // Ends the run: wakes its waits, shuts its sockets down, joins the thread. Safe to repeat.
  void Stop();
  bool Running() const { return running_.load(); }

  // --- for the body ---
  bool Stopping() const { return stop_.load(); }
  // A non-blocking socket that Stop shuts down; -1 when stopping or when none can be made.
  int OpenSocket(int type);
  void CloseSocket(int& fd);
  // 1 when fd is ready for events, 0 when timeoutMs passed (< 0: no limit), -1 on stop or error.
  int Wait(int fd, short events, int timeoutMs);
  // Sleeps; false when stopped meanwhile.
  bool Sleep(int ms);
  // TCP connection to addr:port within timeoutMs; -1 with errno set when none was made.
  int Connect(const std::string& addr, uint16_t port, int timeoutMs);
  // Sends all of data on a connected socket within timeoutMs.
  bool SendAll(int fd, BytesView data, int timeoutMs);
  // One datagram to addr:port; true when it was sent whole.
  bool SendTo(int fd, const std::string& addr, uint16_t port, BytesView datagram);

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  int wake_ = -1;  // eventfd, readable once Stop was called
  std::mutex mutex_;
  std::vector<int> sockets_;
};

}  // namespace qlx::setup::net
