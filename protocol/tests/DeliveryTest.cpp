#include "protocol/Delivery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <thread>

namespace qlx::delivery {
namespace {

using namespace std::string_view_literals;

// What a printer answers to a process ID request: 37 22 and the four digits, then 00.
Bytes ProcessIdReply(uint32_t id) {
  char digits[4];
  EncodeProcessId(id, digits);
  Bytes out("\x37\x22"sv);
  out.append(digits, 4);
  out.push_back('\0');
  return out;
}

constexpr char kReady = 0x12;       // realtime answer: can print
constexpr char kCannotPrint = 0x1A;  // realtime answer: cannot print

struct Recorder : ReplySorter::Sink {
  std::vector<std::array<uint8_t, 4>> blocks;
  std::vector<Answer> answers;
  std::vector<std::string> texts;
  Bytes other;
  void OnBlock(const uint8_t (&b)[4]) override { blocks.push_back({b[0], b[1], b[2], b[3]}); }
  void OnAnswer(const Answer& a) override { answers.push_back(a); }
  void OnText(const std::string& t) override { texts.push_back(t); }
  void OnOther(BytesView b) override { other += b; }
};

TEST(DeliveryTest, RoundWritesEachPieceBetweenRequestPairs) {
  ProcessIds ids;
  Round round;
  round.Begin({"A"sv, "BC"sv}, ids);
  Bytes expected;
  AppendRequests(expected, 1);
  expected += "A";
  AppendRequests(expected, 2);
  expected += "BC";
  AppendRequests(expected, 3);
  EXPECT_EQ(round.Written(), expected);
  EXPECT_EQ(round.Requests(), 3u);
  // The request pair on the wire: process ID request with its four digits, then 10 04 01.
  EXPECT_EQ(expected.substr(0, 14), Bytes("\x1D\x28\x48\x06\x00\x30\x30\x20\x20\x20\x21\x10\x04\x01"sv));

  // Planned without copying the pieces: the same bytes on the wire, the same judgement.
  ProcessIds again;
  Round planned;
  planned.Plan(2, again, LineClear());
  const Bytes wire = Bytes(planned.Opening()) + "A" + Bytes(planned.After(0)) + "BC" + Bytes(planned.After(1));
  EXPECT_EQ(wire, Bytes(LineClear()) + expected);
  EXPECT_EQ(planned.Requests(), 3u);
}

// A single piece goes with its own pair only; its one answer judges it, and a round reused for
// the next piece starts afresh.
TEST(DeliveryTest, SinglePieceRoundCarriesOnePairAndIsJudgedByItsAnswer) {
  ProcessIds ids;
  Round round;
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    Verdict verdict;
  } cases[] = {
      {"printed", {{true, false, 1}}, Verdict::Printed},
      {"refused", {{false, true, 0}}, Verdict::Refused},
      {"an earlier piece's id", {{true, false, 1}}, Verdict::Refused},
      {"no answer yet", {}, Verdict::Undecided},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    round.BeginSingle("line"sv, ids, LineClear());
    Bytes expected(LineClear());
    expected += "line";
    AppendRequests(expected, static_cast<uint32_t>(&c - cases + 1));
    EXPECT_EQ(round.Written(), expected);
    EXPECT_EQ(round.Requests(), 1u);
    EXPECT_EQ(round.Pieces(), 1u);
    round.Judge(c.answers);
    EXPECT_EQ(round.VerdictOf(0), c.verdict);
  }
}

// The printer's bytes arrive in any cut; the sorter finds the same things in them.
TEST(DeliveryTest, SorterFindsBlocksAnswersRepliesWhateverTheCuts) {
  Bytes stream;
  stream += kReady;                                  // opening answer
  stream += ProcessIdReply(7);
  stream += "\x14\x00\x0C\x00"sv;                    // block: paper end
  stream += kCannotPrint;                            // answer after a stop, with the ID before it
  stream += "\x5F" "FW1.0" "\x00"sv;                 // identification reply
  stream += "\x37\x25\x00"sv;                        // buffer-clear answer: other bytes
  stream += kReady;
  for (size_t cut : {size_t{1}, size_t{3}, stream.size()}) {
    SCOPED_TRACE(cut);
    ReplySorter sorter;
    Recorder r;
    for (size_t at = 0; at < stream.size(); at += cut) {
      const size_t n = std::min(cut, stream.size() - at);
      sorter.Take(reinterpret_cast<const uint8_t*>(stream.data() + at), n, r);
    }
    ASSERT_EQ(r.answers.size(), 3u);
    EXPECT_TRUE(r.answers[0].ready);
    EXPECT_EQ(r.answers[1].processId, 7u);
    EXPECT_FALSE(r.answers[1].ready);
    EXPECT_TRUE(r.answers[1].stoppedBefore);
    EXPECT_EQ(r.answers[2].processId, 0u);
    EXPECT_FALSE(r.answers[2].stoppedBefore);
    ASSERT_EQ(r.blocks.size(), 1u);
    EXPECT_EQ(r.blocks[0][2], 0x0C);
    ASSERT_EQ(r.texts.size(), 1u);
    EXPECT_EQ(r.texts[0], Bytes("\x5F" "FW1.0" "\x00"sv));
    EXPECT_EQ(r.other, Bytes("\x37\x25\x00"sv));
  }
}

TEST(DeliveryTest, ProcessIdFromAnEarlierConnectionCountsForNothing) {
  ReplySorter sorter;
  Recorder r;
  const Bytes id = ProcessIdReply(2);
  sorter.Take(reinterpret_cast<const uint8_t*>(id.data()), id.size(), r);
  sorter.Restart();
  const char answer = kReady;
  sorter.Take(reinterpret_cast<const uint8_t*>(&answer), 1, r);
  ASSERT_EQ(r.answers.size(), 1u);
  EXPECT_EQ(r.answers[0].processId, 0u);
}

// The answers of a round of two pieces (ids 2 and 3 after the opening 1) and what follows.
TEST(DeliveryTest, JudgementAndDecisionTable) {
  const uint8_t coverOpen[4] = {0x3C, 0x00, 0x00, 0x00};
  const uint8_t paperEnd[4] = {0x14, 0x00, 0x0C, 0x00};
  const Answer opening{true, false, 0};
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    bool writeOk;
    WaitResult waited;
    const uint8_t* block;
    Verdict first, second;
    Next next;
    Problem problem;
  } cases[] = {
      {"second refused, cover", {opening, {true, false, 2}, {false, true, 0}}, true, WaitResult::Complete, coverOpen,
       Verdict::Printed, Verdict::Refused, Next::Write, Problem::CoverOpen},
      {"both refused, paper", {opening, {false, true, 0}, {false, false, 0}}, true, WaitResult::Complete, paperEnd,
       Verdict::Refused, Verdict::Refused, Next::Write, Problem::PaperOut},
      {"refused, no block", {opening, {false, false, 0}, {false, false, 0}}, true, WaitResult::Complete, nullptr,
       Verdict::Refused, Verdict::Refused, Next::Write, Problem::Offline},
      {"second unanswered", {opening, {true, false, 2}}, true, WaitResult::TimedOut, nullptr, Verdict::Printed,
       Verdict::Undecided, Next::Wait, Problem::NoAnswer},
      {"write ended early", {opening}, false, WaitResult::TimedOut, nullptr, Verdict::Undecided, Verdict::Undecided,
       Next::RepeatWrite, Problem::WriteFailed},
      {"nothing went out", {}, false, WaitResult::TimedOut, nullptr, Verdict::Undecided, Verdict::Undecided,
       Next::RepeatWrite, Problem::WriteFailed},
      {"connection lost", {opening}, true, WaitResult::Lost, nullptr, Verdict::Undecided, Verdict::Undecided,
       Next::Write, Problem::ConnectionLost},
      // An ID that is not the piece's own (a stale one) is no proof that it printed.
      {"wrong id", {opening, {true, false, 9}, {true, false, 3}}, true, WaitResult::Complete, nullptr,
       Verdict::Refused, Verdict::Printed, Next::Write, Problem::Offline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessIds ids;
    Round round;
    round.Begin({"x"sv, "y"sv}, ids);
    round.Judge(c.answers);
    EXPECT_EQ(round.VerdictOf(0), c.first);
    EXPECT_EQ(round.VerdictOf(1), c.second);
    for (size_t i = 0; i < 2; ++i)
      if (round.VerdictOf(i) == Verdict::Printed) round.Settle(i);
    const Decision d = Decide(round, c.writeOk, c.waited, c.block);
    EXPECT_EQ(d.next, c.next);
    EXPECT_EQ(d.problem, c.problem);
  }
}

TEST(DeliveryTest, ProcessIdsWrapWithoutRepeatingOrZero) {
  ProcessIds ids(kProcessIdLimit - 3);
  uint32_t last = kProcessIdLimit - 3;
  for (int i = 0; i < 6; ++i) {
    const uint32_t id = ids.Next();
    ASSERT_NE(id, 0u);
    ASSERT_NE(id, last);
    ASSERT_LT(id, kProcessIdLimit);
    last = id;
  }
}

TEST(DeliveryTest, WaitLastsWhileAnswersComeAndEndsWhenTheyStopOrOnCancel) {
  std::vector<Answer> answers;
  // Far more calls than one quiet time allows would fit, each bringing an answer: complete.
  int calls = 0;
  auto moving = [&](Clock::time_point deadline, std::vector<Answer>& out) {
    if (++calls == 40) return WaitResult::Complete;
    out.push_back({});
    std::this_thread::sleep_until(std::min(deadline, Clock::now() + std::chrono::milliseconds(5)));
    return WaitResult::TimedOut;
  };
  EXPECT_EQ(WaitForProgress(moving, std::chrono::milliseconds(20), nullptr, answers, std::chrono::milliseconds(5)),
            WaitResult::Complete);

  auto stalled = [](Clock::time_point deadline, std::vector<Answer>&) {
    std::this_thread::sleep_until(deadline);
    return WaitResult::TimedOut;
  };
  EXPECT_EQ(WaitForProgress(stalled, std::chrono::milliseconds(30), nullptr, answers), WaitResult::TimedOut);
  // Cancelled: ends after one slice although the quiet time is an hour.
  EXPECT_EQ(WaitForProgress(stalled, std::chrono::hours(1), [] { return true; }, answers,
                            std::chrono::milliseconds(10)),
            WaitResult::TimedOut);
}

}  // namespace
}  // namespace qlx::delivery
