// The discovery reply parser, the printer table, the command datagrams, the indicator rules and
// the settings, without sockets.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/registry/Secrets.h"
#include "setup/net/NetProtocol.h"
#include "setup/net/NetSettings.h"
#include "testsupport/PrivateStore.h"

namespace qlx::setup::net {
namespace {

// The length is passed so that all ten bytes are taken as data. Several tests share this value: it
// closes the head of every parameter datagram, and a store without settings must yield it as the
// default tag.
const std::string kTag("\x47\x50\x52\x49\x4E\x54\x45\x52\x47\x50", 10);

TEST(DiscoveryReply, TagsAreFoundOnTheirOwnAndValuesEndAtSemicolons) {
  const struct {
    const char* what;
    std::string datagram;
    // std::nullopt means the tag was not found, while an empty string means it was found but no
    // ';' closed its value. So "PRNPORT:9100" at the very end gives "", not "9100".
    std::optional<std::string> ip, port, mac;
  } cases[] = {
      {"every field", "IP:127.0.0.5;PRNPORT:9100;SUBNETWORK:255.0.0.0;GATEWAY:0.0.0.0;DHCP:0;DTIMEOUT:30;MAC:02 51 4C 58 00 01;",
       "127.0.0.5", "9100", "02 51 4C 58 00 01"},
      {"any order", "MAC:AA;PRNPORT:9101;IP:127.0.0.6;", "127.0.0.6", "9101", "AA"},
      {"port last without ';'", "IP:127.0.0.7;PRNPORT:9100", "127.0.0.7", "", std::nullopt},
      {"repeated tag: the first counts", "IP:127.0.0.8;IP:127.0.0.9;", "127.0.0.8", std::nullopt, std::nullopt},
      {"text ends at the first zero byte", std::string("IP:127.0.0.1;\0PRNPORT:9100;", 27), "127.0.0.1", std::nullopt, std::nullopt},
      {"no field", "hello", std::nullopt, std::nullopt, std::nullopt},
      {"empty datagram", "", std::nullopt, std::nullopt, std::nullopt},
      {"no terminator at all", "IP:" + std::string(3000, '1'), "", std::nullopt, std::nullopt},
      {"a tag past 1024 bytes is not read", std::string(1022, 'x') + "IP:1.2.3.4;", std::nullopt, std::nullopt, std::nullopt},
  };
  // In the last row "IP" takes offsets 1022 and 1023 and its ':' falls at 1024, just outside the
  // 1024 bytes read, so the tag is incomplete and the address stays unset.
  for (const auto& c : cases) {
    const DiscoveryReply r = ParseDiscoveryReply(c.datagram);
    EXPECT_EQ(r.ip, c.ip) << c.what;
    EXPECT_EQ(r.printerPort, c.port) << c.what;
    EXPECT_EQ(r.mac, c.mac) << c.what;
  }
  // The table compares only address, port and MAC; the other four fields are checked here. DHCP
  // and DTIMEOUT stay text and are not turned into numbers.
  const DiscoveryReply full = ParseDiscoveryReply(cases[0].datagram);
  EXPECT_EQ(full.subnetMask, "255.0.0.0");
  EXPECT_EQ(full.gateway, "0.0.0.0");
  EXPECT_EQ(full.dhcp, "0");
  EXPECT_EQ(full.dhcpTimeout, "30");
  // A value runs to the next ';' whatever its length, within the text read.
  const std::string longValue(900, 'v');
  // The datagram is 8 + 900 + 1 = 909 bytes, so both the tag and its ';' lie inside the 1024 bytes
  // read.
  EXPECT_EQ(ParseDiscoveryReply("GATEWAY:" + longValue + ";").gateway, longValue);
}

TEST(PrinterTable, RowsFollowRepliesAndAReplyWithoutAddressFillsTheLastRow) {
  PrinterTable table;
  // Without a row there is nowhere to put the MAC, so it is dropped and not kept for the next
  // reply.
  EXPECT_EQ(table.Add(ParseDiscoveryReply("MAC:AA;")), PrinterTable::Added::Nothing) << "no row yet";
  EXPECT_EQ(table.Add(ParseDiscoveryReply("IP:127.0.0.1;PRNPORT:9100;MAC:01;")), PrinterTable::Added::Row);
  EXPECT_EQ(table.Add(ParseDiscoveryReply("IP:127.0.0.2;")), PrinterTable::Added::Row);
  EXPECT_EQ(table.Add(ParseDiscoveryReply("SUBNETWORK:255.255.0.0;MAC:02;")), PrinterTable::Added::Columns);
  EXPECT_EQ(table.Add(ParseDiscoveryReply("")), PrinterTable::Added::Nothing);
  ASSERT_EQ(table.Rows().size(), 2u);
  EXPECT_EQ(table.Rows()[0].mac, "01");
  // The second reply named no port, and the 9100 of the first row must not carry over to it.
  EXPECT_EQ(table.Rows()[1].printerPort, "") << "the port item moves with its address";
  EXPECT_EQ(table.Rows()[1].subnetMask, "255.255.0.0");
  EXPECT_EQ(table.Rows()[1].mac, "02");
  // Replies past the last row are not taken.
  for (int i = 0; i < 300; ++i) table.Add(ParseDiscoveryReply("IP:127.0.1." + std::to_string(i % 256) + ";"));
  // The two rows added earlier count towards the limit. The loop offers 300 more replies with 256
  // different addresses, as i % 256 keeps the last octet valid.
  EXPECT_EQ(table.Rows().size(), kMaxPrinters);
  table.Clear();
  EXPECT_TRUE(table.Rows().empty());
}

TEST(ReplyStore, KeepsTheFirstTenAndCountsAll) {
  ReplyStore store;
  for (int i = 0; i < 12; ++i) store.Add("IP:127.0.0." + std::to_string(i) + ";");
  // The count goes on after the texts stop being kept, so it can exceed texts.size(): here 12
  // against 10.
  EXPECT_EQ(store.count, 12u);
  ASSERT_EQ(store.texts.size(), 10u);
  // Index 9 holds the tenth reply, so later replies neither replace nor shift the ones already
  // kept.
  EXPECT_EQ(store.texts[9], "IP:127.0.0.9;");
}

TEST(Mac, TwelveHexDigitsWithBlanksRemoved) {
  const MacBytes expected{0x02, 0x51, 0x4C, 0x58, 0x00, 0xAF};
  // Blanks may stand anywhere, even inside a pair or at the ends, and both letter cases are
  // accepted.
  for (const char* good : {"02 51 4C 58 00 AF", "02514c5800af", " 0251 4C58 00aF "})
    EXPECT_EQ(MacFromText(good), expected) << good;
  // Only blanks are skipped: colons make the text invalid, as do 10, 11 or 14 digits and a letter
  // beyond F.
  for (const char* bad : {"", "02 51 4C 58 00", "02 51 4C 58 00 AF 01", "02:51:4C:58:00:AF", "02 51 4C 58 00 AG",
                          "02 51 4C 58 00 A"})
    EXPECT_EQ(MacFromText(bad), std::nullopt) << bad;
  // Every character here is a hex digit, so the length alone must cause the refusal; the text is
  // not cut to its first twelve digits.
  EXPECT_EQ(MacFromText(std::string(100000, 'A')), std::nullopt);
}

TEST(Commands, ExactBytes) {
  const MacBytes mac{0x02, 0x51, 0x4C, 0x58, 0x00, 0x07};
  const Secrets secrets{"Ab3#9", kTag};
  const auto d = ParameterDatagrams(mac, secrets, "127.0.0.42", "255.255.0.0", "127.0.0.254");
  ASSERT_EQ(d.size(), 4u);
  // The explicit length 10 is needed because the MAC contains a zero byte, which would otherwise
  // end the literal early. The access code and then the tag follow these bytes.
  const std::string head = std::string("\x42\x5B\x02\x51\x4C\x58\x00\x07\x5D\x59", 10) + "Ab3#9" + kTag;
  EXPECT_EQ(d[0], head + "D0");
  // 10 bytes of prefix and MAC, 5 of access code, 10 of tag and 2 for "D0" make 27.
  EXPECT_EQ(d[0].size(), 27u);
  EXPECT_EQ(d[1], head + "I127.0.0.42");
  EXPECT_EQ(d[2], head + "S255.255.0.0");
  EXPECT_EQ(d[3], head + "W127.0.0.254");
  // The reboot command differs from the head above in its tenth byte, 45 instead of 59, and ends
  // after the access code, without the tag.
  EXPECT_EQ(RebootDatagram(mac, secrets), std::string("\x42\x5B\x02\x51\x4C\x58\x00\x07\x5D\x45", 10) + "Ab3#9");
  EXPECT_EQ(kSelfTestCommand, std::string("\x1D\x28\x41\x02\x00\x00\x02", 7));
  EXPECT_EQ(kDiscoveryRequest, "\x42\x5B\x5D\x47");
}

TEST(StatusLights, RulesOfTheFourBytes) {
  using L = Light;
  // 3C 00 0C 0F: paper end and cover open red, and off-line (bit 3 of B0); the drawer lamp, which
  // no rule of this answer names, as it was.
  Lights lights = AllLights(L::Green);
  // Grey differs from anything this answer sets, so the comparison of the whole set shows that the
  // lamp was left alone.
  lights[kDrawerOpen] = L::Grey;
  ApplyStatus(lights, {0x3C, 0x00, 0x0C, 0x0F});
  Lights expected = AllLights(L::Green);
  expected[kDrawerOpen] = L::Grey;
  expected[kPaperEnd] = expected[kCoverOpen] = expected[kOffline] = L::Red;
  EXPECT_EQ(lights, expected);
  // The lamps read by the automatic status block's bits: B0 bit 3, B1 bits 3, 6 and 5, B2 bits 0-1.
  const struct {
    std::array<uint8_t, 4> answer;
    std::vector<Indicator> red;
  } bits[] = {
      {{0x1C, 0x08, 0x00, 0x0F}, {kOffline, kCutterError}},
      {{0x1C, 0x40, 0x00, 0x0F}, {kOffline, kRecoverableError}},
      {{0x1C, 0x20, 0x03, 0x0F}, {kOffline, kPaperNearEnd, kUnrecoverableError}},
      {{0x14, 0x00, 0x03, 0x0F}, {kPaperNearEnd}},
  };
  for (const auto& c : bits) {
    // Starting from red means that each green lamp expected below must have been written by
    // ApplyStatus, not merely left over.
    lights = AllLights(L::Red);
    ApplyStatus(lights, c.answer);
    for (Indicator i : {kOffline, kCutterError, kPaperNearEnd, kRecoverableError, kUnrecoverableError}) {
      const bool red = std::find(c.red.begin(), c.red.end(), i) != c.red.end();
      EXPECT_EQ(lights[i], red ? L::Red : L::Green) << "lamp " << kIndicatorIds[i] << " for B1 " << int(c.answer[1]);
    }
  }
  // 14 00 00 0F: everything green.
  ApplyStatus(lights, {0x14, 0x00, 0x00, 0x0F});
  EXPECT_EQ(lights, AllLights(L::Green));
  // FF FF FF FF: no status.
  ApplyStatus(lights, {0xFF, 0xFF, 0xFF, 0xFF});
  // These bytes have every bit set that the rules above read, yet the result must equal the fixed
  // OfflineLights() set, whatever was lit before.
  EXPECT_EQ(lights, OfflineLights());
  // Drawer open, then feeding: the drawer light keeps its red, feed and busy light up.
  lights = AllLights(L::Green);
  ApplyStatus(lights, {0x10, 0x00, 0x00, 0x0F});
  EXPECT_EQ(lights[kDrawerOpen], L::Red);
  ApplyStatus(lights, {0x5C, 0x00, 0x03, 0x0F});
  EXPECT_EQ(lights[kFeedButton], L::Red);
  EXPECT_EQ(lights[kBusy], L::Red);
  // ApplyStatus updates the lamps in place, so a lamp the new answer does not decide carries over
  // from the one before. The order of the calls matters here.
  EXPECT_EQ(lights[kDrawerOpen], L::Red);
  // B2 is 03 here, the near-end bits; paper end turned red for 0C in the first answer.
  EXPECT_EQ(lights[kPaperEnd], L::Green);
  // Another first byte clears cover, feed and busy.
  ApplyStatus(lights, {0x1C, 0x00, 0x00, 0x0F});
  EXPECT_EQ(lights[kCoverOpen], L::Green);
  EXPECT_EQ(lights[kFeedButton], L::Green);
  EXPECT_EQ(lights[kBusy], L::Green);
  EXPECT_EQ(kIndicatorIds[kUnrecoverableError], 1036);
}

class NetSettingsTest : public qlx::test::TempStore {};

TEST_F(NetSettingsTest, DefaultsAndStoredValues) {
  // Loaded before the settings key is created, so a missing key must give the defaults.
  NetSettings d = LoadNetSettings();
  EXPECT_EQ(d.discoveryAddress, "255.255.255.255");
  EXPECT_EQ(d.discoveryPort, 3000);
  EXPECT_EQ(d.statusPort, 4000);
  EXPECT_EQ(d.rawPort, 9100);
  EXPECT_EQ(d.tag, kTag);
  EXPECT_EQ(d.accessCode.size(), 5u);
  EXPECT_EQ(d.parameterWaitMs, 20000);
  EXPECT_EQ(d.rebootWaitMs, 15000);
  EXPECT_EQ(d.rescanWaitMs, 5000);
  EXPECT_EQ(d.rescanAttempts, 5);

  reg::Key key;
  ASSERT_EQ(reg::Key::Create(kNetSettingsKey, key), 0);
  key.SetString("DiscoveryAddress", "127.0.0.1");
  // This port is stored as a number and the next one as decimal text; both forms must load.
  key.SetDword("DiscoveryPort", 3100);
  key.SetString("StatusPort", "4100");
  key.SetString("RawPort", "99999");          // out of range: default
  key.SetString("AccessCode", "Zz9!x");
  // The tag is written as hex pairs joined by colons. Its last byte is 51 where the default has
  // 50, so falling back to the default would show.
  key.SetString("Tag", "47:50:52:49:4E:54:45:52:47:51");
  key.SetString("RebootWaitMs", "12ms");      // not a number: default
  std::string problems;
  const NetSettings s = LoadNetSettings(&problems);
  EXPECT_EQ(s.discoveryAddress, "127.0.0.1");
  EXPECT_EQ(s.discoveryPort, 3100);
  EXPECT_EQ(s.statusPort, 4100);
  // 99999 does not fit a 16-bit port; the default 9100 is used, not a truncated number.
  EXPECT_EQ(s.rawPort, 9100);
  EXPECT_EQ(s.accessCode, "Zz9!x");
  EXPECT_EQ(s.tag, std::string("\x47\x50\x52\x49\x4E\x54\x45\x52\x47\x51", 10));
  EXPECT_EQ(s.rebootWaitMs, 15000);
  EXPECT_EQ(problems, "RawPort, RebootWaitMs") << "names only, never a value";
}

// The access code is a secret kept out of the store everyone reads: one an older version stored
// there is moved into the root-only secret folder, and a secret folder others could read is refused.
TEST_F(NetSettingsTest, AccessCodeLivesInTheSecretFolderOnly) {
  {
    reg::Key key;
    ASSERT_EQ(reg::Key::Create(kNetSettingsKey, key), 0);
    ASSERT_EQ(key.SetString("AccessCode", "Zz9!x"), 0);
  }
  // The first load moves the code out of the store and the second must find it in the secret
  // folder. A code lost in the move would show as the default in run 1.
  for (int run = 0; run < 2; ++run) EXPECT_EQ(LoadNetSettings().accessCode, "Zz9!x") << run;
  reg::Key key;
  reg::Value v;
  ASSERT_EQ(reg::Key::Open(kNetSettingsKey, reg::Access::Read, key), 0);
  EXPECT_NE(key.QueryValue("AccessCode", v), 0) << "still in the store";
  std::string code;
  EXPECT_EQ(reg::ReadSecret(kAccessCodeSecret, code), 0);
  EXPECT_EQ(code, "Zz9!x");
  struct stat st {};
  ASSERT_EQ(::stat((reg::SecretFolder() + "/" + kAccessCodeSecret).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(reg::SecretFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Mode 0755 lets others read the folder but not write to it, and that alone must be enough for a
  // refusal.
  ASSERT_EQ(::chmod(reg::SecretFolder().c_str(), 0755), 0);
  std::string problems;
  // The stored code is not used in this case: the built-in default takes its place and the setting
  // is named in problems.
  EXPECT_EQ(LoadNetSettings(&problems).accessCode, NetSettings{}.accessCode);
  EXPECT_EQ(problems, "AccessCode");
  EXPECT_EQ(reg::ReadSecret(kAccessCodeSecret, code), 1009);
  EXPECT_NE(reg::LastErrorText().find("may be read or written by others"), std::string::npos) << reg::LastErrorText();
}

}  // namespace
}  // namespace qlx::setup::net
