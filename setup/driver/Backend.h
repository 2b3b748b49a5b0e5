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

// A piece of a job: the printer confirms each on its own. Pieces end after a cut and after the
// job's opening commands, so a page that did not print goes again without the ones that did.
// `commandEnds` are the offsets (within the job) where a whole command ends inside the piece:
// a cancelled job stops only there, never inside a raster band.
struct Piece {
  size_t begin = 0, end = 0;
  std::vector<size_t> commandEnds;
};
// Splits the job at the commands the filters make (raster bands, lines of text and their set-up,
// feeds, cuts, the drawer kick): a piece ends after each cut and after the kick. Bytes it does not
// know (a raw job's other commands) stay together up to the end, as one piece.
std::vector<Piece> SplitJob(BytesView job);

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
  int Run(BytesView job);
  // Asks the printer who it is (once connected). False when it does not say.
  bool Identify(Identity& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qlx::setup::backend
