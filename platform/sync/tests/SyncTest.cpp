#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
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
    chmod(dir_.c_str(), 0755);  // a dropped-privilege child must reach the folder
    locks_ = dir_ + "/nested/locks";
    setenv("QLX_LOCKDIR", locks_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs body in a child under uid 65534 with the given group; its result is the exit status.
  template <class Body>
  static int AsOrdinaryUser(gid_t gid, Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(65534) != 0) _exit(99);
      _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A child process that holds the claim on `name` (as uid 65534 in group `gid` if asked) until
  // it is killed; -1 when it could not claim.
  static pid_t HoldInChild(const char* name, int gid = -1) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
      if (gid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(gid)) != 0 || setuid(65534) != 0)) _exit(99);
      NamedClaim held;
      if (held.Acquire(name) != NamedClaim::Result::Acquired) _exit(1);
      if (write(ready[1], "x", 1) != 1) _exit(2);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char c = 0;
    const bool holds = read(ready[0], &c, 1) == 1;
    close(ready[0]);
    if (!holds) waitpid(pid, nullptr, 0);
    return holds ? pid : -1;
  }
  static void Kill(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }

  std::string dir_, locks_;
};

TEST_F(Claims, ExclusiveWithinAndAcrossProcessesAndReleasedOnDeath) {
  NamedClaim first, second;
  EXPECT_EQ(first.Acquire("QLXSeries_1"), NamedClaim::Result::Acquired);
  EXPECT_EQ(second.Acquire("QLXSeries_1"), NamedClaim::Result::HeldElsewhere);
  EXPECT_EQ(second.Acquire("qlxseries_1"), NamedClaim::Result::Acquired) << "names are case-sensitive";
  first.Release();

  const pid_t child = HoldInChild("QLXSeries_1");
  ASSERT_GT(child, 0);
  NamedClaim probe;
  EXPECT_EQ(probe.Acquire("QLXSeries_1", 20), NamedClaim::Result::HeldElsewhere);
  // A waiting claim gets the name as soon as the holder dies.
  std::thread killer([&] {
    usleep(100000);
    Kill(child);
  });
  EXPECT_EQ(probe.Acquire("QLXSeries_1", kInfinite), NamedClaim::Result::Acquired);
  killer.join();
}

TEST_F(Claims, NamesNeverLeaveTheLockDirectory) {
  for (const char* name : {"../../etc/passwd", "a/b", "", ".hidden", "Q\\X"}) {
    const std::string path = ClaimFilePath(name);
    EXPECT_EQ(path.rfind('/'), locks_.size()) << name;
    NamedClaim c;
    EXPECT_EQ(c.Acquire(name), NamedClaim::Result::Acquired) << name;
  }
}

// Whatever another user could have put in place of the folder or a lock file is refused, with
// a message that names it.
TEST_F(Claims, RefusesFoldersAndLockFilesOthersCouldChange) {
  const std::string lock = locks_ + "/QLXSeries_1.lock";
  const struct {
    const char* what;
    std::function<void()> arrange;
    const char* message;
  } cases[] = {
      {"folder writable by all", [&] { EXPECT_EQ(chmod(locks_.c_str(), 01777), 0); }, "may be written by others"},
      {"folder is a link", [&] { EXPECT_EQ(symlink(dir_.c_str(), locks_.c_str()), 0); }, "not a folder"},
      {"lock file writable by all", [&] {
         close(open(lock.c_str(), O_CREAT | O_RDWR, 0666));
         EXPECT_EQ(chmod(lock.c_str(), 0666), 0);
       },
       "may be written by others"},
      {"lock file is a folder", [&] { EXPECT_EQ(mkdir(lock.c_str(), 0700), 0); }, "not a regular file"},
      {"lock file is a link", [&] { EXPECT_EQ(symlink("/etc/passwd", lock.c_str()), 0); }, "symbolic link"},
      {"folder of another user", [&] { EXPECT_EQ(chown(locks_.c_str(), 65534, 65534), 0); }, "belongs to uid 65534"},
      {"lock file of another user", [&] {
         close(open(lock.c_str(), O_CREAT | O_RDWR, 0600));
         EXPECT_EQ(chown(lock.c_str(), 65534, 0), 0);
       },
       "belongs to uid 65534"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what).find("another user") != std::string::npos && geteuid() != 0) continue;
    std::filesystem::remove_all(locks_);
    std::filesystem::create_directories(dir_ + "/nested");
    if (std::string(c.what) != "folder is a link") {
      ASSERT_EQ(mkdir(locks_.c_str(), 0750), 0);
    }
    c.arrange();
    NamedClaim claim;
    EXPECT_EQ(claim.Acquire("QLXSeries_1"), NamedClaim::Result::Failed);
    EXPECT_NE(claim.Error().find(c.message), std::string::npos) << claim.Error();
  }
}

// The package's folder: members of its group claim through read-only lock files; others can
// neither claim nor disturb a claim.
TEST_F(Claims, OnlyMembersOfTheFoldersGroupClaimAndNobodyBreaksAClaim) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to be an ordinary user";
  const gid_t posGroup = 65534;
  const group* g = getgrgid(posGroup);
  ASSERT_NE(g, nullptr);
  std::string error;
  ASSERT_TRUE(PrepareClaims(g->gr_name, {"QLXSeries_1"}, error)) << error;
  struct stat st {};
  ASSERT_EQ(stat(locks_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(st.st_gid, posGroup);
  ASSERT_EQ(stat((locks_ + "/QLXSeries_1.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, 0u);

  // A member holds the claim; root then cannot take it.
  const pid_t holder = HoldInChild("QLXSeries_1", static_cast<int>(posGroup));
  ASSERT_GT(holder, 0) << "the member could not claim";
  NamedClaim root;
  EXPECT_EQ(root.Acquire("QLXSeries_1"), NamedClaim::Result::HeldElsewhere);
  Kill(holder);
  ASSERT_EQ(root.Acquire("QLXSeries_1"), NamedClaim::Result::Acquired);

  const std::string lock = locks_ + "/QLXSeries_1.lock";
  // A member cannot make a lock file for a name the package did not prepare, nor change the folder.
  EXPECT_EQ(AsOrdinaryUser(posGroup, [&] {
              NamedClaim other;
              if (other.Acquire("QLXSeries_2") != NamedClaim::Result::Failed) return 1;
              if (other.Error().find("only the claim folder's owner") == std::string::npos) return 2;
              if (unlink(lock.c_str()) == 0 || mkdir((locks_ + "/QLXSeries_2.lock").c_str(), 0700) == 0) return 3;
              if (open(lock.c_str(), O_RDWR) >= 0) return 4;
              return 0;
            }),
            0);
  // A user outside the group can do nothing with it at all.
  EXPECT_EQ(AsOrdinaryUser(12345, [&] {
              NamedClaim other;
              if (other.Acquire("QLXSeries_1") != NamedClaim::Result::Failed) return 1;
              if (other.Error().find("members of") == std::string::npos) return 2;
              if (open(lock.c_str(), O_RDONLY) >= 0 || unlink(lock.c_str()) == 0) return 3;
              return 0;
            }),
            0);
  EXPECT_TRUE(root.Held());
}

}  // namespace
}  // namespace qlx::sync
