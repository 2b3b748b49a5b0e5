// The network configuration protocol and the control command parser, without sockets.
#include <gtest/gtest.h>

#include "NetConfig.h"
#include "NetControl.h"

namespace qlx::sim {
namespace {

// Checks the configuration datagram handler, the MAC and tag text parsers and the control command
// parser as plain function calls. Header and Parameter assemble datagrams byte by byte from the
// constants below, with defaults that match a default NetSecrets, so a test overrides just the
// part it wants wrong. The handler takes the identity by reference and edits it in place, while
// its result says whether something changed, whether a reboot was asked for and what to answer.
// The tests therefore look at both the result and the identity.
const MacBytes kMac{0x02, 0x51, 0x4C, 0x58, 0x00, 0x01};
const std::string kTag("\x47\x50\x52\x49\x4E\x54\x45\x52\x47\x50", 10);
// Differs from kTag in the last byte alone, so a comparison that stopped early would let it
// through.
const std::string kOtherTag("\x47\x50\x52\x49\x4E\x54\x45\x52\x47\x51", 10);

NetIdentity Identity() {
  NetIdentity id;
  id.mac = "02:51:4C:58:00:01";
  id.ip = "127.0.0.1";
  id.netmask = "255.0.0.0";
  id.gateway = "0.0.0.0";
  id.printPort = 9100;
  return id;
}

std::string Header(char command, const MacBytes& mac = kMac) {
  std::string d = "B[";
  // Appending one char at a time keeps the zero in the fifth byte of kMac; building the string
  // from a C string would end there. The finished header is 10 bytes: two for "B[", six for the
  // MAC, one for "]" and one for the command.
  for (uint8_t b : mac) d += static_cast<char>(b);
  d += ']';
  d += command;
  return d;
}

std::string Parameter(char field, const std::string& value, const std::string& code = "QLX80",
                      const std::string& tag = kTag, const MacBytes& mac = kMac) {
  return Header('Y', mac) + code + tag + field + value;
}

TEST(NetConfig, DiscoveryReplyCarriesEveryField) {
  NetIdentity id = Identity();
  // Discovery has empty brackets, so a sender needs neither the MAC nor the access code. The reply
  // writes the MAC with spaces, although the identity holds it with colons.
  const auto out = HandleNetConfigDatagram(id, NetSecrets{}, "B[]G");
  EXPECT_EQ(out.reply,
            "IP:127.0.0.1;PRNPORT:9100;SUBNETWORK:255.0.0.0;GATEWAY:0.0.0.0;DHCP:0;DTIMEOUT:30;"
            "MAC:02 51 4C 58 00 01;");
  EXPECT_FALSE(out.changed);
  EXPECT_FALSE(out.reboot);
}

TEST(NetConfig, ParameterCommandsChangeTheMatchingField) {
  NetIdentity id = Identity();
  // Starts as true so that the later "0" has something to change.
  id.dhcp = true;
  const NetSecrets secrets;
  // Fixes the layout by its length: header 10, access code 5, tag 10, field letter 1 and value 1
  // make 27.
  ASSERT_EQ(Parameter('D', "0").size(), 27u);
  EXPECT_TRUE(HandleNetConfigDatagram(id, secrets, Parameter('D', "0")).changed);
  EXPECT_TRUE(HandleNetConfigDatagram(id, secrets, Parameter('I', "127.0.0.9")).changed);
  EXPECT_TRUE(HandleNetConfigDatagram(id, secrets, Parameter('S', "255.255.255.0")).changed);
  EXPECT_TRUE(HandleNetConfigDatagram(id, secrets, Parameter('W', "127.0.0.254")).changed);
  EXPECT_FALSE(id.dhcp);
  EXPECT_EQ(id.ip, "127.0.0.9");
  EXPECT_EQ(id.netmask, "255.255.255.0");
  EXPECT_EQ(id.gateway, "127.0.0.254");
  // Parameter commands are not answered.
  EXPECT_TRUE(HandleNetConfigDatagram(id, secrets, Parameter('I', "127.0.0.8")).reply.empty());
}

TEST(NetConfig, ForeignOrMalformedCommandsChangeNothing) {
  const MacBytes otherMac{0x02, 0x51, 0x4C, 0x58, 0x00, 0x02};
  // Each row breaks one thing in an otherwise acceptable datagram. An empty-valued parameter is 26
  // bytes long, so cutting it to 25 removes exactly the field letter. The zero-byte row passes an
  // explicit length of 10 to keep the trailing NUL; read as a C string it would look like the
  // valid 127.0.0.9.
  const struct { const char* what; std::string datagram; } cases[] = {
      {"other printer's MAC", Parameter('I', "127.0.0.9", "QLX80", kTag, otherMac)},
      {"wrong access code", Parameter('I', "127.0.0.9", "QLX81")},
      {"wrong tag", Parameter('I', "127.0.0.9", "QLX80", kOtherTag)},
      {"not an address", Parameter('I', "127.0.0.999")},
      {"empty value", Parameter('I', "")},
      {"unknown field", Parameter('X', "1")},
      {"DHCP value other than 0 or 1", Parameter('D', "2")},
      {"cut before the field letter", Parameter('I', "").substr(0, 25)},
      {"cut inside the header", Header('Y').substr(0, 7)},
      {"reboot with a wrong code", Header('E') + "QLX81"},
      {"reboot one byte long", Header('E') + "QLX80X"},
      {"discovery with a trailing byte", "B[]GX"},
      {"value with a zero byte", Parameter('I', std::string("127.0.0.9\0", 10))},
  };
  for (const auto& c : cases) {
    // A fresh identity for each row keeps a wrongly accepted change from leaking into the next
    // one.
    NetIdentity id = Identity();
    const auto out = HandleNetConfigDatagram(id, NetSecrets{}, c.datagram);
    EXPECT_FALSE(out.changed) << c.what;
    EXPECT_FALSE(out.reboot) << c.what;
    EXPECT_TRUE(out.reply.empty()) << c.what;
    EXPECT_EQ(id.ip, "127.0.0.1") << c.what;
  }
}

TEST(NetConfig, RebootNeedsMacAndAccessCode) {
  NetIdentity id = Identity();
  NetSecrets secrets;
  // A code other than the default shows that the comparison uses the secrets passed in. The
  // refused reboots are rows of the table in the test before.
  secrets.accessCode = "ab#12";
  const std::string reboot = Header('E') + "ab#12";
  ASSERT_EQ(reboot.size(), 15u);
  EXPECT_TRUE(HandleNetConfigDatagram(id, secrets, reboot).reboot);
}

TEST(NetConfig, MacAndTagTexts) {
  // Colons, dashes, spaces or no separator give the same six bytes, and hex digits may be lower
  // case.
  for (const char* text : {"02:51:4C:58:00:01", "02-51-4c-58-00-01", "02 51 4C 58 00 01", "02514C580001"}) {
    auto mac = ParseMac(text);
    ASSERT_TRUE(mac) << text;
    EXPECT_EQ(*mac, kMac) << text;
  }
  // In order: nothing, five bytes, seven bytes, and a last digit that is not hex.
  for (const char* bad : {"", "02:51:4C:58:00", "02:51:4C:58:00:01:02", "02:51:4C:58:00:0G"})
    EXPECT_FALSE(ParseMac(bad)) << bad;
  EXPECT_EQ(ParseTag("47 50 52 49 4E 54 45 52 47 50"), kTag);
  EXPECT_EQ(ParseTag("47:50:52:49:4e:54:45:52:47:50"), kTag);
  EXPECT_EQ(NetSecrets{}.tag, kTag);
  // A tag is given as hex text for ten bytes; the raw bytes themselves are refused, and so is the
  // four-byte hex text below.
  EXPECT_EQ(ParseTag(kTag), std::nullopt) << "ten bytes of text are not taken as a tag";
  EXPECT_EQ(ParseTag("4750524E"), std::nullopt);
}

TEST(NetControl, ParsesEveryCommandAndRejectsTheRest) {
  // The flag carries the on/off or open/closed choice and the number carries a level, an error
  // kind or a stall length; whichever a verb does not use stays false or 0. The rows with extra
  // spaces and a trailing carriage return show that both are tolerated.
  const struct { const char* line; ControlVerb verb; bool flag; long number; } good[] = {
      {"cover open", ControlVerb::Cover, true, 0},
      {"cover closed", ControlVerb::Cover, false, 0},
      {"paper near-end", ControlVerb::Paper, false, 1},
      {"paper end\r", ControlVerb::Paper, false, 2},
      {"  drawer   open ", ControlVerb::Drawer, true, 0},
      {"offline off", ControlVerb::Offline, false, 0},
      {"error cutter", ControlVerb::Error, false, 1},
      {"error unrecoverable", ControlVerb::Error, false, 3},
      {"clear-reply on", ControlVerb::ClearReply, true, 0},
      {"stall 1500", ControlVerb::Stall, false, 1500},
      {"unplug", ControlVerb::Unplug, false, 0},
      {"plug", ControlVerb::Plug, false, 0},
      {"disconnect", ControlVerb::Disconnect, false, 0},
      {"state", ControlVerb::State, false, 0},
  };
  for (const auto& g : good) {
    // Declared inside the loop so that a field the parser fails to set cannot pass with the value
    // of the row before.
    ControlCommand cmd;
    std::string error;
    ASSERT_TRUE(ParseControlCommand(g.line, cmd, error)) << g.line << ": " << error;
    EXPECT_EQ(cmd.verb, g.verb) << g.line;
    EXPECT_EQ(cmd.flag, g.flag) << g.line;
    EXPECT_EQ(cmd.number, g.number) << g.line;
  }
  // Missing, unknown and surplus words are all refused, and so are numbers with a sign or a unit.
  // The twenty nines exceed even a 64-bit long, whose maximum has 19 digits, so overflow has to be
  // reported and not wrapped or clamped.
  for (const char* bad : {"", "cover", "cover ajar", "cover open now", "paper low", "error", "error jam", "stall",
                          "stall -5", "stall 10ms", "stall 99999999999999999999", "state now", "reboot"}) {
    ControlCommand cmd;
    std::string error;
    EXPECT_FALSE(ParseControlCommand(bad, cmd, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

}  // namespace
}  // namespace qlx::sim
