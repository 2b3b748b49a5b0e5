/*
 * Turns printer replies into table rows, builds the command bytes sent back and folds status
 * answers into the ten lights. A received text goes through ParseDiscoveryReply, and PrinterTable
 * either opens a row with the result or completes its last one. The datagram builders need a MAC
 * already converted by MacFromText and copy secrets and values as given, so lengths must be
 * checked beforehand, as Secrets::Valid does. ApplyStatus edits the caller's lights, so the same
 * array has to be passed from one answer to the next.
 */
#include "setup/net/NetProtocol.h"

#include <arpa/inet.h>

#include <cstring>

#include "protocol/StatusBytes.h"

namespace qlx::setup::net {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Field(std::string_view text, std::string_view tag) {
  const size_t at = text.find(tag);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(at + tag.size());
  const size_t end = rest.find(';');
  return std::string(end == std::string_view::npos ? std::string_view() : rest.substr(0, end));
}

// The MAC goes in as six raw bytes, zeros included, so the header is 2 + 6 + 1 + 1 = 10 bytes and
// must be handled by length, not as a C string.
Bytes Header(const MacBytes& mac, char command) {
  Bytes d = "B[";
  for (uint8_t b : mac) d += static_cast<char>(b);
  d += ']';
  d += command;
  return d;
}

}  // namespace

DiscoveryReply ParseDiscoveryReply(BytesView datagram) {
  std::string_view text = datagram.substr(0, kMaxReplyText);
  text = text.substr(0, text.find('\0'));
  DiscoveryReply r;
  r.ip = Field(text, "IP:");
  r.printerPort = Field(text, "PRNPORT:");
  r.subnetMask = Field(text, "SUBNETWORK:");
  r.gateway = Field(text, "GATEWAY:");
  r.dhcp = Field(text, "DHCP:");
  r.dhcpTimeout = Field(text, "DTIMEOUT:");
  r.mac = Field(text, "MAC:");
  return r;
}

PrinterTable::Added PrinterTable::Add(const DiscoveryReply& reply) {
  // The address only has to be present, not well formed, and is not compared with earlier rows:
  // two replies with the same address give two rows.
  if (reply.ip) {
    if (rows_.size() >= kMaxPrinters) return Added::Nothing;
    PrinterRow row;
    row.ip = *reply.ip;
    row.printerPort = reply.printerPort.value_or("");
    row.subnetMask = reply.subnetMask.value_or("");
    row.gateway = reply.gateway.value_or("");
    row.dhcp = reply.dhcp.value_or("");
    row.dhcpTimeout = reply.dhcpTimeout.value_or("");
    row.mac = reply.mac.value_or("");
    rows_.push_back(std::move(row));
    return Added::Row;
  }
  if (rows_.empty() || reply.Empty()) return Added::Nothing;
  PrinterRow& last = rows_.back();
  // Fields the reply lacks keep what the row already had, so a printer's details may be spread
  // over several replies.
  if (reply.subnetMask) last.subnetMask = *reply.subnetMask;
  if (reply.gateway) last.gateway = *reply.gateway;
  if (reply.dhcp) last.dhcp = *reply.dhcp;
  if (reply.dhcpTimeout) last.dhcpTimeout = *reply.dhcpTimeout;
  if (reply.mac) last.mac = *reply.mac;
  return Added::Columns;
}

void ReplyStore::Add(BytesView text) {
  // Counted before the limit is tested: after twelve replies count is 12 and texts holds ten.
  ++count;
  if (texts.size() < kMaxStoredReplies) texts.emplace_back(text.substr(0, kMaxReplyText));
}

std::optional<MacBytes> MacFromText(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c == ' ') continue;
    // The size test comes before the append, so a thirteenth digit fails here. Colons and hyphens
    // fail too, unlike in TagFromHex.
    if (HexDigit(c) < 0 || digits.size() == 12) return std::nullopt;
    digits += c;
  }
  if (digits.size() != 12) return std::nullopt;
  MacBytes mac{};
  for (size_t i = 0; i < mac.size(); ++i)
    mac[i] = static_cast<uint8_t>(HexDigit(digits[2 * i]) * 16 + HexDigit(digits[2 * i + 1]));
  return mac;
}


std::optional<std::string> TagFromHex(std::string_view text) {
  std::string out;
  // The first digit of a pair waits here, -1 meaning none: "47 50" passes, "4 750" stops at the
  // blank.
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '-') {
      if (high >= 0) return std::nullopt;  // separators only between pairs
      continue;
    }
    const int d = HexDigit(c);
    if (d < 0 || out.size() == 10) return std::nullopt;
    if (high < 0) {
      high = d;
    } else {
      out += static_cast<char>(high * 16 + d);
      high = -1;
    }
  }
  if (high >= 0 || out.size() != 10) return std::nullopt;
  return out;
}

// With valid secrets the field letter sits at offset 10 + 5 + 10 = 25. The value has no length or
// terminator and ends with the datagram, so DHCP "0" makes 27 bytes.
Bytes ParameterDatagram(const MacBytes& mac, const Secrets& secrets, char field, std::string_view value) {
  Bytes d = Header(mac, 'Y');
  d += secrets.accessCode;
  d += secrets.tag;
  d += field;
  d += value;
  return d;
}

std::vector<Bytes> ParameterDatagrams(const MacBytes& mac, const Secrets& secrets, std::string_view ip,
                                      std::string_view subnetMask, std::string_view gateway) {
  return {ParameterDatagram(mac, secrets, 'D', "0"), ParameterDatagram(mac, secrets, 'I', ip),
          ParameterDatagram(mac, secrets, 'S', subnetMask), ParameterDatagram(mac, secrets, 'W', gateway)};
}

Bytes RebootDatagram(const MacBytes& mac, const Secrets& secrets) {
  return Header(mac, 'E') + secrets.accessCode;
}

Lights AllLights(Light light) {
  Lights l;
  l.fill(light);
  return l;
}

Lights OfflineLights() {
  Lights l = AllLights(Light::Grey);
  l[kOffline] = Light::Red;
  return l;
}

void ApplyStatus(Lights& lights, const std::array<uint8_t, 4>& b) {
  using First = status::PortAnswer::First;
  const status::PortAnswer answer = status::DecodePortAnswer(b);
  if (answer.none) {
    lights = OfflineLights();
    return;
  }
  if (answer.allWell) {
    lights = AllLights(Light::Green);
    return;
  }
  // Set for every answer that gets this far, whichever case the switch then takes.
  lights[kPaperEnd] = answer.paperEnd ? Light::Red : Light::Green;
  // A case touches only the lights it names: a cover light that is red stays red through a
  // following DrawerOpen answer.
  switch (answer.first) {
    case First::CoverOpen: lights[kCoverOpen] = Light::Red; break;
    case First::DrawerOpen: lights[kDrawerOpen] = Light::Red; break;
    case First::FeedButton:
      lights[kFeedButton] = Light::Red;
      lights[kBusy] = Light::Red;
      break;
    case First::Other:
      lights[kCoverOpen] = lights[kFeedButton] = lights[kBusy] = Light::Green;
      break;
  }
  // The lamps the whole-byte rules leave alone, by the block's bits.
  const auto lamp = [](bool on) { return on ? Light::Red : Light::Green; };
  // These five are rewritten in both directions, which also clears the off-line red left by an
  // earlier missing answer.
  lights[kOffline] = lamp(answer.bits.cannotPrint);
  lights[kPaperNearEnd] = lamp(answer.bits.paperNearEnd);
  lights[kCutterError] = lamp(answer.bits.cutterError);
  lights[kRecoverableError] = lamp(answer.bits.recoverableError);
  lights[kUnrecoverableError] = lamp(answer.bits.unrecoverableError);
}

}  // namespace qlx::setup::net
