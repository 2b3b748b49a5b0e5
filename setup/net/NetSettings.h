#pragma once
// Where Setup finds network printers and what their network interface expects: every value is a
// setting under SOFTWARE\QLX\Setup\Network in the registry store, with the defaults below.
#include <cstdint>
#include <string>

namespace qlx::setup::net {

inline constexpr const char* kNetSettingsKey = "SOFTWARE\\QLX\\Setup\\Network";
// The name under which the printers' access code is kept among the package's secrets.
inline constexpr const char* kAccessCodeSecret = "NetworkAccessCode";

// The ten bytes the printer's network interface expects in a parameter command.
inline constexpr char kDefaultTag[10] = {0x47, 0x50, 0x52, 0x49, 0x4E, 0x54, 0x45, 0x52, 0x47, 0x50};

struct NetSettings {
  std::string discoveryAddress = "255.255.255.255";  // "DiscoveryAddress"
  uint16_t discoveryPort = 3000;                     // "DiscoveryPort"
  uint16_t statusPort = 4000;                        // "StatusPort"
  uint16_t rawPort = 9100;                           // "RawPort"
  // Five characters. A secret: never logged, shown or passed on a command line, and never kept
  // in the store: the secret kAccessCodeSecret (see platform/registry/Secrets.h).
  std::string accessCode = "QLX80";
  std::string tag = std::string(kDefaultTag, sizeof kDefaultTag);  // "Tag": 20 hex digits

  int connectTimeoutMs = 5000;       // "ConnectTimeoutMs": TCP connection to the printer
  int statusPollMs = 300;            // "StatusPollMs": pause between status requests
  int statusReplyTimeoutMs = 3000;   // "StatusReplyTimeoutMs": a status answer later than this is none
  int parameterWaitMs = 20000;       // "ParameterWaitMs"
  int rebootDelayMs = 1000;          // "RebootDelayMs": before the reboot command
  int rebootWaitMs = 15000;          // "RebootWaitMs": the printer's restart
  int rescanWaitMs = 5000;           // "RescanWaitMs": one rescan attempt
  int rescanAttempts = 5;            // "RescanAttempts"
  int selfTestTimeoutMs = 30000;     // "SelfTestTimeoutMs": the printer keeps the line open no longer
};

// Reads the settings; a missing key or value, or one that does not parse, keeps its default.
// Numbers are decimal text (REG_SZ) or REG_DWORD. `problems` lists the names of values that were
// present but unusable (never their content).
NetSettings LoadNetSettings(std::string* problems = nullptr);

}  // namespace qlx::setup::net
