// Setup's reading of discovery replies: any datagram from anyone on the network.
#include <cstddef>
#include <cstdint>

#include "setup/net/NetProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qlx::setup::net;
  const qlx::BytesView datagram(reinterpret_cast<const char*>(data), size);
  static PrinterTable table;
  if (table.Rows().size() >= kMaxPrinters) table.Clear();
  const DiscoveryReply reply = ParseDiscoveryReply(datagram);
  table.Add(reply);
  if (reply.mac) MacFromText(*reply.mac);
  ReplyStore store;
  store.Add(datagram);
  return 0;
}
