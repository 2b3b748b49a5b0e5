/*
 * Exercises keys, values, transactions and the store file beneath them. Most tests write through
 * one handle and read back through another handle or spelling, so that what is checked is the
 * store and not the handle. Results are compared as bare numbers: 2 for something missing, 5 for
 * refused access, 6 for a key that is not open, 87 for a bad argument, 259 past the end of an
 * enumeration, 1009 for a damaged store, 1018 for a deleted key and 1020 for a key that still has
 * subkeys. Where a second process matters, a forked child does its part and reports through its
 * exit status.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/Registry.h"
#include "testsupport/PrivateStore.h"

namespace qlx::reg {
namespace {

using qlx::test::TempStore;
using RegistryTest = TempStore;

constexpr const char* kPrinters = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter";

// Stops at the first nonzero result, so an error ends the list just as its natural end does; tests
// compare the full contents or the count to tell them apart.
std::vector<std::string> Subkeys(const Key& key) {
  std::vector<std::string> out;
  std::string name;
  for (uint32_t i = 0; key.EnumKey(i, name) == 0; ++i) out.push_back(name);
  return out;
}

// Names come back in enumeration order, and callers rely on that order in their comparisons.
std::vector<std::string> ValueNames(const Key& key) {
  std::vector<std::string> out;
  Value v;
  for (uint32_t i = 0; key.EnumValue(i, v) == 0; ++i) out.push_back(v.name);
  return out;
}

// Runs body in a forked child and returns its exit status (0 = all its checks held).
template <class F>
int InChild(F&& body) {
  // _exit ends the child without running exit handlers or returning into the test, so the child
  // does not tear down the parent's fixture. body must return a small number, as just the low
  // eight bits of the status survive.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal yields 100, which no body in these tests returns.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST_F(RegistryTest, MissingStoreReadsAsNoSuchKeyAndCreatesNothing) {
  Key key;
  EXPECT_EQ(Key::Open(kPrinters, Access::Read, key), 2);
  // Asking for all access must not bring a store into being either; creation is left to
  // Key::Create.
  EXPECT_EQ(Key::Open(kPrinters, Access::All, key), 2);
  EXPECT_EQ(Key::Delete(kPrinters), 2);
  EXPECT_FALSE(key.IsOpen());
  EXPECT_FALSE(std::filesystem::exists(store_));
  EXPECT_FALSE(std::filesystem::exists(root_ + "/var"));
}

TEST_F(RegistryTest, NamesFoldCasePreserveCaseAndKeepTheirPlace) {
  Key created;
  ASSERT_EQ(Key::Create(std::string(kPrinters) + "\\QLXSeries_1", created), 0);
  EXPECT_TRUE(std::filesystem::exists(store_));

  Key key;
  // Each component is spelled in another case than at creation, so the writes below succeed only
  // if the whole path is matched without regard to case.
  ASSERT_EQ(Key::Open("software\\OLEFORRETAIL\\serviceopos\\posprinter\\qlxseries_1", Access::All, key), 0);
  ASSERT_EQ(key.SetString("", "QLXSeriesServicePOSPrinter.QLXSeriesPrinterSO"), 0);
  ASSERT_EQ(key.SetString("Port", "COM1"), 0);
  ASSERT_EQ(key.SetDword("Linked", 7), 0);
  ASSERT_EQ(key.SetString("BaudRate", "19200"), 0);
  ASSERT_EQ(key.SetString("port", "COM2"), 0);  // same value, other spelling

  // Each row fills the field of its own type and leaves the other empty, so a string is also
  // checked to carry dword 0 and a number to carry no text.
  struct Case {
    const char* name;
    long rc;
    uint32_t type;
    const char* text;
    uint32_t dword;
    const char* storedName;
  };
  const Case cases[] = {
      {"", 0, REG_SZ, "QLXSeriesServicePOSPrinter.QLXSeriesPrinterSO", 0, ""},
      {"PORT", 0, REG_SZ, "COM2", 0, "Port"},
      {"linked", 0, REG_DWORD, "", 7, "Linked"},
      {"Missing", 2, 0, "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value v;
    ASSERT_EQ(key.QueryValue(c.name, v), c.rc);
    if (c.rc != 0) continue;
    EXPECT_EQ(v.type, c.type);
    EXPECT_EQ(v.text, c.text);
    EXPECT_EQ(v.dword, c.dword);
    EXPECT_EQ(v.name, c.storedName);
  }
  // "port" replaced the data of "Port" in place: the value keeps its first spelling and its second
  // position although it was written last.
  EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"", "Port", "Linked", "BaudRate"}));

  // A value that changes type keeps its place; a deleted one leaves the order of the rest.
  ASSERT_EQ(key.SetDword("PORT", 3), 0);
  ASSERT_EQ(key.DeleteValue("linked"), 0);
  EXPECT_EQ(key.DeleteValue("linked"), 2);
  ASSERT_EQ(key.SetString("Linked", "again"), 0);
  // "Port" stays second though it is now a number. "Linked" was third, and deleting and setting it
  // again puts it last.
  EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"", "Port", "BaudRate", "Linked"}));
  Value v;
  // Four values fill indexes 0 to 3, so 4 is the first one past the end.
  EXPECT_EQ(key.EnumValue(4, v), 259);

  // Data survives byte for byte, UTF-8 and embedded quotes included.
  const std::string text = "Caf\xC3\xA9 \"x\"\\y";
  // Written as "Text" and read as "text", so the case folding of the name is shown to leave the
  // data alone.
  ASSERT_EQ(key.SetString("Text", text), 0);
  ASSERT_EQ(key.QueryValue("text", v), 0);
  EXPECT_EQ(v.text, text);
}

TEST_F(RegistryTest, SubkeysEnumerateInCaseInsensitiveOrderWithoutDuplicates) {
  for (const char* name : {"b", "A", "_x", "C", "a1", "B"}) {
    Key k;
    ASSERT_EQ(Key::Create(std::string("SOFTWARE\\T\\") + name, k), 0) << name;
  }
  Key key;
  ASSERT_EQ(Key::Open("SOFTWARE\\T", Access::Read, key), 0);
  // Six creations give five keys, since "B" opens the existing "b" and the first spelling stays.
  // "_x" comes last because '_' (0x5F) sorts after the upper-case letters; compared in lower case
  // it would come first.
  EXPECT_EQ(Subkeys(key), (std::vector<std::string>{"A", "a1", "b", "C", "_x"}));
  std::string name;
  EXPECT_EQ(key.EnumKey(5, name), 259);
}

TEST_F(RegistryTest, DeleteRefusesKeysWithSubkeysAndOpenKeysSeeTheDeletion) {
  Key leaf;
  ASSERT_EQ(Key::Create("SOFTWARE\\Q\\Parent\\Child", leaf), 0);
  ASSERT_EQ(leaf.SetString("v", "1"), 0);

  // The refusal must change nothing, which the open of the parent just below confirms.
  EXPECT_EQ(Key::Delete("SOFTWARE\\Q\\Parent"), 1020);
  Key parent;
  EXPECT_EQ(Key::Open("SOFTWARE\\Q\\Parent", Access::Read, parent), 0);

  EXPECT_EQ(Key::Delete("software\\q\\parent\\CHILD"), 0);
  EXPECT_EQ(Key::Delete("SOFTWARE\\Q\\Parent\\Child"), 2);
  Key again;
  EXPECT_EQ(Key::Open("SOFTWARE\\Q\\Parent\\Child", Access::Read, again), 2);
  Value v;
  // leaf was opened before the deletion, so it answers 1018 where a new open of the same path
  // answers 2. Writing through it fails too and does not bring the key back.
  EXPECT_EQ(leaf.QueryValue("v", v), 1018);
  EXPECT_EQ(leaf.SetString("v", "2"), 1018);
  EXPECT_EQ(Key::Delete("SOFTWARE\\Q\\Parent"), 0);
}

// Keys nest at most 512 levels; a tree of any shape is deleted whole in one call, and subkeys
// open from their parent key.
TEST_F(RegistryTest, DepthIsBoundedAndTreesDeleteWhole) {
  // SOFTWARE is itself level one, so starting at 1 adds 511 levels and the path ends exactly at
  // the limit of 512. The Create with one more "\\K" is then the first to fail.
  std::string deepest = "SOFTWARE";
  for (size_t i = 1; i < kMaxKeyDepth; ++i) deepest += "\\K";
  Key key;
  ASSERT_EQ(Key::Create(deepest, key), 0);
  EXPECT_EQ(Key::Create(deepest + "\\K", key), 87);
  EXPECT_NE(LastErrorText().find("deeper than 512 levels"), std::string::npos) << LastErrorText();
  // A second branch beside the long chain, so that DeleteTree has to deal with width as well as
  // depth.
  ASSERT_EQ(Key::Create("SOFTWARE\\K\\Side", key), 0);
  ASSERT_EQ(key.SetString("v", "1"), 0);

  Key top, child;
  ASSERT_EQ(Key::Open("SOFTWARE", Access::Read, top), 0);
  ASSERT_EQ(top.OpenSubkey("k", Access::Read, child), 0);
  std::vector<std::string> names;
  ASSERT_EQ(child.Subkeys(names), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"K", "Side"}));
  EXPECT_EQ(child.OpenSubkey("Missing", Access::Read, key), 2);

  // One call removes 511 nested K keys and Side. Repeating it finds nothing and gives 2, while the
  // HARDWARE tree is refused with 5.
  EXPECT_EQ(Key::DeleteTree("SOFTWARE\\K"), 0);
  EXPECT_EQ(Key::Open("SOFTWARE\\K\\Side", Access::Read, key), 2);
  EXPECT_EQ(Key::Open("SOFTWARE\\K", Access::Read, key), 2);
  EXPECT_EQ(Key::DeleteTree("SOFTWARE\\K"), 2);
  EXPECT_EQ(Key::DeleteTree("HARDWARE"), 5);
}

TEST_F(RegistryTest, ArgumentsAndAccessModes) {
  Key key;
  ASSERT_EQ(Key::Create("SOFTWARE\\A", key), 0);
  // An empty component is refused in the middle, at the front and as a doubled ending. A single
  // trailing separator is accepted, as the open of "SOFTWARE\\A\\" below shows.
  for (const char* bad : {"SOFTWARE\\\\A", "\\SOFTWARE", "SOFTWARE\\\\"}) {
    Key k;
    EXPECT_EQ(Key::Open(bad, Access::Read, k), 87) << bad;
    EXPECT_EQ(Key::Create(bad, k), 87) << bad;
  }
  Key longName;
  EXPECT_EQ(Key::Create("SOFTWARE\\" + std::string(256, 'x'), longName), 87);

  Key readOnly;
  ASSERT_EQ(Key::Open("SOFTWARE\\A\\", Access::Read, readOnly), 0);  // trailing separator
  EXPECT_EQ(readOnly.SetString("x", "y"), 5);
  // There is no value "x", yet the answer is 5 and not 2: access is judged before the value is
  // looked for.
  EXPECT_EQ(readOnly.DeleteValue("x"), 5);

  // A Key that was never opened answers 6 for reading and writing alike.
  Key closed;
  Value v;
  EXPECT_EQ(closed.QueryValue("x", v), 6);
  EXPECT_EQ(closed.SetString("x", "y"), 6);
}

TEST_F(RegistryTest, StoresSwitchWithTheEnvironment) {
  Key a;
  ASSERT_EQ(Key::Create("SOFTWARE\\OnlyInFirst", a), 0);
  // Neither this file nor its directory exists, so the open below reads as a missing key. The
  // switch takes effect at the next call, without a restart or a reset.
  const std::string second = root_ + "/other/registry.db";
  ::setenv("QLX_REGISTRY", second.c_str(), 1);
  EXPECT_EQ(StorePath(), second);
  Key b;
  EXPECT_EQ(Key::Open("SOFTWARE\\OnlyInFirst", Access::Read, b), 2);
  ::setenv("QLX_REGISTRY", store_.c_str(), 1);
  EXPECT_EQ(Key::Open("SOFTWARE\\OnlyInFirst", Access::Read, b), 0);
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  Key key;
  ASSERT_EQ(Key::Create("SOFTWARE\\Shared", key), 0);  // the parent keeps its connection open
  constexpr int kPerChild = 150;
  std::vector<pid_t> children;
  // Both children add keys and values under the same parent key. Names begin with the child's
  // number, such as "K0-17" and "K1-17", so they do not collide and a missing one means a lost
  // write.
  for (int c = 0; c < 2; ++c) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Failures are counted rather than asserted because the exit status is all that reaches the
      // parent. The comparison binds tighter than +=, so each failed call adds one.
      int failures = 0;
      for (int i = 0; i < kPerChild; ++i) {
        const std::string n = std::to_string(c) + "-" + std::to_string(i);
        Key k;
        failures += Key::Create("SOFTWARE\\Shared\\K" + n, k) != 0;
        Key shared;
        failures += Key::Open("SOFTWARE\\Shared", Access::All, shared) != 0;
        failures += shared.SetString("V" + n, n) != 0;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Two children with 150 rounds each must leave 300 subkeys and 300 values; an overwritten update
  // would make either count smaller.
  EXPECT_EQ(Subkeys(key).size(), 2u * kPerChild);
  const auto names = ValueNames(key);
  EXPECT_EQ(names.size(), 2u * kPerChild);
  Value v;
  ASSERT_EQ(key.QueryValue("V1-149", v), 0);
  EXPECT_EQ(v.text, "1-149");
}

TEST_F(RegistryTest, ThreadsShareOneStore) {
  Key root;
  ASSERT_EQ(Key::Create("SOFTWARE\\Threads", root), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // A failed ASSERT inside the lambda leaves that thread's function and not the test. The thread
    // then stops early, and the count of 50 values per key below falls short as well.
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        Key k;
        const std::string n = std::to_string(t) + "-" + std::to_string(i);
        ASSERT_EQ(Key::Create("SOFTWARE\\Threads\\T" + std::to_string(t), k), 0);
        ASSERT_EQ(k.SetString("V" + n, n), 0);
        Value v;
        // Written as "V" and read as "v" straight away, so each thread must see its own write
        // while three others are writing.
        ASSERT_EQ(k.QueryValue("v" + n, v), 0);
        ASSERT_EQ(v.text, n);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    Key k;
    ASSERT_EQ(Key::Open("SOFTWARE\\Threads\\T" + std::to_string(t), Access::Read, k), 0);
    EXPECT_EQ(ValueNames(k).size(), 50u);
  }
}

TEST_F(RegistryTest, DamagedStoreIsReportedWithItsPath) {
  // A file that exists but is no valid store must not be taken for a missing one: the open gives
  // 1009 and not 2, and Create reports the damage instead of starting afresh.
  WriteFile(store_, std::string(4096, 'Z'));
  Key key;
  EXPECT_EQ(Key::Open("SOFTWARE", Access::Read, key), 1009);
  EXPECT_NE(LastErrorText().find(store_), std::string::npos) << LastErrorText();
  EXPECT_EQ(Key::Create("SOFTWARE\\X", key), 1009);
  EXPECT_NE(LastErrorText().find(store_), std::string::npos) << LastErrorText();
  Transaction txn;
  EXPECT_EQ(txn.Begin(), 1009);
}

TEST_F(RegistryTest, TransactionIsAllOrNothing) {
  {
    Transaction txn;
    ASSERT_EQ(txn.Begin(), 0);
    Key k;
    ASSERT_EQ(Key::Create("SOFTWARE\\Batch\\One", k), 0);
    ASSERT_EQ(k.SetString("a", "1"), 0);
    // Begin on a transaction that is already active is refused with 87.
    EXPECT_EQ(txn.Begin(), 87);
    // Destroyed without Commit: rolled back.
  }
  Key k;
  // Creating One also made its parent Batch, and the rollback must take both away.
  EXPECT_EQ(Key::Open("SOFTWARE\\Batch", Access::Read, k), 2);

  Transaction txn;
  ASSERT_EQ(txn.Begin(), 0);
  ASSERT_EQ(Key::Create("SOFTWARE\\Batch\\One", k), 0);
  ASSERT_EQ(k.SetString("a", "1"), 0);
  // A value name of 16384 characters is refused, but the transaction stays usable and the Commit
  // that follows keeps "a".
  EXPECT_EQ(k.SetString(std::string(16384, 'n'), "x"), 87);  // a failed step leaves the rest
  ASSERT_EQ(txn.Commit(), 0);
  Value v;
  Key check;
  ASSERT_EQ(Key::Open("SOFTWARE\\Batch\\One", Access::Read, check), 0);
  ASSERT_EQ(check.QueryValue("A", v), 0);
  EXPECT_EQ(v.text, "1");
}

// A read transaction gives the thread's reads one snapshot: a value another process changes
// meanwhile reads as before until it ends. Without a store it stays inactive and creates none;
// inside a transaction it reads what that transaction wrote and commits nothing.
TEST_F(RegistryTest, ReadTransactionReadsOneSnapshot) {
  {
    ReadTransaction none;
    EXPECT_FALSE(none.Active());
    Key k;
    EXPECT_EQ(Key::Open(kPrinters, Access::Read, k), 2);
  }
  EXPECT_FALSE(std::filesystem::exists(store_));
  Key w;
  ASSERT_EQ(Key::Create("SOFTWARE\\Snap", w), 0);
  ASSERT_EQ(w.SetString("v", "old"), 0);
  {
    ReadTransaction snapshot;
    ASSERT_TRUE(snapshot.Active());
    Key r;
    Value v;
    ASSERT_EQ(Key::Open("SOFTWARE\\Snap", Access::Read, r), 0);
    ASSERT_EQ(r.QueryValue("v", v), 0);
    EXPECT_EQ(v.text, "old");
    // The child commits "new" while the snapshot is open. The parent still reads "old" afterwards,
    // even through a key it opens after that change.
    EXPECT_EQ(InChild([] {
                Key k;
                return Key::Open("SOFTWARE\\Snap", Access::All, k) == 0 && k.SetString("v", "new") == 0 ? 0 : 1;
              }),
              0);
    Key again;
    ASSERT_EQ(Key::Open("SOFTWARE\\Snap", Access::Read, again), 0);
    ASSERT_EQ(again.QueryValue("v", v), 0);
    EXPECT_EQ(v.text, "old");
    snapshot.End();
    // The same handle that just returned "old" now returns "new", so the snapshot belonged to the
    // transaction and not to the key.
    ASSERT_EQ(again.QueryValue("v", v), 0);
    EXPECT_EQ(v.text, "new");
  }
  Transaction txn;
  ASSERT_EQ(txn.Begin(), 0);
  Key inner;
  ASSERT_EQ(Key::Create("SOFTWARE\\Snap\\Inner", inner), 0);
  {
    ReadTransaction nested;
    EXPECT_TRUE(nested.Active());
    Key r;
    EXPECT_EQ(Key::Open("SOFTWARE\\Snap\\Inner", Access::Read, r), 0);
  }
  // Had the nested reader committed when its scope closed, Inner would outlive this rollback.
  txn.Rollback();
  Key gone;
  EXPECT_EQ(Key::Open("SOFTWARE\\Snap\\Inner", Access::Read, gone), 2);
}

// A long import holds the store's write lock; another process that may write the store still
// opens keys and reads the last committed values at once, for reading and for all access.
TEST_F(RegistryTest, ReadersNeverWaitForAWriter) {
  {
    Key k;
    ASSERT_EQ(Key::Create("SOFTWARE\\Busy", k), 0);
    ASSERT_EQ(k.SetString("v", "old"), 0);
  }
  Transaction txn;
  ASSERT_EQ(txn.Begin(), 0);
  Key k;
  ASSERT_EQ(Key::Create("SOFTWARE\\Busy", k), 0);
  ASSERT_EQ(k.SetString("v", "new"), 0);
  // The child is forked in the middle of the transaction but must not read through it: "old" is
  // expected although the parent has already set "new". Each failing step returns its own number,
  // which the comparison with 0 prints.
  EXPECT_EQ(InChild([] {
              for (Access access : {Access::Read, Access::All}) {
                Key r;
                Value v;
                if (Key::Open("SOFTWARE\\Busy", access, r) != 0) return 1;
                if (r.QueryValue("v", v) != 0 || v.text != "old") return 2;
                if (Key::Open("SOFTWARE\\Missing", access, r) != 2) return 3;
              }
              return 0;
            }),
            0);
  ASSERT_EQ(txn.Commit(), 0);
}

// Another user than the store's owner may read it but not write it, whether or not a writer has
// it open at the time (with no writer the WAL index cannot be created in a directory the
// reader may not write), and whatever the umask of the process that created it.
TEST_F(RegistryTest, StoreOfAnotherUserReadsButRefusesWrites) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  const mode_t oldMask = ::umask(077);  // an administrator's strict umask must not hide the store
  for (bool writerOpen : {true, false}) {
    SCOPED_TRACE(writerOpen ? "writer has the store open" : "no writer");
    // Each round has a store file of its own, so the round without a writer does not meet a
    // connection left open by the first.
    const std::string file = root_ + (writerOpen ? "/open/registry.db" : "/closed/registry.db");
    ::setenv("QLX_REGISTRY", file.c_str(), 1);
    auto seed = [] {
      Key key;
      if (Key::Create("SOFTWARE\\Seen", key) != 0) return 1;
      return key.SetString("Port", "COM1") != 0 ? 2 : 0;
    };
    // Without a writer: seed from a child whose connection closes when it exits.
    ASSERT_EQ(writerOpen ? seed() : InChild(seed), 0);
    const int rc = InChild([] {
      // The group is dropped first, because a process that has given up root through setuid may no
      // longer change its group.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 10;
      Key key;
      if (Key::Open("SOFTWARE\\Seen", Access::Read, key) != 0) return 11;
      Value v;
      if (key.QueryValue("port", v) != 0 || v.text != "COM1") return 12;
      // The missing write permission is reported when the key is opened for all access, not at a
      // later write.
      if (Key::Open("SOFTWARE\\Seen", Access::All, key) != 5) return 13;
      if (Key::Create("SOFTWARE\\Other", key) != 5) return 14;
      if (Key::Delete("SOFTWARE\\Seen") != 5) return 15;
      Transaction txn;
      if (txn.Begin() != 5) return 16;
      return 0;
    });
    EXPECT_EQ(rc, 0);
  }
  ::umask(oldMask);
}

}  // namespace
}  // namespace qlx::reg
