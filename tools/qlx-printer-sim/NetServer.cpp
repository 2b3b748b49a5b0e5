/*
 * Connects one simulated printer to the outside through a print port, a status port, a UDP port,
 * an optional serial line and an optional control socket. Start must succeed before Run, which
 * then serves everything from a single poll loop without locks. Print bytes go from ReadPrint
 * through FeedPrinter into printer_, and replies return through Queue and Flush, which keeps what
 * the peer cannot take yet until poll reports room. Control commands change the printer or the
 * listeners, and a UDP datagram may change its identity and start a reboot. Two conventions hold
 * it together: a closed descriptor is -1, and timed work is a deadline that Run checks on each
 * pass.
 */
#include "NetServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "NetControl.h"
#include "OutputFiles.h"

namespace qlx::sim {
namespace {

constexpr size_t kReadChunk = 4096;
constexpr size_t kMaxPrintBacklog = 1 << 20;   // replies held for a print peer that does not read
constexpr size_t kMaxStatusBacklog = 64 * 1024;
constexpr size_t kMaxControlLine = 4096;
constexpr size_t kMaxPeers = 16;               // status and control connections each
constexpr int kPrintRcvBuf = 4096;             // a printer's receive buffer is small
// Pause before Run tries again to open a listener that could not be bound.
constexpr int kRetryMs = 500;

// Reads errno, so call it straight after the failing call, before a close or unlink can overwrite
// it.
std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Said after Errno when a capture file could not be made new.
std::string NewFileHint() {
  return errno == EEXIST ? "; the simulator writes only a file it makes itself: remove it or choose another name" : "";
}

void Warn(const std::string& text) { std::fprintf(stderr, "qlx-printer-sim: %s\n", text.c_str()); }

// Adds the flag to those already set instead of replacing them.
bool SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Repeats after short writes and interrupted calls until everything is written. Empty data counts
// as success. On failure part of the data may already be in the file, and errno still tells the
// caller why.
bool WriteAll(int fd, BytesView data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Rounds up, so poll does not wake just before the deadline and spin: 0.3 ms left gives 1, a time
// already past gives 0. Waits are capped at a minute, which is harmless in Run because each pass
// computes the rest anew.
int MsUntil(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point t) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 60000));
}

}  // namespace

std::optional<Endpoint> ParseEndpoint(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  unsigned value = 0;
  const char* end = port.data() + port.size();
  if (port.empty() || std::from_chars(port.data(), end, value).ptr != end || value > 65535)
    return std::nullopt;
  if (!IsDottedIpv4(host)) return std::nullopt;
  return Endpoint{std::string(host), static_cast<uint16_t>(value)};
}

NetServer::NetServer(NetOptions options, SimPrinter& printer)
    : options_(std::move(options)), printer_(printer) {}

NetServer::~NetServer() {
  ClosePrint();
  for (auto& c : statusConns_) CloseFd(c.fd);
  for (auto& c : controlConns_) CloseFd(c.fd);
  CloseFd(tcpListen_);
  CloseFd(statusListen_);
  CloseFd(udp_);
  CloseFd(controlListen_);
  // The flag is set only once our own socket listens, so a start that failed because another
  // simulator holds the path leaves that socket alone.
  if (controlBound_) unlink(options_.controlPath.c_str());
  if (!options_.ptyLink.empty() && !ptySlaveName_.empty()) {
    // Remove the link only while it still names our line; someone may have replaced it.
    char target[256] = {};
    const ssize_t n = readlink(options_.ptyLink.c_str(), target, sizeof(target) - 1);
    if (n > 0 && std::string_view(target, static_cast<size_t>(n)) == ptySlaveName_)
      unlink(options_.ptyLink.c_str());
  }
  CloseFd(ptyMaster_);
  CloseFd(ptySlave_);
  CloseFd(capture_);
  CloseFd(udpCapture_);
}

// Takes the descriptor by reference and marks it closed, so a second call does nothing and cannot
// close a number the kernel has since given to something else.
void NetServer::CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Opens one non-blocking socket. The caller's fd is set only on success; on failure the socket is
// closed again and error names the address tried.
bool NetServer::OpenListener(int type, const Endpoint& where, uint16_t& port, int& fd,
                             std::string& error) {
  const int s = socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) {
    error = Errno("socket");
    return false;
  }
  const int one = 1;
  // Lets the port be bound again after a plug or reboot while old connections on it are still in
  // TIME_WAIT.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  // The print listener is recognised by the address of its member. The size has to be set before
  // listen, because accepted connections inherit it from the listener.
  if (&fd == &tcpListen_) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &kPrintRcvBuf, sizeof(kPrintRcvBuf));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // While port is still 0 the configured number is used. If that is 0 too, the kernel picks one,
  // say 40123, and the next opening asks for 40123 again.
  addr.sin_port = htons(port ? port : where.port);
  inet_pton(AF_INET, where.host.c_str(), &addr.sin_addr);
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      (type == SOCK_STREAM && listen(s, 8) != 0)) {
    error = Errno("bind") + " (" + where.host + ":" + std::to_string(ntohs(addr.sin_port)) + ")";
    close(s);
    return false;
  }
  socklen_t len = sizeof(addr);
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);   // later openings (plug, reboot) reuse the port first picked
  fd = s;
  return true;
}

// Brings the listeners in line with the state: the network interface is away while it reboots,
// and the print port refuses connections while unplugged.
bool NetServer::SyncListeners(std::string& error) {
  // Safe to call at any time: it compares what should be open with what is open and changes only
  // the differences. Being unplugged affects the print port alone, a reboot all three.
  const bool up = !rebootUntil_.has_value();
  bool ok = true;
  struct Want { int type; const Endpoint* where; uint16_t* port; int* fd; bool on; };
  const Want wants[] = {
      {SOCK_STREAM, &options_.tcp, &tcpPort_, &tcpListen_, up && !unplugged_},
      {SOCK_STREAM, &options_.status, &statusPort_, &statusListen_, up},
      {SOCK_DGRAM, &options_.udp, &udpPort_, &udp_, up},
  };
  for (const auto& w : wants) {
    if (w.on && *w.fd < 0) {
      std::string e;
      // One failure does not stop the others from being opened; the first error is the one
      // reported.
      if (!OpenListener(w.type, *w.where, *w.port, *w.fd, e)) {
        if (ok) error = e;
        ok = false;
      }
    } else if (!w.on && *w.fd >= 0) {
      CloseFd(*w.fd);
    }
  }
  // Closing a listener leaves accepted connections alive, so a reboot must drop them itself.
  // Control connections stay, as they are not part of the printer's network.
  if (!up) {
    ClosePrint();
    for (auto& c : statusConns_) CloseFd(c.fd);
    statusConns_.clear();
  }
  if (ok) {
    retryAt_.reset();
  } else {
    // Run calls this function again when the time comes, so a port that is busy now is picked up
    // once it is free.
    retryAt_ = Clock::now() + std::chrono::milliseconds(kRetryMs);
  }
  return ok;
}

bool NetServer::OpenPty(std::string& error) {
  // Both ends stay open for the simulator's lifetime. With no slave end open, reading the master
  // would fail with EIO on Linux as soon as a client closed the line.
  if (openpty(&ptyMaster_, &ptySlave_, nullptr, nullptr, nullptr) != 0) {
    error = Errno("openpty");
    return false;
  }
  fcntl(ptyMaster_, F_SETFD, FD_CLOEXEC);
  fcntl(ptySlave_, F_SETFD, FD_CLOEXEC);
  termios tio{};
  if (tcgetattr(ptySlave_, &tio) == 0) {
    // Raw mode keeps the terminal layer from echoing print data or translating bytes such as CR
    // and LF.
    cfmakeraw(&tio);
    tcsetattr(ptySlave_, TCSANOW, &tio);
  }
  // A client that does not read must not block the loop; Flush leaves the rest in ptyOut_.
  SetNonBlocking(ptyMaster_);
  char name[128] = {};
  if (ptsname_r(ptyMaster_, name, sizeof(name)) != 0) {
    error = Errno("ptsname");
    return false;
  }
  ptySlaveName_ = name;
  // Replace a stale link from an earlier run, but never anything that is not a link.
  struct stat st{};
  if (lstat(options_.ptyLink.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      error = options_.ptyLink + " exists and is not a symbolic link";
      // The destructor removes the link only when this name is set, so clearing it leaves the
      // user's file untouched.
      ptySlaveName_.clear();
      return false;
    }
    unlink(options_.ptyLink.c_str());
  }
  if (symlink(ptySlaveName_.c_str(), options_.ptyLink.c_str()) != 0) {
    error = Errno("symlink") + " (" + options_.ptyLink + ")";
    ptySlaveName_.clear();
    return false;
  }
  return true;
}

bool NetServer::OpenControl(std::string& error) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& path = options_.controlPath;
  // The path must leave room for a terminating zero, which the zeroed addr supplies after the
  // copy.
  if (path.size() >= sizeof(addr.sun_path)) {
    error = "control socket path too long: " + path;
    return false;
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  struct stat st{};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      error = path + " exists and is not a socket";
      return false;
    }
    // A socket nobody answers on is left over from an earlier run.
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The connection completes as soon as a listener exists, even if the other process has not
    // accepted it yet, so the probe does not wait for an answer.
    const bool live = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    if (probe >= 0) close(probe);
    if (live) {
      error = "another simulator serves " + path;
      return false;
    }
    unlink(path.c_str());
  }
  const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) {
    error = Errno("socket");
    return false;
  }
  // Only this user may drive the simulator's faults.
  const mode_t old = umask(0077);
  const int rc = bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  umask(old);
  if (rc != 0 || listen(s, 8) != 0) {
    error = Errno("bind") + " (" + path + ")";
    close(s);
    return false;
  }
  controlBound_ = true;
  controlListen_ = s;
  return true;
}

// Writes the ports really bound, which is how a caller that asked for port 0 learns the number,
// for example "tcp 40123".
bool NetServer::WriteReadyFile(std::string& error) {
  std::string text;
  text += "tcp " + std::to_string(tcpPort_) + "\n";
  text += "status " + std::to_string(statusPort_) + "\n";
  text += "udp " + std::to_string(udpPort_) + "\n";
  if (!options_.ptyLink.empty()) text += "pty " + options_.ptyLink + "\n";
  // Written beside the target and renamed, so a reader sees the whole file or none.
  const std::string tmp = options_.readyFile + ".tmp." + std::to_string(getpid());
  unlink(tmp.c_str());   // a leftover of a crashed run with the same pid
  // O_EXCL and O_NOFOLLOW make the open fail if something, even a link, already has this name.
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = Errno("open") + " (" + tmp + ")";
    return false;
  }
  const bool ok = WriteAll(fd, text);
  close(fd);
  if (!ok || rename(tmp.c_str(), options_.readyFile.c_str()) != 0) {
    error = Errno("write ready file") + " (" + options_.readyFile + ")";
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Opens everything in an order that matters: listeners before the identity, which needs the real
// print port, and the ready file last, because its appearance tells a waiting program that the
// rest is up. After a failure the destructor closes what was already opened.
bool NetServer::Start(std::string& error) {
  if (!options_.captureFile.empty()) {
    capture_ = CreateNewFile(options_.captureFile, 0644);
    if (capture_ < 0) {
      error = Errno("create capture file") + " (" + options_.captureFile + NewFileHint() + ")";
      return false;
    }
  }
  if (!options_.udpCaptureFile.empty()) {
    // The datagrams carry the access code: only this user may read them.
    udpCapture_ = CreateNewFile(options_.udpCaptureFile, 0600);
    if (udpCapture_ < 0) {
      error = Errno("create UDP capture file") + " (" + options_.udpCaptureFile + NewFileHint() + ")";
      return false;
    }
  }
  if (!SyncListeners(error)) return false;
  NetIdentity id = printer_.Identity();
  // EndReboot compares against this address to see whether the printer was given a new one.
  bootIp_ = id.ip;
  id.printPort = tcpPort_;
  printer_.SetIdentity(id);
  if (!options_.ptyLink.empty() && !OpenPty(error)) return false;
  if (!options_.controlPath.empty() && !OpenControl(error)) return false;
  if (!options_.readyFile.empty() && !WriteReadyFile(error)) return false;
  return true;
}

// Drops the connection together with its unsent replies and its closing mark, so nothing carries
// over to the next job. Calling it with no connection open is harmless.
void NetServer::ClosePrint() {
  CloseFd(print_.fd);
  print_ = Conn{};
}

// The first failed write ends capturing with one warning; printing goes on.
void NetServer::Capture(BytesView data) {
  if (capture_ < 0 || captureFailed_) return;
  if (!WriteAll(capture_, data)) {
    captureFailed_ = true;
    Warn(Errno("capture file write failed; capture stopped"));
  }
}

// Sends as much as the peer takes now. If 5000 bytes are queued and 4096 are accepted, 904 stay in
// out and the result is still true; the caller waits for POLLOUT. False means the descriptor
// failed, and the queue has been emptied.
bool NetServer::Flush(int fd, Bytes& out, bool socket) {
  size_t done = 0;
  while (done < out.size()) {
    // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that would end the
    // process. The serial line is not a socket, so it needs write.
    const ssize_t n = socket ? send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL)
                             : write(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      out.clear();
      return false;
    }
    done += static_cast<size_t>(n);
  }
  out.erase(0, done);
  return true;
}

void NetServer::Queue(Channel channel, BytesView bytes) {
  if (bytes.empty()) return;
  if (channel == Channel::Tcp && print_.fd >= 0) {
    // A reply that does not fit is dropped whole, so the peer never gets half of one because of
    // the limit.
    if (print_.out.size() + bytes.size() > kMaxPrintBacklog) return;  // peer stopped reading
    print_.out.append(bytes);
    if (!Flush(print_.fd, print_.out, true)) ClosePrint();
  } else if (channel == Channel::Pty && ptyMaster_ >= 0 && !unplugged_) {  // unplugged: lost
    if (ptyOut_.size() + bytes.size() > kMaxPrintBacklog) return;
    ptyOut_.append(bytes);
    Flush(ptyMaster_, ptyOut_, false);
  }
}

// Status blocks caused by the control socket go to the print channel that last spoke to us,
// which is the one that switched automatic status on.
void NetServer::SendOnPrintChannel(Bytes bytes) {
  // Before either channel has been active, an open print connection is preferred and the serial
  // line is the fallback.
  Channel target = lastActive_;
  if (target == Channel::None) target = print_.fd >= 0 ? Channel::Tcp : Channel::Pty;
  Queue(target, bytes);
}

void NetServer::FeedPrinter(Channel channel, BytesView data) {
  Capture(data);
  lastActive_ = channel;
  // Only the change from closed to open starts the closing timer; more data while the drawer is
  // open does not extend it.
  const bool wasOpen = printer_.DrawerOpen();
  const Bytes reply = printer_.Feed(data);
  // Each chunk moves the deadline, so Idle runs only after the line has been quiet for the full
  // time.
  idleAt_ = Clock::now() + std::chrono::milliseconds(kIdleAfterMs);
  if (!wasOpen && printer_.DrawerOpen() && options_.drawerCloseAfterMs >= 0)
    drawerCloseAt_ = Clock::now() + std::chrono::milliseconds(options_.drawerCloseAfterMs);
  Queue(channel, reply);
}

// Reached only while no print connection is open, so jobs are served one at a time.
void NetServer::AcceptPrint() {
  const int fd = accept4(tcpListen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  print_ = Conn{};
  print_.fd = fd;
  // Status caused by a control command now goes to this connection even before it has sent a byte.
  lastActive_ = Channel::Tcp;
  printer_.ResetStream();
}

// Reads one chunk per call, so a long job does not keep the loop from its other peers.
void NetServer::ReadPrint(Channel channel) {
  const int fd = channel == Channel::Tcp ? print_.fd : ptyMaster_;
  char buf[kReadChunk];
  const ssize_t n = read(fd, buf, sizeof(buf));
  if (n > 0) {
    FeedPrinter(channel, BytesView(buf, static_cast<size_t>(n)));
    return;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (channel == Channel::Tcp) {
    // End of the job (or a broken connection): finish sending what is queued, then close.
    if (n == 0 && !print_.out.empty()) {
      // Run stops reading from a closing connection and closes it once its queue is empty.
      print_.closing = true;
    } else {
      ClosePrint();
    }
  } else {
    Warn(Errno("serial line failed"));
    CloseFd(ptyMaster_);
  }
}

void NetServer::AcceptInto(int listenFd, std::vector<Conn>& conns) {
  const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  // A surplus connection is accepted and closed at once. Left in the backlog it would keep the
  // listener readable and make poll return without pause.
  if (conns.size() >= kMaxPeers) {
    close(fd);
    return;
  }
  Conn c;
  c.fd = fd;
  conns.push_back(std::move(c));
}

void NetServer::ServeStatus(Conn& conn) {
  char buf[512];
  const ssize_t n = recv(conn.fd, buf, sizeof(buf), 0);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    if (n == 0 && !conn.out.empty()) {
      conn.closing = true;
    } else {
      CloseFd(conn.fd);
    }
    return;
  }
  // Requests may arrive split; a lone trailing ESC waits for the next piece.
  conn.in.append(buf, static_cast<size_t>(n));
  // One snapshot answers each request found in this read.
  const auto reply = printer_.StatusPortReply();
  size_t i = 0;
  for (; i + 1 < conn.in.size(); ++i) {
    // Other bytes are skipped. With 1B 76 1B in the buffer, the pair at 0 is answered, i moves on
    // to 2, and the last 1B is kept; if 76 arrives next, that pair is answered too.
    if (conn.in[i] == 0x1B && conn.in[i + 1] == 0x76) {
      conn.out.append(reinterpret_cast<const char*>(reply.data()), reply.size());
      ++i;
    }
  }
  conn.in = (i < conn.in.size() && conn.in[i] == 0x1B) ? Bytes(1, '\x1B') : Bytes();
  // Only the descriptor is closed here. The entry stays in the list until Run's next pass, so the
  // caller's reference and the slot indexes remain valid.
  if (!Flush(conn.fd, conn.out, true)) CloseFd(conn.fd);
}

// Runs each complete line in order and keeps an unfinished one for the next read. A last line
// without a newline is never run if the peer closes.
void NetServer::ServeControl(Conn& conn) {
  char buf[1024];
  const ssize_t n = recv(conn.fd, buf, sizeof(buf), 0);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    if (n == 0 && !conn.out.empty()) {
      conn.closing = true;
    } else {
      CloseFd(conn.fd);
    }
    return;
  }
  conn.in.append(buf, static_cast<size_t>(n));
  size_t start = 0;
  // With "one\ntwo\nth" two lines run, start ends at 8, and "th" stays. RunControl does not touch
  // the control connections, so conn and the view into its buffer hold throughout.
  for (size_t nl; (nl = conn.in.find('\n', start)) != Bytes::npos; start = nl + 1)
    conn.out += RunControl(std::string_view(conn.in).substr(start, nl - start));
  conn.in.erase(0, start);
  // The limit applies to the unfinished rest only, after the complete lines have been answered.
  if (conn.in.size() > kMaxControlLine) {
    conn.out += "error: line too long\n";
    conn.in.clear();
    conn.closing = true;
  }
  if (!Flush(conn.fd, conn.out, true)) CloseFd(conn.fd);
}

std::string NetServer::NetStateText() const {
  std::string s;
  const NetIdentity id = printer_.Identity();
  std::string tcp = "tcp " + options_.tcp.host + ":" + std::to_string(tcpPort_);
  // A reboot is shown ahead of an unplugged cable when both apply.
  if (rebootUntil_) tcp += " rebooting";
  else if (unplugged_) tcp += " unplugged";
  else tcp += print_.fd >= 0 ? " connected" : " listening";
  s += tcp + "\n";
  s += "status " + options_.status.host + ":" + std::to_string(statusPort_) + " peers " +
       std::to_string(statusConns_.size()) + "\n";
  s += "udp " + options_.udp.host + ":" + std::to_string(udpPort_) + "\n";
  if (!options_.ptyLink.empty())
    s += "pty " + options_.ptyLink + " -> " + ptySlaveName_ + (unplugged_ ? " unplugged" : "") + "\n";
  const auto now = Clock::now();
  s += "stall-ms " + std::to_string(Stalled(now) ? MsUntil(now, stallUntil_) : 0) + "\n";
  s += "drawer-close-after " +
       (options_.drawerCloseAfterMs >= 0 ? std::to_string(options_.drawerCloseAfterMs) : std::string("never")) +
       "\n";
  s += "net-ip " + id.ip + "\nnet-netmask " + id.netmask + "\nnet-gateway " + id.gateway + "\n";
  s += "net-mac " + id.mac + "\nnet-dhcp " + (id.dhcp ? "1" : "0") + "\n";
  // Shows one asterisk per character in place of the code.
  s += "access-code " + std::string(options_.secrets.accessCode.size(), '*') + "\n";
  return s;
}

// Returns the complete answer for one line. Status bytes that a change produces go to the print
// channel and are not part of it.
std::string NetServer::RunControl(std::string_view line) {
  ControlCommand cmd;
  std::string error;
  if (!ParseControlCommand(line, cmd, error)) return "error: " + error + "\n";
  switch (cmd.verb) {
    case ControlVerb::Cover:
      SendOnPrintChannel(printer_.SetCoverOpen(cmd.flag));
      break;
    case ControlVerb::Paper:
      SendOnPrintChannel(printer_.SetPaper(static_cast<int>(cmd.number)));
      break;
    case ControlVerb::Drawer:
      // An explicit command overrides a pending automatic close, which would otherwise soon shut a
      // drawer just opened here.
      drawerCloseAt_.reset();
      SendOnPrintChannel(printer_.SetDrawerOpen(cmd.flag));
      break;
    case ControlVerb::Offline:
      SendOnPrintChannel(printer_.SetOffline(cmd.flag));
      break;
    case ControlVerb::Error:
      SendOnPrintChannel(printer_.SetError(static_cast<int>(cmd.number)));
      break;
    case ControlVerb::ClearReply:
      printer_.SetClearReply(cmd.flag);
      break;
    case ControlVerb::Disconnect:
      ClosePrint();
      break;
    case ControlVerb::Unplug:
      unplugged_ = true;
      ClosePrint();
      if (!SyncListeners(error)) return "error: " + error + "\n";
      break;
    case ControlVerb::Plug:
      // During a reboot this only records the state; the print port opens when the reboot ends.
      unplugged_ = false;
      if (!SyncListeners(error)) return "error: cannot listen again: " + error + "\n";
      break;
    case ControlVerb::Stall:
      // Replaces an earlier stall instead of adding to it, so 0 ends one.
      stallUntil_ = Clock::now() + std::chrono::milliseconds(cmd.number);
      break;
    case ControlVerb::State: {
      std::string text = printer_.StateText();
      // The final "ok" must stand on a line of its own.
      if (!text.empty() && text.back() != '\n') text += '\n';
      return text + NetStateText() + "ok\n";
    }
  }
  return "ok\n";
}

void NetServer::BeginReboot() {
  // Has to be set before SyncListeners, which reads it to decide that the network is down. As
  // nothing is opened then, no error can arise.
  rebootUntil_ = Clock::now() + std::chrono::milliseconds(options_.rebootPauseMs);
  std::string ignored;
  SyncListeners(ignored);
}

// A printer takes a new address when it restarts. The print and status ports follow it when they
// listened on the old address and the new one is a loopback address (nothing else is ours to
// bind); the UDP port stays, as a broadcast reaches the printer whatever its address.
void NetServer::EndReboot() {
  rebootUntil_.reset();
  const std::string ip = printer_.Identity().ip;
  in_addr addr{};
  const bool loopback = inet_pton(AF_INET, ip.c_str(), &addr) == 1 && (ntohl(addr.s_addr) >> 24) == 127;
  if (ip != bootIp_ && loopback) {
    for (Endpoint* e : {&options_.tcp, &options_.status})
      if (e->host == bootIp_) e->host = ip;
  } else if (ip != bootIp_) {
    Warn("new address " + ip + " is not a loopback address; the ports stay on " + bootIp_);
  }
  bootIp_ = ip;
  // The listeners are not opened here: Run's retry check does it almost at once, and repeats it if
  // the new address cannot be bound.
  retryAt_ = Clock::now();
}

// Writes one line per datagram, with the bytes 1B 76 becoming "1B 76".
void NetServer::CaptureDatagram(BytesView datagram) {
  if (udpCapture_ < 0) return;
  static const char kHex[] = "0123456789ABCDEF";
  std::string line;
  for (unsigned char c : datagram) {
    if (!line.empty()) line += ' ';
    line += kHex[c >> 4];
    line += kHex[c & 0x0F];
  }
  line += '\n';
  if (!WriteAll(udpCapture_, line)) {
    Warn(Errno("UDP capture file write failed; capture stopped"));
    // The -1 left behind also switches off later captures.
    CloseFd(udpCapture_);
  }
}

void NetServer::ServeUdp() {
  char buf[2048];
  sockaddr_in from{};
  socklen_t fromLen = sizeof(from);
  // MSG_TRUNC makes the call return the datagram's real length. One of 3000 bytes gives 3000, more
  // than the buffer holds, and is dropped instead of being handled in part.
  const ssize_t n = recvfrom(udp_, buf, sizeof(buf), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLen);
  if (n < 0 || static_cast<size_t>(n) > sizeof(buf) || fromLen != sizeof(from)) return;
  // Captured before it is interpreted, so a datagram that changes nothing is recorded too.
  CaptureDatagram(BytesView(buf, static_cast<size_t>(n)));
  NetIdentity id = printer_.Identity();
  const NetConfigOutcome outcome =
      HandleNetConfigDatagram(id, options_.secrets, BytesView(buf, static_cast<size_t>(n)));
  if (outcome.changed) printer_.SetIdentity(id);
  if (!outcome.reply.empty())
    sendto(udp_, outcome.reply.data(), outcome.reply.size(), MSG_NOSIGNAL,
           reinterpret_cast<const sockaddr*>(&from), sizeof(from));
  // Must come after the reply is sent, because starting the reboot closes this socket.
  if (outcome.reboot) BeginReboot();
}

// Returns when stopFd reports an event or poll fails. Each pass runs what is due, removes finished
// connections, builds the poll list afresh from the current state, waits, and then serves what is
// ready.
void NetServer::Run(int stopFd) {
  enum class Kind { Stop, TcpListen, Print, Pty, StatusListen, Status, Udp, ControlListen, Control };
  struct Slot { Kind kind; size_t index; };
  std::vector<pollfd> fds;
  std::vector<Slot> slots;
  for (;;) {
    auto now = Clock::now();
    if (idleAt_ && now >= *idleAt_) {
      // A quiet line ends data that has no terminator of its own (a bar code without NUL).
      idleAt_.reset();
      SendOnPrintChannel(printer_.Idle());
    }
    if (drawerCloseAt_ && now >= *drawerCloseAt_) {
      drawerCloseAt_.reset();
      SendOnPrintChannel(printer_.SetDrawerOpen(false));
    }
    // Comes before the retry check, which relies on the reboot mark being cleared to open the
    // listeners again.
    if (rebootUntil_ && now >= *rebootUntil_) EndReboot();
    if (retryAt_ && now >= *retryAt_) {
      std::string error;
      if (!SyncListeners(error)) Warn(error + "; retrying");
    }
    for (auto* list : {&statusConns_, &controlConns_}) {
      for (auto& c : *list)
        if (c.closing && c.out.empty()) CloseFd(c.fd);
      // Entries are erased before the slots are built, not while events are served, so closing one
      // peer does not shift the indexes of the others.
      std::erase_if(*list, [](const Conn& c) { return c.fd < 0; });
    }
    if (print_.fd >= 0 && print_.closing && print_.out.empty()) ClosePrint();

    const bool stalled = Stalled(now);
    fds.clear();
    slots.clear();
    // Keeps fds and slots parallel: entry i of one describes entry i of the other.
    auto add = [&](int fd, short events, Kind kind, size_t index = 0) {
      fds.push_back(pollfd{fd, events, 0});
      slots.push_back(Slot{kind, index});
    };
    add(stopFd, POLLIN, Kind::Stop);
    if (print_.fd >= 0) {
      short ev = 0;
      // Not reading during a stall lets the small receive buffer fill, so the sender feels a busy
      // printer. Queued replies still go out.
      if (!stalled && !print_.closing) ev |= POLLIN;
      if (!print_.out.empty()) ev |= POLLOUT;
      add(print_.fd, ev, Kind::Print);
    } else if (tcpListen_ >= 0) {
      add(tcpListen_, POLLIN, Kind::TcpListen);   // the next job waits in the backlog meanwhile
    }
    if (ptyMaster_ >= 0) {
      short ev = 0;
      if (!stalled && !unplugged_) ev |= POLLIN;
      if (!ptyOut_.empty()) ev |= POLLOUT;
      add(ptyMaster_, ev, Kind::Pty);
    }
    if (statusListen_ >= 0) add(statusListen_, POLLIN, Kind::StatusListen);
    for (size_t i = 0; i < statusConns_.size(); ++i) {
      Conn& c = statusConns_[i];
      short ev = 0;
      // A peer that keeps asking without reading the answers is not read again until its queue
      // falls below the limit.
      if (!c.closing && c.out.size() < kMaxStatusBacklog) ev |= POLLIN;
      if (!c.out.empty()) ev |= POLLOUT;
      add(c.fd, ev, Kind::Status, i);
    }
    if (udp_ >= 0) add(udp_, POLLIN, Kind::Udp);
    if (controlListen_ >= 0) add(controlListen_, POLLIN, Kind::ControlListen);
    for (size_t i = 0; i < controlConns_.size(); ++i) {
      Conn& c = controlConns_[i];
      short ev = c.closing ? 0 : POLLIN;
      if (!c.out.empty()) ev |= POLLOUT;
      add(c.fd, ev, Kind::Control, i);
    }

    // Without a deadline poll waits indefinitely; otherwise the nearest one counts, so 1500 and
    // 300 ms give 300.
    int timeout = -1;
    auto consider = [&](std::optional<Clock::time_point> t) {
      if (!t) return;
      const int ms = MsUntil(now, *t);
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    };
    // Added only while the stall lasts. A stall already over would give a timeout of 0 and keep
    // the loop spinning.
    if (stalled) consider(stallUntil_);
    consider(drawerCloseAt_);
    consider(idleAt_);
    consider(rebootUntil_);
    consider(retryAt_);

    const int rc = poll(fds.data(), fds.size(), timeout);
    if (rc < 0) {
      if (errno == EINTR) continue;
      Warn(Errno("poll"));
      return;
    }
    // Handlers may close descriptors, clear the connection lists (reboot) or grow them; each
    // slot is checked against the list and the descriptor it was polled for before it is served.
    for (size_t i = 0; i < fds.size(); ++i) {
      const short re = fds[i].revents;
      if (re == 0) continue;
      const bool hangup = (re & (POLLERR | POLLHUP | POLLNVAL)) != 0;
      const Slot slot = slots[i];
      switch (slot.kind) {
        case Kind::Stop:
          return;
        case Kind::TcpListen:
          if (tcpListen_ == fds[i].fd && print_.fd < 0) AcceptPrint();
          break;
        case Kind::Print:
          if (print_.fd != fds[i].fd) break;
          if (re & POLLOUT) {
            if (!Flush(print_.fd, print_.out, true)) { ClosePrint(); break; }
          }
          // A hangup is passed to the read, which finds the end or the error and closes the
          // connection. If there was room to write as well, that waits for the next pass.
          if ((re & POLLIN) || (hangup && !(re & POLLOUT))) ReadPrint(Channel::Tcp);
          break;
        case Kind::Pty:
          if (ptyMaster_ != fds[i].fd) break;
          if (re & POLLOUT) Flush(ptyMaster_, ptyOut_, false);
          if (re & POLLIN) ReadPrint(Channel::Pty);
          break;
        case Kind::StatusListen:
          if (statusListen_ == fds[i].fd) AcceptInto(statusListen_, statusConns_);
          break;
        case Kind::Status: {
          if (slot.index >= statusConns_.size()) break;
          Conn& c = statusConns_[slot.index];
          if (c.fd != fds[i].fd) break;
          if ((re & POLLOUT) && !Flush(c.fd, c.out, true)) { CloseFd(c.fd); break; }
          if ((re & POLLIN) || hangup) ServeStatus(c);
          break;
        }
        case Kind::Udp:
          if (udp_ == fds[i].fd) ServeUdp();
          break;
        case Kind::ControlListen:
          if (controlListen_ == fds[i].fd) AcceptInto(controlListen_, controlConns_);
          break;
        case Kind::Control: {
          if (slot.index >= controlConns_.size()) break;
          Conn& c = controlConns_[slot.index];
          if (c.fd != fds[i].fd) break;
          if ((re & POLLOUT) && !Flush(c.fd, c.out, true)) { CloseFd(c.fd); break; }
          // After a hangup recv reports the end or the error, and ServeControl then closes the
          // connection or marks it as closing.
          if ((re & POLLIN) || hangup) ServeControl(c);
          break;
        }
      }
    }
  }
}

}  // namespace qlx::sim
