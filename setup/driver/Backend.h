#pragma once
// The heart of the CUPS backend "qlx": a job's printer commands go to a QLX printer piece by
// piece, each piece confirmed by the printer before the job counts as printed.
//
// Device URIs:  qlx://HOST:PORT                  the printer's raw TCP port (9100 when left out)
//               qlx:/dev/ttyS0?baud=19200+bits=8+parity=none+flow=hard   a serial line (also the
//                                                 printer's USB virtual COM port)
// Where the printer cannot print the backend waits and says why (STATE: lines), and goes on by
// itself when it can; a lost connection is made again and what was not confirmed is sent again.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/common/Bytes.h"

namespace qlx::setup::backend {

inline constexpr const char* kScheme = "qlx";

struct Target {
  enum class Kind { Tcp, Serial } kind = Kind::Tcp;
  std::string host;  // dotted IPv4 (never resolved)
  uint16_t port = 9100;
  std::string device;  // serial device file
  uint32_t baud = 19200;
  uint32_t dataBits = 8;
  std::string parity = "none";  // none, even, odd
  std::string flow = "hard";    // none, soft, hard, dtrdsr
};
// "" when `uri` names a QLX printer, else why not.
std::string ParseUri(const std::string& uri, Target& out);
// Where the target is, for messages: "127.0.0.1:9100" or "/dev/ttyS0".
std::string Describe(const Target& target);

// A piece of a job: the printer confirms each on its own, so a fault resends at most the piece it
// cut off. Pieces end between commands (never where the printer still expects a parameter or
// image data), after each cut and drawer kick, and within a page at the end of a line or band
// once they hold kPieceBytes; never inside a page-mode page, which prints as a whole.
inline constexpr size_t kPieceBytes = 2048;
struct Piece {
  size_t begin = 0, end = 0;
  // From a command the printer's catalogue does not know on: the rest of the job, whose
  // commands cannot be told apart.
  bool rest = false;
  bool endsPage = false;  // it ends with a cut
};
// The piece that starts at `begin`. It is empty when the job ends inside the command there (a
// torn tail: nothing of it may go to the printer).
Piece NextPiece(BytesView job, size_t begin);
// Every piece in turn; `tornAt` (when given) is where a torn tail starts, else the job's size.
std::vector<Piece> SplitJob(BytesView job, size_t* tornAt = nullptr);

// The job spooled to an unlinked file in the spooler's temporary folder ($TMPDIR) and mapped, so
// the backend holds in memory only what it is sending, whatever the job's size.
class JobSpool {
 public:
  JobSpool() = default;
  JobSpool(const JobSpool&) = delete;
  JobSpool& operator=(const JobSpool&) = delete;
  ~JobSpool();
  // Reads `fd` to its end, at most `limit` bytes. "" when done, else why not.
  std::string Fill(int fd, uint64_t limit, const std::atomic<bool>& cancelled);
  BytesView View() const { return {data_, size_}; }
  // The printer confirmed the job up to `upTo`: the mapped pages before it can go.
  void Release(size_t upTo);

 private:
  int fd_ = -1;
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t released_ = 0;
};

// The connection to the printer: a file descriptor that reads and writes without blocking.
class Link {
 public:
  virtual ~Link() = default;
  // The descriptor, or -1 with `why` set.
  virtual int Open(std::string& why) = 0;
  // Ends the connection once the bytes written have gone out.
  virtual void Close() = 0;
  // Where the printer is, for messages.
  virtual std::string Where() const = 0;
};
std::unique_ptr<Link> MakeLink(const Target& target);

// What the backend tells CUPS (stderr lines "STATE: ...", "INFO: ...", "ERROR: ...").
using Report = std::function<void(const std::string& line)>;

struct Timing {
  std::chrono::milliseconds quiet{15000};    // no answer for this long while waiting: ask again
  std::chrono::milliseconds poll{500};       // status asked this often while the printer cannot print
  std::chrono::milliseconds reconnect{1000};  // first pause before connecting again (doubles to 8 s)
  bool retryConnect = true;                   // false: one try (listing printers)
  std::chrono::milliseconds identify{3000};   // how long the printer may take to say who it is
  // A piece the printer refused, or one it went silent on after a command of no known length,
  // while it showed no reason (paper, cover, off line) is sent again at most this often.
  int blindResends = 2;
  // Bytes of pieces in one write: the printer confirms them before the next go out.
  size_t roundBytes = 256 * 1024;
};

// The printer's identity for the side channel's device ID: maker, model and serial number.
struct Identity {
  std::string maker, model, serial;
};
std::string DeviceId(const Identity& id);

// Sends one job. Returns the CUPS backend exit code.
class JobRunner {
 public:
  JobRunner(Link& link, Report report, const std::atomic<bool>& cancelled, Timing timing = {});
  ~JobRunner();
  // `job` may be a mapping of the spooled job: `done` is told how far the printer has confirmed
  // it, so the pages behind can be let go.
  int Run(BytesView job, const std::function<void(size_t confirmed)>& done = {});
  // Asks the printer who it is (once connected). False when it does not say.
  bool Identify(Identity& out);
  // A file that stands for "a cancelled job may have left this printer inside a command": made
  // when the clear after a cancel could not be sent; a job that finds it opens with the clear
  // and the reset, then takes it away.
  void SetUncleanMarker(std::string path);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qlx::setup::backend
