// The printer's byte language as decoded: transcript lines, replies, status and robustness
// against cut and malformed input.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "SimPrinter.h"

namespace qlx::sim {
namespace {

using namespace std::string_literals;

std::string Hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (unsigned char c : b) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    s += buf;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

std::string Decode(const Bytes& in) {
  SimPrinter p(SimOptions{});
  p.Feed(in);
  p.Idle();
  return p.TranscriptText();
}

struct Case {
  const char* what;
  Bytes in;
  std::string lines;
};

TEST(SimDecoder, CommandFamiliesBecomeTranscriptLines) {
  const std::vector<Case> cases = {
      {"initialise, text, line feed", "\x1b@Hello\n"s, "ESC @\nTEXT \"Hello\"\nLF\n"},
      {"bold on and off", "\x1bG\x01\x1bG\x00"s, "ESC G 1\nESC G 0\n"},
      {"underline, reverse, size with its NULs",
       "\x1b-\x01\x1d\x42\x01\x1d!\x11\x00\x00\x00"s, "ESC - 1\nGS B 1\nGS ! 17\nNUL x3\n"},
      {"font, spacing, justification", "\x1bM\x01\x1b\x33\x18\x1b\x61\x01"s,
       "ESC M 1\nESC 3 24\nESC a 1\n"},
      {"character table; text through CP850", "\x1bt\x02\x43\x61\x66\x82"s,
       "ESC t 2\nTEXT \"Café\"\n"},
      {"feed and reverse feed", "\x1b\x46\x00\x05\x1b\\\x00\x05\x1bJ\x24\x1b\x64\x02"s,
       "ESC F 0 5\nESC \\ 0 5\nESC J 36\nESC d 2\n"},
      {"four-byte cut", "\x1dV\x01\x00"s, "GS V 1 0\n"},
      {"three-byte cut then text", "\x1dV\x00X"s, "GS V 0\nTEXT \"X\"\n"},
      {"mark feed", "\x1d\x0c"s, "GS FF\n"},
      {"bar code settings", "\x1dH\x02\x1d\x66\x00\x1dh\x32\x1dw\x02"s,
       "GS H 2\nGS f 0\nGS h 50\nGS w 2\n"},
      {"UPC-A without terminator ends at 12 digits", "\x1dk\x00" "0123456789051"s,
       "GS k 0 \"012345678905\"\nTEXT \"1\"\n"},
      {"Code 39 ends at a byte outside its set", "\x1dk\x04" "AB-12\x1b@"s,
       "GS k 4 \"AB-12\"\n# Code 39 bar code not printed: data not ended by NUL\nESC @\n"},
      {"Code 39 ends at its NUL", "\x1dk\x04" "AB-12\x00" "42"s,
       "GS k 4 \"AB-12\"\nTEXT \"42\"\n"},
      {"EAN-13 ends at 13 digits", "\x1dk\x02" "4901234567894" "2"s,
       "GS k 2 \"4901234567894\"\nTEXT \"2\"\n"},
      {"ITF carries a NUL", "\x1dk\x05" "1234\x00"s, "GS k 5 \"1234\"\n"},
      {"Codabar carries a NUL", "\x1dk\x06" "A123B\x00"s, "GS k 6 \"A123B\"\n"},
      {"Code 93 counted", "\x1dk\x48\x03" "ABC"s, "GS k 72 3 \"ABC\"\n"},
      {"Code 128 counted with code set", "\x1dk\x49\x06{A1234"s, "GS k 73 6 \"{A1234\"\n"},
      {"raster image", "\x1dv0\x00\x01\x00\x02\x00\xff\x80"s,
       "GS v 0 0 1 0 2 0 [2 bytes]\n"},
      {"bit-image band", "\x1b*\x00\x02\x00\xff\x00\n"s, "ESC * 0 2 0 [2 bytes]\nLF\n"},
      {"NV image definition and print",
       "\n\x1cq\x01\x01\x00\x01\x00"s + Bytes(8, '\xff') + "\x1cp\x01\x00"s,
       "LF\nFS q 1\nFS q image 1 1 0 1 0 [8 bytes]\nFS p 1 0\n"},
      {"page mode", "\x1bL\x1bW\x00\x00\x00\x00\x00\x02\x2c\x01\x1bT\x00\x1b\x0c\x18\x1bS"s,
       "ESC L\nESC W 0 0 0 0 0 2 44 1\nESC T 0\nESC FF\nCAN\nESC S\n"},
      {"alternative mode bytes", "\x1b\x41S1\x1b\x44\x30"s, "ESC A\nS1\nESC D 48\n"},
      {"S1 is text outside the alternative mode", "S1"s, "TEXT \"S1\"\n"},
      {"drawer kick", "\x1bp\x31\x30\x31"s, "ESC p 49 48 49\n"},
      {"automatic status and identification", "\x1d\x61\x0f\x1dI\x44"s, "GS a 15\nGS I 68\n"},
      {"realtime clear", "\x10\x14\x08\x01\x03\x14\x01\x06\x02\x08"s,
       "DLE DC4 8 1 3 20 1 6 2 8\n"},
      {"self-test print", "\x1d(A\x02\x00\x00\x02"s, "GS ( A 2 0 0 2\n"},
      {"QR Code settings", "\x1d(k\x04\x00\x31\x41\x32\x00\x1d(k\x03\x00\x31\x43\x06\x1d(k\x03\x00\x31\x45\x31"s,
       "GS ( k QR model 50 0\nGS ( k QR module size 6\nGS ( k QR error correction 49\n"},
      {"QR Code store and print", "\x1d(k\x06\x00\x31\x50\x30" "a\"b\x1d(k\x03\x00\x31\x51\x30"s,
       "GS ( k QR store 48 \"a\\\"b\"\nGS ( k QR print 48\n"},
      {"PDF417 settings",
       "\x1d(k\x03\x00\x30\x41\x04\x1d(k\x03\x00\x30\x42\x00\x1d(k\x03\x00\x30\x43\x03"
       "\x1d(k\x03\x00\x30\x44\x03\x1d(k\x04\x00\x30\x45\x30\x32\x1d(k\x03\x00\x30\x46\x01"s,
       "GS ( k PDF417 columns 4\nGS ( k PDF417 rows 0\nGS ( k PDF417 module width 3\n"
       "GS ( k PDF417 row height 3\nGS ( k PDF417 error correction 48 50\nGS ( k PDF417 options 1\n"},
      {"unknown GS ( k symbol skipped by its length", "\x1d(k\x03\x00\x32\x41\x00Z"s,
       "UNKNOWN GS ( k 3 0 50 65 0\nTEXT \"Z\"\n"},
      {"GS ( k function in a length it does not take", "\x1d(k\x04\x00\x31\x43\x06\x06Z"s,
       "UNKNOWN GS ( k 4 0 49 67 6 6\nTEXT \"Z\"\n"},
      {"graphics stored as raster and printed",
       "\x1d(L\x0c\x00\x30\x70\x30\x01\x01\x31\x10\x00\x01\x00\xff\x00\x1d(L\x02\x00\x30\x32"s,
       "GS ( L store raster 48 1 1 49 16 1 [2 bytes]\nGS ( L print\n"},
      {"graphics stored as columns, long form",
       "\x1d" "8L\x0b\x00\x00\x00\x30\x71\x30\x01\x01\x31\x01\x00\x08\x00\xaa\x1d" "8L\x02\x00\x00\x00\x30\x02"s,
       "GS 8 L store column 48 1 1 49 1 8 [1 bytes]\nGS 8 L print\n"},
      {"graphics whose length does not match their size",
       "\x1d(L\x0d\x00\x30\x70\x30\x01\x01\x31\x10\x00\x01\x00\xff\x00\x00Z"s,
       "GS ( L store raster 48 1 1 49 16 1 [3 bytes]\n"
       "# graphics not stored: length does not match the image size\nTEXT \"Z\"\n"},
      {"unknown graphics function skipped by its length", "\x1d(L\x05\x00\x30\x45\x20\x20\x01X"s,
       "UNKNOWN GS ( L 5 0 48 69 [3 bytes]\nTEXT \"X\"\n"},
      {"unknown long-form graphics function", "\x1d" "8L\x03\x00\x00\x00\x30\x40\x41X"s,
       "UNKNOWN GS 8 L 3 0 0 0 48 64 [1 bytes]\nTEXT \"X\"\n"},
      {"unknown ESC", "\x1b\xff"s, "UNKNOWN 1B FF\n"},
      {"unknown control byte", "\x07"s, "UNKNOWN 07\n"},
      {"quotes and backslashes escaped", "say \"a\\b\""s, "TEXT \"say \\\"a\\\\b\\\"\"\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.in), c.lines) << c.what;
}

TEST(SimDecoder, OpenBarcodeDataWaitsForItsNul) {
  SimPrinter p(SimOptions{});
  p.Feed("\x1dk\x02" "490123456789"s);  // twelve digits: the printer waits for a thirteenth
  p.Idle();
  EXPECT_EQ(p.TranscriptText(), "");
  p.Feed("\x00Z"s);  // a late terminator ends it
  p.Idle();
  EXPECT_EQ(p.TranscriptText(), "GS k 2 \"490123456789\"\nTEXT \"Z\"\n");
}

TEST(SimDecoder, IdentificationAndClearReplies) {
  SimOptions o;
  o.serial = "SN42";
  o.firmware = "FW 9.1";
  SimPrinter p(o);
  EXPECT_EQ(p.Feed("\x1dI\x44"s), "\x5FSN42\x00"s);
  EXPECT_EQ(p.Feed("\x1dI\x41"s), "\x5F" "FW 9.1\x00"s);
  const Bytes clear = "\x10\x14\x08\x01\x03\x14\x01\x06\x02\x08"s;
  EXPECT_EQ(Hex(p.Feed(clear)), "37 25 00");
  p.SetClearReply(false);
  EXPECT_EQ(p.Feed(clear), "");
  p.SetClearReply(true);
  // cut into single bytes, the reply comes with the last one
  Bytes got;
  for (char c : clear) got += p.Feed(Bytes(1, c));
  EXPECT_EQ(Hex(got), "37 25 00");
}

TEST(SimDecoder, BufferClearActsInsideAnotherCommandsData) {
  SimPrinter p(SimOptions{});
  // A raster image announcing 100 rows; only two arrive before the clear.
  Bytes in = "\x1dv0\x00\x01\x00\x64\x00\xff\xff"s;
  in += "\x10\x14\x08\x01\x03\x14\x01\x06\x02\x08"s;
  in += "after\n"s;
  EXPECT_EQ(Hex(p.Feed(in)), "37 25 00");
  const std::string t = p.TranscriptText();
  EXPECT_NE(t.find("cut off]"), std::string::npos) << t;
  EXPECT_NE(t.find("TEXT \"after\"\nLF\n"), std::string::npos) << t;
}

TEST(SimDecoder, AutomaticStatusFollowsDrawerCoverAndPaper) {
  SimPrinter p(SimOptions{});
  // Before 1D 61 n nothing is sent back.
  EXPECT_EQ(p.Feed("\x1bp\x00\x32\x32"s), "");
  EXPECT_TRUE(p.DrawerOpen());
  EXPECT_EQ(p.SetDrawerOpen(false), "");

  EXPECT_EQ(Hex(p.Feed("\x1b@\x1d\x61\x0f"s)), "10 00 00 0F");  // the first block at once
  EXPECT_EQ(Hex(p.Feed("\x1d\x61\x0f"s)), "10 00 00 0F");  // already on: the block all the same
  EXPECT_EQ(Hex(p.Feed("\x1bp\x00\x32\x32"s)), "14 00 00 0F");
  EXPECT_EQ(p.Feed("\x1bp\x00\x32\x32"s), "");  // already open: no change, no block
  EXPECT_EQ(Hex(p.SetCoverOpen(true)), "3C 00 00 0F");
  EXPECT_EQ(Hex(p.SetCoverOpen(false)), "14 00 00 0F");
  EXPECT_EQ(Hex(p.SetDrawerOpen(false)), "10 00 00 0F");
  EXPECT_EQ(Hex(p.SetPaper(1)), "10 00 03 0F");
  EXPECT_EQ(Hex(p.SetPaper(2)), "18 00 0C 0F");
  EXPECT_EQ(Hex(p.SetPaper(0)), "10 00 00 0F");
  EXPECT_EQ(Hex(p.SetOffline(true)), "18 00 00 0F");
  EXPECT_EQ(p.SetOffline(true), "");
  EXPECT_EQ(Hex(p.SetOffline(false)), "10 00 00 0F");
  // An error stops the printer: off line, and its bit in the second byte; DLE EOT 3 tells it too.
  for (const auto& [kind, block, rt3] : {std::tuple{1, "18 08 00 0F", "1A"}, std::tuple{2, "18 40 00 0F", "52"},
                                         std::tuple{3, "18 20 00 0F", "32"}}) {
    EXPECT_EQ(Hex(p.SetError(kind)), block) << kind;
    EXPECT_EQ(Hex(p.Feed("\x10\x04\x03"s)), rt3) << kind;
    EXPECT_EQ(Hex(p.SetError(0)), "10 00 00 0F") << kind;
  }

  EXPECT_EQ(p.Feed("\x1d\x61\x00"s), "");  // switched off: no block

  // Only the groups asked for are reported: drawer only.
  SimPrinter q(SimOptions{});
  q.Feed("\x1d\x61\x01"s);
  EXPECT_EQ(q.SetCoverOpen(true), "");
  EXPECT_EQ(Hex(q.Feed("\x10\x14\x01\x00\x01"s)), "3C 00 00 0F");  // realtime pulse kicks too
}

// The process ID answer (37 22 d1..d4 00) comes exactly when everything before its request
// printed, wherever the cover opens: the host can tell a line that printed from one that did not
// even when the change falls right after the line's LF.
TEST(SimDecoder, ProcessIdAnswersExactlyWhenEverythingBeforeItPrinted) {
  const Bytes request = "\x10\x04\x01"s;
  const Bytes job = "Job\n"s;
  const Bytes id = "\x1d(H\x06\x00" "00" "0001"s;
  const Bytes all = request + job + id + request;
  for (size_t cut = 0; cut <= all.size(); ++cut) {
    SimPrinter p(SimOptions{});
    Bytes reply = p.Feed(all.substr(0, cut));
    p.SetCoverOpen(true);
    reply += p.Feed(all.substr(cut));
    const bool printed = p.PaperHeight() > 0;
    EXPECT_EQ(printed, cut >= request.size() + job.size()) << "cut at " << cut;
    EXPECT_EQ(Hex(reply).find("37 22 30 30 30 31 00") != std::string::npos, printed) << "cut at " << cut;
  }
  // A line dropped before the request stays unanswered though the printer can print again by
  // then; the next request, with nothing dropped since, is answered.
  SimPrinter p(SimOptions{});
  p.SetCoverOpen(true);
  EXPECT_EQ(p.Feed(job), "");
  p.SetCoverOpen(false);
  EXPECT_EQ(Hex(p.Feed(id)), "");
  EXPECT_EQ(Hex(p.Feed(job + id)), "37 22 30 30 30 31 00");
  EXPECT_NE(p.TranscriptText().find("GS ( H 6 0 48 48 48 48 48 49"), std::string::npos);
}

TEST(SimDecoder, StatusPortAnswers) {
  SimPrinter p(SimOptions{});
  auto hex = [&] {
    const auto r = p.StatusPortReply();
    return Hex(Bytes(r.begin(), r.end()));
  };
  EXPECT_EQ(hex(), "14 00 00 0F");
  p.SetPaper(1);
  p.SetError(1);
  EXPECT_EQ(hex(), "1C 08 03 0F");  // off line for the cutter error, paper near its end
  p.SetError(0);
  p.SetPaper(0);
  p.SetDrawerOpen(true);
  EXPECT_EQ(hex(), "10 00 00 0F");
  p.SetFeeding(true);
  EXPECT_EQ(hex(), "5C 00 00 0F");
  p.SetCoverOpen(true);
  p.SetPaper(2);
  EXPECT_EQ(hex(), "3C 00 0C 0F");  // the cover outranks the rest in the first byte
  // The same request on the print channel gets the same answer.
  EXPECT_EQ(Hex(p.Feed("\x1bv"s)), "3C 00 0C 0F");
}

// A stream with one of everything; cut at every position it must decode to the same paper and
// the same replies as in one piece.
Bytes Everything() {
  Bytes s = "\x1b@\x1d\x61\x0f\x1bG\x01" "Bold\x1bG\x00\n\x1b-\x01U\x1b-\x00\n"s;
  s += "\x1d!\x11" "Big\x1d!\x00\n\x1b\x61\x01" "Centre\n\x1b\x61\x00"s;
  s += "\x1dH\x02\x1dh\x28\x1dw\x02\x1dk\x49\x06{A1234"s;
  s += "\x1dk\x00" "012345678905" "\x1dk\x04" "QLX-39\n"s;
  s += "\x1dv0\x00\x01\x00\x04\x00\xf0\x0f\xaa\x55"s;
  s += "\x1b*\x00\x03\x00\x81\x42\x24\n"s;
  s += "\x1dI\x44\x1bp\x00\x32\x32"s;
  s += "\x1bL\x1bW\x00\x00\x00\x00\x40\x00\x40\x00\x1bT\x01Pg\n\x1b\x0c\x1bS"s;
  s += "\x1d(k\x04\x00\x31\x41\x32\x00\x1d(k\x08\x00\x31\x50\x30QLX-2D\x1d(k\x03\x00\x31\x51\x30"s;
  s += "\x1d(k\x03\x00\x32\x41\x00\x1d(L\x0c\x00\x30\x70\x30\x02\x01\x31\x10\x00\x01\x00\xf0\x0f"s;
  s += "\x1d" "8L\x02\x00\x00\x00\x30\x32\x1d" "8L\x04\x00\x00\x00\x30\x40\x01\x02"s;
  s += "\x10\x14\x08\x01\x03\x14\x01\x06\x02\x08tail\n"s;
  return s;
}

TEST(SimDecoder, AnySplitGivesTheSamePaperAndReplies) {
  const Bytes all = Everything();
  SimPrinter whole(SimOptions{});
  const Bytes wholeReply = whole.Feed(all);
  const std::string wholeText = whole.TranscriptText();
  ASSERT_GT(whole.PaperHeight(), 0);
  for (size_t cut = 1; cut < all.size(); ++cut) {
    SimPrinter p(SimOptions{});
    Bytes reply = p.Feed(all.substr(0, cut));
    reply += p.Feed(all.substr(cut));
    ASSERT_EQ(Hex(reply), Hex(wholeReply)) << "cut at " << cut;
    ASSERT_EQ(p.TranscriptText(), wholeText) << "cut at " << cut;
    ASSERT_EQ(p.PaperHeight(), whole.PaperHeight()) << "cut at " << cut;
    for (int y = 0; y < whole.PaperHeight(); y += 3)
      for (int x = 0; x < whole.PaperWidth(); x += 3)
        ASSERT_EQ(p.Dot(x, y), whole.Dot(x, y)) << "cut at " << cut << " dot " << x << "," << y;
  }
  // Byte by byte.
  SimPrinter p(SimOptions{});
  Bytes reply;
  for (char c : all) reply += p.Feed(Bytes(1, c));
  EXPECT_EQ(Hex(reply), Hex(wholeReply));
  EXPECT_EQ(p.TranscriptText(), wholeText);
}

TEST(SimDecoder, GarbageNeverHangsAndStaysBounded) {
  std::mt19937 rng(12345);
  SimPrinter p(SimOptions{});
  // Headers that announce huge data, followed by little of it.
  p.Feed("\x1dv0\x00\xff\xff\xff\xff"s + Bytes(1000, '\xff'));
  p.ResetStream();
  p.Feed("\x1cq\x05\xff\xff\xff\xff"s + Bytes(1000, '\x01'));
  p.ResetStream();
  p.Feed("\x1d(A\xff\xff"s + Bytes(100, 'x'));
  p.ResetStream();
  // Random bytes biased towards command prefixes, in random pieces.
  const char prefixes[] = {'\x1b', '\x1d', '\x1c', '\x10', '\x0a', '\x00'};
  Bytes junk;
  for (int i = 0; i < 300000; ++i) {
    const unsigned r = rng();
    junk += (r % 4 == 0) ? prefixes[(r >> 8) % sizeof prefixes] : static_cast<char>(r >> 16);
  }
  for (size_t pos = 0; pos < junk.size();) {
    const size_t n = 1 + rng() % 700;
    p.Feed(junk.substr(pos, n));
    pos += n;
  }
  p.Idle();
  p.Finish();
  EXPECT_LE(p.PaperHeight(), 100000);
  EXPECT_LE(p.TranscriptText().size(), 5u << 20);
}

}  // namespace
}  // namespace qlx::sim
