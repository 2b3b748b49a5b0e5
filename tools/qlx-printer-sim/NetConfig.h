#pragma once
// The printer's UDP network configuration protocol: discovery, parameter commands and reboot.
// Pure functions over the printer's network identity, so the wire format is testable without
// sockets.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "SimPrinter.h"
#include "platform/common/Bytes.h"
#include "platform/common/Ipv4.h"

namespace qlx::sim {

using MacBytes = std::array<uint8_t, 6>;

// What a parameter or reboot command must carry besides the MAC. Both are secrets of the
// printer's network interface: never print them.
inline constexpr char kDefaultTag[10] = {0x47, 0x50, 0x52, 0x49, 0x4E, 0x54, 0x45, 0x52, 0x47, 0x50};

struct NetSecrets {
  std::string accessCode = "QLX80";                               // five characters
  std::string tag = std::string(kDefaultTag, sizeof kDefaultTag);  // ten bytes
};

struct NetConfigOutcome {
  Bytes reply;              // datagram to send back to the sender; empty: send nothing
  bool changed = false;     // a parameter command changed the identity
  bool reboot = false;      // a valid reboot command arrived
};

// Handles one received datagram. Datagrams that are not well-formed, or that carry another
// printer's MAC or a wrong access code or tag, are ignored (empty outcome).
NetConfigOutcome HandleNetConfigDatagram(NetIdentity& identity, const NetSecrets& secrets,
                                         BytesView datagram);

// The discovery reply text for an identity.
std::string DiscoveryReply(const NetIdentity& identity);

// "02:51:4C:58:00:01", "02-51-...", "02 51 4C 58 00 01" or "02514C580001".
std::optional<MacBytes> ParseMac(std::string_view text);
std::string FormatMac(const MacBytes& mac);   // twelve hex digits in pairs separated by blanks

// A tag given on the command line: twenty hexadecimal digits (blanks, colons and hyphens
// between the pairs allowed), ten bytes.
std::optional<std::string> ParseTag(std::string_view text);

}  // namespace qlx::sim
