#pragma once
// The printer's network protocols as Setup speaks them, without sockets: the UDP discovery
// request and its reply, the parameter and reboot commands, the self-test page command and the
// status request with the indicator rules of the status dialog.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/Bytes.h"
#include "platform/common/Ipv4.h"
#include "protocol/Commands.h"

namespace qlx::setup::net {

using MacBytes = std::array<uint8_t, 6>;

inline constexpr std::string_view kDiscoveryRequest = "B[]G";
inline constexpr size_t kMaxReplyText = 1024;   // a reply is read up to here, or its first zero byte
inline constexpr size_t kMaxPrinters = 255;     // rows 0 to 254
inline constexpr size_t kMaxStoredReplies = 10; // the rescan keeps the first ten reply texts
// The test-print command with the printer-status pattern, and the status request.
inline constexpr std::string_view kSelfTestCommand = so::cmd::kSelfTestStatusPattern;
inline constexpr std::string_view kStatusRequest = so::cmd::kTransmitPaperStatus;

// The fields of one discovery reply; a field that is absent stays unset.
struct DiscoveryReply {
  std::optional<std::string> ip, printerPort, subnetMask, gateway, dhcp, dhcpTimeout, mac;
  bool Empty() const {
    return !ip && !printerPort && !subnetMask && !gateway && !dhcp && !dhcpTimeout && !mac;
  }
};

// The text is taken up to its first zero byte and at most kMaxReplyText bytes. Each tag is searched
// from the start of the text on its own; its value runs to the next ';' (a tag without a following
// ';' has an empty value).
DiscoveryReply ParseDiscoveryReply(BytesView datagram);

// One found printer: the IP and port lists' items and the table columns at the same position.
struct PrinterRow {
  std::string ip, printerPort, subnetMask, gateway, dhcp, dhcpTimeout, mac;
};

// The discovered-printer table, filled in arrival order.
class PrinterTable {
 public:
  enum class Added { Row, Columns, Nothing };
  // A reply with an IP address adds a row (the port item too, empty when absent); a reply without
  // one stores the fields it has in the last row. A table of kMaxPrinters rows takes no more rows.
  Added Add(const DiscoveryReply& reply);
  void Clear() { rows_.clear(); }
  const std::vector<PrinterRow>& Rows() const { return rows_; }

 private:
  std::vector<PrinterRow> rows_;
};

// The rescan's store: the first kMaxStoredReplies reply texts and the count of all replies.
struct ReplyStore {
  std::vector<std::string> texts;
  size_t count = 0;
  void Add(BytesView text);
};

// The MAC text with its blanks removed must be exactly twelve hexadecimal digits.
std::optional<MacBytes> MacFromText(std::string_view text);

using qlx::IsDottedIpv4;
// Twenty hexadecimal digits, blanks, colons or hyphens allowed between pairs: ten bytes.
std::optional<std::string> TagFromHex(std::string_view text);

struct Secrets {
  std::string accessCode;  // five characters
  std::string tag;         // ten bytes
  bool Valid() const { return accessCode.size() == 5 && tag.size() == 10; }
};

// "B[" MAC "]Y" access code, tag, field letter, value.
Bytes ParameterDatagram(const MacBytes& mac, const Secrets& secrets, char field, std::string_view value);
// The four parameter datagrams in the order they are sent: DHCP off, IP address, subnet mask,
// gateway.
std::vector<Bytes> ParameterDatagrams(const MacBytes& mac, const Secrets& secrets, std::string_view ip,
                                      std::string_view subnetMask, std::string_view gateway);
// "B[" MAC "]E" access code.
Bytes RebootDatagram(const MacBytes& mac, const Secrets& secrets);

// The ten indicators of the status dialog, in the order of their control ids.
enum class Light { Grey, Green, Red };
inline constexpr std::array<int, 10> kIndicatorIds = {1055, 1056, 1057, 1058, 1059,
                                                      1060, 1061, 1062, 1063, 1036};
enum Indicator : size_t {
  kOffline, kCoverOpen, kCutterError, kPaperNearEnd, kRecoverableError,
  kPaperEnd, kDrawerOpen, kFeedButton, kBusy, kUnrecoverableError,
};
using Lights = std::array<Light, 10>;

Lights AllLights(Light light);
Lights OfflineLights();   // all grey, "Printer is off-line" red
// Applies one four-byte status answer; indicators no rule names keep their light.
void ApplyStatus(Lights& lights, const std::array<uint8_t, 4>& answer);

}  // namespace qlx::setup::net
