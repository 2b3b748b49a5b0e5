#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/sync/Sync.h"

namespace qlx::sync {
namespace {

TEST(Event, ManualResetStaysSignalledUntilReset) {
  Event e;
  EXPECT_FALSE(e.Wait(10));
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.Wait(0));
  e.Reset();
  EXPECT_FALSE(e.IsSet());
}

TEST(Event, WaitsForAnyAndAllAcrossThreads) {
  Event a, b, c;
  EXPECT_EQ(WaitForAny({&a, &b}, 10), kWaitTimeout);
  std::thread t([&] { b.Set(); });
  EXPECT_EQ(WaitForAny({&a, &b}, kInfinite), 1);
  t.join();
  EXPECT_FALSE(WaitForAll({&a, &b, &c}, 10));
  std::thread u([&] {
    a.Set();
    c.Set();
  });
  EXPECT_TRUE(WaitForAll({&a, &b, &c}, kInfinite));
  u.join();
}

class Claims : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qlx-lock-XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("QLX_LOCKDIR", (dir_ + "/nested/locks").c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(Claims, ExclusiveWithinAndAcrossProcessesAndReleasedOnDeath) {
  NamedClaim first, second;
  EXPECT_EQ(first.Acquire("QLXSeries_1"), NamedClaim::Result::Acquired);
  EXPECT_EQ(second.Acquire("QLXSeries_1"), NamedClaim::Result::HeldElsewhere);
  EXPECT_EQ(second.Acquire("qlxseries_1"), NamedClaim::Result::Acquired) << "names are case-sensitive";
  first.Release();

  const pid_t child = fork();
  if (child == 0) {
    NamedClaim held;
    if (held.Acquire("QLXSeries_1") != NamedClaim::Result::Acquired) _exit(1);
    pause();
    _exit(0);
  }
  NamedClaim probe;
  NamedClaim::Result r = NamedClaim::Result::Acquired;
  for (int i = 0; i < 200; ++i) {  // until the child holds it
    r = probe.Acquire("QLXSeries_1");
    if (r != NamedClaim::Result::Acquired) break;
    probe.Release();
    usleep(10000);
  }
  EXPECT_EQ(r, NamedClaim::Result::HeldElsewhere);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(probe.Acquire("QLXSeries_1"), NamedClaim::Result::Acquired);
}

TEST_F(Claims, NamesNeverLeaveTheLockDirectory) {
  for (const char* name : {"../../etc/passwd", "a/b", "", ".hidden", "Q\\X"}) {
    const std::string path = ClaimFilePath(name);
    EXPECT_EQ(path.rfind('/'), std::string(getenv("QLX_LOCKDIR")).size()) << name;
    NamedClaim c;
    EXPECT_EQ(c.Acquire(name), NamedClaim::Result::Acquired) << name;
  }
}

}  // namespace
}  // namespace qlx::sync
