/*
 * Turns one line of script text into a Command and converts text between script form and UTF-16.
 * ParseLine skips blank and comment lines, has Tokenize split the rest, then matches the words
 * against the device's class table and checks argument counts and number formats. A token carries
 * both its raw spelling, used for names, numbers and messages, and its decoded text, used for
 * string arguments. Failures return false with a message for the caller to print. QuoteText goes
 * the other way, writing strings in a form Tokenize can read back.
 */
#include "tools/qlx-pos/Script.h"

#include <charconv>
#include <cstdio>

#include "platform/common/Utf.h"

namespace qlx::pos {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Returns -1 for a character that is not a hexadecimal digit, which the \x escape tests for.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The result is false every time, so a parser can set its message and leave in one return
// statement.
bool Fail(std::string& error, std::string message) {
  error = std::move(message);
  return false;
}

std::string Lower(std::string_view text) { return ToLowerAscii(text); }

}  // namespace

// The UTF-8 bytes C3 A9 become the single unit 0x00E9. A lone byte E9 is not valid UTF-8 and
// becomes 0x00E9 as well, so both spellings give the same text.
std::u16string DecodeText(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    uint32_t cp = 0;
    size_t len = DecodeUtf8At(bytes, i, cp);
    if (len == 0) {
      // Going through unsigned char stops sign extension: where char is signed, byte E9 would
      // otherwise become 0xFFE9.
      out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i])));
      ++i;
    } else {
      AppendUtf16(out, cp);
      i += len;
    }
  }
  return out;
}

std::string QuoteText(std::u16string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // The continue statements go on to the next character of the for loop, so a unit with a short
    // escape skips the range tests below.
    switch (c) {
      case u'"': out += "\\\""; continue;
      case u'\\': out += "\\\\"; continue;
      case u'\n': out += "\\n"; continue;
      case u'\r': out += "\\r"; continue;
      case u'\t': out += "\\t"; continue;
      case 0x1B: out += "\\e"; continue;
      default: break;
    }
    // Units 0x80 to 0xFF are escaped although they have a UTF-8 form, so printer bytes stay
    // readable as bytes: 0x9B is written as \x9B.
    if (c < 0x20 || (c >= 0x7F && c <= 0xFF)) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
      out += hex;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // A surrogate pair is converted as one character, since neither half has a UTF-8 form of its
      // own. The extra increment steps over the low half.
      out += ToUtf8(text.substr(i, 2));
      ++i;
    } else {
      // Takes the remaining units from 0x100 up, including a surrogate without its partner.
      out += ToUtf8(text.substr(i, 1));
    }
  }
  out += '"';
  return out;
}

// A blank line succeeds with no tokens. After a failure, tokens may still hold the arguments read
// before the fault.
bool Tokenize(std::string_view line, std::vector<Token>& tokens, std::string& error) {
  tokens.clear();
  size_t i = 0;
  const size_t n = line.size();
  while (true) {
    while (i < n && IsBlank(line[i])) ++i;
    if (i == n) return true;
    Token token;
    // Backslashes have no special meaning outside quotes, so an unquoted \n stays two characters.
    if (line[i] != '"') {
      size_t start = i;
      while (i < n && !IsBlank(line[i])) {
        if (line[i] == '"') return Fail(error, "a quote inside an unquoted argument");
        ++i;
      }
      token.raw = line.substr(start, i - start);
      token.text = DecodeText(token.raw);
      tokens.push_back(std::move(token));
      continue;
    }
    token.quoted = true;
    ++i;
    size_t runStart = i;  // start of the literal text not yet decoded
    // Decodes the literal run since the last escape in one piece, so a multibyte UTF-8 character
    // is not cut apart. Escaped units bypass DecodeText: "\xC3\xA9" stays the two units 0x00C3 and
    // 0x00A9 instead of merging into one character.
    auto flush = [&](size_t end) {
      token.raw.append(line.substr(runStart, end - runStart));
      token.text += DecodeText(line.substr(runStart, end - runStart));
    };
    while (true) {
      if (i == n) return Fail(error, "unterminated quoted argument");
      const char c = line[i];
      if (c == '"') {
        flush(i);
        ++i;
        break;
      }
      if (c != '\\') {
        ++i;
        continue;
      }
      flush(i);
      // Checked before the next character is read, because a backslash may be the last one on the
      // line.
      if (i + 1 == n) return Fail(error, "unterminated escape at the end of the line");
      const char e = line[i + 1];
      char16_t unit;
      size_t used = 2;
      switch (e) {
        case 'n': unit = u'\n'; break;
        case 'r': unit = u'\r'; break;
        case 't': unit = u'\t'; break;
        case '\\': unit = u'\\'; break;
        case '"': unit = u'"'; break;
        case 'e': unit = 0x1B; break;
        case 'x': {
          // A digit position past the end of the line counts as -1, so a cut-off \x4 gets the same
          // message as a bad digit.
          int hi = i + 2 < n ? HexDigit(line[i + 2]) : -1;
          int lo = i + 3 < n ? HexDigit(line[i + 3]) : -1;
          if (hi < 0 || lo < 0) return Fail(error, "\\x needs two hexadecimal digits");
          // For \x1B this is 1 * 16 + 11 = 27, the same unit that \e gives.
          unit = static_cast<char16_t>(hi * 16 + lo);
          used = 4;
          break;
        }
        default: return Fail(error, std::string("unknown escape \\") + e);
      }
      token.raw.append(line.substr(i, used));
      token.text.push_back(unit);
      i += used;
      // The next literal run begins after the escape; otherwise flush would add the escape's
      // characters a second time.
      runStart = i;
    }
    // Refuses "ab"cd, so a closing quote must be followed by a blank or the end of the line.
    if (i < n && !IsBlank(line[i])) return Fail(error, "text directly after a closing quote");
    tokens.push_back(std::move(token));
  }
}

// Leaves value untouched on failure. Hexadecimal covers all 32 bits, so 0xFFFFFFFF gives -1, while
// decimal must fit a signed number and 4294967295 is refused.
bool ParseNumber(std::string_view text, int32_t& value) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    std::string_view digits = text.substr(2);
    if (digits.size() > 8) return false;
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
    // Requiring the parse to stop at the very end rejects trailing characters, as in 0x1G.
    if (ec != std::errc() || end != digits.data() + digits.size()) return false;
    value = static_cast<int32_t>(v);
    return true;
  }
  // std::from_chars accepts a leading minus but not a plus, so the plus is removed first.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  int32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  value = v;
  return true;
}

const char* DeviceWord(Device device) { return device == Device::Printer ? "printer" : "drawer"; }

const opos::ClassInfo& DeviceClass(Device device) {
  return device == Device::Printer ? opos::PosPrinterClass() : opos::CashDrawerClass();
}

bool Command::IsStringProperty() const {
  // With an index, property may be null, so the type comes from the index itself.
  return byIndex ? opos::IsStringIndex(index) : property->type == opos::PropType::Str;
}

std::string Command::PropertyLabel() const { return property ? std::string(property->name) : std::to_string(index); }

namespace {

bool ParseCount(const Token& token, const char* what, int32_t& value, std::string& error) {
  // Negative values must stop here because Runner::Wait casts the count to an unsigned 64-bit
  // number, where -1 would become a target no script could reach.
  if (!ParseNumber(token.raw, value) || value < 0)
    return Fail(error, std::string(what) + " must be a number of 0 or more, not \"" + token.raw + "\"");
  return true;
}

// The property a get or set names: a UnifiedPOS name of the class, or an index number.
bool ParseProperty(const Token& token, Command& command, std::string& error) {
  const opos::ClassInfo& cls = DeviceClass(command.device);
  // Names are tried before numbers, and a match leaves byIndex false so the runner uses the typed
  // accessors.
  if (const opos::PropertyInfo* p = cls.FindProperty(std::string_view(token.raw))) {
    command.property = p;
    return true;
  }
  int32_t index = 0;
  if (!ParseNumber(token.raw, index))
    return Fail(error, std::string("unknown ") + DeviceWord(command.device) + " property \"" + token.raw + "\"");
  // May be null for an index the class table lacks. The command is still accepted, and
  // PropertyLabel then shows the number.
  command.property = cls.FindPropertyByIndex(index);
  command.index = index;
  command.byIndex = true;
  return true;
}

// Accepts the words in either case as well as plain numbers, which pass through unchanged.
bool ParseBool(const Token& token, int32_t& value) {
  const std::string word = Lower(token.raw);
  if (word == "true") return value = 1, true;
  if (word == "false") return value = 0, true;
  return ParseNumber(token.raw, value);
}

}  // namespace

bool ParseLine(std::string_view line, Command& command, std::string& error) {
  command = Command{};
  // std::getline removes the newline but keeps the carriage return of a CRLF line, which would
  // otherwise end up in the last argument.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  size_t first = line.find_first_not_of(" \t");
  // Past this test the line holds at least one nonblank character, so a successful Tokenize yields
  // a first token.
  if (first == std::string_view::npos || line[first] == '#') return true;

  std::vector<Token> tokens;
  if (!Tokenize(line, tokens, error)) return false;
  const std::string verb = Lower(tokens[0].raw);

  if (verb == "sleep") {
    if (tokens.size() != 2) return Fail(error, "sleep takes one argument: <ms>");
    command.kind = Command::Kind::Sleep;
    return ParseCount(tokens[1], "the time", command.milliseconds, error);
  }
  if (verb == "wait") {
    if (tokens.size() != 3) return Fail(error, "wait takes two arguments: <n> <ms>");
    command.kind = Command::Kind::Wait;
    return ParseCount(tokens[1], "the event count", command.count, error) &&
           ParseCount(tokens[2], "the time", command.milliseconds, error);
  }
  if (verb == "printer") {
    command.device = Device::Printer;
  } else if (verb == "drawer") {
    command.device = Device::Drawer;
  } else {
    return Fail(error, "unknown command \"" + tokens[0].raw + "\" (printer, drawer, wait or sleep)");
  }
  const char* device = DeviceWord(command.device);
  if (tokens.size() < 2) return Fail(error, std::string(device) + " needs a method, get, set or answer-errors");

  const std::string action = Lower(tokens[1].raw);
  if (action == "get") {
    if (tokens.size() != 3) return Fail(error, "get takes one argument: <Property>");
    command.kind = Command::Kind::Get;
    return ParseProperty(tokens[2], command, error);
  }
  if (action == "set") {
    if (tokens.size() != 4) return Fail(error, "set takes two arguments: <Property> <value>");
    command.kind = Command::Kind::Set;
    if (!ParseProperty(tokens[2], command, error)) return false;
    const Token& value = tokens[3];
    // The read-only check covers named properties; a write by index goes on to the control object,
    // whose result code tells the outcome.
    if (!command.byIndex && !command.property->writable)
      return Fail(error, std::string(command.property->name) + " is read-only");
    if (command.IsStringProperty()) {
      command.value.text = value.text;
      return true;
    }
    // The words true and false work for a property given by name. Given by index, the same
    // property needs a number.
    bool isBool = !command.byIndex && command.property->type == opos::PropType::Bool;
    if (!(isBool ? ParseBool(value, command.value.number) : ParseNumber(value.raw, command.value.number)))
      return Fail(error, command.PropertyLabel() + " takes a number, not \"" + value.raw + "\"");
    return true;
  }
  if (action == "answer-errors") {
    if (tokens.size() != 3) return Fail(error, "answer-errors takes one argument: 11 (retry) or 12 (clear)");
    command.kind = Command::Kind::AnswerErrors;
    if (!ParseNumber(tokens[2].raw, command.count))
      return Fail(error, "answer-errors takes a number, not \"" + tokens[2].raw + "\"");
    return true;
  }

  // Reached after get, set and answer-errors have been ruled out, so those words take precedence
  // over method names.
  const opos::MethodInfo* method = DeviceClass(command.device).FindMethod(std::string_view(tokens[1].raw));
  if (!method) return Fail(error, "unknown " + std::string(device) + " method \"" + tokens[1].raw + "\"");
  command.kind = Command::Kind::Call;
  command.method = method;
  // The device and method words are not arguments: five tokens mean three arguments.
  const size_t given = tokens.size() - 2;
  if (given != method->paramCount)
    return Fail(error, std::string(method->name) + " takes " + std::to_string(method->paramCount) +
                           " argument" + (method->paramCount == 1 ? "" : "s") +
                           (method->paramCount ? " (" + std::string(method->paramNames) + ")" : std::string()) +
                           ", not " + std::to_string(given));
  for (size_t k = 0; k < given; ++k) {
    const Token& token = tokens[k + 2];
    Argument arg;
    const opos::ParamType type = method->params[k];
    // By-reference parameters need a value in the script too. It is what the method receives
    // before it writes its result over it.
    if (type == opos::ParamType::I4 || type == opos::ParamType::RefI4) {
      if (!ParseNumber(token.raw, arg.number))
        return Fail(error, std::string(method->name) + " argument " + std::to_string(k + 1) +
                               " takes a number, not \"" + token.raw + "\"");
    } else {
      arg.text = token.text;
    }
    command.args.push_back(std::move(arg));
  }
  return true;
}

}  // namespace qlx::pos
