// qlx-printer-sim: a virtual QLX receipt printer on loopback sockets and a pseudo-terminal.
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "NetConfig.h"
#include "NetControl.h"
#include "NetServer.h"
#include "OutputFiles.h"
#include "SimPrinter.h"

using namespace qlx::sim;

namespace {

// Returns the exit code, so a caller can report and leave main in one statement.
int Fail(const std::string& text) {
  std::fprintf(stderr, "qlx-printer-sim: %s\n", text.c_str());
  return 1;
}

}  // namespace

// With --send this is a client that passes one command to a running simulator and exits. Otherwise
// the options are checked and copied into net and sim, signals are set up, and only then are the
// printer and server built from those settings.
int main(int argc, char** argv) {
  CLI::App app{"Virtual QLX receipt printer: raw print port, status port, network configuration "
               "protocol, optional serial line, and a control socket for faults."};
  std::string tcp = "127.0.0.1:9100", status = "127.0.0.1:4000", udp = "127.0.0.1:3000";
  NetOptions net;
  SimOptions sim;
  std::string outDir, mac, ip, netmask, gateway, serial, firmware, accessCode, accessCodeFile, tag;
  std::vector<std::string> send;
  // -1 lies outside the 0 to 86,400,000 the option accepts, so an option left out stays distinct
  // from a delay of zero.
  long drawerCloseAfter = -1;

  app.add_option("--tcp", tcp, "raw print port ADDR:PORT (PORT 0 picks a free port)")
      ->capture_default_str()
      ->type_name("ADDR:PORT");
  app.add_option("--status", status, "status port ADDR:PORT")
      ->capture_default_str()
      ->type_name("ADDR:PORT");
  app.add_option("--udp", udp, "network configuration port ADDR:PORT")
      ->capture_default_str()
      ->type_name("ADDR:PORT");
  app.add_option("--pty", net.ptyLink, "also serve a serial line; LINK becomes a symlink to it")->type_name("LINK");
  app.add_option("--ready", net.readyFile, "write the listeners' ports here once all are up")->type_name("FILE");
  app.add_option("--capture", net.captureFile, "append every byte received for printing to FILE")->type_name("FILE");
  app.add_option("--udp-capture", net.udpCaptureFile,
                 "append every datagram received on the UDP port to FILE, one line of hex bytes each "
                 "(created mode 0600: the datagrams carry the access code)")
      ->type_name("FILE");
  app.add_option("--out", outDir, "write receipts (PNG) and transcript.txt into DIR")->type_name("DIR");
  app.add_option("--control", net.controlPath, "Unix socket for state changes and faults")->type_name("PATH");
  app.add_option("--send", send, "send one command to a running simulator: --send PATH 'cmd'")
      ->expected(2)
      ->type_name("ARG");
  app.add_option("--drawer-close-after", drawerCloseAfter,
                 "a kicked drawer closes by itself after MS milliseconds")
      ->check(CLI::Range(0L, 24L * 3600 * 1000))->type_name("MS");
  app.add_option("--mac", mac, "MAC address reported and matched by the network protocol")->type_name("MAC");
  app.add_option("--ip", ip, "IP address reported (default: the --tcp address)")->type_name("ADDR");
  app.add_option("--netmask", netmask, "subnet mask reported")->type_name("ADDR");
  app.add_option("--gateway", gateway, "gateway reported")->type_name("ADDR");
  app.add_option("--serial", serial, "serial number reported")->type_name("TEXT");
  app.add_option("--firmware", firmware, "firmware version reported")->type_name("TEXT");
  auto* codeFile = app.add_option("--access-code-file", accessCodeFile,
                                  "read the five-character access code of the network protocol from "
                                  "the first line of FILE (else from the environment variable "
                                  "QLX_SIM_ACCESS_CODE; default QLX80)")
                       ->type_name("FILE");
  app.add_option("--access-code", accessCode,
                 "the access code on the command line, for throwaway codes only: any user can read "
                 "it in the process list; prefer --access-code-file or QLX_SIM_ACCESS_CODE")
      ->type_name("CODE")
      ->excludes(codeFile);
  app.add_option("--tag", tag,
                 "ten-byte tag of the parameter command as 20 hexadecimal digits "
                 "(default 47 50 52 49 4E 54 45 52 47 50)")
      ->type_name("HEX");
  // The macro returns from main by itself on a parse error and also after --help.
  CLI11_PARSE(app, argc, argv);

  if (!send.empty()) {
    std::string answer;
    const int rc = SendControlCommand(send[0], send[1], answer);
    // Only code 2 sends the answer to stderr; with any other code it goes to stdout. The code
    // becomes the exit status either way.
    std::fputs(answer.c_str(), rc == 2 ? stderr : stdout);
    return rc;
  }

  // Pairs each option's text with its destination and name, so one loop parses all three. Defaults
  // take the same path as typed values.
  struct { const std::string* text; Endpoint* into; const char* name; } endpoints[] = {
      {&tcp, &net.tcp, "--tcp"}, {&status, &net.status, "--status"}, {&udp, &net.udp, "--udp"}};
  for (auto& e : endpoints) {
    auto parsed = ParseEndpoint(*e.text);
    if (!parsed) return Fail(std::string(e.name) + " wants ADDR:PORT with a dotted IPv4 address, not " + *e.text);
    *e.into = *parsed;
  }
  if (!mac.empty()) {
    if (!ParseMac(mac)) return Fail("--mac wants six hexadecimal byte pairs, not " + mac);
    sim.mac = mac;
  }
  if (!ip.empty()) sim.ip = ip;
  else if (net.tcp.host != "0.0.0.0") sim.ip = net.tcp.host;
  if (!netmask.empty()) sim.netmask = netmask;
  if (!gateway.empty()) sim.gateway = gateway;
  // Checks the values that will be used, whether typed, taken from --tcp or left at their
  // defaults.
  for (const std::string* a : {&sim.ip, &sim.netmask, &sim.gateway})
    if (!qlx::IsDottedIpv4(*a)) return Fail("not a dotted IPv4 address: " + *a);
  if (!serial.empty()) sim.serial = serial;
  if (!firmware.empty()) sim.firmware = firmware;
  // The file comes first, then --access-code, then the environment. The option parser refuses the
  // first two together, so accessCode is still empty when the file is read.
  if (!accessCodeFile.empty()) {
    std::ifstream in(accessCodeFile, std::ios::binary);
    // getline fails on an empty file, while a blank first line reads successfully and is caught by
    // the emptiness check below.
    if (!in || !std::getline(in, accessCode)) return Fail("cannot read the access code from " + accessCodeFile);
    // getline strips only the newline. A file with CRLF line ends would otherwise yield six
    // characters for a five-character code and fail the length check.
    if (!accessCode.empty() && accessCode.back() == '\r') accessCode.pop_back();
    if (accessCode.empty()) return Fail(accessCodeFile + " holds no access code on its first line");
  } else if (accessCode.empty()) {
    // A variable that is set but empty counts as unset, which leaves the code already in
    // net.secrets in place.
    if (const char* env = std::getenv("QLX_SIM_ACCESS_CODE"); env && *env) accessCode = env;
  }
  if (!accessCode.empty()) {
    if (accessCode.size() != 5) return Fail("the access code must be exactly five characters");
    net.secrets.accessCode = accessCode;
  }
  if (!tag.empty()) {
    auto parsed = ParseTag(tag);
    if (!parsed) return Fail("--tag wants twenty hexadecimal digits (ten bytes)");
    net.secrets.tag = *parsed;
  }
  net.drawerCloseAfterMs = drawerCloseAfter;
  if (!outDir.empty()) {
    std::string why;
    // Must succeed before sim.outDir is set and the printer built. Without --out the field stays
    // empty and nothing is kept on disk.
    if (!PrepareOutputFolder(outDir, why)) return Fail(why);
    sim.outDir = outDir;
  }

  // Signals arrive as readable data on a descriptor the event loop polls.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // The signals must be blocked before signalfd can deliver them; unblocked, SIGINT or SIGTERM
  // would take its default action and end the process before Finish writes the last receipt.
  // Threads started later inherit this mask.
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  // A write to a connection the peer has closed then fails with EPIPE instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);
  const int stopFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
  if (stopFd < 0) return Fail(std::string("signalfd: ") + std::strerror(errno));

  SimPrinter printer(sim);
  {
    // The server works on the printer by reference, so the inner scope destroys it first. Finish
    // then runs once the server is gone.
    NetServer server(net, printer);
    std::string error;
    // A failed start returns at once and skips Finish; nothing has been printed by then.
    if (!server.Start(error)) return Fail(error);
    server.Run(stopFd);
  }
  // Puts paper that was never cut into a last receipt, which would otherwise be missing from the
  // output.
  printer.Finish();
  close(stopFd);
  return 0;
}
