#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "protocol/Commands.h"
#include "setup/driver/TextToQlx.h"
#include "setup/tests/RasterFixtures.h"
#include "testsupport/PrivateStore.h"

namespace qlx::setup::driver {
namespace {

namespace cmd = qlx::so::cmd;
using namespace std::string_literals;

// Converts `text`, handing it over `piece` bytes a read (multi-byte characters cut between reads).
std::string Convert(const std::string& text, const TextOptions& options, long& pages, std::string& error,
                    size_t piece = 1 << 20) {
  size_t pos = 0;
  std::string out;
  pages = ConvertText(
      [&](unsigned char* b, size_t n) {
        n = std::min({n, piece, text.size() - pos});
        std::memcpy(b, text.data() + pos, n);
        pos += n;
        return static_cast<ssize_t>(n);
      },
      [&](const char* d, size_t n) {
        out.append(d, n);
        return true;
      },
      options, error);
  return out;
}

// Font, line spacing and character table, as each copy starts.
std::string CopySetup(char font, char spacing, char table) {
  return std::string(cmd::kSelectFont) + font + std::string(cmd::kSetLineSpacing) + spacing +
         std::string(cmd::kSelectCharacterTable) + table;
}
const std::string kInit(cmd::kInitialize);
const std::string kCut(cmd::kFeedAndCut);
const std::string kDefaultSetup = CopySetup(cmd::kFontA, 24, 19);

TEST(TextToQlx, LayoutFollowsCpiAndLpi) {
  struct Case {
    double cpi, lpi, pageLength;
    unsigned columns;
    bool fontB;
    unsigned spacing, pageLines;
  };
  const Case cases[] = {
      {14.8, 7.5, 841.89, 42, false, 24, 87},  // the queue's defaults: font A, 42 columns
      {16.9, 7.5, 841.89, 48, true, 24, 87},   // 48 columns need font B
      {10, 6, 283.46, 28, false, 30, 23},
      {40, 8, 0, 56, true, 23, 0},             // no more than font B holds; no page length
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cpi);
    TextOptions o;
    o.cpi = c.cpi;
    o.lpi = c.lpi;
    o.pageLength = c.pageLength;
    TextLayout l;
    ASSERT_EQ(LayoutOf(o, l), "");
    EXPECT_EQ(l.columns, c.columns);
    EXPECT_EQ(l.fontB, c.fontB);
    EXPECT_EQ(l.spacing, c.spacing);
    EXPECT_EQ(l.pageLines, c.pageLines);
  }
  TextOptions bad;
  bad.cpi = 0;
  TextLayout l;
  EXPECT_NE(LayoutOf(bad, l), "");
  bad.cpi = 10;
  bad.lpi = -1;
  EXPECT_NE(LayoutOf(bad, l), "");
}

TEST(TextToQlx, AReceiptInThePrintersFontAndTable) {
  // UTF-8 with CRLF lines, a tab, a euro sign and accents, and printer commands hidden in the text
  // (a drawer kick and a cut) that must print as nothing.
  const std::string text = "Caf\xC3\xA9\tEUR 2,50 \xE2\x82\xAC\r\n\x1B\x70\x00\x32\x32Total\x1D\x56\x00\n\xF0\x9F\x98\x80\xFF\n"s;
  TextOptions o;
  for (size_t piece : {size_t{1} << 20, size_t{1}}) {
    SCOPED_TRACE(piece);
    long pages = 0;
    std::string error;
    const std::string out = Convert(text, o, pages, error, piece);
    ASSERT_EQ(pages, 1) << error;
    EXPECT_EQ(out, kInit + kDefaultSetup + "Caf\x82    EUR 2,50 \xD5\n" + "p22TotalV\n" + "??\n" + kCut);
  }
  // The same text in another table and character set.
  o.characterTable = "WPC1252";
  o.charset = "iso-8859-1";
  long pages = 0;
  std::string error;
  EXPECT_EQ(Convert("Caf\xE9\n", o, pages, error), kInit + CopySetup(cmd::kFontA, 24, 9) + "Caf\xE9\n" + kCut);
  for (auto [table, charset] : {std::pair{"PC999", "utf-8"}, std::pair{"PC858", "no-such-charset"}}) {
    o.characterTable = table;
    o.charset = charset;
    error.clear();
    EXPECT_EQ(Convert("x\n", o, pages, error), "");
    EXPECT_EQ(pages, -1);
    EXPECT_NE(error, "");
  }
}

TEST(TextToQlx, LongLinesWrapOrAreCut) {
  const std::string line42(42, 'a');
  TextOptions o;
  long pages = 0;
  std::string error;
  EXPECT_EQ(Convert(line42 + "bcd\n" + line42 + "\n", o, pages, error),
            kInit + kDefaultSetup + line42 + "\nbcd\n" + line42 + "\n" + kCut);
  o.wrap = false;
  EXPECT_EQ(Convert(line42 + "bcd\nnext\n", o, pages, error), kInit + kDefaultSetup + line42 + "\nnext\n" + kCut);
  // A tab never runs past the line.
  o.wrap = true;
  EXPECT_EQ(Convert(std::string(40, 'a') + "\tb\n", o, pages, error),
            kInit + kDefaultSetup + std::string(40, 'a') + "  \nb\n" + kCut);
}

// Pages end at form feeds and when full; blank paper is trimmed at both ends unless the whole
// length is asked for; the cut follows the option.
TEST(TextToQlx, PagesTrimmingAndCuts) {
  const std::string lf = "\n";
  struct Case {
    const char* name;
    std::string text;
    double pageLength;  // points at 7.5 lpi: 48 points hold 5 lines
    PageEnd end;
    CutMode cut;
    long pages;
    std::string body;
  };
  const std::string& S = kDefaultSetup;  // each page starts with the font, spacing and table
  const Case cases[] = {
      {"trimmed", "\n\nA\n\n\nB\n\n\n", 0, PageEnd::TrimBlank, CutMode::EachPage, 1, S + "A\n\n\nB\n" + kCut},
      {"full length", "\nA\n", 48, PageEnd::FullLength, CutMode::EachPage, 1, S + "\nA\n\n\n\n" + kCut},
      {"form feeds", "A\n\fB\f", 0, PageEnd::TrimBlank, CutMode::EachPage, 2, S + "A\n" + kCut + S + "B\n" + kCut},
      {"blank page takes no paper", "A\f\f\nB\n", 0, PageEnd::TrimBlank, CutMode::EachPage, 3,
       S + "A\n" + kCut + S + S + "B\n" + kCut},
      {"full pages", "1\n2\n3\n4\n5\n6\n7\n\f", 48, PageEnd::TrimBlank, CutMode::EachPage, 2,
       S + "1\n2\n3\n4\n5\n" + kCut + S + "6\n7\n" + kCut},
      {"cut at the end", "A\fB\n", 0, PageEnd::TrimBlank, CutMode::EndOfJob, 2, S + "A\n" + S + "B\n" + kCut},
      {"never cut", "A\fB\n", 0, PageEnd::TrimBlank, CutMode::Never, 2, S + "A\n" + S + "B\n"},
      {"empty text", "", 0, PageEnd::TrimBlank, CutMode::EachPage, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextOptions o;
    o.pageLength = c.pageLength;
    o.end = c.end;
    o.cut = c.cut;
    long pages = 0;
    std::string error;
    EXPECT_EQ(Convert(c.text, o, pages, error), kInit + c.body);
    EXPECT_EQ(pages, c.pages) << error;
  }
}

TEST(TextToQlx, CopiesRepeatTheReceiptAndKickTheDrawerOnce) {
  TextOptions o;
  o.copies = 3;
  o.kick = DrawerKick::Pin5;
  long pages = 0;
  std::string error;
  const std::string copy = kDefaultSetup + "Total 12.50\n" + kCut;
  EXPECT_EQ(Convert("Total 12.50\n", o, pages, error), kInit + DrawerKickCommand(DrawerKick::Pin5) + copy + copy + copy);
  EXPECT_EQ(pages, 1);
  o.copies = kMaxCopies + 1;
  EXPECT_EQ(Convert("x\n", o, pages, error), "");
  EXPECT_EQ(pages, -1);
}

// Every table the PPD offers is one the filter knows, and prints in its own code page.
TEST(TextToQlxFilter, EveryCharacterTableThePpdOffersIsKnown) {
  std::istringstream ppd(test::ReadFile(QLX_PPD));
  int offered = 0;
  for (std::string line; std::getline(ppd, line);) {
    const std::string key = "*QLXCharacterTable ";
    if (line.rfind(key, 0) != 0) continue;
    const std::string name = line.substr(key.size(), line.find('/') - key.size());
    ++offered;
    SCOPED_TRACE(name);
    TextOptions o;
    o.characterTable = name;
    long pages = 0;
    std::string error;
    EXPECT_NE(Convert("A\n", o, pages, error), "");
    EXPECT_EQ(pages, 1) << error;
  }
  EXPECT_GT(offered, 1);
}

// The program as CUPS runs it: the PPD's defaults, the job's options and CHARSET.
TEST(TextToQlxFilter, ReadsThePpdTheOptionsAndTheCharset) {
  qlx::test::TempDir dir("qlx-text");
  const std::string file = dir.path() + "/receipt.txt";
  test::WriteFile(file, "Caf\xE9\n");
  ::setenv("PPD", QLX_PPD, 1);
  ::setenv("CHARSET", "iso-8859-1", 1);
  const pid_t pid = qlx::test::Spawn(
      {QLX_TEXTTOQLX, "7", "user", "title", "2", "cpi=16.9 lpi=6 QLXCharacterTable=WPC1252 QLXDrawer=Pin2", file},
      file + ".out");
  ::unsetenv("PPD");
  ::unsetenv("CHARSET");
  ASSERT_EQ(qlx::test::WaitExit(pid), 0) << test::ReadFile(file + ".out.err");
  const std::string copy = CopySetup(cmd::kFontB, 30, 9) + "Caf\xE9\n" + kCut;
  EXPECT_EQ(test::ReadFile(file + ".out"), kInit + DrawerKickCommand(DrawerKick::Pin2) + copy + copy);
  EXPECT_NE(test::ReadFile(file + ".out.err").find("PAGE: 1 2"), std::string::npos);

  // The page length from the page size, named either way; the job's other attributes are let be.
  std::string lines;
  for (int i = 1; i <= 20; ++i) lines += std::to_string(i) + "\n";
  test::WriteFile(file, lines);
  for (auto [options, pages] : {std::pair{"PageSize=Custom.80x30mm", "3"}, std::pair{"media=A4,Custom.80x30mm", "3"},
                                std::pair{"media=Roll80x100 print-color-mode=monochrome finishings=3", "1"}}) {
    SCOPED_TRACE(options);
    ::setenv("PPD", QLX_PPD, 1);
    const pid_t run = qlx::test::Spawn({QLX_TEXTTOQLX, "7", "user", "title", "1", options, file}, file + ".size");
    ::unsetenv("PPD");
    ASSERT_EQ(qlx::test::WaitExit(run), 0) << test::ReadFile(file + ".size.err");
    EXPECT_NE(test::ReadFile(file + ".size.err").find(std::string("INFO: texttoqlx: ") + pages + " page(s)"),
              std::string::npos)
        << test::ReadFile(file + ".size.err");
  }

  // Bad arguments end the job with the reason.
  std::string err;
  const pid_t bad = qlx::test::Spawn({QLX_TEXTTOQLX, "7", "user", "title", "1", "cpi=wide", file}, file + ".bad");
  EXPECT_EQ(qlx::test::WaitExit(bad), 1);
  EXPECT_NE(test::ReadFile(file + ".bad.err").find("ERROR: texttoqlx: cpi must be a number"), std::string::npos);
}

}  // namespace
}  // namespace qlx::setup::driver
