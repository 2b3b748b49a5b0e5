/*
 * Runs the built qlx-reg as a child process in a temporary folder and checks its exit status, its
 * two output streams and what it left in the store. The fixture starts the program, writes its
 * input files and reads the store back from the test process. Both processes meet in the store
 * file: the child is told of it by --registry, while the reads in the test process follow
 * QLX_REGISTRY. A test that changes store_ therefore has to set that variable as well before it
 * reads values back.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/common/Utf.h"
#include "platform/registry/Registry.h"
#include "testsupport/PrivateStore.h"

// Handed to the child unchanged, so variables set in the test process reach qlx-reg too.
extern char** environ;

namespace qlx::reg {
namespace {

using qlx::test::TempStore;

// status stays -1 if the program could not be started or was ended by a signal, so it matches none
// of the expected exit codes.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// A file that cannot be opened reads as an empty string, so tests that care about existence check
// it separately.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The output of a run goes to fixed file names that the next run overwrites; Outcome therefore
// carries copies of the text.
class QlxRegTest : public TempStore {
 protected:
  // Runs qlx-reg against the test's store with the given arguments.
  Outcome Reg(std::vector<std::string> args, const std::string& input = "/dev/null") {
    args.insert(args.begin(), {QLX_REG_EXE, "--registry", store_});
    // The pointers lead into the strings of args, which must not change from here until the spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = root_ + "/stdout", err = root_ + "/stderr";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // With the default /dev/null a command that reads standard input meets its end at once instead
    // of waiting on a terminal.
    posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Makes a relative name in the arguments, such as out.reg, land in root_, where the tests look
    // for it.
    posix_spawn_file_actions_addchdir_np(&fa, root_.c_str());
    pid_t pid = 0;
    Outcome r;
    // posix_spawn returns an error number rather than setting errno, and takes argv[0] as a path
    // without searching PATH.
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }

  // Returns the full path because import repeats the name it was given in its messages, and tests
  // compare against that.
  std::string File(const std::string& name, const std::string& bytes) {
    const std::string path = root_ + "/" + name;
    WriteFile(path, bytes);
    return path;
  }

  // Fits ASCII only: "a" becomes the bytes 61 00. Other characters need a real conversion, as in
  // the round-trip test.
  static std::string Utf16(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
      out += c;
      out += '\0';
    }
    return out;
  }

  // Opens the key afresh on each call, so it sees what the child has just written. The "dword "
  // prefix tells the number 10 from the string "10", and the bracketed markers tell a missing key
  // from a missing value.
  std::string Text(const std::string& key, const std::string& name) {
    Key k;
    Value v;
    if (Key::Open(key, Access::Read, k) != 0) return "<no key>";
    if (k.QueryValue(name, v) != 0) return "<no value>";
    return v.type == REG_DWORD ? "dword " + std::to_string(v.dword) : v.text;
  }
};

// Covers both spellings of the root, the default value, escaped quotes and backslashes, a hex(1)
// value continued on a second line, and names and text beyond ASCII. Deleting "Gone", which was
// never set, must not make the import fail.
constexpr const char* kSample =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; a printer and its drawer\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\QLXSeries_1]\r\n"
    "@=\"QLXSeriesServicePOSPrinter.QLXSeriesPrinterSO\"\r\n"
    "\"Port\"=\"COM1\"\r\n"
    "\"Service\"=\"C:\\\\QLX\\\\so.dll \\\"quoted\\\"\"\r\n"
    "\"Linked\"=dword:0000000a\r\n"
    "\"Notes\"=hex(1):6c,00,31,00,0a,00,6c,00,\\\r\n"
    "  32,00,00,00\r\n"
    "\"Caf\xC3\xA9\"=\"\xE2\x82\xAC\"\r\n"
    "\r\n"
    "[HKLM\\SOFTWARE\\OLEforRetail\\ServiceOPOS\\CashDrawer\\QLXSeries_1.CD_1]\r\n"
    "\"Port\"=\"COM1\"\r\n"
    "\"Gone\"=-\r\n";

TEST_F(QlxRegTest, ImportExportRoundTripsInBothEncodings) {
  const std::string printer = "SOFTWARE\\OLEforRetail\\ServiceOPOS\\POSPrinter\\QLXSeries_1";
  for (bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "UTF-16LE");
    // Each encoding starts with a store of its own, so the second pass cannot succeed on values
    // left by the first.
    store_ = root_ + (utf8 ? "/first8.db" : "/first16.db");
    ::setenv("QLX_REGISTRY", store_.c_str(), 1);
    std::string sample = kSample;
    if (!utf8) {
      // Same content as regedit writes it: UTF-16LE with BOM.
      const std::u16string wide = qlx::FromUtf8(sample);
      sample = "\xFF\xFE";
      for (char16_t c : wide) {
        // Low byte first: U+20AC is written as AC 20.
        sample += static_cast<char>(c & 0xFF);
        sample += static_cast<char>(c >> 8);
      }
    }
    const Outcome imported = Reg({"import", File("in.reg", sample)});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(Text(printer, ""), "QLXSeriesServicePOSPrinter.QLXSeriesPrinterSO");
    // The name is asked for in another letter case than it was written in, and the doubled
    // backslashes and escaped quotes must come back single.
    EXPECT_EQ(Text(printer, "service"), "C:\\QLX\\so.dll \"quoted\"");
    EXPECT_EQ(Text(printer, "Linked"), "dword 10");
    EXPECT_EQ(Text(printer, "Notes"), "l1\nl2");
    EXPECT_EQ(Text(printer, "caf\xC3\xA9"), "\xE2\x82\xAC");

    // Long text with a line break goes out as wrapped hex(1) lines.
    const std::string longText = std::string(70, 'a') + "\r\n" + std::string(70, 'b');
    {
      Key k;
      // Written through the library because a quoted line cannot hold a line break. The inner
      // scope ends the life of the key object before the child opens the same store.
      ASSERT_EQ(Key::Create(printer, k), 0);
      ASSERT_EQ(k.SetString("Long", longText), 0);
    }

    std::vector<std::string> exportArgs = {"export", "HKLM\\SOFTWARE\\OLEforRetail", "out.reg"};
    if (utf8) exportArgs.push_back("--utf8");
    ASSERT_EQ(Reg(exportArgs).status, 0);
    // Read now, because the second export writes to the same out.reg.
    const std::string first = Slurp(root_ + "/out.reg");
    // Compares two truth values: the byte order mark must be there exactly when --utf8 is not
    // given.
    EXPECT_EQ(first.substr(0, 2) == "\xFF\xFE", !utf8);

    // Into an empty store and out again: the same file.
    store_ = root_ + "/second" + (utf8 ? "8" : "16") + ".db";
    // The child gets the second store by --registry while QLX_REGISTRY still names the first; the
    // variable is switched before Text is called again.
    ASSERT_EQ(Reg({"import", root_ + "/out.reg"}).status, 0);
    ASSERT_EQ(Reg(exportArgs).status, 0);
    // Equal bytes mean that the order of keys and values and the wrapping of long lines do not
    // depend on which store they came from.
    EXPECT_EQ(Slurp(root_ + "/out.reg"), first);
    ::setenv("QLX_REGISTRY", store_.c_str(), 1);
    EXPECT_EQ(Text(printer, "long"), longText);
    EXPECT_EQ(Text(printer, "Service"), "C:\\QLX\\so.dll \"quoted\"");
  }
}

TEST_F(QlxRegTest, MalformedLineIsReportedAndNothingIsWritten) {
  const std::string head =
      "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Good]\n\"a\"=\"1\"\n";
  struct Case {
    std::string body;
    int line;
    const char* says;
  };
  const Case cases[] = {
      {"\"b\"=\"bad \\n escape\"\n", 5, "bad escape"},
      {"\"b\"=\"open\n", 5, "missing closing quote"},
      {"\"b\"=dword:123456789\n", 5, "hexadecimal"},
      {"\"b\"=hex(7):00,00\n", 5, "unsupported"},
      {"[HKEY_CURRENT_USER\\X]\n", 5, "HKEY_LOCAL_MACHINE"},
      {"[HKLM\\A\\\\B]\n", 5, "bad key path"},
      {"[-HKLM\\SOFTWARE\\Good]\n\"c\"=\"1\"\n", 6, "deleted"},
      {"\n\njunk\n", 7, "unrecognised"},
      // Text that would not survive the way through UTF-16, and NULs that would cut it short.
      {"\"b\"=\"caf\xC3\x28\"\n", 5, "invalid UTF-8"},
      {"\"b\"=\"\xED\xA0\x80\"\n", 5, "invalid UTF-8"},   // a surrogate
      {"\"b\"=\"\xC0\xAF\"\n", 5, "invalid UTF-8"},       // overlong
      {std::string("\"n\0me\"=\"1\"\n", 11), 5, "NUL"},
      {"\"b\"=hex(1):41,00,00,00,42,00,00,00\n", 5, "NUL"},
      {"\"b\"=hex(1):00,d8,41,00\n", 5, "unpaired surrogate"},
      // Well formed, but the store refuses it: still all or nothing.
      {"[HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n", 5, "cannot create key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string file = File("bad.reg", head + c.body);
    const Outcome r = Reg({"import", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(file + ":" + std::to_string(c.line) + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // One line feed means one message: the import stops at the first bad line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    Key k;
    // Good stands before the bad line in the file, so it would exist if changes were applied while
    // parsing.
    EXPECT_EQ(Key::Open("SOFTWARE\\Good", Access::Read, k), 2);
  }
  std::string lone = Utf16("Windows Registry Editor Version 5.00\r\n[HKLM\\SOFTWARE\\Good]\r\n\"a\"=\"x\"\r\n");
  lone.insert(lone.size() - 8, "\x00\xDC", 2);  // a low surrogate alone inside the value
  const Outcome surrogate = Reg({"import", File("s.reg", lone)});
  EXPECT_EQ(surrogate.status, 1);
  EXPECT_NE(surrogate.err.find("s.reg:3: invalid UTF-16"), std::string::npos) << surrogate.err;
  const Outcome noHeader = Reg({"import", File("h.reg", Utf16("REGEDIT4\r\n"))});
  EXPECT_EQ(noHeader.status, 1);
  EXPECT_NE(noHeader.err.find("h.reg:1: "), std::string::npos) << noHeader.err;
}

// Only regular files of a sane size are read; the others are named for what they are.
TEST_F(QlxRegTest, ImportReadsOnlyRegularFilesOfASaneSize) {
  const std::string big = root_ + "/big.reg";
  {
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before it is resized.
    std::ofstream(big) << "Windows Registry Editor Version 5.00\n";
  }
  // One byte over kMaxImportBytes in main.cpp; the two have to change together.
  std::filesystem::resize_file(big, 64u * 1024 * 1024 + 1);  // sparse: costs no disk
  struct Case {
    std::string path;
    const char* says;
  };
  // If the check on devices were lost, the /dev/zero case would read up to the size limit and fail
  // with another message.
  const Case cases[] = {
      {big, "too large"},
      {root_, "is a directory"},
      {"/dev/zero", "is a device"},
      {root_ + "/none.reg", "No such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Outcome r = Reg({"import", c.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.path), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

TEST_F(QlxRegTest, ImportDeletesWholeTreesAndSingleValues) {
  // C is named before A, so the import has to create the missing parents on its way down.
  const std::string setup =
      "Windows Registry Editor Version 5.00\n"
      "[HKLM\\SOFTWARE\\A\\B\\C]\n\"x\"=\"1\"\n"
      "[HKLM\\SOFTWARE\\A]\n\"keep\"=\"1\"\n\"drop\"=\"1\"\n"
      "[HKLM\\SOFTWARE\\Z]\n";
  ASSERT_EQ(Reg({"import", File("setup.reg", setup)}).status, 0);
  // Z has no value "DROP" and NeverThere is no key, yet deleting them must not fail the import.
  // Removing B has to take C along, while A keeps its other value.
  const std::string changes =
      "Windows Registry Editor Version 5.00\n"
      "[HKLM\\SOFTWARE\\Z]\n\"DROP\"=-\n"
      "[HKLM\\SOFTWARE\\A]\n\"drop\"=-\n"
      "[-HKLM\\SOFTWARE\\A\\B]\n"
      "[-HKLM\\SOFTWARE\\NeverThere]\n";
  const Outcome r = Reg({"import", File("changes.reg", changes)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Text("SOFTWARE\\A", "keep"), "1");
  EXPECT_EQ(Text("SOFTWARE\\A", "drop"), "<no value>");
  EXPECT_EQ(Text("SOFTWARE\\A\\B", "x"), "<no key>");
  EXPECT_EQ(Text("SOFTWARE\\A\\B\\C", "x"), "<no key>");
}

// Keys as deep as the registry allows export and delete whole (neither recurses); one level more
// is refused with the file and line.
TEST_F(QlxRegTest, KeysDeepToTheBoundRoundTripAndDeeperOnesAreRefused) {
  std::string deep = "HKLM\\SOFTWARE";
  // SOFTWARE is the first level, so the loop starts at 1 and adds kMaxKeyDepth - 1 more: 511 for a
  // bound of 512.
  for (size_t i = 1; i < kMaxKeyDepth; ++i) deep += "\\K";
  const std::string header = "Windows Registry Editor Version 5.00\n";
  ASSERT_EQ(Reg({"import", File("deep.reg", header + "[" + deep + "]\n\"v\"=\"1\"\n")}).status, 0);
  ASSERT_EQ(Reg({"export", "HKLM\\SOFTWARE", "deep-out.reg", "--utf8"}).status, 0);
  const std::string exported = Slurp(root_ + "/deep-out.reg");
  // The export gives one bracketed line to each key, the ones without values included, so the
  // brackets count the levels.
  EXPECT_EQ(static_cast<size_t>(std::count(exported.begin(), exported.end(), '[')), kMaxKeyDepth);
  EXPECT_NE(exported.find("\\K]\r\n\"v\"=\"1\""), std::string::npos);

  const Outcome tooDeep = Reg({"import", File("deeper.reg", header + "; one more\n[" + deep + "\\K]\n")});
  EXPECT_EQ(tooDeep.status, 1);
  // The bound is spelled out in the text, so a change of kMaxKeyDepth has to be made here as well.
  EXPECT_EQ(tooDeep.err, "qlx-reg: " + root_ + "/deeper.reg:3: key nested deeper than 512 levels\n");

  ASSERT_EQ(Reg({"import", File("drop.reg", header + "[-HKLM\\SOFTWARE\\K]\n")}).status, 0);
  EXPECT_EQ(Text("SOFTWARE\\K", ""), "<no key>");
}

// Whatever waits at the export's name or at a name derived from it (a link to another file) is
// replaced, never written through.
TEST_F(QlxRegTest, ExportNeverWritesThroughALink) {
  ASSERT_EQ(Reg({"add", "HKLM\\SOFTWARE\\Q", "--value", "Port", "--data", "COM1"}).status, 0);
  const std::string victim = File("victim", "untouched");
  // One link sits at the target itself, the other at a name that a simple temporary-file scheme
  // would pick.
  for (const std::string link : {"out.reg", "out.reg.tmp"}) {
    ASSERT_EQ(::symlink(victim.c_str(), (root_ + "/" + link).c_str()), 0);
  }
  const Outcome r = Reg({"export", "HKLM\\SOFTWARE\\Q", "out.reg", "--utf8"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Slurp(victim), "untouched");
  struct stat st {};
  // lstat looks at the name itself, so a link still in place would not pass as a regular file.
  ASSERT_EQ(::lstat((root_ + "/out.reg").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_NE(Slurp(root_ + "/out.reg").find("\"Port\"=\"COM1\""), std::string::npos);
  for (const auto& e : std::filesystem::directory_iterator(root_)) {
    // Temporary names begin with ".out.reg."; the planted out.reg.tmp has no leading dot and does
    // not match.
    EXPECT_EQ(e.path().filename().string().find(".out.reg."), std::string::npos) << "left behind: " << e.path();
  }
}

TEST_F(QlxRegTest, ClaimsMakesALockFileForEveryConfiguredDevice) {
  ASSERT_EQ(Reg({"import", File("sample.reg", kSample)}).status, 0);
  const Outcome r = Reg({"claims"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The sample holds one printer and one drawer; each lock is named after its device key,
  // including the dot in QLXSeries_1.CD_1.
  for (const char* name : {"QLXSeries_1.lock", "QLXSeries_1.CD_1.lock"}) {
    struct stat st {};
    ASSERT_EQ(::lstat((root_ + "/locks/" + name).c_str(), &st), 0) << name;
    // The mask 07777 takes in the set-id and sticky bits, so none of them may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0640u) << name;
  }
  const Outcome bad = Reg({"claims", "--group", "no-such-group-qlx"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "qlx-reg: there is no group no-such-group-qlx\n");
}

// A secret comes from standard input and lands beside the store, readable by its owner only.
TEST_F(QlxRegTest, SecretIsKeptOutOfTheStore) {
  // The second argument becomes standard input. The line end after the value must not be stored.
  const Outcome r = Reg({"secret", "NetworkAccessCode"}, File("code", "Ab3#9\n"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Slurp(root_ + "/var/secrets/NetworkAccessCode"), "Ab3#9");
  struct stat st {};
  ASSERT_EQ(::stat((root_ + "/var/secrets/NetworkAccessCode").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A name that would lead out of the secret folder is refused.
  EXPECT_EQ(Reg({"secret", "../escape"}, File("code", "x\n")).status, 1);
  EXPECT_EQ(Reg({"secret", "NetworkAccessCode"}).status, 1) << "no value on standard input";
  EXPECT_EQ(Reg({"secret", "NetworkAccessCode", "--delete"}).status, 0);
  EXPECT_FALSE(std::filesystem::exists(root_ + "/var/secrets/NetworkAccessCode"));
}

TEST_F(QlxRegTest, QueryAddDelete) {
  // Without --value the data goes to the default value, which query shows as (Default).
  ASSERT_EQ(Reg({"add", "HKLM\\SOFTWARE\\Q\\Dev", "--data", "Prog.Id"}).status, 0);
  ASSERT_EQ(Reg({"add", "HKLM\\SOFTWARE\\Q\\Dev", "--value", "Port", "--data", "COM1"}).status, 0);
  ASSERT_EQ(Reg({"add", "HKLM\\SOFTWARE\\Q\\Dev", "--value", "N", "--data", "0x1F", "--type", "REG_DWORD"}).status, 0);
  ASSERT_EQ(Reg({"add", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Q\\Dev\\Sub"}).status, 0);
  // 2^32 is one more than a REG_DWORD can hold.
  EXPECT_EQ(Reg({"add", "HKLM\\SOFTWARE\\Q", "--value", "N", "--data", "4294967296", "--type", "REG_DWORD"}).status, 1);

  Outcome r = Reg({"query", "hklm\\software\\q\\dev"});
  EXPECT_EQ(r.status, 0);
  // The heading repeats the path as typed, while Sub appears as it was stored. Values are expected
  // in the order they were added, with N after Port, and 0x1F comes back in lower case.
  EXPECT_EQ(r.out,
            "HKEY_LOCAL_MACHINE\\software\\q\\dev\n"
            "    (Default)    REG_SZ    Prog.Id\n"
            "    Port    REG_SZ    COM1\n"
            "    N    REG_DWORD    0x1f\n"
            "\n"
            "HKEY_LOCAL_MACHINE\\software\\q\\dev\\Sub\n");
  r = Reg({"query", "HKLM\\SOFTWARE\\Q\\Dev", "--value", "port"});
  EXPECT_EQ(r.out, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Q\\Dev\n    Port    REG_SZ    COM1\n");

  r = Reg({"query", "HKLM\\SOFTWARE\\Q\\Missing"});
  EXPECT_EQ(r.status, 1);
  // Nothing may be printed before the key has been opened.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("key not found: HKEY_LOCAL_MACHINE\\SOFTWARE\\Q\\Missing"), std::string::npos) << r.err;

  r = Reg({"delete", "HKLM\\SOFTWARE\\Q\\Dev"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("subkeys"), std::string::npos) << r.err;
  // The refused delete must leave the key's values in place too.
  EXPECT_EQ(Text("SOFTWARE\\Q\\Dev", "Port"), "COM1");
  EXPECT_EQ(Reg({"delete", "HKLM\\SOFTWARE\\Q\\Dev", "--value", "PORT"}).status, 0);
  EXPECT_EQ(Text("SOFTWARE\\Q\\Dev", "Port"), "<no value>");
  // The subkey has to go first; after that the same delete of Dev succeeds.
  EXPECT_EQ(Reg({"delete", "HKLM\\SOFTWARE\\Q\\Dev\\Sub"}).status, 0);
  EXPECT_EQ(Reg({"delete", "HKLM\\SOFTWARE\\Q\\Dev"}).status, 0);
  EXPECT_EQ(Text("SOFTWARE\\Q\\Dev", "N"), "<no key>");

  // Another root is a usage error, hence 2 and not 1.
  EXPECT_EQ(Reg({"query", "HKCU\\SOFTWARE"}).status, 2);
}

TEST_F(QlxRegTest, StoreThatCannotBeOpenedIsOneLineNamingTheFile) {
  // Puts 2048 bytes that form no store in place of the file.
  WriteFile(store_, std::string(2048, 'x'));
  // The commands cover opening for reading, creating a key and applying an import, each of which
  // has to report the broken store by itself.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"query", "HKLM\\SOFTWARE"}, {"add", "HKLM\\SOFTWARE\\X"},
        {"import", File("ok.reg", "Windows Registry Editor Version 5.00\n[HKLM\\SOFTWARE\\X]\n")}}) {
    const Outcome r = Reg(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_NE(r.err.find(store_), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST_F(QlxRegTest, RegisterCallsTheLibraryEntryPoints) {
  // The library is loaded into the qlx-reg process, so its entry point writes to the store named
  // by --registry, where Text finds the value.
  ASSERT_EQ(Reg({"register", QLX_REG_TEST_SERVER}).status, 0);
  EXPECT_EQ(Text("SOFTWARE\\QLXTest\\Server", "Registered"), "by DllRegisterServer");
  ASSERT_EQ(Reg({"unregister", QLX_REG_TEST_SERVER}).status, 0);
  EXPECT_EQ(Text("SOFTWARE\\QLXTest\\Server", "Registered"), "<no key>");

  // The second unregister finds nothing to delete: the entry point's failure is reported.
  Outcome r = Reg({"unregister", QLX_REG_TEST_SERVER});
  EXPECT_EQ(r.status, 1);
  // The library's own failure code has to reach the user in full.
  EXPECT_NE(r.err.find("0x80040201"), std::string::npos) << r.err;
  r = Reg({"register", root_ + "/missing.so"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing.so"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace qlx::reg
