// The printer engine on real device objects: a private registry, a TCP/IP printer configured
// against a loopback sink, and the exact bytes that arrive there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <thread>

#include "upos/OposPtr.h"
#include "service/printer/CodePage864.h"
#include "service/printer/tests/PrinterTestSupport.h"

namespace qlx::so {
namespace {

using namespace qlx::opos;
using namespace std::string_literals;
using test::kPrinterKey;
using test::TcpPrinter;

using test::Hex;

// Widens each byte to one unit of the same value; nothing is decoded as UTF-8. The unsigned char
// matters: a signed E9 would become FFE9 instead of 00E9.
std::u16string U(const std::string& bytes) {
  std::u16string out;
  for (unsigned char c : bytes) out.push_back(c);
  return out;
}

// The command itself ends in a zero byte, so its length of 4 is passed wherever a string is made
// from it.
constexpr char kCut[] = "\x1D\x56\x01\x00";

// Most checks here follow one pattern: make a call, then compare what UpToMarker returns. That
// needs an enabled device outside a transaction, since a cut is refused on a disabled device and
// collected inside a transaction.
class Engine : public TcpPrinter {
 protected:
  // Prints and returns exactly what the printer received; a cut is sent after it as an end
  // marker so that "nothing was sent" is told apart from "not yet arrived".
  std::string Printed(const std::string& text, int32_t expectRc = OPOS_SUCCESS) {
    // The cut follows a refused call too, so a test that expects a refusal also proves that
    // nothing of the text was sent.
    EXPECT_EQ(printer.PrintNormal(PTR_S_RECEIPT, U(text)), expectRc) << Hex(text);
    return UpToMarker();
  }
  std::string UpToMarker() {
    EXPECT_EQ(printer.CutPaper(0), OPOS_SUCCESS);
    std::string got;
    const std::string marker(kCut, 4);
    // Ends when the last four bytes received are the cut, or after 100 rounds, so a printer that
    // stays silent fails the test instead of hanging it.
    for (int i = 0; i < 100 && (got.size() < 4 || got.compare(got.size() - 4, 4, marker) != 0); ++i)
      got += sink.Take(got.size() + 4, 50);
    EXPECT_GE(got.size(), 4u);
    return got.size() >= 4 ? got.substr(0, got.size() - 4) : got;
  }
};

TEST_F(Engine, PropertiesAfterOpenServiceAndOnAClosedDevice) {
  ASSERT_EQ(printer.OpenService(u"POSPrinter", u"QLXSeries_1", nullptr), OPOS_SUCCESS);
  // These are the values before any claim or enable. The line width starts at 512 dots and not at
  // the 504 that choosing 42 characters gives later.
  const std::pair<int32_t, int32_t> numbers[] = {
      {8001, 0},   {8002, 998}, {8003, 0},   {8005, 0},   {8013, 1},   {8014, 0},   {8015, 0},
      {8016, 42},  {8017, 24},  {8018, 30},  {8019, 5},   {8020, 512}, {8021, 1},   {8022, 76},
      {8023, 17},  {8024, 0},   {8034, 0},   {8035, 1},   {8036, 1},   {8037, 0},   {8038, 0x10000000},
      {8039, 0},   {8040, 0x10000000},       {8041, 2},   {8043, 0x10000000},       {8045, 1},
      {8046, 0},   {8050, 0},   {8504, 1},   {8515, 0},   {8516, 1},   {8523, 0},   {8531, 1},
      {8530, 0},   {8548, 11},  {8549, 1},   {8553, 2},   {8554, 0},   {8558, 1},   {8560, 0},
      {8501, 0},   {8563, 0},   {PIDX_CapStatisticsReporting, 1},       {PIDX_CapUpdateStatistics, 1},
  };
  for (auto [index, value] : numbers) EXPECT_EQ(printer.GetPropertyNumber(index), value) << index;
  const std::pair<int32_t, std::u16string> strings[] = {
      {1008001, u"1,18,255,437,850,852,857,858,860,863,864,865,866,998,999,1252"}, {1008002, u""}, {1008003, u"42,56"}, {1008006, u" Font 0,  Font 1, Font 2"},
      {1008007, u"0,R90,L90,180"}, {1008009, u"0,R90,L90,180"}, {1008010, u""}, {1008012, u"0,0,0,0"},
  };
  for (auto& [index, value] : strings) EXPECT_EQ(printer.GetPropertyString(index), value) << index;

  ASSERT_EQ(printer.Close(), OPOS_SUCCESS);
  // 4711 is no OPOS result code, so finding it unchanged proves that the read did not touch
  // ResultCode. Other tests use it the same way.
  printer.ResultCode = 4711;
  EXPECT_EQ(printer.GetPropertyNumber(PIDXPtr_RecLineChars), 42);
  EXPECT_EQ(printer.ResultCode, 4711);
}

TEST_F(Engine, SettersOnAnOpenDevice) {
  ASSERT_EQ(printer.OpenService(u"POSPrinter", u"QLXSeries_1", nullptr), OPOS_SUCCESS);
  // reads is the value found after the call. Switches store any nonzero value as 1, so 5 and -3
  // read back as 1. A refused value leaves the old one: MapMode 5 and 0 both still read 1. The
  // rows share one device, so their order matters.
  struct Case {
    int32_t index, value, rc, reads;
  } cases[] = {
      {PIDXPtr_AsyncMode, 5, 0, 1},          {PIDXPtr_AsyncMode, 0, 0, 0},
      {PIDXPtr_FlagWhenIdle, -3, 0, 1},      {PIDXPtr_CartridgeNotify, 1, 104, 0},
      {PIDXPtr_RotateSpecial, 0x0101, 106, 1}, {PIDXPtr_RotateSpecial, 1, 0, 1},
      {PIDXPtr_MapCharacterSet, 0, 0, 0},    {PIDXPtr_MapCharacterSet, 7, 0, 1},
      {PIDXPtr_MapMode, 5, 106, 1},          {PIDXPtr_MapMode, 0, 106, 1},
      {PIDXPtr_RecLineWidth, 1, 106, 512},   {PIDXPtr_JrnLineChars, 1, 106, 0},
  };
  for (const auto& c : cases) {
    printer.SetPropertyNumber(c.index, c.value);
    EXPECT_EQ(printer.ResultCode, c.rc) << c.index << "=" << c.value;
    EXPECT_EQ(printer.GetPropertyNumber(c.index), c.reads) << c.index << "=" << c.value;
  }

  // Setters that need an enabled device are refused silently.
  printer.ResultCode = 4711;
  // The refusal shows only in the values: ResultCode stays as it was, so a caller who checks just
  // that learns nothing.
  printer.SetPropertyNumber(PIDXPtr_RecLineChars, 50);
  printer.SetPropertyNumber(PIDXPtr_CharacterSet, 437);
  printer.SetPropertyString(PIDXPtr_PageModePrintArea, u"1,2,3,4");
  EXPECT_EQ(printer.ResultCode, 4711);
  EXPECT_EQ(printer.GetPropertyNumber(PIDXPtr_RecLineChars), 42);
  EXPECT_EQ(printer.GetPropertyString(PIDXPtr_PageModePrintArea), u"0,0,0,0");
  printer.SetPropertyString(PIDXPtr_ErrorString, u"x");  // read-only strings: ignored
  EXPECT_EQ(printer.ResultCode, 4711);
}

TEST_F(Engine, MapModeConvertsTheMetricProperties) {
  ASSERT_EQ(printer.OpenService(u"POSPrinter", u"QLXSeries_1", nullptr), OPOS_SUCCESS);
  auto metrics = [&] {
    return std::array{printer.GetPropertyNumber(PIDXPtr_RecLineWidth), printer.GetPropertyNumber(PIDXPtr_RecLineHeight),
                      printer.GetPropertyNumber(PIDXPtr_RecLineSpacing), printer.GetPropertyNumber(PIDXPtr_JrnLineWidth)};
  };
  // One dot is eight twips, which fits 180 dots to the inch: 512 dots give 4096, 24 give 192 and
  // 30 give 240. The way back to dots must be exact.
  printer.SetPropertyNumber(PIDXPtr_MapMode, PTR_MM_TWIPS);
  EXPECT_EQ(metrics(), (std::array{4096, 192, 240, 0}));  // zero stays zero
  printer.SetPropertyNumber(PIDXPtr_MapMode, PTR_MM_DOTS);
  EXPECT_EQ(metrics(), (std::array{512, 24, 30, 0}));
  printer.SetPropertyNumber(PIDXPtr_MapMode, PTR_MM_METRIC);
  // 512 * 2540 / 180 is 7224.9, cut off to 7224. The next mode starts from this truncated value,
  // not from the dots.
  EXPECT_EQ(printer.GetPropertyNumber(PIDXPtr_RecLineWidth), 7224);
  printer.SetPropertyNumber(PIDXPtr_MapMode, PTR_MM_ENGLISH);
  EXPECT_EQ(printer.GetPropertyNumber(PIDXPtr_RecLineWidth), 2844);  // 7224 * 1000 / 2540, truncated

  EXPECT_EQ(printer.ConvertMapUnits(PTR_MM_DOTS, 9, 512), 0);        // unknown target: no units
  EXPECT_EQ(printer.ConvertMapUnits(9, PTR_MM_DOTS, 2), 360);        // unknown source: one per inch
  // The result would be about 28 billion; it stops at the largest int32_t instead of wrapping
  // round.
  EXPECT_EQ(printer.ConvertMapUnits(PTR_MM_DOTS, PTR_MM_METRIC, 2000000000), 2147483647);
}

TEST_F(Engine, ClaimChecksThePortAndEnableInitialises) {
  Enable();
  EXPECT_EQ(sink.Connections(), 2) << "one connection for the claim check, one for the enable";
  // The device is already enabled here. The repeated enable reports an error and must not
  // initialise the printer a second time, which would reset it in the middle of work.
  printer.SetPropertyNumber(PIDX_DeviceEnabled, 1);
  EXPECT_EQ(printer.ResultCode, OPOS_E_ILLEGAL);
  EXPECT_EQ(sink.TakeAfter(50), "") << "enabling twice sends nothing";
}

TEST_F(Engine, EnableInAlternativeModeAddsItsBytes) {
  // The mode must be in the registry before Enable() opens the device. The argument is the full
  // byte sequence this enable must produce.
  SetValue(kPrinterKey, "PrinterMode", "001");
  Enable("\x1B\x40\x1D\x61\x0F\x1B\x44\x30"s);
}

TEST_F(Engine, ClaimFailsWhenThePrinterCannotBeReached) {
  SetValue(kPrinterKey, "PortNumber", "1");  // nothing listens there
  // Opening succeeds because it does not need the printer to be reachable. The port is first tried
  // by the claim, which then leaves Claimed at 0.
  ASSERT_EQ(printer.OpenService(u"POSPrinter", u"QLXSeries_1", nullptr), OPOS_SUCCESS);
  EXPECT_EQ(printer.ClaimDevice(0), OPOS_E_FAILURE);
  EXPECT_EQ(printer.GetPropertyNumber(PIDX_Claimed), 0);
}

TEST_F(Engine, EnabledSettersSendTheirCommands) {
  Enable();
  // 50 characters do not fit the 42 of the first font, so the font with up to 56 is selected. The
  // width follows from the characters asked for: 50 * 9 dots is 450.
  printer.SetPropertyNumber(PIDXPtr_RecLineChars, 50);
  EXPECT_EQ(printer.ResultCode, OPOS_SUCCESS);
  EXPECT_EQ(Hex(UpToMarker()), Hex("\x1B\x4D\x01"));
  EXPECT_EQ(printer.GetPropertyNumber(PIDXPtr_RecLineWidth), 450);
  EXPECT_EQ(printer.GetPropertyNumber(PIDXPtr_RecLineHeight), 17);

  // A height is accepted only if it is the one of the font in force, so it changes nothing. With
  // 17 in force, 24 is refused and 17 succeeds without sending anything.
  printer.SetPropertyNumber(PIDXPtr_RecLineHeight, 24);
  EXPECT_EQ(printer.ResultCode, OPOS_E_ILLEGAL);
  printer.SetPropertyNumber(PIDXPtr_RecLineHeight, 17);
  EXPECT_EQ(printer.ResultCode, OPOS_SUCCESS);
  // 57 is one more than the largest font holds; 0 and -1 test the lower end.
  for (int32_t bad : {57, 0, -1}) {
    printer.SetPropertyNumber(PIDXPtr_RecLineChars, bad);
    EXPECT_EQ(printer.ResultCode, OPOS_E_ILLEGAL) << bad;
  }
  // Back to the first font, 42 * 12 dots being 504. The comparison below also covers the height
  // setters above, whose bytes would show up in front of this command.
  printer.SetPropertyNumber(PIDXPtr_RecLineChars, 42);
  EXPECT_EQ(Hex(UpToMarker()), Hex("\x1B\x4D\x00"s)) << "57, 0 and -1 send nothing";
  EXPECT_EQ(printer.GetPropertyNumber(PIDXPtr_RecLineWidth), 504);
  printer.SetPropertyNumber(PIDXPtr_RecLineHeight, 17);
  EXPECT_EQ(printer.ResultCode, OPOS_E_ILLEGAL) << "font A is in force again";

  // The spacing travels in a single byte, so 1 to 255 dots is the range. It is checked after
  // conversion from the current map mode: 2400 twips are 300 dots and refused, 2040 are 255 and
  // sent as FF.
  printer.SetPropertyNumber(PIDXPtr_RecLineSpacing, 0);
  EXPECT_EQ(printer.ResultCode, OPOS_E_ILLEGAL);
  printer.SetPropertyNumber(PIDXPtr_MapMode, PTR_MM_TWIPS);
  printer.SetPropertyNumber(PIDXPtr_RecLineSpacing, 2400);  // 300 dots: more than the command holds
  EXPECT_EQ(printer.ResultCode, OPOS_E_ILLEGAL);
  printer.SetPropertyNumber(PIDXPtr_RecLineSpacing, 2040);  // 255 dots
  EXPECT_EQ(printer.GetPropertyNumber(PIDXPtr_RecLineSpacing), 2040);
  printer.SetPropertyNumber(PIDXPtr_MapMode, PTR_MM_DOTS);
  // A value this large must be refused, not cut down to its low byte. The single command found
  // below shows that none of the refused values was sent.
  printer.SetPropertyNumber(PIDXPtr_RecLineSpacing, 2147483647);
  EXPECT_EQ(printer.ResultCode, OPOS_E_ILLEGAL);
  EXPECT_EQ(printer.GetPropertyNumber(PIDXPtr_RecLineSpacing), 255);
  EXPECT_EQ(Hex(UpToMarker()), Hex("\x1B\x33\xFF"));

  // Several sets may share one table: 864 and 858 both select 13h, 1252 and 999 both 09h.
  // CharacterSet still reads back the number that was set, not the table.
  struct {
    int32_t set;
    std::string bytes;
  } tables[] = {{437, "\x1B\x74\x00"s}, {864, "\x1B\x74\x13"s}, {858, "\x1B\x74\x13"s}, {1252, "\x1B\x74\x09"s},
                {999, "\x1B\x74\x09"s}, {255, "\x1B\x74\xFF"s}, {866, "\x1B\x74\x07"s}};
  for (const auto& t : tables) {
    printer.SetPropertyNumber(PIDXPtr_CharacterSet, t.set);
    EXPECT_EQ(printer.ResultCode, OPOS_SUCCESS);
    EXPECT_EQ(printer.GetPropertyNumber(PIDXPtr_CharacterSet), t.set);
    EXPECT_EQ(Hex(UpToMarker()), Hex(t.bytes)) << t.set;
  }
  // Every value CharacterSetList names selects a table; one it does not name selects none.
  const std::u16string list = printer.GetPropertyString(PIDXPtr_CharacterSetList);
  // Walks the list comma by comma. After the last entry find returns npos, min turns that into the
  // length, and from then lies past the end and stops the loop.
  for (size_t from = 0; from < list.size();) {
    const size_t comma = std::min(list.find(u',', from), list.size());
    const int32_t value = std::stoi(std::string(list.begin() + static_cast<std::ptrdiff_t>(from),
                                                list.begin() + static_cast<std::ptrdiff_t>(comma)));
    // Reset for each entry, so that the success read below comes from this call and not from the
    // one before.
    printer.ResultCode = 4711;
    printer.SetPropertyNumber(PIDXPtr_CharacterSet, value);
    EXPECT_EQ(printer.ResultCode, OPOS_SUCCESS) << value;
    const std::string sent = UpToMarker();
    EXPECT_TRUE(sent.size() == 3 && sent.compare(0, 2, "\x1B\x74") == 0) << value << " " << Hex(sent);
    from = comma + 1;
  }
  // Gives the refused 932 a known value to leave in place; the command this sends is taken away
  // first.
  printer.SetPropertyNumber(PIDXPtr_CharacterSet, 866);
  UpToMarker();
  printer.ResultCode = 4711;
  // A set outside the list is dropped silently, unlike the bad line values above, which set
  // OPOS_E_ILLEGAL.
  printer.SetPropertyNumber(PIDXPtr_CharacterSet, 932);
  EXPECT_EQ(printer.ResultCode, 4711);
  EXPECT_EQ(printer.GetPropertyNumber(PIDXPtr_CharacterSet), 866);
  // On an enabled device the print area is stored as given, without a check of its form and
  // without a command to the printer.
  printer.SetPropertyString(PIDXPtr_PageModePrintArea, u"anything");
  EXPECT_EQ(printer.GetPropertyString(PIDXPtr_PageModePrintArea), u"anything");
  EXPECT_EQ(Hex(UpToMarker()), "");

  // A new enable brings CharacterSet back to 998.
  printer.SetPropertyNumber(PIDX_DeviceEnabled, 0);
  printer.SetPropertyNumber(PIDX_DeviceEnabled, 1);
  EXPECT_EQ(sink.Take(5), "\x1B\x40\x1D\x61\x0F"s);
  EXPECT_EQ(printer.GetPropertyNumber(PIDXPtr_CharacterSet), 998);
}

// Every byte string the print data and the escape codes must produce, through PrintNormal.
TEST_F(Engine, PrintNormalTranslatesEscapeSequences) {
  Enable();
  const std::string E = "\x1B|";
  // Literals are split before letters such as A and b, because a hex escape would swallow them as
  // further digits. In the 3E case the three units after E, ESC | b, go out untouched, and the C
  // behind them is plain text. Styles still on at the end of a call are reset there, in a fixed
  // order and not the reverse of how they were set; a style already back to normal, as after
  // ESC|4C ESC|1C, gets no second reset.
  const struct {
    std::string in, out;
  } cases[] = {
      {"Hello\n", "Hello\n"},
      {E + "bCA" + E + "!bCB", "\x1B\x47\x01" "A\x1B\x47\x00" "B"s},
      {E + "bCA", "\x1B\x47\x01" "A\x1B\x47\x00"s},
      {E + "12lF", std::string(12, '\n')},
      {E + "3lF", "\n\n\n"},
      {E + "lF", "\n"},
      {E + "1B", "1B"},  // unknown: ESC | never reaches the printer, the rest is text
      {E + "3E" + E + "bC", "\x1B|bC"},
      {E + "9E" + "ab", "ab"},  // count beyond the text: nothing embedded, the rest is text
      {E + "100P", "\x1D\x56\x00"s},
      {E + "P", "\x1D\x56\x01"},
      {E + "50P", "\x1D\x56\x01"},
      {E + "fP", "\x1B\x4A\x00\x1B\x4A\xFE\x1B\x4A\x24\x1D\x56\x01"s},
      {E + "sP" + E + "sL" + E + "2rCx", "x"},  // unsupported codes add nothing
      {E + "2401uFx", "x"},
      {E + "2400uF", "\x1B\x46\x00\x60"s},
      {E + "256uF", "\x1B\x46\x00\x01"s},
      {E + "5rF", "\x1B\x5C\x00\x05"s},
      {E + "4fTx", "x"},
      {E + "2fT", "\x1B\x4D\x01"},
      {E + "bC" + E + "uC", "\x1B\x47\x01\x1B\x2D\x01\x1B\x47\x00\x1B\x2D\x00"s},
      {E + "2uCu" + E + "!uC", "\x1B\x2D\x01u\x1B\x2D\x00"s},
      {E + "4C" + E + "1C", "\x1D\x21\x11\x00\x00\x00\x1D\x21\x00\x00\x00\x00"s},
      {E + "2Cw", "\x1D\x21\x10\x00\x00\x00w\x1D\x21\x00"s},
      {E + "3Ch", "\x1D\x21\x01\x00\x00\x00h\x1D\x21\x00"s},
      {E + "rvCr", "\x1D\x42\x01r\x1D\x42\x00"s},
      {E + "cAc" + E + "N", "\x1B\x61\x01" "c\x1B\x61\x00"s},
      {E + "rAr", "\x1B\x61\x02r\x1B\x61\x00"s},
      {E + "cA" + E + "4C" + E + "bC" + E + "uC" + E + "rvCx",
       "\x1B\x61\x01\x1D\x21\x11\x00\x00\x00\x1B\x47\x01\x1B\x2D\x01\x1D\x42\x01x"
       "\x1D\x21\x00\x1B\x61\x00\x1D\x42\x00\x1B\x47\x00\x1B\x2D\x00"s},
      {E + "*bC", "\x1B\x47\x01\x1B\x47\x00"s},
      {E + "lA" + E + "#B" + E + "tL" + E + "bL" + E + "iC" + E + "#hC" + E + "tbC" + E + "#sC" + E + "#R",
       "lA#BtLbLiC#hCtbC#sC#R"},
      {E + "5C", "5C"},
      {E + "xEy", "y"},  // embedded data with a modifier: the sequence alone vanishes
      {"\x1B" "a\x01x", "\x1B" "a\x01x"},  // a printer command written into the text goes as it is
      {"\x1B" "A" + E, "\x1B" "A"},    // a sequence cut short: nothing of it
      {E + "!", "!"},
      {"end\x1B", "end"},  // a lone ESC at the end would take the next job's first byte
      {"a\x1B" + E + "bCb", "a\x1B\x47\x01" "b\x1B\x47\x00"s},  // ... or the next command's
      {E + "99999999999999999999lFz", "z"},
      {E + "70000lFz", "z"},
  };
  // One device runs through the whole table, so a style left on by one case would spoil the next.
  // The font is the exception: it survives the end of a call, as the check below shows.
  for (const auto& c : cases) EXPECT_EQ(Hex(Printed(c.in)), Hex(c.out)) << Hex(c.in);
  EXPECT_EQ(printer.CurrentFont, 2) << "ESC|2fT selected font 2";
}

TEST_F(Engine, ValidateDataAnswersWithoutSending) {
  Enable();
  const std::string E = "\x1B|";
  // The first offending sequence decides. In the row with bC, 4fT and sL the answer is the 111 of
  // 4fT, and the 106 of sL is never reached. A count that is too large, as in 2401uF, still
  // validates although printing drops the sequence.
  const std::pair<std::string, int32_t> cases[] = {
      {"plain", 0},         {E + "sL", 106},     {E + "tL", 0},        {E + "sP", 106},  {E + "3sP", 106},
      {E + "2rC", 106},     {E + "4fT", 111},    {E + "3fT", 0},       {E + "bC" + E + "4fT" + E + "sL", 111},
      {E + "2401uF", 0},    {E + "#B", 0},       {E + "9E", 0},        {E + "cA" + E + "N", 0},
  };
  for (const auto& [text, rc] : cases) EXPECT_EQ(printer.ValidateData(PTR_S_RECEIPT, U(text)), rc) << Hex(text);
  EXPECT_EQ(printer.CurrentFont, 0) << "validation changes no state";
  EXPECT_EQ(Hex(UpToMarker()), "");
  printer.ResultCode = 4711;
  // An empty text returns success before ResultCode is written.
  EXPECT_EQ(printer.ValidateData(PTR_S_RECEIPT, u""), 0);
  EXPECT_EQ(printer.ResultCode, 4711);
}

TEST_F(Engine, BinaryConversionDecodesTheText) {
  Enable();
  // Two characters make one byte, each giving its low four bits. 1; is 1B and 7< is 7C, so the
  // longer text decodes to ESC | b C and a question mark: decoding comes before the escape
  // sequences are read.
  printer.SetPropertyNumber(PIDX_BinaryConversion, OPOS_BC_NIBBLE);
  EXPECT_EQ(Printed("41"), "A");
  EXPECT_EQ(Printed("1;7<62433?"), "\x1B\x47\x01?\x1B\x47\x00"s)
      << "decoded bytes are translated; ':' to '?' are the nibbles A to F";
  // An odd number of characters leaves half a byte, so the whole text is refused and no part of it
  // is printed.
  EXPECT_EQ(Printed("4", OPOS_E_ILLEGAL), "");
  // Three characters make one byte, and a leading blank counts as a zero. Lengths that are not a
  // multiple of three are refused, by PrintNormal and PrintImmediate alike.
  printer.SetPropertyNumber(PIDX_BinaryConversion, OPOS_BC_DECIMAL);
  EXPECT_EQ(Printed("065"), "A");
  EXPECT_EQ(Printed(" 65066"), "AB");
  EXPECT_EQ(Printed("300"), ","s) << "300 modulo 256 is 44";
  EXPECT_EQ(Printed("06", OPOS_E_ILLEGAL), "");
  EXPECT_EQ(printer.PrintImmediate(PTR_S_RECEIPT, u"0650"), OPOS_E_ILLEGAL);
}

TEST_F(Engine, EveryCallSendsExactlyItsOwnBytes) {
  // The print calls keep their buffers from call to call: lengths around the sixteen-unit steps
  // of the decoder, units above FFh (a blank each), a refused call and a text larger
  // than the buffers are kept for must each leave nothing behind for the next call.
  Enable();
  // Counts through 26 units from first. Starting at 0141h or 2061h, all units lie above FFh and
  // must come out as blanks.
  auto text = [](size_t n, char16_t first) {
    std::u16string t;
    for (size_t i = 0; i < n; ++i) t.push_back(static_cast<char16_t>(first + i % 26));
    return t;
  };
  auto low = [](const std::u16string& t) {
    std::string bytes;
    for (char16_t u : t) bytes.push_back(u <= 0xFF ? static_cast<char>(u) : ' ');  // no table: blank
    return bytes;
  };
  // Long and short texts alternate, so that leftovers of 33 units would show behind the single one
  // that follows, and leftovers of 70000 behind the 31.
  const std::u16string cases[] = {text(33, u'a'),  text(1, u'b'),       text(15, u'\u0141'), text(16, u'A'),
                                  text(17, u'\u2061'), text(70000, u'a'), text(31, u'c'),      text(2, u'd')};
  for (const auto& t : cases) {
    EXPECT_EQ(printer.PrintNormal(PTR_S_RECEIPT, t), OPOS_SUCCESS);
    EXPECT_EQ(Hex(UpToMarker()), Hex(low(t))) << t.size();
  }
  printer.SetPropertyNumber(PIDX_BinaryConversion, OPOS_BC_NIBBLE);
  // 35 units pass two full steps of sixteen before the odd length leaves a rest. The text is
  // refused, and the next call must print AB and nothing else.
  EXPECT_EQ(printer.PrintNormal(PTR_S_RECEIPT, text(35, u'a')), OPOS_E_ILLEGAL);
  EXPECT_EQ(Printed("4142"), "AB");
}

TEST_F(Engine, PrintImmediateGoesOutAtOnceInTransactionsAndAsyncMode) {
  Enable();
  // UpToMarker would not work here, since its cut would be collected with the transaction. The
  // test takes exact lengths instead.
  EXPECT_EQ(printer.TransactionPrint(PTR_S_RECEIPT, PTR_TP_TRANSACTION), OPOS_SUCCESS);
  EXPECT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"held\n"), OPOS_SUCCESS);
  EXPECT_EQ(printer.PrintImmediate(PTR_S_RECEIPT, u"now\n"), OPOS_SUCCESS);
  EXPECT_EQ(sink.Take(4), "now\n") << "written at once, not collected";
  EXPECT_EQ(printer.TransactionPrint(PTR_S_RECEIPT, PTR_TP_NORMAL), OPOS_SUCCESS);
  EXPECT_EQ(sink.Take(5), "held\n");

  printer.SetPropertyNumber(PIDXPtr_AsyncMode, 1);
  // Noted before the immediate print. The queued job after it must get the very next number, so
  // the immediate one used none up.
  const int32_t outputID = printer.GetPropertyNumber(PIDX_OutputID);
  EXPECT_EQ(printer.PrintImmediate(PTR_S_RECEIPT, u"sync"), OPOS_SUCCESS);
  EXPECT_EQ(sink.Take(4), "sync");
  EXPECT_EQ(printer.GetPropertyNumber(PIDX_OutputID), outputID) << "not queued: no OutputID";
  EXPECT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"q"), OPOS_SUCCESS);
  EXPECT_EQ(sink.Take(1), "q");
  // The immediate print came first, so an event of its own would arrive ahead of the queued job's
  // and carry a different number.
  const auto calls = driver.WaitFor(1);
  ASSERT_EQ(calls.size(), 1u) << "one OutputCompleteEvent: the queued job's";
  EXPECT_EQ(calls[0].numbers, std::vector<int32_t>{outputID + 1});
}

TEST_F(Engine, TextRunsAreMappedToTheCharacterSet) {
  Enable();
  const std::string text = "e\xE9\x80\n";  // e, e acute and the euro sign in the ANSI page
  EXPECT_EQ(Hex(Printed(text)), Hex(text)) << "998 after enable: no code page, no conversion";
  // While 850 is selected and mapping is on, the printed text is preceded by the table command 1B
  // 74 02. The setter sends the same three bytes itself, so they are taken away before the text is
  // checked.
  printer.SetPropertyNumber(PIDXPtr_CharacterSet, 850);
  UpToMarker();
  EXPECT_EQ(Hex(Printed(text)), Hex("\x1B\x74\x02" "e\x82 \n")) << "850 has no euro sign: blank";
  EXPECT_EQ(Hex(Printed("\x1B|3E\xE9\xE9\xE9")), Hex("\xE9\xE9\xE9")) << "embedded data is not converted";
  // 858 does have the euro sign, at D5h, so the unit that became a blank under 850 is now printed.
  printer.SetPropertyNumber(PIDXPtr_CharacterSet, 858);
  UpToMarker();
  EXPECT_EQ(Hex(Printed(text)), Hex("\x1B\x74\x13" "e\x82\xD5\n"));
  // With mapping off the text goes out unchanged and without the table command, although 858 is
  // still selected.
  printer.SetPropertyNumber(PIDXPtr_MapCharacterSet, 0);
  EXPECT_EQ(Hex(Printed(text)), Hex(text));
  // Mapping is switched on again first, so that the unchanged text below is due to 437 alone.
  printer.SetPropertyNumber(PIDXPtr_MapCharacterSet, 1);
  printer.SetPropertyNumber(PIDXPtr_CharacterSet, 437);
  UpToMarker();
  EXPECT_EQ(Hex(Printed(text)), Hex(text)) << "437 is never converted";
}

TEST_F(Engine, CutMarkFeedAndDirectIO) {
  Enable();
  // 50 gives the same four bytes as the CutPaper(0) of the end marker.
  EXPECT_EQ(printer.CutPaper(50), OPOS_SUCCESS);
  EXPECT_EQ(sink.Take(4), std::string(kCut, 4));
  EXPECT_EQ(printer.MarkFeed(PTR_MF_TO_TAKEUP), OPOS_E_ILLEGAL);
  EXPECT_EQ(printer.MarkFeed(PTR_MF_TO_CUTTER), OPOS_SUCCESS);
  EXPECT_EQ(sink.Take(2), "\x1D\x0C");

  // Command 1001 is accepted only after 1000, and 1000 not twice in a row. Together the two send
  // 1B 41 53 31, one half each. Unknown commands such as 5 are refused.
  int32_t data = 7;
  std::u16string text = u"abc";
  EXPECT_EQ(printer.DirectIO(1001, data, text), OPOS_E_ILLEGAL);
  EXPECT_EQ(printer.DirectIO(5, data, text), OPOS_E_ILLEGAL);
  EXPECT_EQ(printer.DirectIO(1000, data, text), OPOS_SUCCESS);
  EXPECT_EQ(sink.Take(2), "\x1B\x41");
  EXPECT_EQ(printer.DirectIO(1000, data, text), OPOS_E_ILLEGAL);
  // A second number tells the two events apart: the first must still carry the 7 from the time of
  // its call. The call itself leaves data and text as they were.
  data = 9;
  EXPECT_EQ(printer.DirectIO(1001, data, text), OPOS_SUCCESS);
  EXPECT_EQ(sink.Take(2), "\x53\x31");
  EXPECT_EQ(data, 9);
  EXPECT_EQ(text, u"abc");
  const auto calls = driver.WaitFor(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "DirectIO");
  EXPECT_EQ(calls[0].numbers, (std::vector<int32_t>{0, 7}));
  EXPECT_EQ(calls[0].text, u"abc");
  EXPECT_EQ(calls[1].numbers, (std::vector<int32_t>{1, 9}));

  // Alternative mode persists into the next enable.
  printer.SetPropertyNumber(PIDX_DeviceEnabled, 0);
  printer.SetPropertyNumber(PIDX_DeviceEnabled, 1);
  EXPECT_EQ(sink.Take(8), "\x1B\x40\x1D\x61\x0F\x1B\x44\x30"s);

  printer.SetPropertyNumber(PIDX_DeviceEnabled, 0);
  // The braces make all five calls before the loop looks at the first result. The disabled state
  // must be reported before arguments are judged.
  for (int32_t rc : {printer.CutPaper(0), printer.MarkFeed(2), printer.DirectIO(1001, data, text),
                     printer.PrintNormal(2, u"x"), printer.ValidateData(2, u"x")})
    EXPECT_EQ(rc, OPOS_E_DISABLED);
}

TEST_F(Engine, OutputPreCheckAndBusyState) {
  Enable();
  struct {
    int32_t index, value;
    int32_t power;
    int32_t rc, extended;
  } cases[] = {
      {PIDXPtr_CoverOpen, 1, OPOS_PS_UNKNOWN, OPOS_E_EXTENDED, OPOS_EPTR_COVER_OPEN},
      {PIDXPtr_RecEmpty, 1, OPOS_PS_UNKNOWN, OPOS_E_EXTENDED, OPOS_EPTR_REC_EMPTY},
      {PIDXPtr_RecEmpty, 0, OPOS_PS_OFF, OPOS_E_NOHARDWARE, 0},
      {PIDXPtr_RecEmpty, 0, OPOS_PS_OFFLINE, OPOS_E_OFFLINE, 0},
      {PIDXPtr_RecEmpty, 0, OPOS_PS_OFF_OFFLINE, OPOS_E_OFFLINE, 0},
  };
  // Number() and PowerState are written directly to play the part of a status report. Both print
  // calls make the same check, and a cover or paper error adds its detail in ResultCodeExtended.
  // No x may be printed; the comparison at the end of the test would show it.
  for (const auto& c : cases) {
    printer.Number(c.index) = c.value;
    printer.PowerState = c.power;
    EXPECT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"x"), c.rc) << c.index;
    EXPECT_EQ(printer.ResultCodeExtended, c.extended);
    EXPECT_EQ(printer.PrintImmediate(PTR_S_RECEIPT, u"x"), c.rc) << c.index;
    printer.Number(c.index) = 0;
  }
  printer.PowerState = OPOS_PS_UNKNOWN;
  // A busy device turns PrintNormal away but lets PrintImmediate through.
  printer.State = OPOS_S_BUSY;
  EXPECT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"u"), OPOS_E_BUSY);
  EXPECT_EQ(printer.PrintImmediate(PTR_S_RECEIPT, u"v" + U("\x1B|tL") + u"w"), OPOS_SUCCESS);
  printer.State = OPOS_S_IDLE;
  // The immediate text whose logo sequence was dropped, then a logo sequence whose letters
  // PrintNormal prints as text.
  EXPECT_EQ(Hex(Printed("\x1B|tL")), Hex("vwtL"));
}

TEST_F(Engine, PageModeTextIsKeptEvenWhenDisabled) {
  ASSERT_EQ(printer.OpenService(u"POSPrinter", u"QLXSeries_1", nullptr), OPOS_SUCCESS);
  // Page mode is looked at before the claim check. PrintNormal therefore keeps its text in
  // PageBuffer even though it answers OPOS_E_NOTCLAIMED, and PrintImmediate appends behind it and
  // succeeds.
  printer.PageModeActive = 1;
  EXPECT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"abc"), OPOS_E_NOTCLAIMED);
  EXPECT_EQ(printer.PrintImmediate(PTR_S_RECEIPT, u"def"), OPOS_SUCCESS);
  EXPECT_EQ(printer.PageBuffer, u"abcdef");
}

TEST_F(Engine, TransactionsCollectAndPrintAsOneJob) {
  Enable();
  EXPECT_EQ(printer.TransactionPrint(PTR_S_RECEIPT, PTR_TP_NORMAL), OPOS_E_ILLEGAL) << "empty buffer";
  EXPECT_EQ(printer.TransactionPrint(PTR_S_SLIP, PTR_TP_TRANSACTION), OPOS_E_ILLEGAL);
  EXPECT_EQ(printer.TransactionPrint(PTR_S_RECEIPT, 13), OPOS_E_ILLEGAL);
  // The refused calls before this have not started a transaction. The refused slip print inside it
  // must not end it or add anything to the buffer.
  EXPECT_EQ(printer.TransactionPrint(PTR_S_RECEIPT, PTR_TP_TRANSACTION), OPOS_SUCCESS);
  EXPECT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"one\n"), OPOS_SUCCESS);
  EXPECT_EQ(printer.PrintNormal(PTR_S_SLIP, u"slip\n"), OPOS_E_ILLEGAL) << "no slip station";
  // A cut is collected like text and keeps its place behind it in the job.
  EXPECT_EQ(printer.CutPaper(0), OPOS_SUCCESS);
  EXPECT_EQ(sink.TakeAfter(50), "") << "collected, not written";
  EXPECT_EQ(printer.TransactionPrint(PTR_S_RECEIPT, PTR_TP_NORMAL), OPOS_SUCCESS);
  const std::string job = "one\n"s + std::string(kCut, 4);
  EXPECT_EQ(sink.Take(job.size()), job);
  EXPECT_EQ(printer.TransactionPrint(PTR_S_RECEIPT, PTR_TP_NORMAL), OPOS_SUCCESS);
  EXPECT_EQ(sink.Take(job.size()), job) << "the buffer stays until the next transaction";
}

TEST_F(Engine, AsyncModeCountsOutputIDsAndReportsCompletion) {
  Enable();
  printer.SetPropertyNumber(PIDXPtr_AsyncMode, 1);
  // OutputID counts up by one for each queued job, and the caller can read it as soon as the call
  // returns. The events must carry the same numbers in the same order.
  const int32_t first = printer.GetPropertyNumber(PIDX_OutputID);
  EXPECT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"a"), OPOS_SUCCESS);
  EXPECT_EQ(printer.GetPropertyNumber(PIDX_OutputID), first + 1);
  EXPECT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"b"), OPOS_SUCCESS);
  EXPECT_EQ(printer.GetPropertyNumber(PIDX_OutputID), first + 2);
  EXPECT_EQ(sink.Take(2), "ab");
  const auto calls = driver.WaitFor(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "OutputComplete");
  EXPECT_EQ(calls[0].numbers, std::vector<int32_t>{first + 1});
  EXPECT_EQ(calls[1].numbers, std::vector<int32_t>{first + 2});
}

TEST_F(Engine, WritesAfterThePrinterWentAwayFail) {
  Enable();
  // SubmitOutput is called directly, beneath the print calls that would already have answered
  // OPOS_E_DISABLED, so its own refusal is seen. Release and close must still succeed afterwards.
  printer.SetPropertyNumber(PIDX_DeviceEnabled, 0);
  // The device is disabled: the job never reaches a port.
  EXPECT_EQ(printer.SubmitOutput("x", PTR_S_RECEIPT), OPOS_E_ILLEGAL);
  EXPECT_EQ(printer.ReleaseDevice(), OPOS_SUCCESS);
  EXPECT_EQ(printer.Close(), OPOS_SUCCESS);
}


// A serial printer on a pseudo-terminal: the realtime buffer clear is a request and an answer.
class SerialPrinter : public test::PrivateStore {
 protected:
  // The test holds the master side and plays the printer; the device opens the other side as its
  // serial port. grantpt and unlockpt must succeed before that side can be opened.
  void SetUp() override {
    PrivateStore::SetUp();
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    // Maps the name COM9 to the path of the terminal's other side, so the printer can be
    // configured with an ordinary port name.
    SetValue("SOFTWARE\\QLX\\DosDevices", "COM9", ptsname(master_));
    AddPrinter("QLXSeries_1", "COM9");
  }
  void TearDown() override {
    // The device is closed while the master still exists, and the master only after it.
    if (printer.IsOpen()) printer.Close();
    close(master_);
    PrivateStore::TearDown();
  }
  // Reads until n bytes are there or ms pass with nothing new; the limit counts anew for each
  // piece. It may return more than n bytes if they arrive together, so an exact comparison also
  // catches surplus output.
  std::string Read(size_t n, int ms = 3000) {
    std::string got;
    while (got.size() < n) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) break;
      char buf[256];
      const ssize_t r = read(master_, buf, sizeof buf);
      if (r <= 0) break;
      got.append(buf, static_cast<size_t>(r));
    }
    return got;
  }
  int master_ = -1;
  CQLX80POSPrinter printer;
};

TEST_F(SerialPrinter, ClearOutputEmptiesBothBuffersAndThePrinters) {
  ASSERT_EQ(printer.OpenService(u"POSPrinter", u"QLXSeries_1", nullptr), OPOS_SUCCESS);
  ASSERT_EQ(printer.ClaimDevice(0), OPOS_SUCCESS);
  printer.SetPropertyNumber(PIDX_DeviceEnabled, 1);
  ASSERT_EQ(printer.ResultCode, OPOS_SUCCESS);
  ASSERT_EQ(Read(5), "\x1B\x40\x1D\x61\x0F"s);

  const std::string clear = "\x10\x14\x08\x01\x03\x14\x01\x06\x02\x08"s;
  ASSERT_EQ(printer.TransactionPrint(PTR_S_RECEIPT, PTR_TP_TRANSACTION), OPOS_SUCCESS);
  ASSERT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"kept?"), OPOS_SUCCESS);
  // The printer answers the clear request with 37 25 00 among other status bytes.
  std::thread answer([&] {
    if (Read(clear.size()) == clear) {
      EXPECT_EQ(write(master_, "\x14\x37\x25\x00", 4), 4);
    }
  });
  EXPECT_EQ(printer.ClearOutput(), OPOS_SUCCESS);
  // Joined before anything else uses the terminal, or two threads would read from it at once.
  answer.join();
  // Clearing leaves the transaction and empties its buffer, so ending it afterwards is refused
  // just like with a buffer never filled.
  EXPECT_EQ(printer.TransactionMode, 0);
  EXPECT_EQ(printer.TransactionPrint(PTR_S_RECEIPT, PTR_TP_NORMAL), OPOS_E_ILLEGAL) << "the transaction is gone";

  // Silence from the printer: the local buffers are empty all the same, the answer is 111.
  ASSERT_EQ(printer.TransactionPrint(PTR_S_RECEIPT, PTR_TP_TRANSACTION), OPOS_SUCCESS);
  ASSERT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"dropped"), OPOS_SUCCESS);
  // No thread answers this time. The failure comes after the request went out: the next read finds
  // exactly those bytes and nothing of the collected text.
  EXPECT_EQ(printer.ClearOutput(), OPOS_E_FAILURE);
  EXPECT_EQ(Read(clear.size()), clear);
  EXPECT_EQ(printer.TransactionPrint(PTR_S_RECEIPT, PTR_TP_NORMAL), OPOS_E_ILLEGAL);
}

TEST(CodePage864, MapsTheCodePageAndPassesTheRest) {
  // Units found in the code page change to its byte, while plain ASCII such as N and _ stays. A
  // unit with no place in it keeps its low byte: 4E2Dh becomes 2Dh.
  const struct {
    char16_t in;
    char16_t out;
  } cases[] = {{u'\u0661', 0xB1}, {u'\u00B0', 0x80}, {u'\u00A2', 0xC0}, {u'\u20AC', 0xA7}, {u'\u00A0', 0xA0},
               {u'\u00AD', 0xA1}, {u'\u0651', 0xF1}, {u'N', u'N'},      {u'S', u'S'},      {u'_', u'_'},
               {u'\u4E2D', 0x2D}};
  for (const auto& c : cases) {
    // One unit in must give one unit out, so the length of a text does not change. The casts below
    // make a failure print numbers instead of characters.
    const std::u16string out = ConvertCodePage864(std::u16string(1, c.in));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(static_cast<int>(out[0]), static_cast<int>(c.out)) << std::hex << static_cast<int>(c.in);
  }
}

}  // namespace
}  // namespace qlx::so
