#pragma once
// The one reader of an open port: a thread that takes every byte the printer sends and sorts it.
// Automatic status blocks go to the listeners (the printer's status object, the drawer), the
// answers to realtime status requests (with the process IDs answered between them) are kept in
// order for delivery confirmation, identification replies for the reply capture, and anything
// else for ReadBytes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "conduit/Conduit.h"
#include "platform/common/FunctionRef.h"
#include "protocol/Delivery.h"

namespace qlx::so {

class PortReader : private delivery::ReplySorter::Sink {
 public:
  using Clock = std::chrono::steady_clock;
  // Called on the reader thread with each automatic status block (4 bytes); must not block on
  // anything that waits for the port.
  using BlockListener = std::function<void(const uint8_t* block)>;

  using Answer = delivery::Answer;
  using WaitResult = delivery::WaitResult;
  // The longest a printer takes to answer a request for status: milliseconds, even over a 9600
  // baud line; beyond it a printer is taken not to answer at all.
  static constexpr std::chrono::milliseconds kStatusAnswerWait{300};

  // How often a wait for answers asks the port whether its connection was replaced.
  static constexpr std::chrono::milliseconds kConnectionPoll{50};

  explicit PortReader(PMHandle handle, std::chrono::milliseconds connectionPoll = kConnectionPoll);
  ~PortReader();
  PortReader(const PortReader&) = delete;
  PortReader& operator=(const PortReader&) = delete;
  void Stop();  // ends the thread; no listener runs after it returns

  uint64_t AddListener(BlockListener listener);
  void RemoveListener(uint64_t id);
  // The last status block, false when none came yet.
  bool LastBlock(uint8_t (&block)[4]) const;
  // Status blocks whose listeners have all run.
  uint64_t BlocksDelivered() const;
  // Waits until more than `after` blocks were delivered; false when `wait` passed first.
  bool WaitBlockAfter(uint64_t after, std::chrono::milliseconds wait);
  // Whether a status block came on connection `connection` (as PMPortConnectionCount counts):
  // then the printer's status is known and a request for automatic status needs no wait.
  bool HasBlockFrom(uint32_t connection) const;
  // The printer owes one status block: it was asked for automatic status and its answer may
  // still be on the way. A drawer kick waits for owed blocks (WaitOwedBlocks), so a block that
  // left the printer before the kick cannot reach the drawer after it and read as closed.
  void OweBlock();
  // Waits until every owed block was delivered or `wait` passed; what is still owed then is
  // forgiven (a printer without automatic status never sends it).
  void WaitOwedBlocks(std::chrono::milliseconds wait);

  uint64_t TextReplies() const;
  // Waits for a text reply later than the `after`-th; the reply's bytes (5F text 00).
  bool WaitTextReply(uint64_t after, std::chrono::milliseconds wait, std::string& reply);

  // Takes up to `size` bytes that were neither status nor replies (the buffer-clear answer).
  uint32_t TakeOther(uint8_t* buffer, uint32_t size);

  // Waits until the answers to requests first .. first + count - 1 (counted from 1 on
  // `connection`) arrived, the deadline passed, or the connection was replaced (`current` tells
  // the port's connection number now; it is asked without the reader's lock, every
  // connectionPoll). `out` gets the answers that came, in order.
  WaitResult WaitAnswers(uint32_t connection, uint64_t first, uint64_t count, Clock::time_point deadline,
                         FunctionRef<uint32_t()> current, std::vector<Answer>& out);
  // Answers before request `upTo` on `connection` are no longer needed.
  void Forget(uint32_t connection, uint64_t upTo);

 private:
  // The reader thread: reads, sorts what came, notes a closed connection, pauses after a failure.
  void Run();
  void NoteClosed(uint32_t connection);
  void PauseAfterFailure();
  // Hands the bytes to the sorter, which starts anew with each new connection.
  void Take(const uint8_t* bytes, uint32_t count, uint32_t connection);
  // What the sorter found (reader thread).
  void OnBlock(const uint8_t (&block)[4]) override;
  void OnAnswer(const Answer& answer) override;
  void OnText(const std::string& text) override;
  void OnOther(BytesView bytes) override;

  PMHandle handle_;
  std::chrono::milliseconds connectionPoll_;
  std::atomic<bool> stop_{false};
  std::thread thread_;

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::pair<uint64_t, BlockListener>> listeners_;
  uint64_t nextListener_ = 1;
  std::mutex listenerCall_;  // held while listeners run, so RemoveListener waits for them

  // Reader thread only: the sorter and the connection its bytes come from.
  delivery::ReplySorter sorter_;
  uint32_t takeConnection_ = 0;

  uint8_t lastBlock_[4] = {};
  bool haveBlock_ = false;
  uint64_t blocksDelivered_ = 0;
  uint32_t blockConnection_ = 0;  // connection of the last block (0: none yet)
  uint32_t blocksOwed_ = 0;
  uint32_t answerConnection_ = 0;
  uint32_t closedConnection_ = 0;     // the printer closed the connections up to this number
  // The answers not forgotten yet: answers_[answersHead_] answers request answerBase_. A vector
  // with a moving head, emptied whole once read, so a steady exchange allocates nothing.
  uint64_t answerBase_ = 1;
  std::vector<Answer> answers_;
  size_t answersHead_ = 0;
  size_t AnswersIn() const { return answers_.size() - answersHead_; }
  void DropAnswersBefore(uint64_t request);
  uint64_t textCount_ = 0;
  std::string lastText_;
  std::string other_;
};

}  // namespace qlx::so
