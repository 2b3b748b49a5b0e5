#pragma once
// .reg files in the regedit 5 form: reading into a list of changes, applying them in one
// transaction, and writing a key tree back out.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qlx::regfile {

struct Change {
  enum class Kind { Key, DeleteKey, SetString, SetDword, DeleteValue };
  Kind kind = Kind::Key;
  int line = 0;
  std::string key;   // below HKEY_LOCAL_MACHINE
  std::string name;  // value name; "" is the default value
  std::string text;
  uint32_t dword = 0;
};

struct Error {
  int line = 0;  // 0 when the failure belongs to no line (the store itself)
  std::string message;
};

// Decodes the file's bytes (UTF-16LE with BOM, or UTF-8 with or without BOM) and parses them.
// false with the first malformed line and what is wrong with it.
bool Parse(std::string_view bytes, std::vector<Change>& out, Error& error);

// Applies the changes to the registry store in use, all or nothing: false with the line of the
// first change that failed, and then nothing is written.
bool Apply(const std::vector<Change>& changes, Error& error);

// The key (below HKEY_LOCAL_MACHINE) and all below it as .reg text, UTF-8, CRLF line ends.
// Returns the registry error code (0 on success).
long Export(const std::string& key, std::string& out);

// UTF-16LE with BOM, as regedit writes.
std::string ToUtf16File(std::string_view utf8);

// "HKEY_LOCAL_MACHINE\X" or "HKLM\X" (any case) -> "X"; false for other roots.
bool StripRoot(std::string_view full, std::string& path);

}  // namespace qlx::regfile
