/*
 * Fills a NetSettings that starts out with its defaults, so an unusable value costs only itself
 * and loading never fails as a whole. The secret is read before the registry key, because its
 * result decides whether an access code found in the key is used. Loading can also write: it may
 * store that code as a secret and delete the registry value.
 */
#include "setup/net/NetSettings.h"

#include <charconv>
#include <optional>

#include "platform/common/Win32Codes.h"
#include "platform/registry/Registry.h"
#include "platform/registry/Secrets.h"
#include "setup/net/NetProtocol.h"

namespace qlx::setup::net {
namespace {

// A REG_DWORD becomes decimal text, so number settings take one path whichever way they were
// stored.
std::optional<std::string> Text(const reg::Key& key, const char* name) {
  reg::Value v;
  if (key.QueryValue(name, v) != 0) return std::nullopt;
  if (v.type == reg::REG_DWORD) return std::to_string(v.dword);
  return v.text;
}

// The whole text must be digits with an optional minus: "300" passes, "300ms" and " 300" do not.
std::optional<long> Number(const reg::Key& key, const char* name) {
  auto text = Text(key, name);
  if (!text) return std::nullopt;
  long value = 0;
  const char* end = text->data() + text->size();
  if (text->empty() || std::from_chars(text->data(), end, value).ptr != end) return std::nullopt;
  return value;
}

}  // namespace

NetSettings LoadNetSettings(std::string* problems) {
  NetSettings s;
  auto bad = [&](const char* name) {
    if (problems) *problems += std::string(problems->empty() ? "" : ", ") + name;
  };
  std::string code;
  // A secret that was not found is normal and keeps the default; other failures, or a wrong
  // length, are reported.
  const long secret = reg::ReadSecret(kAccessCodeSecret, code);
  if (secret == 0 && code.size() == 5) s.accessCode = code;
  else if (secret != win32::kErrorFileNotFound) bad("AccessCode");
  reg::Key key;
  if (reg::Key::Open(kNetSettingsKey, reg::Access::Read, key) != 0) return s;
  auto number = [&](const char* name, auto& into, long lo, long hi) {
    // Text is asked first to tell a missing value, which is silent, from an unusable one, which is
    // reported.
    if (auto t = Text(key, name)) {
      auto n = Number(key, name);
      if (n && *n >= lo && *n <= hi) into = static_cast<std::remove_reference_t<decltype(into)>>(*n);
      else bad(name);
    }
  };
  if (auto t = Text(key, "DiscoveryAddress")) {
    if (IsDottedIpv4(*t)) s.discoveryAddress = *t;
    else bad("DiscoveryAddress");
  }
  number("DiscoveryPort", s.discoveryPort, 1, 65535);
  number("StatusPort", s.statusPort, 1, 65535);
  number("RawPort", s.rawPort, 1, 65535);
  // An access code an earlier version kept in the store counts until a secret is kept, and the
  // first process that may (Setup, elevated) moves it out of the store everyone can read.
  if (auto t = Text(key, "AccessCode")) {
    if (secret == win32::kErrorFileNotFound) {
      if (t->size() == 5) s.accessCode = *t;
      else bad("AccessCode");
    }
    // The delete comes last: unless a secret was read or has just been written, the registry value
    // stays, so the code is not lost.
    reg::Key writable;
    if (reg::StoreWritable(reg::StorePath()) &&
        (secret == 0 || (t->size() == 5 && reg::WriteSecret(kAccessCodeSecret, *t) == 0)) &&
        reg::Key::Open(kNetSettingsKey, reg::Access::All, writable) == 0) {
      writable.DeleteValue("AccessCode");
    }
  }
  if (auto t = Text(key, "Tag")) {
    if (auto tag = TagFromHex(*t)) s.tag = *tag;
    else bad("Tag");
  }
  // A day is 86,400,000 ms, which fits an int, so the cast in number loses nothing.
  constexpr long kDay = 24L * 3600 * 1000;
  number("ConnectTimeoutMs", s.connectTimeoutMs, 1, kDay);
  number("StatusPollMs", s.statusPollMs, 0, kDay);
  number("StatusReplyTimeoutMs", s.statusReplyTimeoutMs, 1, kDay);
  number("ParameterWaitMs", s.parameterWaitMs, 1, kDay);
  number("RebootDelayMs", s.rebootDelayMs, 0, kDay);
  number("RebootWaitMs", s.rebootWaitMs, 0, kDay);
  number("RescanWaitMs", s.rescanWaitMs, 1, kDay);
  number("RescanAttempts", s.rescanAttempts, 1, 100);
  number("SelfTestTimeoutMs", s.selfTestTimeoutMs, 1, kDay);
  return s;
}

}  // namespace qlx::setup::net
