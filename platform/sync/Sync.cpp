#include "platform/sync/Sync.h"

#include <condition_variable>
#include <mutex>

namespace qlx::sync {

namespace {
// One mutex and condition variable for every event of the process: waits on several events
// then need no per-event waiter lists, and a Set wakes the few threads that wait at all.
std::mutex& EventMutex() {
  static std::mutex m;
  return m;
}
std::condition_variable& EventCv() {
  static std::condition_variable cv;
  return cv;
}

template <class Pred>
bool WaitUntil(std::unique_lock<std::mutex>& lock, int timeoutMs, Pred pred) {
  if (timeoutMs < 0) {
    EventCv().wait(lock, pred);
    return true;
  }
  return EventCv().wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
}
}  // namespace

Event::Event(bool initiallySet) : set_(initiallySet) {}

void Event::Set() {
  {
    std::lock_guard lock(EventMutex());
    set_ = true;
  }
  EventCv().notify_all();
}

void Event::Reset() {
  std::lock_guard lock(EventMutex());
  set_ = false;
}

bool Event::IsSet() const {
  std::lock_guard lock(EventMutex());
  return set_;
}

bool Event::Wait(int timeoutMs) const {
  std::unique_lock lock(EventMutex());
  return WaitUntil(lock, timeoutMs, [this] { return set_; });
}

int WaitForAny(std::initializer_list<const Event*> events, int timeoutMs) {
  std::unique_lock lock(EventMutex());
  int found = kWaitTimeout;
  WaitUntil(lock, timeoutMs, [&] {
    int i = 0;
    for (const Event* e : events) {
      if (e->set_) {
        found = i;
        return true;
      }
      ++i;
    }
    return false;
  });
  return found;
}

bool WaitForAll(std::initializer_list<const Event*> events, int timeoutMs) {
  std::unique_lock lock(EventMutex());
  return WaitUntil(lock, timeoutMs, [&] {
    for (const Event* e : events)
      if (!e->set_) return false;
    return true;
  });
}

}  // namespace qlx::sync
