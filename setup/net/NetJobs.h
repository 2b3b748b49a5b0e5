#pragma once
// The network steps of Setup's printer dialogs, each run as the body of a Worker (so each can be
// stopped at any moment). Callbacks run on the worker's thread.
#include <functional>
#include <string>
#include <vector>

#include "platform/common/Bytes.h"
#include "setup/net/NetProtocol.h"
#include "setup/net/NetSettings.h"
#include "setup/net/Worker.h"

namespace qlx::setup::net {

// Sends one discovery request to the discovery address and hands on every reply until stopped.
// Replies count only from the discovery port, and, when the discovery address is not a broadcast
// address, only from that address. The text handed on is at most kMaxReplyText bytes, up to its
// first zero byte; datagrams that carry no field of a reply are dropped. False when the request
// could not be sent.
bool RunDiscovery(Worker& worker, const NetSettings& settings, const std::function<void(BytesView)>& onReply);

// Sends the datagrams to the discovery address in order; true when the last was sent whole.
bool SendDatagrams(Worker& worker, const NetSettings& settings, const std::vector<Bytes>& datagrams);

enum class SelfTestResult { Printed, NoConnection, Stopped };
// The self-test page: connect to ip at the raw port, send the test-print command, close the
// sending side and read until the printer closes (or SelfTestTimeoutMs passes).
SelfTestResult PrintSelfTest(Worker& worker, const NetSettings& settings, const std::string& ip);

// Polls the printer's status port and reports the indicators after every change of state: all
// green once connected, off-line when the connection fails or an answer is missing or short (the
// first time of a run), the rules of ApplyStatus for each answer. A first connection that fails
// ends the run; a connection the printer closed later is made again after a pause.
void RunStatusMonitor(Worker& worker, const NetSettings& settings, const std::string& ip,
                      const std::function<void(const Lights&)>& onLights);

}  // namespace qlx::setup::net
