/*
 * Checks conversion in both directions and the encode table against known byte values, including
 * characters the page lacks.
 */
#include <gtest/gtest.h>

#include "platform/codepage/CodePage.h"

namespace qlx::codepage {
namespace {

TEST(CodePage, EncodesWithReplacementAndDecodes) {
  std::string out;
  // The last character has no byte in 1252 and costs exactly one replacement.
  ASSERT_TRUE(FromUnicode(u"A\u00E9\u20AC\u4E2D", 1252, out, '?'));
  EXPECT_EQ(out, "A\xE9\x80?");
  ASSERT_TRUE(FromUnicode(u"\u00E9\u2500", 437, out));
  EXPECT_EQ(out, "\x82\xC4");
  std::u16string back;
  ASSERT_TRUE(ToUnicode("A\x80", 1252, back));
  EXPECT_EQ(back, u"A\u20AC");
  EXPECT_FALSE(FromUnicode(u"x", 12345, out));
  EXPECT_FALSE(IsKnownCodePage(0));
}

TEST(CodePage, Arabic864Table) {
  std::vector<int16_t> table;
  ASSERT_TRUE(BuildEncodeTable(864, table));
  EXPECT_EQ(table[0x0661], 0xB1);
  EXPECT_EQ(table[0x00B0], 0x80);
  EXPECT_EQ(table[0x00A2], 0xC0);
  EXPECT_EQ(table['A'], 'A');
  EXPECT_EQ(table[0x4E2D], -1);
  // The single-unit lookup must agree with the table entry checked above.
  EXPECT_EQ(EncodeUnit(u'\u0661', 864), 0xB1);
}

}  // namespace
}  // namespace qlx::codepage
