// qlx-reg: query and change the registry store, import and export .reg files, and register
// in-process servers.
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <vector>

#include "platform/automation/Automation.h"
#include "platform/common/Utf.h"
#include "platform/common/Win32Codes.h"
#include "platform/registry/Registry.h"
#include "platform/registry/Secrets.h"
#include "platform/sync/Sync.h"
#include "tools/qlx-reg/RegFile.h"

namespace {

using qlx::reg::Access;
using qlx::reg::Key;
using qlx::reg::Value;

// Status 1 also covers argument values turned down through Fail, such as --type without --data;
// status 2 is for a command line that does not parse and for a KEY under another root.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Returns the status so that a caller can report and leave in one statement.
int Fail(const std::string& message) {
  std::cerr << "qlx-reg: " << message << "\n";
  return kFailed;
}

// An empty path is the root itself and gets no trailing backslash; "SOFTWARE\Q" gives
// "HKEY_LOCAL_MACHINE\SOFTWARE\Q", in the letter case it was given.
std::string Full(const std::string& path) { return "HKEY_LOCAL_MACHINE" + (path.empty() ? "" : "\\" + path); }

// Prints its own message on failure, so the caller just returns kUsage.
bool KeyArg(const std::string& text, std::string& path) {
  if (qlx::regfile::StripRoot(text, path)) return true;
  std::cerr << "qlx-reg: KEY must begin with HKEY_LOCAL_MACHINE\\ or HKLM\\: \"" << text << "\"\n";
  return false;
}

// A one-line message for a failed registry call; the store's own text names the file.
std::string Why(long rc) {
  std::string text = qlx::reg::LastErrorText();
  // Keeps the message from being empty when the store left no text: rc 5 becomes "error 5".
  if (text.empty()) text = "error " + std::to_string(rc);
  return text;
}

// Whatever is not REG_DWORD counts as a string. DataText splits the same way, so a further type
// has to be added to both.
std::string TypeName(uint32_t type) { return type == qlx::reg::REG_DWORD ? "REG_DWORD" : "REG_SZ"; }

std::string DataText(const Value& v) {
  if (v.type != qlx::reg::REG_DWORD) return v.text;
  // "0x", eight hex digits at most and the NUL take 11 bytes. There is no zero padding: 31 prints
  // as 0x1f, a form that ParseDword reads back.
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v.dword);
  return buf;
}

void PrintValue(const Value& v) {
  std::cout << "    " << (v.name.empty() ? "(Default)" : v.name) << "    " << TypeName(v.type) << "    "
            << DataText(v) << "\n";
}

// A null valueName lists the values and then the subkeys; a pointer to an empty string asks for
// the default value alone.
int Query(const std::string& path, const std::string* valueName) {
  Key key;
  // Opening comes before any output, so a missing key leaves standard output empty.
  if (long rc = Key::Open(path, Access::Read, key)) {
    return Fail(Why(rc));
  }
  std::cout << Full(path) << "\n";
  Value v;
  if (valueName) {
    if (long rc = key.QueryValue(*valueName, v)) {
      return Fail(rc == qlx::win32::kErrorFileNotFound ? "value \"" + *valueName + "\" not found in " + Full(path) : Why(rc));
    }
    PrintValue(v);
    return 0;
  }
  long rc = 0;
  // Indexes run from 0 until the call returns nonzero. 259 is the normal end of the list; another
  // code is a failure, and the values printed by then stay printed.
  for (uint32_t i = 0; (rc = key.EnumValue(i, v)) == 0; ++i) PrintValue(v);
  if (rc != 259) return Fail(Why(rc));
  std::string sub;
  bool first = true;
  for (uint32_t i = 0; (rc = key.EnumKey(i, sub)) == 0; ++i) {
    if (first) std::cout << "\n";
    first = false;
    // Full puts in the backslash after the root, so a subkey of the root is passed without one.
    std::cout << Full(path.empty() ? sub : path + "\\" + sub) << "\n";
  }
  if (rc != 259) return Fail(Why(rc));
  return 0;
}

bool ParseDword(const std::string& text, uint32_t& out) {
  // The limit of 12 characters keeps std::stoull from throwing on overflow: 12 decimal digits, or
  // 10 hex digits after "0x", fit easily in 64 bits.
  if (text.empty() || text.size() > 12) return false;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  // Checked by hand because std::stoull would take a sign or leading spaces and would stop quietly
  // at the first bad character: "-1" would wrap round and "12ab" would read as 12.
  if (digits.empty() ||
      digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos) {
    return false;
  }
  const unsigned long long v = std::stoull(digits, nullptr, hex ? 16 : 10);
  // 4294967295 passes and 4294967296 does not. out is left as it was whenever false is returned.
  if (v > 0xFFFFFFFFull) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// With neither name nor data only the key is created. Data without a name goes to the default
// value, and a name without data stores an empty string. Type and number are checked before
// Create, so a bad argument leaves no new key behind.
int Add(const std::string& path, const std::string* name, const std::string* data, const std::string& type) {
  uint32_t dword = 0;
  const bool isDword = qlx::EqualsNoCase(type, "REG_DWORD");
  if (!isDword && !qlx::EqualsNoCase(type, "REG_SZ")) return Fail("--type must be REG_SZ or REG_DWORD");
  if (isDword && data && !ParseDword(*data, dword)) {
    return Fail("REG_DWORD data must be a decimal or 0x-prefixed hexadecimal number below 2^32: \"" + *data + "\"");
  }
  Key key;
  // An existing key is opened rather than refused, so several values can be added to one key by
  // separate calls. If setting the value fails afterwards, the key is not removed again.
  if (long rc = Key::Create(path, key)) return Fail("cannot create " + Full(path) + ": " + Why(rc));
  if (!name && !data) return 0;
  const std::string valueName = name ? *name : std::string();
  const long rc = isDword ? key.SetDword(valueName, dword) : key.SetString(valueName, data ? *data : std::string());
  if (rc) return Fail("cannot set value \"" + valueName + "\" in " + Full(path) + ": " + Why(rc));
  return 0;
}

// A null name deletes the key; a pointer to an empty string deletes its default value and leaves
// the key.
int Delete(const std::string& path, const std::string* name) {
  if (name) {
    Key key;
    if (long rc = Key::Open(path, Access::All, key)) {
      return Fail(rc == qlx::win32::kErrorFileNotFound ? "key not found: " + Full(path) : Why(rc));
    }
    if (long rc = key.DeleteValue(*name)) {
      return Fail(rc == qlx::win32::kErrorFileNotFound ? "value \"" + *name + "\" not found in " + Full(path) : Why(rc));
    }
    return 0;
  }
  // A key with subkeys is refused here and 1020 is turned into advice, whereas a [-KEY] line in an
  // imported file removes the whole tree.
  const long rc = Key::Delete(path);
  if (rc == 1020) return Fail("cannot delete " + Full(path) + ": it has subkeys; delete them first");
  if (rc == qlx::win32::kErrorFileNotFound) return Fail("key not found: " + Full(path));
  if (rc) return Fail("cannot delete " + Full(path) + ": " + Why(rc));
  return 0;
}

// The names every configured printer and drawer claims under: their device key names.
std::vector<std::string> DeviceNames() {
  std::vector<std::string> names;
  for (const char* cls : {"POSPrinter", "CashDrawer"}) {
    Key key;
    std::vector<std::string> sub;
    // A class whose key cannot be opened or listed adds no names, so a store with printers but no
    // drawers still gives the printers.
    if (Key::Open(std::string("SOFTWARE\\OLEforRetail\\ServiceOPOS\\") + cls, Access::Read, key) == 0 &&
        key.Subkeys(sub) == 0) {
      names.insert(names.end(), sub.begin(), sub.end());
    }
  }
  return names;
}

// Larger than any registry export of this package could be; a bigger file is a mistake.
constexpr off_t kMaxImportBytes = 64 * 1024 * 1024;

// Reads a regular file of at most kMaxImportBytes; anything else is named for what it is, before
// a byte is read (a device such as /dev/zero would never end).
bool ReadImportFile(const std::string& file, std::string& out, std::string& why) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOCTTY keeps a terminal
  // from becoming the controlling one. Both matter because the type is not known until fstat.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  struct stat st {};
  // Asks about the open descriptor, not the path, so what is checked is what gets read even if the
  // name is replaced meanwhile.
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) {
    why = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    why = "is a directory, not a .reg file";
    ok = false;
  } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    why = "is a device, not a .reg file";
    ok = false;
  } else if (!S_ISREG(st.st_mode)) {
    // A FIFO ends up here; directories and devices were taken out above to get a more exact
    // message.
    why = "is not a regular file";
    ok = false;
  } else if (st.st_size > kMaxImportBytes) {
    why = "is too large (" + std::to_string(st.st_size) + " bytes; at most " + std::to_string(kMaxImportBytes) + ")";
    ok = false;
  }
  if (ok) {
    out.clear();
    char buf[65536];
    while (true) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        why = std::strerror(errno);
        ok = false;
        break;
      }
      if (n == 0) break;
      out.append(buf, static_cast<size_t>(n));
      // A file of exactly kMaxImportBytes passes this test and the one on st_size. A growing file
      // is stopped with at most one buffer held beyond the limit.
      if (static_cast<off_t>(out.size()) > kMaxImportBytes) {  // grew while being read
        why = "is too large (more than " + std::to_string(kMaxImportBytes) + " bytes)";
        ok = false;
        break;
      }
    }
  }
  ::close(fd);
  return ok;
}

// The whole file is parsed before Apply is called, so a malformed last line keeps the first ones
// from being applied too.
int Import(const std::string& file) {
  std::string bytes, why;
  if (!ReadImportFile(file, bytes, why)) return Fail("cannot import " + file + ": " + why);
  std::vector<qlx::regfile::Change> changes;
  qlx::regfile::Error error;
  const auto report = [&](const qlx::regfile::Error& e) {
    std::cerr << "qlx-reg: " << file;
    // Gives "file:5: message" for a bad line and "file: message" when line is 0.
    if (e.line > 0) std::cerr << ":" << e.line;
    std::cerr << ": " << e.message << "\n";
    return kFailed;
  };
  if (!qlx::regfile::Parse(bytes, changes, error)) return report(error);
  if (!qlx::regfile::Apply(changes, error)) return report(error);
  // Devices it added get their lock files at once where the package's claim folder is set up.
  struct stat st {};
  // Runs for root only, and only if the claim folder is there already. The import is committed by
  // now, so a failure here is a warning and the exit status stays 0.
  if (::geteuid() == 0 && ::lstat(qlx::sync::ClaimFolder().c_str(), &st) == 0) {
    std::string why;
    if (!qlx::sync::PrepareClaims("", DeviceNames(), why)) {
      std::cerr << "qlx-reg: imported, but the device claims are not ready: " << why << "\n";
    }
  }
  return 0;
}

// Writes through a new file of a unique name made beside the target (mkstemp: created
// exclusively, never through a link) and renamed over it, so no link or file that someone put
// in the folder is followed or appended to, and a failed export leaves no torn file.
bool WriteFileAtomically(const std::string& file, const std::string& bytes, std::string& why) {
  const std::filesystem::path target(file);
  // The temporary file must share the target's folder because rename cannot cross file systems.
  // "out.reg" gives "./.out.reg.XXXXXX".
  const std::string dir = target.has_parent_path() ? target.parent_path().string() : ".";
  std::string tmp = dir + "/." + target.filename().string() + ".XXXXXX";
  // Overwrites the X's inside tmp, so from here on tmp holds the real name that rename and unlink
  // need.
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  // The file mode a plain create would give: 0666 less the umask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // mkostemp creates the file with mode 0600; a umask of 022 makes this 0644. The mask can be read
  // only by setting it, hence the pair of calls above.
  int err = ::fchmod(fd, 0666 & ~mask) == 0 ? 0 : errno;
  // A short write goes on from done, an interrupted one is repeated, and empty bytes skip the loop
  // and give an empty file.
  for (size_t done = 0; err == 0 && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    else done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // The descriptor is closed whether or not a step failed, and the first error is the one kept.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), file.c_str()) != 0) err = errno;
  if (err != 0) {
    // Uses the saved err, since the close after a failed step may have changed errno.
    why = std::strerror(err);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// The text is complete in memory before the file is touched, so a missing key leaves an earlier
// export in place.
int Export(const std::string& path, const std::string& file, bool utf8) {
  std::string text;
  if (long rc = qlx::regfile::Export(path, text)) {
    return Fail(rc == qlx::win32::kErrorFileNotFound ? "key not found: " + Full(path) : Why(rc));
  }
  const std::string bytes = utf8 ? text : qlx::regfile::ToUtf16File(text);
  std::string why;
  if (!WriteFileAtomically(file, bytes, why)) return Fail("cannot write " + file + ": " + why);
  return 0;
}

int Claims(const std::string& group) {
  std::string why;
  if (!qlx::sync::PrepareClaims(group, DeviceNames(), why)) return Fail(why);
  return 0;
}

// The value comes from standard input, never from the command line, where every user sees it.
int Secret(const std::string& name, bool remove) {
  long rc = 0;
  if (remove) {
    rc = qlx::reg::DeleteSecret(name);
  } else {
    std::string value;
    // Fails only at end of input with nothing read. An empty line counts as a value and goes on to
    // WriteSecret as an empty string.
    if (!std::getline(std::cin, value)) return Fail("secret " + name + ": no value on standard input");
    // std::getline removes the line feed but leaves the carriage return of a CRLF line, which
    // would become part of the secret.
    if (!value.empty() && value.back() == '\r') value.pop_back();
    rc = qlx::reg::WriteSecret(name, value);
  }
  return rc == 0 ? 0 : Fail(Why(rc));
}

// Serves both register and unregister; entry is the name of the exported function to call.
int Register(const std::string& library, const char* entry) {
  std::error_code ec;
  // A bare file name would make the loader search its library path instead of the named file.
  std::string path = library;
  if (library.find('/') == std::string::npos) path = "./" + library;
  const auto absolute = std::filesystem::absolute(path, ec);
  if (!ec) path = absolute.lexically_normal().string();
  // Tells a mistyped name, shown as the user gave it, from a file that exists but does not load.
  if (!std::filesystem::exists(path, ec)) return Fail("library not found: " + library);
  const qlx::com::HRESULT hr = qlx::com::CallServerEntry(path, entry);
  if (qlx::com::Succeeded(hr)) return 0;
  char buf[16];
  // The cast keeps a failure code, which is negative as a signed number, to eight hex digits:
  // 0x80040201.
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<uint32_t>(hr));
  std::string why;
  if (hr == qlx::com::CO_E_DLLNOTFOUND) why = " (the library cannot be loaded)";
  if (hr == qlx::com::CO_E_ERRORINDLL) why = std::string(" (the library has no ") + entry + ")";
  return Fail(std::string(entry) + " in " + path + " failed: " + buf + why);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"qlx-reg: the QLX registry store tool (query, add, delete, import, export, claims, secret, register)"};
  app.require_subcommand(1);
  std::string registry;
  app.add_option("--registry", registry, "registry store file (default: $QLX_REGISTRY or /var/lib/qlx/registry.db)");

  // The subcommands share these variables, which works because exactly one of them is parsed in a
  // run.
  std::string keyText, valueName, data, type = "REG_SZ", file, library;
  bool utf8 = false;

  auto* query = app.add_subcommand("query", "show a key's values and subkeys");
  query->add_option("KEY", keyText, "HKEY_LOCAL_MACHINE\\... or HKLM\\...")->required();
  // The option pointer is kept for its count(), the one way to tell --value "" from no --value.
  auto* queryValue = query->add_option("--value", valueName, "show only this value");

  auto* add = app.add_subcommand("add", "create a key, and set a value in it");
  add->add_option("KEY", keyText, "HKEY_LOCAL_MACHINE\\... or HKLM\\...")->required();
  auto* addValue = add->add_option("--value", valueName, "value name (\"\" for the default value)");
  auto* addData = add->add_option("--data", data, "value data");
  add->add_option("--type", type, "REG_SZ (default) or REG_DWORD");

  auto* del = app.add_subcommand("delete", "delete a key that has no subkeys, or a value");
  del->add_option("KEY", keyText, "HKEY_LOCAL_MACHINE\\... or HKLM\\...")->required();
  auto* delValue = del->add_option("--value", valueName, "delete only this value");

  auto* imp = app.add_subcommand("import", "apply a .reg file, all or nothing");
  imp->add_option("FILE", file, ".reg file (UTF-16LE with BOM or UTF-8)")->required();

  auto* exp = app.add_subcommand("export", "write a key and everything below it to a .reg file");
  exp->add_option("KEY", keyText, "HKEY_LOCAL_MACHINE\\... or HKLM\\...")->required();
  exp->add_option("FILE", file, ".reg file to write")->required();
  exp->add_flag("--utf8", utf8, "write UTF-8 instead of UTF-16LE");

  std::string group;
  auto* claims = app.add_subcommand(
      "claims", "make the device claim folder and a lock file for every configured device (as root)");
  claims->add_option("--group", group, "the group of the POS users who may claim devices");

  std::string secretName;
  bool secretDelete = false;
  auto* secret = app.add_subcommand(
      "secret", "keep a secret (its first line read from standard input) in the root-only secret folder");
  secret->add_option("NAME", secretName, "the secret's name, e.g. NetworkAccessCode")->required();
  secret->add_flag("--delete", secretDelete, "remove the secret instead");

  auto* reg = app.add_subcommand("register", "call the library's DllRegisterServer");
  reg->add_option("LIBRARY", library, "in-process server library (.so)")->required();
  auto* unreg = app.add_subcommand("unregister", "call the library's DllUnregisterServer");
  unreg->add_option("LIBRARY", library, "in-process server library (.so)")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help or the error. Help gives 0 and stays 0; CLI11's own error codes are
    // folded into kUsage.
    const int rc = app.exit(e);
    return rc == 0 ? 0 : kUsage;
  }
  // Must come before the first registry call, since the store is chosen through this variable. The
  // last argument lets the option win over a value already set.
  if (!registry.empty()) ::setenv("QLX_REGISTRY", registry.c_str(), 1);

  std::string path;
  if ((query->parsed() || add->parsed() || del->parsed() || exp->parsed()) && !KeyArg(keyText, path)) return kUsage;
  if (query->parsed()) return Query(path, queryValue->count() ? &valueName : nullptr);
  if (add->parsed()) {
    // Without data Add could create the key and quietly ignore the type.
    if (!addData->count() && add->count("--type")) return Fail("--type needs --data");
    return Add(path, addValue->count() ? &valueName : nullptr, addData->count() ? &data : nullptr, type);
  }
  if (del->parsed()) return Delete(path, delValue->count() ? &valueName : nullptr);
  if (imp->parsed()) return Import(file);
  if (exp->parsed()) return Export(path, file, utf8);
  if (claims->parsed()) return Claims(group);
  if (secret->parsed()) return Secret(secretName, secretDelete);
  if (reg->parsed()) return Register(library, "DllRegisterServer");
  if (unreg->parsed()) return Register(library, "DllUnregisterServer");
  // Reached only if a subcommand is added above without a branch here.
  return kUsage;
}
