#pragma once
// The qlx-pos script language: one command a line.
//
//   printer|drawer <Method> [args...]     call a control object method
//   printer|drawer get <Property>         read a property (by UnifiedPOS name or index number)
//   printer|drawer set <Property> <value> set a property
//   printer|drawer answer-errors <n>      the answer given to later error events (11 retry, 12 clear)
//   wait <n> <ms>                         until n events arrived since the previous wait, or ms passed
//   sleep <ms>
//
// Blank lines and lines starting with # are skipped. Arguments are separated by blanks; an
// argument in double quotes may hold blanks and the escapes \n \r \t \\ \" \e (ESC) and \xHH.
// Text becomes UTF-16 for the control objects: UTF-8 characters become their UTF-16 characters,
// each \xHH becomes the one code unit 0x00HH, so binary data reaches the printer byte for byte.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "opos/Members.h"

namespace qlx::pos {

struct Token {
  std::string raw;      // the text as written (without the quotes)
  std::u16string text;  // the decoded text
  bool quoted = false;
};

// Splits one line into tokens; false with a message when the line is malformed.
bool Tokenize(std::string_view line, std::vector<Token>& tokens, std::string& error);

// Script text to UTF-16: valid UTF-8 decodes, any other byte becomes the code unit 0x00HH.
std::u16string DecodeText(std::string_view bytes);

// A UTF-16 string as a quoted script argument: the inverse of the decoding above. Code units
// 0x80 to 0xFF and control characters are written as escapes, so printer bytes stay visible.
std::string QuoteText(std::u16string_view text);

// A 32-bit integer written in decimal (optional sign) or hexadecimal (0x, up to 8 digits).
bool ParseNumber(std::string_view text, int32_t& value);

enum class Device { Printer, Drawer };
const char* DeviceWord(Device device);
const opos::ClassInfo& DeviceClass(Device device);

struct Argument {
  int32_t number = 0;
  std::u16string text;
};

struct Command {
  enum class Kind { None, Call, Get, Set, AnswerErrors, Wait, Sleep };
  Kind kind = Kind::None;
  int line = 0;
  Device device = Device::Printer;
  const opos::MethodInfo* method = nullptr;      // Call
  std::vector<Argument> args;                    // Call, in parameter order
  const opos::PropertyInfo* property = nullptr;  // Get, Set: a property of the class table
  int32_t index = 0;                             // Get, Set by index number
  bool byIndex = false;                          // named by index: passed to the service as is
  Argument value;                                // Set
  int32_t count = 0;                             // Wait; AnswerErrors: the answer
  int32_t milliseconds = 0;                      // Wait, Sleep

  bool IsStringProperty() const;
  std::string PropertyLabel() const;  // the property's name, or its index number
};

// Parses one line. Blank and comment lines give Kind::None. False with a message on a script
// error: unknown command or member, wrong argument count or type.
bool ParseLine(std::string_view line, Command& command, std::string& error);

}  // namespace qlx::pos
