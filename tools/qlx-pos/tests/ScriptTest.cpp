/*
 * Checks the script language from raw bytes up to complete commands. Tokenize turns a line into
 * UTF-16 texts, ParseNumber reads the numeric ones, and ParseLine builds on such tokens to fill a
 * Command or an error message. QuoteText goes the other way, so its output is fed back through
 * Tokenize. Most tests are tables whose failure messages carry the offending line, and error cases
 * match only a fragment of the message, which leaves the rest of the wording free to change.
 */
#include "tools/qlx-pos/Script.h"

#include <gtest/gtest.h>

namespace qlx::pos {
namespace {

// Tokenizes a line that is expected to be valid and keeps just the texts. A failure is reported
// with the line, and the comparison in the caller still runs.
std::vector<std::u16string> Texts(std::string_view line) {
  std::vector<Token> tokens;
  std::string error;
  EXPECT_TRUE(Tokenize(line, tokens, error)) << line << ": " << error;
  std::vector<std::u16string> out;
  for (const auto& t : tokens) out.push_back(t.text);
  return out;
}

// Expected texts containing NUL are built from initializer lists, because a string built from a
// plain literal would end at the first NUL. The four bytes F0 9F 98 80 are U+1F600, which needs a
// surrogate pair: 0xF600 remains after subtracting 0x10000, its upper bits 0x3D give 0xD83D and
// its lower ten bits 0x200 give 0xDE00.
TEST(QlxPosScript, Tokenize_SplitsQuotesAndEscapes) {
  struct Case {
    std::string_view line;
    std::vector<std::u16string> tokens;
  } cases[] = {
      {"printer Open QLXSeries_1", {u"printer", u"Open", u"QLXSeries_1"}},
      {"  a\t\tb  ", {u"a", u"b"}},
      {R"("two words" "")", {u"two words", u""}},
      {R"("\n\r\t\\\"\e")", {u"\n\r\t\\\"\x1B"}},
      {R"("\e|bCHi\n")", {u"\x1B|bCHi\n"}},
      // \xHH is one code unit per byte, never merged into a UTF-8 character.
      {R"("\xC3\xA9")", {std::u16string{0xC3, 0xA9}}},
      {R"("\x00\xff\x1B")", {std::u16string{0x00, 0xFF, 0x1B}}},
      // Literal UTF-8 becomes its UTF-16 characters, also beside escapes.
      {"\"é€\\x80\"", {std::u16string{0xE9, 0x20AC, 0x80}}},
      {"\xF0\x9F\x98\x80", {std::u16string{0xD83D, 0xDE00}}},
      // Bytes that are not UTF-8 pass as the code unit of the byte.
      {"\"a\xFF" "b\"", {std::u16string{u'a', 0xFF, u'b'}}},
      // Backslashes are literal outside quotes.
      {R"(C:\bmp\logo.bmp)", {u"C:\\bmp\\logo.bmp"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Texts(c.line), c.tokens) << c.line;
}

// Quotes are legal only around a whole token, so both ab"c" and "ab"c are refused instead of being
// joined. In "\x4" the closing quote stands where the second digit belongs, and the line must fail
// there.
TEST(QlxPosScript, Tokenize_RejectsMalformedLines) {
  struct Case {
    std::string_view line;
    std::string_view message;
  } cases[] = {
      {R"(printer PrintNormal 2 "abc)", "unterminated"},
      {R"("abc\)", "unterminated escape"},
      {R"("\q")", "unknown escape \\q"},
      {R"("\x4")", "two hexadecimal digits"},
      {R"("\xG0")", "two hexadecimal digits"},
      {R"(ab"c")", "quote inside"},
      {R"("ab"c)", "after a closing quote"},
  };
  for (const auto& c : cases) {
    std::vector<Token> tokens;
    std::string error;
    EXPECT_FALSE(Tokenize(c.line, tokens, error)) << c.line;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.line << " gave: " << error;
  }
}

TEST(QlxPosScript, QuoteText_IsTheInverseOfTheScriptDecoding) {
  std::u16string all;
  // Covers the control characters including NUL, the quote and the backslash, and the range 0x80
  // to 0xFF that is written as \xHH, then goes on beyond it into characters written as UTF-8.
  for (char16_t c = 0; c < 0x300; ++c) all.push_back(c);
  all += u"\u20AC\U0001F600";
  // The empty text matters because it must come out as a pair of quotes; with nothing written,
  // Tokenize would find no token.
  for (const std::u16string& text : {all, std::u16string(u"plain"), std::u16string()}) {
    std::vector<Token> tokens;
    std::string error;
    ASSERT_TRUE(Tokenize(QuoteText(text), tokens, error)) << error;
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].text, text);
  }
  // Pins the exact spelling, which the round trip alone cannot: U+00E9 fits in one byte and
  // becomes \xE9, while U+20AC does not and stays as its UTF-8 bytes E2 82 AC.
  EXPECT_EQ(QuoteText(u"\x1B|bC\"x\"\n\xB1\u00E9\u20AC"), "\"\\e|bC\\\"x\\\"\\n\\xB1\\xE9\xE2\x82\xAC\"");
}

// Hexadecimal is read as a 32-bit pattern, so 0xFFFFFFFF gives -1, while decimal must fit the
// signed range and 2147483648 is refused.
TEST(QlxPosScript, ParseNumber_AcceptsDecimalAndHexWithinInt32) {
  struct Case {
    std::string_view text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"0", true, 0},           {"-13", true, -13},         {"+7", true, 7},
      {"2147483647", true, 2147483647}, {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0}, {"0x10000000", true, 0x10000000}, {"0xFFFFFFFF", true, -1},
      {"0x100000000", false, 0}, {"12a", false, 0},        {"", false, 0},
      {"-", false, 0},          {"0x", false, 0},           {"1.5", false, 0},
  };
  for (const auto& c : cases) {
    // Starts from a value no case expects, so a success that stores nothing is noticed. After a
    // refusal the variable is not checked.
    int32_t v = 12345;
    EXPECT_EQ(ParseNumber(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(QlxPosScript, ParseLine_ReadsEachCommandForm) {
  Command c;
  std::string error;
  ASSERT_TRUE(ParseLine("   # comment", c, error));
  EXPECT_EQ(c.kind, Command::Kind::None);
  // What remains of an empty line in a file with CR LF line ends; the carriage return counts as
  // blank here and at the end of a command.
  ASSERT_TRUE(ParseLine("\r", c, error));
  EXPECT_EQ(c.kind, Command::Kind::None);

  ASSERT_TRUE(ParseLine("printer printnormal 2 \"\\e|bCHi\\n\"\r", c, error)) << error;
  EXPECT_EQ(c.kind, Command::Kind::Call);
  // The command points to the method's table entry, so the name has its proper spelling although
  // the script wrote it in lower case.
  EXPECT_EQ(c.method->name, "PrintNormal");
  ASSERT_EQ(c.args.size(), 2u);
  EXPECT_EQ(c.args[0].number, 2);
  EXPECT_EQ(c.args[1].text, u"\x1B|bCHi\n");

  ASSERT_TRUE(ParseLine("printer DirectIO 1 -5 x", c, error)) << error;
  // The same Command is reused for each line. If ParseLine added to the old arguments, args[1]
  // would still be the text from PrintNormal.
  EXPECT_EQ(c.args[1].number, -5);
  EXPECT_EQ(c.args[2].text, u"x");

  ASSERT_TRUE(ParseLine("drawer get drawerOPENED", c, error)) << error;
  EXPECT_EQ(c.kind, Command::Kind::Get);
  EXPECT_EQ(c.device, Device::Drawer);
  EXPECT_EQ(c.PropertyLabel(), "DrawerOpened");

  ASSERT_TRUE(ParseLine("printer get 8016", c, error)) << error;
  EXPECT_TRUE(c.byIndex);
  // A known index is labelled with its property name; 99 below has none and keeps its digits.
  EXPECT_EQ(c.PropertyLabel(), "RecLineChars");
  ASSERT_TRUE(ParseLine("printer get 99", c, error)) << error;
  EXPECT_EQ(c.PropertyLabel(), "99");
  ASSERT_TRUE(ParseLine("printer get 1000099", c, error)) << error;
  // The number alone decides the type: this index has no name here, yet it is treated as text,
  // since a get must know which kind of value to ask for.
  EXPECT_TRUE(c.IsStringProperty());

  ASSERT_TRUE(ParseLine("printer set DeviceEnabled true", c, error)) << error;
  EXPECT_EQ(c.kind, Command::Kind::Set);
  // Numeric properties accept the word true as 1, while a word such as "maybe" is an error.
  EXPECT_EQ(c.value.number, 1);
  ASSERT_TRUE(ParseLine("printer set PageModePrintArea \"0,0,512,100\"", c, error)) << error;
  EXPECT_EQ(c.value.text, u"0,0,512,100");
  // By index the value goes to the service object as written, read-only or not.
  ASSERT_TRUE(ParseLine("printer set 8003 5", c, error)) << error;
  EXPECT_EQ(c.value.number, 5);

  ASSERT_TRUE(ParseLine("drawer answer-errors 12", c, error)) << error;
  EXPECT_EQ(c.kind, Command::Kind::AnswerErrors);
  // The error answer shares the count field with the event count of wait; kind tells which meaning
  // applies.
  EXPECT_EQ(c.count, 12);
  ASSERT_TRUE(ParseLine("wait 3 500", c, error)) << error;
  EXPECT_EQ(c.kind, Command::Kind::Wait);
  EXPECT_EQ(c.count, 3);
  EXPECT_EQ(c.milliseconds, 500);
  ASSERT_TRUE(ParseLine("SLEEP 20", c, error)) << error;
  EXPECT_EQ(c.kind, Command::Kind::Sleep);
}

// Names are looked up per device, so OpenDrawer is unknown to the printer and CutPaper to the
// drawer. Arguments are counted before a call is accepted, and the message lists the parameter
// names only where the method has parameters. Writing a read-only property is refused by name, in
// contrast to the by-index form accepted above.
TEST(QlxPosScript, ParseLine_ReportsScriptErrors) {
  struct Case {
    std::string_view line;
    std::string_view message;
  } cases[] = {
      {"print Open x", "unknown command"},
      {"printer", "needs a method"},
      {"printer Frobnicate", "unknown printer method"},
      {"drawer CutPaper 50", "unknown drawer method"},
      {"printer OpenDrawer", "unknown printer method"},
      {"printer PrintNormal 2", "takes 2 arguments (Station, Data), not 1"},
      {"printer ReleaseDevice 1", "takes 0 arguments, not 1"},
      {"printer PrintNormal receipt x", "argument 1 takes a number"},
      {"printer DirectIO 1 x y", "argument 2 takes a number"},
      {"printer get", "get takes one argument"},
      {"printer get Nonsense", "unknown printer property"},
      {"drawer get RecLineChars", "unknown drawer property"},
      {"printer set RecLineWidth 5", "read-only"},
      {"printer set OpenResult 5", "read-only"},
      {"printer set MapMode dots", "takes a number"},
      {"printer set DeviceEnabled maybe", "takes a number"},
      {"printer set AsyncMode", "set takes two arguments"},
      {"printer answer-errors", "answer-errors takes one argument"},
      {"printer answer-errors retry", "takes a number"},
      {"wait 1", "wait takes two arguments"},
      {"wait -1 10", "event count"},
      {"sleep x", "the time"},
      {"printer PrintNormal 2 \"open", "unterminated"},
  };
  for (const auto& c : cases) {
    Command command;
    std::string error;
    EXPECT_FALSE(ParseLine(c.line, command, error)) << c.line;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.line << " gave: " << error;
  }
}

}  // namespace
}  // namespace qlx::pos
