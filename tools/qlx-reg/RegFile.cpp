/*
 * Reads and writes registry text files in the regedit version 5 format. Parse decodes the bytes to
 * UTF-8, splits them into lines and turns these into a flat list of Change records without
 * touching the registry. Apply replays that list inside one transaction; a value lands in the key
 * opened by the latest Key change, so the list must keep the order Parse gave it. Export goes the
 * other way, walking a tree of keys into CRLF text that ToUtf16File can turn into UTF-16LE bytes.
 * Parse errors carry a 1-based line number, and Apply uses 0 when the transaction itself fails.
 */
#include "tools/qlx-reg/RegFile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/common/Utf.h"
#include "platform/common/Win32Codes.h"
#include "platform/registry/Registry.h"

namespace qlx::regfile {

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kRoot = "HKEY_LOCAL_MACHINE";

// Strips a carriage return only at the end, so that lines split at '\n' lose the '\r' of a CRLF
// file.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

int LineAt(std::string_view text, size_t pos) {
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
}

// Offset of the first byte that does not start a well-formed UTF-8 sequence (no overlong forms,
// no surrogates, nothing above U+10FFFF), or npos. Such text would change on its way through
// UTF-16, so it is refused rather than stored.
size_t InvalidUtf8At(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    // The range allowed for the second byte only; later bytes take 80 to BF. Some lead bytes
    // narrow it: after ED the limit is 9F, because ED A0 80 would encode the surrogate U+D800, and
    // after F4 it is 8F, because U+10FFFF is F4 8F BF BF.
    unsigned lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      // Stray continuation bytes, C0 and C1 (which could only start overlong forms) and F5 upwards
      // end here.
      return i;
    }
    // The sequence is cut short by the end of the text; checking this first keeps s[i + k] below
    // in range.
    if (i + len > s.size()) return i;
    for (size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return i;
    }
    i += len;
  }
  return std::string_view::npos;
}

// Index of the first unpaired surrogate, or npos.
size_t UnpairedSurrogateAt(std::u16string_view w) {
  for (size_t i = 0; i < w.size(); ++i) {
    if (w[i] >= 0xD800 && w[i] <= 0xDBFF) {
      if (i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
        // Together with the loop's own step this passes over both halves of the pair; otherwise
        // the low half would be reported as unpaired.
        ++i;
        continue;
      }
      return i;
    }
    if (w[i] >= 0xDC00 && w[i] <= 0xDFFF) return i;
  }
  return std::u16string_view::npos;
}

// Picks the encoding from the byte order mark: FF FE is UTF-16LE, FE FF is refused, and anything
// else must be UTF-8, with or without its mark. The text comes out as UTF-8 without a mark, so the
// header can be compared from the first character.
bool Decode(std::string_view bytes, std::string& text, Error& error) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    if (bytes.size() % 2 != 0) {
      error = {1, "truncated UTF-16 text (odd number of bytes)"};
      return false;
    }
    std::u16string wide;
    wide.reserve(bytes.size() / 2);
    // Starts at 2 to leave out the byte order mark. The size is even here, so no byte is left
    // over.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    const size_t bad = UnpairedSurrogateAt(wide);
    if (bad != std::u16string_view::npos) {
      const auto lines = std::count(wide.begin(), wide.begin() + static_cast<std::ptrdiff_t>(bad), u'\n');
      error = {1 + static_cast<int>(lines), "invalid UTF-16 text (an unpaired surrogate)"};
      return false;
    }
    text = ToUtf8(wide);
    return true;
  }
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF) {
    error = {1, "UTF-16 big-endian text is not supported; save as UTF-16LE or UTF-8"};
    return false;
  }
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  const size_t bad = InvalidUtf8At(bytes);
  if (bad != std::string_view::npos) {
    error = {LineAt(bytes, bad), "invalid UTF-8 text"};
    return false;
  }
  text = std::string(bytes);
  return true;
}

// A quoted string at the start of s with the escapes \\ and \"; the rest of s is left in rest.
bool Quoted(std::string_view s, std::string& out, std::string_view& rest, std::string& why) {
  out.clear();
  if (s.empty() || s.front() != '"') {
    why = "expected a quoted string";
    return false;
  }
  for (size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      rest = s.substr(i + 1);
      return true;
    }
    if (c == '\\') {
      // A backslash as the last character is refused as well, so s[++i] below stays inside s.
      if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) {
        why = "bad escape in string (only \\\\ and \\\" are allowed)";
        return false;
      }
      out += s[++i];
    } else {
      out += c;
    }
  }
  why = "missing closing quote";
  return false;
}

// hex(1): comma-separated bytes of UTF-16LE text ending in a zero character.
bool HexString(std::string_view s, std::string& out, std::string& why) {
  std::u16string wide;
  std::vector<unsigned> bytes;
  s = Trim(s);
  while (!s.empty()) {
    const size_t comma = s.find(',');
    // When no comma is left, substr takes the whole remainder, and the loop ends after this last
    // item. An empty item between two commas fails the two-digit test.
    const std::string_view item = Trim(s.substr(0, comma));
    if (item.size() != 2 || !std::isxdigit(static_cast<unsigned char>(item[0])) ||
        !std::isxdigit(static_cast<unsigned char>(item[1]))) {
      why = "bad byte \"" + std::string(item) + "\" in hex data";
      return false;
    }
    // Both characters are known to be hex digits, so stoul cannot throw.
    bytes.push_back(static_cast<unsigned>(std::stoul(std::string(item), nullptr, 16)));
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  if (bytes.size() % 2 != 0) {
    why = "hex(1) data must be UTF-16LE (an even number of bytes)";
    return false;
  }
  // Low byte first: 41,00 becomes U+0041.
  for (size_t i = 0; i < bytes.size(); i += 2) wide.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  // Drops one terminator if there is one; data without it is accepted too. A NUL still present
  // after this is an error.
  if (!wide.empty() && wide.back() == u'\0') wide.pop_back();
  if (wide.find(u'\0') != std::u16string::npos) {
    why = "NUL character in hex(1) data (only the terminating one is allowed)";
    return false;
  }
  if (UnpairedSurrogateAt(wide) != std::u16string_view::npos) {
    why = "invalid UTF-16 text in hex(1) data (an unpaired surrogate)";
    return false;
  }
  out = ToUtf8(wide);
  return true;
}

// The empty path stands for the root and is valid. Otherwise each name between backslashes must
// have 1 to 255 bytes of UTF-8, so a doubled, leading or trailing backslash fails with a length of
// 0.
bool ValidKeyPath(std::string_view path) {
  if (path.empty()) return true;
  size_t start = 0;
  while (true) {
    const size_t end = path.find('\\', start);
    const size_t len = (end == std::string_view::npos ? path.size() : end) - start;
    if (len == 0 || len > 255) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// The inverse of the unescaping in Quoted: a"b\c is written as a\"b\\c.
std::string Escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// Writes the text as UTF-16LE bytes with a terminating zero, the form HexString reads: "A" gives
// 41,00,00,00. The column count includes the prefix, so a long value name makes the first line
// wrap after fewer bytes.
std::string HexLine(std::string_view prefix, std::string_view utf8) {
  std::u16string wide = FromUtf8(utf8);
  wide.push_back(u'\0');
  std::string out(prefix);
  size_t col = out.size();
  const size_t count = wide.size() * 2;
  for (size_t i = 0; i < count; ++i) {
    const unsigned b = (i % 2 == 0) ? (wide[i / 2] & 0xFFu) : (wide[i / 2] >> 8);
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
    col += 2;
    // Leaves before the comma and the wrap, so the data never ends in a separator or in a
    // backslash that would draw in the next line.
    if (i + 1 == count) break;
    out += ',';
    ++col;
    // A continuation line starts at column 2 and each byte with its comma adds 3, so it breaks
    // after 25 bytes, at column 77.
    if (col > 76) {  // regedit wraps long hex data the same way
      out += "\\\r\n  ";
      col = 2;
    }
  }
  return out;
}

std::string ValueLine(const reg::Value& v) {
  // The unnamed default value is written as a bare @, which Parse reads back as an empty name.
  const std::string name = v.name.empty() ? "@" : "\"" + Escape(v.name) + "\"";
  if (v.type == reg::REG_DWORD) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", v.dword);
    return name + "=dword:" + buf + "\r\n";
  }
  // Line breaks cannot stand in a quoted string; regedit writes such text as hex(1).
  if (v.text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return HexLine(name + "=hex(1):", v.text) + "\r\n";
  }
  return name + "=\"" + Escape(v.text) + "\"\r\n";
}

// Depth first in regedit's order over an explicit stack of open keys: no recursion however deep
// the tree, and each key is opened from its parent, so the work grows with the number of keys.
long ExportTree(const std::string& path, std::string& out) {
  // An open key whose section is already written, with the names of its subkeys and the index of
  // the next one to visit.
  struct Frame {
    reg::Key key;
    std::vector<std::string> subkeys;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  // Writes the key's section, then pushes it for its subkeys to be visited. Path, Values and
  // Subkeys are all used before the key is moved into the frame.
  const auto enter = [&](reg::Key key) -> long {
    out += "[" + std::string(kRoot) + (key.Path().empty() ? "" : "\\" + key.Path()) + "]\r\n";
    std::vector<reg::Value> values;
    if (long rc = key.Values(values)) return rc;
    for (const auto& v : values) out += ValueLine(v);
    out += "\r\n";
    Frame f;
    if (long rc = key.Subkeys(f.subkeys)) return rc;
    f.key = std::move(key);
    stack.push_back(std::move(f));
    return 0;
  };
  reg::Key top;
  if (long rc = reg::Key::Open(path, reg::Access::Read, top)) return rc;
  if (long rc = enter(std::move(top))) return rc;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.subkeys.size()) {
      stack.pop_back();
      continue;
    }
    reg::Key child;
    // next advances before enter is called, because enter pushes onto the stack and may move its
    // frames, leaving f dangling. f must not be used after that call.
    if (long rc = f.key.OpenSubkey(f.subkeys[f.next++], reg::Access::Read, child)) return rc;
    if (long rc = enter(std::move(child))) return rc;
  }
  return 0;
}

// [-KEY] removes the key with everything below it; a key that is not there is no error.
long DeleteTree(const std::string& path) {
  const long rc = reg::Key::DeleteTree(path);
  return rc == win32::kErrorFileNotFound ? 0 : rc;
}

}  // namespace

// Accepts the long root name or HKLM in any letter case and returns what follows the backslash. A
// longer first name such as HKLMX does not match, since the root must be followed by a backslash
// or by nothing. path is left alone when false is returned.
bool StripRoot(std::string_view full, std::string& path) {
  for (std::string_view root : {kRoot, std::string_view("HKLM")}) {
    if (full.size() < root.size() || !EqualsNoCase(full.substr(0, root.size()), root)) continue;
    std::string_view rest = full.substr(root.size());
    if (rest.empty()) {
      path.clear();
      return true;
    }
    if (rest.front() != '\\') continue;
    path = std::string(rest.substr(1));
    return true;
  }
  return false;
}

// Produces one Change for each key line and each value, in file order. On failure out may still
// hold the changes from the lines before the bad one, so it is usable only when true is returned.
bool Parse(std::string_view bytes, std::vector<Change>& out, Error& error) {
  out.clear();
  std::string text;
  if (!Decode(bytes, text, error)) return false;
  // A NUL would cut a name or a value short wherever it is read as a terminated string.
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) {
    error = {LineAt(text, nul), "NUL character in the file"};
    return false;
  }
  // These are views into text, which must stay unchanged while they are in use.
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    lines.push_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  if (lines.empty() || Trim(lines[0]) != kHeader) {
    error = {1, "first line must be \"" + std::string(kHeader) + "\""};
    return false;
  }
  // Tells whether a value line may come next: only after a key line that does not delete its key.
  // Apply relies on this, since it has no open key after a deletion.
  enum class Section { None, Key, Deleted } section = Section::None;
  std::string current;
  for (size_t i = 1; i < lines.size(); ++i) {
    const int lineNo = static_cast<int>(i + 1);
    const auto fail = [&](std::string why) {
      error = {lineNo, std::move(why)};
      return false;
    };
    std::string_view line = Trim(lines[i]);
    if (line.empty() || line.front() == ';') continue;

    if (line.front() == '[') {
      // A lone "[" fails here too, so the line has at least two characters when the brackets are
      // cut off.
      if (line.back() != ']') return fail("key line must end with ']'");
      std::string_view inner = line.substr(1, line.size() - 2);
      const bool del = !inner.empty() && inner.front() == '-';
      if (del) inner.remove_prefix(1);
      std::string path;
      if (!StripRoot(inner, path)) return fail("key must be under HKEY_LOCAL_MACHINE: \"" + std::string(inner) + "\"");
      if (!ValidKeyPath(path)) return fail("bad key path \"" + std::string(inner) + "\" (empty or over-long name)");
      // A path has one more level than it has backslashes: A\B\C has two and is three levels deep.
      // A path of exactly kMaxKeyDepth levels therefore passes.
      if (!path.empty() && static_cast<size_t>(std::count(path.begin(), path.end(), '\\')) >= reg::kMaxKeyDepth) {
        return fail("key nested deeper than " + std::to_string(reg::kMaxKeyDepth) + " levels");
      }
      if (del && path.empty()) return fail("HKEY_LOCAL_MACHINE itself cannot be deleted");
      Change c;
      c.kind = del ? Change::Kind::DeleteKey : Change::Kind::Key;
      c.line = lineNo;
      c.key = path;
      out.push_back(c);
      current = path;
      section = del ? Section::Deleted : Section::Key;
      continue;
    }

    if (line.front() != '@' && line.front() != '"') return fail("unrecognised line: " + std::string(line.substr(0, 60)));
    if (section == Section::None) return fail("value outside of a [key] section");
    if (section == Section::Deleted) return fail("value in the section of a deleted key");
    Change c;
    c.line = lineNo;
    c.key = current;
    std::string_view after;
    std::string why;
    if (line.front() == '@') {
      after = line.substr(1);
    } else if (!Quoted(line, c.name, after, why)) {
      return fail(why + " in value name");
    }
    after = Trim(after);
    if (after.empty() || after.front() != '=') return fail("expected '=' after the value name");
    std::string_view data = Trim(after.substr(1));
    if (data == "-") {
      c.kind = Change::Kind::DeleteValue;
    } else if (!data.empty() && data.front() == '"') {
      std::string_view tail;
      if (!Quoted(data, c.text, tail, why)) return fail(why + " in value data");
      if (!Trim(tail).empty()) return fail("unexpected text after the closing quote");
      c.kind = Change::Kind::SetString;
    } else if (data.size() > 6 && EqualsNoCase(data.substr(0, 6), "dword:")) {
      const std::string_view hex = data.substr(6);
      if (hex.size() > 8 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
        return fail("dword data must be 1 to 8 hexadecimal digits");
      }
      c.kind = Change::Kind::SetDword;
      c.dword = static_cast<uint32_t>(std::stoul(std::string(hex), nullptr, 16));
    } else if (data.size() >= 7 && EqualsNoCase(data.substr(0, 7), "hex(1):")) {
      std::string hex(data.substr(7));
      while (!hex.empty() && hex.back() == '\\') {  // continued on the next line
        hex.pop_back();
        if (i + 1 >= lines.size()) return fail("hex data continues past the end of the file");
        // Moving i on consumes the continuation line, so the outer loop does not parse it as a
        // line of its own. Errors in the data still name the line on which the value began.
        hex += Trim(lines[++i]);
      }
      if (!HexString(hex, c.text, why)) return fail(why);
      c.kind = Change::Kind::SetString;
    } else {
      return fail("unsupported value data (strings, dword:, hex(1): and - are understood)");
    }
    out.push_back(std::move(c));
  }
  return true;
}

// Stops at the first failing change and reports the line it came from.
bool Apply(const std::vector<Change>& changes, Error& error) {
  reg::Transaction txn;
  if (txn.Begin() != 0) {
    error = {0, reg::LastErrorText()};
    return false;
  }
  reg::Key current;
  for (const auto& c : changes) {
    long rc = 0;
    std::string what;
    const std::string full = std::string(kRoot) + (c.key.empty() ? "" : "\\" + c.key);
    switch (c.kind) {
      case Change::Kind::Key:
        rc = reg::Key::Create(c.key, current);
        what = "cannot create key " + full;
        break;
      case Change::Kind::DeleteKey:
        // The open key may be the one being deleted or lie below it, so it is let go first.
        current.Close();
        rc = DeleteTree(c.key);
        what = "cannot delete key " + full;
        break;
      case Change::Kind::SetString:
        rc = current.SetString(c.name, c.text);
        what = "cannot set value \"" + c.name + "\"";
        break;
      case Change::Kind::SetDword:
        rc = current.SetDword(c.name, c.dword);
        what = "cannot set value \"" + c.name + "\"";
        break;
      case Change::Kind::DeleteValue:
        rc = current.DeleteValue(c.name);
        // A value that is already absent counts as deleted, as DeleteTree does for keys.
        if (rc == win32::kErrorFileNotFound) rc = 0;
        what = "cannot delete value \"" + c.name + "\"";
        break;
    }
    if (rc != 0) {
      error = {c.line, what + ": " + reg::LastErrorText() + " (error " + std::to_string(rc) + ")"};
      return false;  // the transaction rolls back
    }
  }
  current.Close();
  if (txn.Commit() != 0) {
    error = {0, reg::LastErrorText()};
    return false;
  }
  return true;
}

// Returns 0 or the registry's error code. After an error out holds the text written up to that
// point.
long Export(const std::string& key, std::string& out) {
  out = std::string(kHeader) + "\r\n\r\n";
  return ExportTree(key, out);
}

// The leading FF FE is the mark by which Decode recognises UTF-16LE; each unit follows low byte
// first.
std::string ToUtf16File(std::string_view utf8) {
  const std::u16string wide = FromUtf8(utf8);
  std::string out = "\xFF\xFE";
  out.reserve(2 + wide.size() * 2);
  for (char16_t c : wide) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

}  // namespace qlx::regfile
