// The small shared helpers and the device value table.
#include <gtest/gtest.h>

#include <fstream>
#include <cctype>
#include <set>
#include <string>

#include "platform/common/CupsFiles.h"
#include "platform/common/DeviceValues.h"
#include "platform/common/Ipv4.h"
#include "platform/common/Text.h"
#include "testsupport/Process.h"

namespace qlx {
namespace {

// Pins down the helpers that judge addresses, digits and ports, the reader of directives in a CUPS
// configuration file, and the device value table. The helper tests compare results for literal
// inputs or a temporary file, while the table test walks the rows themselves, so a new row is
// checked without editing it. The tests share no state and need no order.
TEST(CommonHelpers, DottedIpv4AndDigits) {
  const struct {
    const char* text;
    bool ipv4;
  } addresses[] = {
      {"10.0.0.5", true},   {"255.255.255.255", true}, {"0.0.0.0", true},  {"256.0.0.1", false},
      {"1.2.3", false},     {"1.2.3.4.5", false},      {"010.0.0.1", false}, {" 1.2.3.4", false},
      {"1.2.3.4 ", false},  {"printer.local", false},  {"", false},
  };
  for (const auto& a : addresses) EXPECT_EQ(IsDottedIpv4(a.text), a.ipv4) << a.text;
  // The explicit length of 8 keeps the trailing NUL inside the view, so a check that stops at the
  // NUL, as C string functions do, would wrongly accept it.
  EXPECT_FALSE(IsDottedIpv4(std::string_view("1.2.3.4\0", 8)));
  uint32_t address = 0;
  ASSERT_TRUE(ParseIpv4("10.0.0.5", address));
  // Looking at the bytes in memory order proves network byte order on a host of either endianness:
  // 10 must come first.
  const auto* b = reinterpret_cast<const uint8_t*>(&address);
  EXPECT_EQ((std::vector<int>{b[0], b[1], b[2], b[3]}), (std::vector<int>{10, 0, 0, 5}));

  EXPECT_TRUE(AllDigits("0123"));
  EXPECT_FALSE(AllDigits(""));
  EXPECT_FALSE(AllDigits("12a"));
  EXPECT_FALSE(AllDigits("-1"));

  // A port typed with a leading zero is the number it is; what is no port has none.
  const std::pair<const char*, int> ports[] = {{"9100", 9100}, {"09100", 9100}, {"1", 1},   {"65535", 65535},
                                               {"0", -1},      {"65536", -1},   {"", -1},   {"91 0", -1},
                                               {"-1", -1},     {"000009", -1},  {"99999", -1}};
  for (const auto& [text, number] : ports) {
    const auto parsed = ParseTcpPort(text);
    // -1 stands for an empty result. "000009" expects it although 9 is in range, so leading zeros
    // are not accepted without limit.
    EXPECT_EQ(parsed ? int{*parsed} : -1, number) << text;
  }
  EXPECT_FALSE(TcpSettingsProblem("10.0.0.5", "9100"));
  // rfind from position 0 can match only at the start, so this checks the message's prefix and
  // leaves the later wording free.
  EXPECT_EQ(TcpSettingsProblem("10.0.0.05", "9100")->rfind("Printer IP Address \"10.0.0.05\"", 0), 0u);
  EXPECT_EQ(TcpSettingsProblem("10.0.0.5", "0")->rfind("Port Number \"0\"", 0), 0u);
}

TEST(CommonHelpers, CupsFilesDirectiveTakesEveryLineIgnoringCase) {
  test::TempDir dir("qlx-cups-files");
  const std::string path = dir.path() + "/cups-files.conf";
  std::ofstream(path) << "# SystemGroup nobody\nServerBin /opt/cups/lib\nsystemgroup lpadmin wheel\n\nSystemGroup sys\n";
  // Names come back in file order across both matching lines; "nobody" is left out because its
  // line is a comment.
  EXPECT_EQ(CupsFilesDirective(path, "SystemGroup"), (std::vector<std::string>{"lpadmin", "wheel", "sys"}));
  EXPECT_EQ(CupsFilesDirective(path, "ServerBin"), std::vector<std::string>{"/opt/cups/lib"});
  EXPECT_TRUE(CupsFilesDirective(path, "DataDir").empty());
  // An unreadable path gives the same empty list as an absent directive.
  EXPECT_TRUE(CupsFilesDirective(path + ".missing", "SystemGroup").empty());
}

// Two rows naming one value (the store compares names without case) would give one stored value
// two defaults; a number default that is not a number would read as 0.
TEST(DeviceValues, NamesAreUniqueAndNumberDefaultsAreNumbers) {
  std::set<std::string> seen;
  for (const auto& v : config::kValues) {
    std::string folded(v.name);
    for (auto& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(seen.insert(folded).second) << v.name;
    if (v.kind != config::ValueKind::Number) continue;
    // AllDigits refuses an empty string, so a number without a default needs its own test.
    for (std::string_view d : {v.absent, v.record}) EXPECT_TRUE(d.empty() || AllDigits(d)) << v.name << " " << d;
  }
  EXPECT_EQ(config::AllowedNumbers(config::Value::BaudRate),
            (std::vector<std::string>{"4800", "9600", "19200", "38400", "57600", "115200"}));
  EXPECT_TRUE(config::ToolsOnly(config::Value::StopBits));
  EXPECT_FALSE(config::ToolsOnly(config::Value::SymbolicName));  // the port library reads it
}

}  // namespace
}  // namespace qlx
