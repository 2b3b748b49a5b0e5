/*
 * Recognises and answers datagrams that read or change a printer's network identity.
 * HandleNetConfigDatagram tells the forms apart by fixed byte offsets: an exact four-byte
 * discovery gets a text reply, while a parameter or reboot command must first match the identity's
 * own MAC and then its secrets. No socket is touched here; the result goes back to the caller as
 * an outcome, and only an accepted parameter command writes to the identity.
 */
#include "NetConfig.h"

#include <arpa/inet.h>

#include <cstring>

namespace qlx::sim {
namespace {

constexpr std::string_view kDiscovery = "B[]G";
constexpr size_t kMacAt = 2;          // "B[" then six MAC bytes
constexpr size_t kCloseAt = 8;        // "]"
constexpr size_t kCommandAt = 9;
constexpr size_t kCodeAt = 10;
constexpr size_t kCodeLen = 5;
// The offsets chain: the code fills bytes 10 to 14, the tag 15 to 24, the field letter is byte 25
// and the value runs from 26 to the end of the datagram.
constexpr size_t kTagAt = 15;
constexpr size_t kTagLen = 10;
constexpr size_t kFieldAt = 25;
constexpr size_t kValueAt = 26;
// Ten header bytes plus the five of the code; a reboot carries no tag.
constexpr size_t kRebootLen = 15;
constexpr size_t kMaxValueLen = 64;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Separators allowed between hex digit pairs.
bool IsSeparator(char c) { return c == ' ' || c == ':' || c == '-'; }

// Separators are dropped before the digits are counted, so only their total must fit. The result
// holds raw bytes and may contain NUL.
std::optional<std::string> HexBytes(std::string_view text, size_t count) {
  std::string digits;
  for (char c : text) {
    if (IsSeparator(c)) continue;
    if (HexDigit(c) < 0) return std::nullopt;
    digits += c;
  }
  if (digits.size() != count * 2) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < count; ++i)
    out += static_cast<char>(HexDigit(digits[2 * i]) * 16 + HexDigit(digits[2 * i + 1]));
  return out;
}

// Compares without an early exit, so the time taken does not tell how much of a code matched.
bool SameSecret(BytesView a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  for (size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  return diff == 0;
}

// Leaves the identity untouched when it returns false.
bool ApplyField(NetIdentity& identity, char field, std::string_view value) {
  switch (field) {
    case 'D':
      if (value != "0" && value != "1") return false;
      identity.dhcp = value == "1";
      return true;
    case 'I':
    case 'S':
    case 'W': {
      if (!IsDottedIpv4(value)) return false;
      std::string& target = field == 'I' ? identity.ip : field == 'S' ? identity.netmask : identity.gateway;
      target = std::string(value);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace


std::optional<MacBytes> ParseMac(std::string_view text) {
  auto bytes = HexBytes(text, 6);
  if (!bytes) return std::nullopt;
  MacBytes mac{};
  for (size_t i = 0; i < mac.size(); ++i) mac[i] = static_cast<uint8_t>((*bytes)[i]);
  return mac;
}

std::string FormatMac(const MacBytes& mac) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < mac.size(); ++i) {
    if (i) out += ' ';
    out += kHex[mac[i] >> 4];
    out += kHex[mac[i] & 0x0F];
  }
  return out;
}

std::optional<std::string> ParseTag(std::string_view text) {
  return HexBytes(text, 10);
}

// A MAC that parses is rewritten in FormatMac's form; otherwise the configured text goes out as it
// stands.
std::string DiscoveryReply(const NetIdentity& identity) {
  auto mac = ParseMac(identity.mac);
  std::string text;
  text += "IP:" + identity.ip + ";";
  text += "PRNPORT:" + std::to_string(identity.printPort) + ";";
  text += "SUBNETWORK:" + identity.netmask + ";";
  text += "GATEWAY:" + identity.gateway + ";";
  text += std::string("DHCP:") + (identity.dhcp ? "1" : "0") + ";";
  text += "DTIMEOUT:" + std::to_string(identity.dhcpTimeout) + ";";
  text += "MAC:" + (mac ? FormatMac(*mac) : identity.mac) + ";";
  return text;
}

NetConfigOutcome HandleNetConfigDatagram(NetIdentity& identity, const NetSecrets& secrets,
                                         BytesView datagram) {
  NetConfigOutcome outcome;
  if (datagram == kDiscovery) {
    outcome.reply = DiscoveryReply(identity);
    return outcome;
  }
  // Ten bytes at least, so the reads at offsets 8 and 9 below stay inside the datagram.
  if (datagram.size() < kCodeAt || datagram.substr(0, 2) != "B[" || datagram[kCloseAt] != ']')
    return outcome;
  auto mac = ParseMac(identity.mac);
  // With an unreadable MAC of its own the printer still answers discovery but ignores every
  // command.
  if (!mac) return outcome;
  for (size_t i = 0; i < mac->size(); ++i)
    if (static_cast<uint8_t>(datagram[kMacAt + i]) != (*mac)[i]) return outcome;

  const char command = datagram[kCommandAt];
  if (command == 'E') {
    if (datagram.size() == kRebootLen && SameSecret(datagram.substr(kCodeAt, kCodeLen), secrets.accessCode))
      outcome.reboot = true;
    return outcome;
  }
  // Accepts 26 to 90 bytes, which keeps the code, tag and field reads in range.
  if (command != 'Y' || datagram.size() < kValueAt || datagram.size() > kValueAt + kMaxValueLen)
    return outcome;
  // Both checks always run, so a wrong tag and a wrong code cost the same.
  const bool codeOk = SameSecret(datagram.substr(kCodeAt, kCodeLen), secrets.accessCode);
  const bool tagOk = SameSecret(datagram.substr(kTagAt, kTagLen), secrets.tag);
  if (!codeOk || !tagOk) return outcome;
  // Works on a copy that replaces the identity only once the field is accepted. Setting a value it
  // already has also counts as changed.
  NetIdentity updated = identity;
  if (ApplyField(updated, datagram[kFieldAt], datagram.substr(kValueAt))) {
    identity = updated;
    outcome.changed = true;
  }
  return outcome;
}

}  // namespace qlx::sim
