#include "service/frame/PortReader.h"

#include <algorithm>

namespace qlx::so {

namespace {
constexpr size_t kMaxOther = 4096;
constexpr uint32_t kReadWaitMs = 100;
constexpr PMDword kConnectionClosed = 10054;  // a TCP printer closed its side
}  // namespace

PortReader::PortReader(PMHandle handle, std::chrono::milliseconds connectionPoll)
    : handle_(handle), connectionPoll_(connectionPoll) {
  thread_ = std::thread([this] { Run(); });
}

PortReader::~PortReader() { Stop(); }

void PortReader::Stop() {
  {
    std::lock_guard lock(m_);
    stop_ = true;
    cv_.notify_all();
  }
  // The read in progress ends now, not when its wait runs out: closing is prompt.
  PMAbortReadsWithin(handle_);
  if (thread_.joinable()) thread_.join();
}

void PortReader::Run() {
  uint8_t buffer[16384];  // a whole batch of answers (8 bytes a job) in one read
  while (!stop_) {
    PMDword got = 0, connection = 1;
    const PMDword code = PMReadPortWithin(handle_, buffer, sizeof buffer, kReadWaitMs, &got, &connection);
    if (got > 0) Take(buffer, got, connection);
    if (code == kConnectionClosed) NoteClosed(connection);
    // A line that fails at once (a closed connection before the next send reconnects) is not
    // read in a tight loop.
    if (code != 0 && got == 0) PauseAfterFailure();
  }
}

void PortReader::NoteClosed(uint32_t connection) {
  // Requests on that connection that are not answered yet never will be.
  std::lock_guard lock(m_);
  if (connection > closedConnection_) {
    closedConnection_ = connection;
    cv_.notify_all();
  }
}

void PortReader::PauseAfterFailure() {
  std::unique_lock lock(m_);
  cv_.wait_for(lock, std::chrono::milliseconds(kReadWaitMs / 2), [this] { return stop_.load(); });
}

void PortReader::Take(const uint8_t* bytes, uint32_t count, uint32_t connection) {
  if (connection != takeConnection_) {
    takeConnection_ = connection;
    sorter_.Restart();
  }
  sorter_.Take(bytes, count, *this);
}

void PortReader::OnAnswer(const Answer& answer) {
  std::lock_guard lock(m_);
  const uint32_t connection = takeConnection_;
  if (connection > answerConnection_) {  // a new connection: the old one's requests are void
    answerConnection_ = connection;
    answers_.clear();
    answersHead_ = 0;
    answerBase_ = 1;
  }
  if (connection == answerConnection_) answers_.push_back(answer);
  cv_.notify_all();
}

void PortReader::OnText(const std::string& text) {
  std::lock_guard lock(m_);
  lastText_ = text;
  ++textCount_;
  cv_.notify_all();
}

void PortReader::OnOther(BytesView bytes) {
  std::lock_guard lock(m_);
  if (other_.size() + bytes.size() <= kMaxOther) other_.append(bytes);
  cv_.notify_all();
}

void PortReader::OnBlock(const uint8_t (&block)[4]) {
  std::vector<BlockListener> listeners;
  {
    std::lock_guard lock(m_);
    std::copy(block, block + 4, lastBlock_);
    haveBlock_ = true;
    blockConnection_ = takeConnection_;
    for (auto& [id, l] : listeners_) listeners.push_back(l);
    cv_.notify_all();
  }
  {
    std::lock_guard call(listenerCall_);
    for (auto& l : listeners) l(block);
  }
  // Counted once every listener has it, so a waiter never acts before a listener catches up.
  std::lock_guard lock(m_);
  ++blocksDelivered_;
  if (blocksOwed_ > 0) --blocksOwed_;
  cv_.notify_all();
}

uint64_t PortReader::AddListener(BlockListener listener) {
  std::lock_guard lock(m_);
  listeners_.emplace_back(nextListener_, std::move(listener));
  return nextListener_++;
}

void PortReader::RemoveListener(uint64_t id) {
  {
    std::lock_guard lock(m_);
    std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
  }
  // A call already under way ends before the listener's owner may go.
  if (thread_.get_id() != std::this_thread::get_id()) std::lock_guard call(listenerCall_);
}

bool PortReader::LastBlock(uint8_t (&block)[4]) const {
  std::lock_guard lock(m_);
  std::copy(lastBlock_, lastBlock_ + 4, block);
  return haveBlock_;
}

uint64_t PortReader::BlocksDelivered() const {
  std::lock_guard lock(m_);
  return blocksDelivered_;
}

bool PortReader::WaitBlockAfter(uint64_t after, std::chrono::milliseconds wait) {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, wait, [&] { return blocksDelivered_ > after || stop_; }) && blocksDelivered_ > after;
}

bool PortReader::HasBlockFrom(uint32_t connection) const {
  std::lock_guard lock(m_);
  return haveBlock_ && blockConnection_ == connection;
}

void PortReader::OweBlock() {
  std::lock_guard lock(m_);
  ++blocksOwed_;
}

void PortReader::WaitOwedBlocks(std::chrono::milliseconds wait) {
  std::unique_lock lock(m_);
  if (!cv_.wait_for(lock, wait, [&] { return blocksOwed_ == 0 || stop_; })) blocksOwed_ = 0;
}

uint64_t PortReader::TextReplies() const {
  std::lock_guard lock(m_);
  return textCount_;
}

bool PortReader::WaitTextReply(uint64_t after, std::chrono::milliseconds wait, std::string& reply) {
  std::unique_lock lock(m_);
  if (!cv_.wait_for(lock, wait, [&] { return textCount_ > after || stop_; }) || textCount_ <= after) return false;
  reply = lastText_;
  return true;
}

uint32_t PortReader::TakeOther(uint8_t* buffer, uint32_t size) {
  std::lock_guard lock(m_);
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(size, other_.size()));
  std::copy(other_.begin(), other_.begin() + n, buffer);
  other_.erase(0, n);
  return n;
}

PortReader::WaitResult PortReader::WaitAnswers(uint32_t connection, uint64_t first, uint64_t count,
                                               Clock::time_point deadline, FunctionRef<uint32_t()> current,
                                               std::vector<Answer>& out) {
  std::unique_lock lock(m_);
  // One round waits at a time: the answers of the rounds before it were judged already.
  if (answerConnection_ == connection) DropAnswersBefore(first);
  const uint64_t last = first + count;  // one past
  auto have = [&]() -> uint64_t {
    if (answerConnection_ != connection) return 0;
    return answerBase_ + AnswersIn();  // one past the last answer in
  };
  auto lost = [&] { return answerConnection_ > connection || closedConnection_ >= connection; };
  WaitResult result = WaitResult::TimedOut;
  for (;;) {
    if (have() >= last) {
      result = WaitResult::Complete;
      break;
    }
    if (lost()) {
      result = WaitResult::Lost;
      break;
    }
    if (stop_ || Clock::now() >= deadline) break;
    // A replaced connection shows in the port's count before any answer comes on it.
    lock.unlock();
    const bool replaced = current() > connection;
    lock.lock();
    if (replaced && have() < last) {
      result = WaitResult::Lost;
      break;
    }
    // The answers may have come while the lock was dropped: the wait looks before it sleeps.
    cv_.wait_until(lock, std::min(deadline, Clock::now() + connectionPoll_),
                   [&] { return have() >= last || lost() || stop_; });
  }
  out.clear();
  if (answerConnection_ == connection) {
    for (uint64_t n = std::max(first, answerBase_); n < std::min(last, have()); ++n)
      out.push_back(answers_[answersHead_ + static_cast<size_t>(n - answerBase_)]);
    // Answers before `first` were dropped already: the caller sees only what it can use.
    if (first < answerBase_) out.clear();
  }
  return result;
}

void PortReader::Forget(uint32_t connection, uint64_t upTo) {
  std::lock_guard lock(m_);
  if (answerConnection_ != connection) return;
  DropAnswersBefore(upTo);
}

void PortReader::DropAnswersBefore(uint64_t request) {
  const uint64_t drop = std::min<uint64_t>(request > answerBase_ ? request - answerBase_ : 0, AnswersIn());
  answersHead_ += static_cast<size_t>(drop);
  answerBase_ += drop;
  if (answersHead_ == answers_.size()) {
    answers_.clear();
    answersHead_ = 0;
  } else if (answersHead_ >= 256 && answersHead_ * 2 >= answers_.size()) {
    answers_.erase(answers_.begin(), answers_.begin() + static_cast<std::ptrdiff_t>(answersHead_));
    answersHead_ = 0;
  }
}

}  // namespace qlx::so
