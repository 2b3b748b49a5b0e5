// The simulator program on real loopback sockets and a real pseudo-terminal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "NetControl.h"
#include "testsupport/Loopback.h"
#include "testsupport/Simulator.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generous: the sanitizer builds start slowly on a busy machine. Nothing is timed against it.
constexpr auto kPatience = std::chrono::seconds(20);

using qlx::test::ReadFile;

// Takes a callable because the condition has to be evaluated afresh on each try, for example by
// reading the capture file again.
bool WaitUntil(const std::function<bool()>& done) { return qlx::test::WaitFor(done, kPatience); }

// Owns one descriptor and closes it on destruction; -1 means it holds none. Declaring the move
// operations removes the copies, so two objects cannot close the same number.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  // The source is set to -1, otherwise its destructor would close the descriptor that has just
  // moved here.
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    // After the swap the old descriptor belongs to the right-hand side, which closes it when it is
    // destroyed.
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  // Ends a connection in the middle of a test. Setting -1 afterwards matters because the system
  // may hand the same number to a later open, which the destructor would then close.
  void Reset() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// Takes the port in host byte order. With port 0, bind lets the kernel choose a free one.
sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Connected socket, or fd -1 with errno set.
Fd ConnectTcp(uint16_t port) { return Fd(qlx::test::ConnectLoopback(port)); }

void SendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // A write may take just part of the data, so the loop goes on from the offset reached. It
    // works on sockets and on the terminal line alike.
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    // A failed ASSERT returns from this function but not from the test that called it; the test
    // goes on and is marked as failed.
    ASSERT_GT(n, 0) << std::strerror(errno);
    done += static_cast<size_t>(n);
  }
}

// Reads what arrives until `enough` holds or the patience runs out; returns all bytes read.
std::string ReadUntil(int fd, const std::function<bool(const std::string&)>& enough) {
  std::string got;
  const auto end = Clock::now() + kPatience;
  // The condition sees everything gathered in this call, so an answer split over several reads is
  // still recognised. Short polls of 50 ms let the deadline be checked while nothing arrives.
  while (!enough(got) && Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[512];
    // May take in more than the condition needs. Surplus bytes are returned to this caller and are
    // not seen by the next call, which starts with an empty string.
    const ssize_t n = read(fd, buf, sizeof(buf));
    // End of file or an error returns what has come so far, so callers must test the result
    // themselves.
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// True once the peer has closed the connection (end of file or reset); data is skipped.
bool WaitClosed(int fd) {
  const auto end = Clock::now() + kPatience;
  while (Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[512];
    const ssize_t n = read(fd, buf, sizeof(buf));
    // Zero is an orderly close and a negative result covers a reset; both count as closed.
    if (n <= 0) return true;
  }
  return false;
}

// An automatic status block (10 | bits, error bits, paper bits, 0F) whose first byte has `bit`
// set (or clear, when `set` is false).
std::function<bool(const std::string&)> HasBlock(uint8_t bit, bool set) {
  // Captures by value, because the returned function outlives this call's parameters.
  return [=](const std::string& s) {
    // Writing the bound as i + 3 < size avoids the unsigned wrap that size - 3 would give for
    // strings shorter than three bytes.
    for (size_t i = 0; i + 3 < s.size(); ++i) {
      const auto b0 = static_cast<uint8_t>(s[i]);
      // The mask 0x93 demands that bit 4 is set and bits 7, 1 and 0 are clear, leaving the others
      // free. For 0x3C, 0x3C & 0x93 is 0x10, so it counts as a first byte, and its bit 0x20 is
      // set. Trying each offset finds a block among other bytes.
      if ((b0 & 0x93) == 0x10 && s[i + 3] == 0x0F && ((b0 & bit) != 0) == set) return true;
    }
    return false;
  };
}

// One running simulator with its own temporary folder, which holds the captures, the output folder
// and the control socket. Construction returns once the program is up, and the public ports are
// then ready to connect to.
class Sim {
 public:
  explicit Sim(const std::vector<std::string>& extra = {}, bool withPty = false) {
    // Port 0 in each address lets the system choose, so tests do not collide over fixed ports. The
    // numbers really bound are read back after the start.
    std::vector<std::string> args = {QLX_SIM_EXE,
                                     "--tcp", "127.0.0.1:0", "--status", "127.0.0.1:0", "--udp",
                                     "127.0.0.1:0", "--capture", (dir / "capture").string(), "--udp-capture", (dir / "udp.hex").string(),
                                     "--out", (dir / "out").string(),
                                     "--control", (dir / "ctl").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    if (withPty) {
      args.push_back("--pty");
      args.push_back((dir / "line").string());
    }
    // Throws because the fatal gtest assertions need a plain void function and cannot be used in a
    // constructor.
    if (!sim_.Start(args, dir.string())) throw std::runtime_error("simulator did not come up");
    tcp = sim_.Port("tcp");
    status = sim_.Port("status");
    udp = sim_.Port("udp");
    pty = sim_.Value("pty");
  }
  // SIGTERM and wait; returns the wait status.
  int Stop() { return sim_.Stop(); }

  // Returns just the answer text, which starts out empty. Callers compare it with "ok\n", so a
  // command that got no answer fails there.
  std::string Control(const std::string& command) {
    std::string answer;
    qlx::sim::SendControlCommand((dir / "ctl").string(), command, answer);
    return answer;
  }

  std::string Capture() const { return ReadFile(dir / "capture"); }
  bool CaptureHas(const std::string& text) const { return Capture().find(text) != std::string::npos; }

  // Must stay ahead of dir, which is initialised from it; members are initialised in the order of
  // declaration.
  const qlx::test::TempDir folder{"qlx-simnet"};
  const fs::path dir = folder.path();
  uint16_t tcp = 0, status = 0, udp = 0;
  std::string pty;

 private:
  qlx::test::SimulatorProcess sim_;  // after the folder: stopped before the folder goes
};

TEST(NetSim, PrintJobsLandInTheCaptureOneConnectionAtATime) {
  Sim sim;
  Fd a = ConnectTcp(sim.tcp);
  ASSERT_GE(a.fd, 0);
  // The explicit length of 4 keeps the NUL. A literal converted without it would end after "A1".
  SendAll(a.fd, std::string("A1\0\x1b", 4));
  // Waiting here makes sure the first job is being served before the second one connects.
  ASSERT_TRUE(WaitUntil([&] { return sim.Capture() == std::string("A1\0\x1b", 4); }));
  // A second job connects into the backlog; its bytes wait until the first job ends, even
  // though they were sent before the first job's next bytes.
  Fd b = ConnectTcp(sim.tcp);
  // The kernel completes the handshake for a listening socket by itself, so connecting succeeds
  // before the simulator accepts.
  ASSERT_GE(b.fd, 0);
  SendAll(b.fd, "B1");
  SendAll(a.fd, "A2");
  ASSERT_TRUE(WaitUntil([&] { return sim.CaptureHas("A2"); }));
  // Four bytes and two more of the first job, with B1 absent although it was sent earlier. The
  // literal is split because the hex escape would otherwise swallow the "A2" as further digits.
  EXPECT_EQ(sim.Capture(), std::string("A1\0\x1b" "A2", 6));
  // Closing the first job is what lets the second one be served.
  a.Reset();
  ASSERT_TRUE(WaitUntil([&] { return sim.CaptureHas("B1"); }));
  EXPECT_EQ(sim.Capture(), std::string("A1\0\x1b" "A2B1", 8));
}

TEST(NetSim, StatusPortAnswersEachRequest) {
  Sim sim;
  Fd s = ConnectTcp(sim.status);
  ASSERT_GE(s.fd, 0);
  SendAll(s.fd, "\x1b\x76");
  // An answer is four bytes long; the expected value needs its length spelled out because of the
  // zeros in it.
  EXPECT_EQ(ReadUntil(s.fd, [](const std::string& g) { return g.size() >= 4; }),
            std::string("\x14\x00\x00\x0f", 4));
  ASSERT_EQ(sim.Control("cover open"), "ok\n");
  // A request split over two writes, then two in one write.
  SendAll(s.fd, "\x1b");
  // Gives the simulator time to read the first byte alone, so that the request really arrives in
  // two pieces.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  SendAll(s.fd, "\x76");
  const std::string one = ReadUntil(s.fd, [](const std::string& g) { return g.size() >= 4; });
  ASSERT_EQ(one.size(), 4u);
  // With the cover open the first byte changes from 0x14 to 0x3C.
  EXPECT_EQ(static_cast<uint8_t>(one[0]), 0x3C);
  SendAll(s.fd, "\x1b\x76\x1b\x76");
  // Two requests in one write must give two answers of four bytes, so the second is not dropped
  // with the rest of the buffer.
  EXPECT_EQ(ReadUntil(s.fd, [](const std::string& g) { return g.size() >= 8; }).size(), 8u);
}

TEST(NetSim, AutomaticStatusBlocksGoBackOnThePrintConnection) {
  Sim sim({"--drawer-close-after", "300"});
  Fd p = ConnectTcp(sim.tcp);
  ASSERT_GE(p.fd, 0);
  SendAll(p.fd, "\x1d\x61\xff");        // automatic status back on
  // The length 5 is needed because the third byte is zero.
  SendAll(p.fd, std::string("\x1b\x70\x00\x19\xfa", 5));  // drawer kick
  // The same test is applied again to the returned bytes because ReadUntil also returns on a
  // timeout or a closed connection.
  EXPECT_TRUE(HasBlock(0x04, true)(ReadUntil(p.fd, HasBlock(0x04, true)))) << "no block with the drawer open";
  // The kicked drawer closes by itself.
  EXPECT_TRUE(HasBlock(0x04, false)(ReadUntil(p.fd, HasBlock(0x04, false)))) << "drawer did not close";
  // The blocks seen up to here have bit 0x20 clear, so a match below must come from this command.
  ASSERT_EQ(sim.Control("cover open"), "ok\n");
  EXPECT_TRUE(HasBlock(0x20, true)(ReadUntil(p.fd, HasBlock(0x20, true)))) << "no block with the cover open";
}

TEST(NetSim, ControlSocketAnswersAndHidesTheAccessCode) {
  Sim sim({"--access-code", "s3cr7"});
  const std::string state = sim.Control("state");
  // The state text comes first and the "ok" line closes the answer.
  EXPECT_EQ(state.substr(state.size() - 3), "ok\n");
  // The secret shows up as asterisks, and the next check makes sure it does not appear anywhere
  // else in the answer.
  EXPECT_NE(state.find("access-code *****"), std::string::npos) << state;
  EXPECT_EQ(state.find("s3cr7"), std::string::npos) << state;
  EXPECT_EQ(sim.Control("cover ajar").substr(0, 7), "error: ");

  // The --send client mode: exit 0 on ok, 1 on an error answer, 2 when nobody listens.
  const std::string ctl = (sim.dir / "ctl").string();
  const struct { std::string socket, command; int exit; } cases[] = {
      {ctl, "paper near-end", 0}, {ctl, "paper gone", 1}, {(sim.dir / "nothing").string(), "state", 2}};
  for (const auto& c : cases) {
    // Runs the program a second time as a client, in a process of its own, so the exit code is the
    // one a script would see.
    EXPECT_EQ(qlx::test::RunProgram({QLX_SIM_EXE, "--send", c.socket, c.command}, (sim.dir / "send.log").string()),
              c.exit)
        << c.command;
  }
}

TEST(NetSim, UnplugRefusesConnectionsUntilPlug) {
  Sim sim;
  Fd p = ConnectTcp(sim.tcp);
  ASSERT_GE(p.fd, 0);
  SendAll(p.fd, "one");
  // The bytes must be in the capture before the connection is cut, or the final comparison could
  // miss them.
  ASSERT_TRUE(WaitUntil([&] { return sim.CaptureHas("one"); }));
  ASSERT_EQ(sim.Control("disconnect"), "ok\n");
  EXPECT_TRUE(WaitClosed(p.fd));

  Fd q = ConnectTcp(sim.tcp);
  ASSERT_GE(q.fd, 0) << "a new connection is accepted after disconnect";
  SendAll(q.fd, "two");
  ASSERT_TRUE(WaitUntil([&] { return sim.CaptureHas("two"); }));
  ASSERT_EQ(sim.Control("unplug"), "ok\n");
  EXPECT_TRUE(WaitClosed(q.fd));
  // A refusal means that the listening socket itself is gone. If it were merely not being served,
  // the kernel would still complete the connection from the backlog.
  Fd refused = ConnectTcp(sim.tcp);
  EXPECT_LT(refused.fd, 0);
  EXPECT_EQ(errno, ECONNREFUSED);

  ASSERT_EQ(sim.Control("plug"), "ok\n");
  // The port number read at the start is used again, so plugging in must bring the listener back
  // on the same port.
  Fd r = ConnectTcp(sim.tcp);
  ASSERT_GE(r.fd, 0);
  SendAll(r.fd, "three");
  ASSERT_TRUE(WaitUntil([&] { return sim.CaptureHas("three"); }));
  // The three jobs appear once each and in order, across a disconnect and an unplug.
  EXPECT_EQ(sim.Capture(), "onetwothree");
}

TEST(NetSim, StallBlocksTheSenderUntilItEnds) {
  Sim sim;
  // Long enough that the stall does not run out during the filling below; the test ends it
  // explicitly with "stall 0".
  ASSERT_EQ(sim.Control("stall 60000"), "ok\n");
  // A small send buffer keeps the amount that fits in before blocking small.
  Fd p(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int sndbuf = 4096;
  setsockopt(p.fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf));
  const sockaddr_in a = Loopback(sim.tcp);
  ASSERT_EQ(connect(p.fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)), 0);
  const int flags = fcntl(p.fd, F_GETFL);
  // Non-blocking mode turns a full buffer into an error the loop can see, where a blocking send
  // would hang the test.
  fcntl(p.fd, F_SETFL, flags | O_NONBLOCK);
  // Write until the socket buffers are full and the write would block.
  std::string chunk;
  while (chunk.size() < 4096) chunk += "stalled line\n";
  // Counts the bytes the kernel accepted, which is the exact size the capture must reach later. A
  // chunk is 316 lines of 13 bytes, 4108 in all.
  size_t sent = 0;
  for (;;) {
    // MSG_NOSIGNAL makes a broken connection an error return in place of a SIGPIPE that would kill
    // the test program.
    const ssize_t n = send(p.fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n < 0) {
      ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
      break;
    }
    sent += static_cast<size_t>(n);
    // Stops at 16 MiB, so a simulator that goes on reading during the stall fails the test and
    // does not loop forever.
    ASSERT_LT(sent, 16u << 20) << "writes never blocked";
  }
  // Nothing was recorded during the stall, although the kernel buffers already hold the sent
  // bytes.
  EXPECT_EQ(sim.Capture().size(), 0u);
  ASSERT_EQ(sim.Control("stall 0"), "ok\n");
  // Everything accepted during the stall must come out afterwards; a stall delays data and loses
  // none.
  EXPECT_TRUE(WaitUntil([&] { return sim.Capture().size() == sent; }))
      << sim.Capture().size() << " of " << sent << " bytes arrived";
}

TEST(NetSim, SerialLineCarriesPrintAndStatus) {
  Sim sim({}, true);
  ASSERT_FALSE(sim.pty.empty());
  // O_NOCTTY keeps the line from becoming the controlling terminal of the test process.
  Fd line(open(sim.pty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_GE(line.fd, 0) << std::strerror(errno);
  // Three bytes switch automatic status on, 13 are text and five kick the drawer: 21 in all, given
  // explicitly because of the zero in the kick.
  SendAll(line.fd, std::string("\x1d\x61\xff" "Serial hello\n" "\x1b\x70\x00\x19\xfa", 21));
  EXPECT_TRUE(HasBlock(0x04, true)(ReadUntil(line.fd, HasBlock(0x04, true)))) << "no drawer block on the line";
  // Needs no waiting: the kick came after the text, so its status block shows that the text has
  // already been handled.
  EXPECT_TRUE(sim.CaptureHas("Serial hello\n"));

  // The line survives its client closing it; while unplugged nothing is read from it.
  line.Reset();
  line = Fd(open(sim.pty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_GE(line.fd, 0);
  ASSERT_EQ(sim.Control("unplug"), "ok\n");
  // The write succeeds because the terminal buffers the bytes; they stay there until the simulator
  // reads the line again.
  SendAll(line.fd, "held");
  ASSERT_NE(sim.Control("state"), "");  // the event loop has turned since the write
  EXPECT_FALSE(sim.CaptureHas("held"));
  ASSERT_EQ(sim.Control("plug"), "ok\n");
  EXPECT_TRUE(WaitUntil([&] { return sim.CaptureHas("held"); }));
}

// The access code comes from a file (or the environment), never from the command line.
std::string CodeFile(const std::string& code) {
  // A writable array, since mkstemp replaces the X characters in place with the name it chose. It
  // also creates the file readable and writable by its owner only.
  char tmpl[] = "/tmp/qlx-simcode-XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  // The line end is not part of the code: the datagrams that use this code carry five characters
  // and no newline.
  const std::string line = code + "\n";
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) throw std::runtime_error("write");
  close(fd);
  // The conversion to std::string copies the name before the local array goes away. Removing the
  // file is left to the caller.
  return tmpl;
}

TEST(NetSim, UdpDiscoveryParameterChangeAndReboot) {
  const std::string codeFile = CodeFile("Ab3#9");
  Sim sim({"--mac", "02:51:4C:58:00:07", "--access-code-file", codeFile});
  // Can go as soon as the constructor has returned, because the simulator has read the code while
  // starting.
  unlink(codeFile.c_str());
  Fd u(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const sockaddr_in local = Loopback(0);
  ASSERT_EQ(bind(u.fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)), 0);
  const sockaddr_in to = Loopback(sim.udp);
  // Sends one datagram and, where a reply is expected, waits up to 500 ms for it. Parameter and
  // reboot commands are not answered, so waiting for them would just cost time. An empty string
  // stands for no reply.
  auto exchange = [&](const std::string& datagram, bool expectReply) {
    sendto(u.fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    if (!expectReply) return std::string();
    pollfd p{u.fd, POLLIN, 0};
    if (poll(&p, 1, 500) != 1) return std::string();
    char buf[1500];
    const ssize_t n = recv(u.fd, buf, sizeof(buf), 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  };
  const std::string found = exchange("B[]G", true);
  EXPECT_NE(found.find("IP:127.0.0.1;"), std::string::npos) << found;
  // Discovery reports the port really bound, not the 0 given on the command line.
  EXPECT_NE(found.find("PRNPORT:" + std::to_string(sim.tcp) + ";"), std::string::npos) << found;
  EXPECT_NE(found.find("MAC:02 51 4C 58 00 07;"), std::string::npos) << found;

  // Nine bytes: "B[", the six MAC bytes and "]". The command letter is added for each datagram.
  const std::string head = std::string("B[\x02\x51\x4C\x58\x00\x07]", 9);
  const std::string kTag("\x47\x50\x52\x49\x4E\x54\x45\x52\x47\x50", 10);
  exchange(head + "Y" + "Ab3#0" + kTag + "S" + "255.255.0.1", false);  // wrong code
  exchange(head + "Y" + "Ab3#9" + kTag + "S" + "255.255.0.0", false);
  exchange(head + "Y" + "Ab3#9" + kTag + "I" + "127.0.0.42", false);
  // Also serves as a barrier: the datagrams come from one socket and are handled in order, so this
  // reply reflects the changes sent before it.
  const std::string after = exchange("B[]G", true);
  EXPECT_NE(after.find("IP:127.0.0.42;"), std::string::npos) << after;
  EXPECT_NE(after.find("SUBNETWORK:255.255.0.0;"), std::string::npos) << after;
  // Each datagram as received, one hex line each; the capture is private to this user.
  const fs::path udpLog = sim.dir / "udp.hex";
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(udpLog).find("31 32 37 2E 30 2E 30 2E 34 32\n") != std::string::npos; }));
  const std::string lines = ReadFile(udpLog);
  // The first datagram, "B[]G", takes 12 characters: four pairs of digits, three spaces and the
  // line end.
  EXPECT_EQ(lines.substr(0, 12), "42 5B 5D 47\n");
  // Header, command, access code, tag and field letter in the order they were sent. The code can
  // be read from this log, which is why the permissions checked below matter.
  EXPECT_NE(lines.find("42 5B 02 51 4C 58 00 07 5D 59 41 62 33 23 39 47 50 52 49 4E 54 45 52 47 50 49 "),
            std::string::npos) << lines;
  // Masking with all compares the nine permission bits and demands exactly read and write for the
  // owner.
  EXPECT_EQ(fs::status(udpLog).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Reboot: the network interface goes away for a moment and comes back on the new address.
  exchange(head + "E" + "Ab3#9", false);
  // The control socket goes on answering while the network side is down.
  EXPECT_NE(sim.Control("state").find("rebooting"), std::string::npos);
  // Repeats the discovery until it is answered again; each try waits up to half a second by
  // itself.
  EXPECT_TRUE(WaitUntil([&] { return !exchange("B[]G", true).empty(); }));
  Fd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in moved = Loopback(sim.tcp);
  inet_pton(AF_INET, "127.0.0.42", &moved.sin_addr);
  EXPECT_EQ(connect(s.fd, reinterpret_cast<const sockaddr*>(&moved), sizeof(moved)), 0)
      << "print port is back on the same port at the new address";
  Fd old = ConnectTcp(sim.tcp);
  EXPECT_LT(old.fd, 0) << "nothing listens on the old address";
}

TEST(NetSim, AccessCodeFromTheEnvironment) {
  // Set before the simulator starts, because a child process gets its environment at that moment.
  // It is removed right afterwards so that simulators started by later tests do not inherit it.
  setenv("QLX_SIM_ACCESS_CODE", "Zz9!x", 1);
  Sim sim({"--mac", "02:51:4C:58:00:07"});
  unsetenv("QLX_SIM_ACCESS_CODE");
  Fd u(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const sockaddr_in to = Loopback(sim.udp);
  // The length 10 covers the nine header bytes and the "E", and keeps the zero inside the MAC.
  const std::string reboot = std::string("B[\x02\x51\x4C\x58\x00\x07]E", 10) + "Zz9!x";
  sendto(u.fd, reboot.data(), reboot.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  // A reboot command gets no reply, so the control socket is asked repeatedly until the state
  // shows it.
  EXPECT_TRUE(WaitUntil([&] { return sim.Control("state").find("rebooting") != std::string::npos; }));
}

// Output names that someone else prepared are refused, and nothing is written through them:
// a link or an existing file at a capture name, an output folder others may write.
TEST(NetSim, OutputFilesAreOnlyFilesTheSimulatorMakes) {
  const qlx::test::TempDir folder{"qlx-simout"};
  const fs::path dir = folder.path();
  std::ofstream(dir / "victim") << "untouched";
  fs::create_symlink(dir / "victim", dir / "link");
  std::ofstream(dir / "existing") << "theirs";
  fs::create_directory(dir / "shared");
  // Set explicitly, since the umask usually takes write permission away from a newly created
  // directory.
  fs::permissions(dir / "shared", fs::perms::all);
  // Each row gives one bad output option and a piece of the message expected for it. The link
  // appears as a print capture, a UDP capture and an output folder, because each option has a
  // check of its own to pass.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--capture", (dir / "link").string()}, "create capture file: File exists"},
      {{"--capture", (dir / "existing").string()}, "only a file it makes itself"},
      {{"--udp-capture", (dir / "link").string()}, "create UDP capture file: File exists"},
      {{"--out", (dir / "shared").string()}, "everyone may write it"},
      {{"--out", (dir / "link").string()}, "refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    // Does not use Sim, whose constructor throws when the program fails to start; here that
    // failure is the expected result.
    std::vector<std::string> args = {QLX_SIM_EXE, "--tcp", "127.0.0.1:0", "--status", "127.0.0.1:0", "--udp", "127.0.0.1:0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::string log = (dir / "log").string();
    // A non-zero exit alone could have another cause, so the message in the log is checked as
    // well.
    EXPECT_NE(qlx::test::RunProgram(args, log), 0);
    EXPECT_NE(ReadFile(log).find(c.message), std::string::npos) << ReadFile(log);
  }
  // Being refused is not enough: the link target and the existing file must keep their contents,
  // and the shared folder must still be empty.
  EXPECT_EQ(ReadFile(dir / "victim"), "untouched");
  EXPECT_EQ(ReadFile(dir / "existing"), "theirs");
  EXPECT_TRUE(fs::is_empty(dir / "shared"));
}

TEST(NetSim, TerminationWritesTheLastReceiptAndExitsCleanly) {
  Sim sim;
  Fd p = ConnectTcp(sim.tcp);
  ASSERT_GE(p.fd, 0);
  // No cut command follows, so the receipt is still open when the simulator is told to stop.
  SendAll(p.fd, "\x1b@Last receipt\n");
  ASSERT_TRUE(WaitUntil([&] { return sim.CaptureHas("Last receipt\n"); }));
  p.Reset();
  const int st = sim.Stop();
  // Tells a normal exit from death by a signal. A program without a SIGTERM handler would be
  // killed and fail here.
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  bool receipt = false;
  // Read after the stop, when the program has ended and its files are complete. One PNG whose name
  // starts with "receipt-" is enough.
  for (const auto& e : fs::directory_iterator(sim.dir / "out"))
    receipt |= e.path().filename().string().rfind("receipt-", 0) == 0 && e.path().extension() == ".png";
  EXPECT_TRUE(receipt);
}

}  // namespace
