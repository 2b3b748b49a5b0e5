// The serial state record (DCB) mapped onto termios.
#include "platform/devices/DcbTermios_posix.h"

#include <array>
#include <utility>

namespace qlx::dev {
namespace {

// Converts the serial state record to termios settings and back, with one rate table serving both
// directions. Towards termios, values are checked and applied to a copy, which replaces the
// caller's settings only at the end. On the way back, the record last applied is the starting
// point, and it also settles cases where one termios flag stands for several record values. The
// zero entry matters only on the way back, since a request for rate 0 is refused before the
// search.
constexpr std::array<std::pair<uint32_t, speed_t>, 31> kBauds{{
    {50, B50},         {75, B75},         {110, B110},         {134, B134},
    {150, B150},       {200, B200},       {300, B300},         {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},       {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},     {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000}, {0, B0},
}};

// Only exact rates match: 9601 is refused, not rounded to 9600, and `out` is then left unwritten.
bool SpeedFor(uint32_t baud, speed_t& out) {
  if (baud == 0) return false;  // a zero rate hangs the line up; never a setting
  for (const auto& [rate, speed] : kBauds) {
    if (rate == baud) {
      out = speed;
      return true;
    }
  }
  return false;
}

// Returns 0 for B0 and also for a speed outside the table, so 0 does not tell the two apart.
uint32_t BaudFor(speed_t speed) {
  for (const auto& [rate, s] : kBauds) {
    if (s == speed) return rate;
  }
  return 0;
}

}  // namespace

Dcb DefaultDcb() {
  Dcb d;
  d.BaudRate = 9600;
  d.fBinary = 1;
  d.fDtrControl = kDtrControlEnable;
  d.fRtsControl = kRtsControlEnable;
  d.XonLim = 2048;
  d.XoffLim = 512;
  d.ByteSize = 8;
  d.Parity = kNoParity;
  d.StopBits = kOneStopBit;
  d.XonChar = 0x11;
  d.XoffChar = 0x13;
  return d;
}

void MakeRaw(termios& t) {
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IUCLC | IMAXBEL | IUTF8);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ECHOE | ECHOK | ECHOCTL | ECHOKE | ICANON |
                                      ISIG | IEXTEN);
  // CREAD turns the receiver on; CLOCAL keeps a missing carrier signal from hanging up the line.
  t.c_cflag |= CREAD | CLOCAL;
  // With O_NONBLOCK, VMIN 1 makes an empty line answer EAGAIN, so a read of 0 means hang-up.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

long DcbToTermios(const Dcb& dcb, termios& t) {
  speed_t speed;
  if (!SpeedFor(dcb.BaudRate, speed)) return 87;
  tcflag_t size;
  switch (dcb.ByteSize) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return 87;
  }
  // These range checks rely on the parity constants running from 0 to 4 and the stop bit constants
  // from 0 to 2 without gaps.
  if (dcb.Parity > kSpaceParity || dcb.StopBits > kTwoStopBits) return 87;
  const bool xonXoff = dcb.fOutX || dcb.fInX;
  // With equal characters one byte would mean both stop and go. Without XON/XOFF the pair is not
  // compared, so a record with both at 0 still passes.
  if (xonXoff && dcb.XonChar == dcb.XoffChar) return 87;

  termios n = t;
  MakeRaw(n);
  if (cfsetispeed(&n, speed) != 0 || cfsetospeed(&n, speed) != 0) return 87;
  // CSIZE is a field of several bits, so it must be cleared first: on Linux, OR-ing CS7 onto CS8
  // would leave CS8.
  n.c_cflag = (n.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | size;

  n.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
  switch (dcb.Parity) {
    case kOddParity: n.c_cflag |= PARENB | PARODD; break;
    case kEvenParity: n.c_cflag |= PARENB; break;
    // CMSPAR makes the parity bit constant, and PARODD then picks its value: set gives mark (1),
    // clear gives space (0).
    case kMarkParity: n.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case kSpaceParity: n.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  // Parity errors are checked on input only when asked; bad bytes are passed on as received.
  n.c_iflag &= ~static_cast<tcflag_t>(INPCK | IGNPAR | PARMRK);
  if (dcb.fParity) n.c_iflag |= INPCK;

  // 1.5 stop bits exist only with 5 data bits, where the line gives them for CSTOPB.
  if (dcb.StopBits == kOneStopBit) {
    n.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
  } else {
    n.c_cflag |= CSTOPB;
  }

  // The line discipline couples both directions of RTS/CTS.
  if (dcb.fOutxCtsFlow || dcb.fRtsControl == kRtsControlHandshake) {
    n.c_cflag |= CRTSCTS;
  } else {
    n.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  }

  // IXANY is cleared for good here, because with it any received byte, not just XonChar, would
  // restart stopped output.
  n.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  if (dcb.fOutX) n.c_iflag |= IXON;
  if (dcb.fInX) n.c_iflag |= IXOFF;
  n.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
  n.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
  t = n;
  return 0;
}

void TermiosToDcb(const termios& t, const Dcb& held, Dcb& out) {
  out = held;
  out.DCBlength = sizeof(Dcb);
  // The output speed is enough, as DcbToTermios sets both directions to the same rate.
  out.BaudRate = BaudFor(cfgetospeed(&t));
  out.fBinary = 1;
  out.fParity = (t.c_iflag & INPCK) ? 1 : 0;
  if (t.c_cflag & CRTSCTS) {
    // If the held record asked for either half of the handshake, it is returned as it was: CTS
    // flow with RTS merely enabled reads back unchanged. Only when it asked for neither are both
    // halves reported.
    if (!held.fOutxCtsFlow && held.fRtsControl != kRtsControlHandshake) {
      out.fOutxCtsFlow = 1;
      out.fRtsControl = kRtsControlHandshake;
    }
  } else {
    out.fOutxCtsFlow = 0;
    // Handshake cannot be in force with CRTSCTS off, so it becomes enable; the other RTS modes
    // pass through from `held`.
    if (held.fRtsControl == kRtsControlHandshake) out.fRtsControl = kRtsControlEnable;
  }
  out.fOutX = (t.c_iflag & IXON) ? 1 : 0;
  out.fInX = (t.c_iflag & IXOFF) ? 1 : 0;
  switch (t.c_cflag & CSIZE) {
    case CS5: out.ByteSize = 5; break;
    case CS6: out.ByteSize = 6; break;
    case CS7: out.ByteSize = 7; break;
    default: out.ByteSize = 8; break;
  }
  if (!(t.c_cflag & PARENB)) {
    out.Parity = kNoParity;
  } else if (t.c_cflag & CMSPAR) {
    out.Parity = (t.c_cflag & PARODD) ? kMarkParity : kSpaceParity;
  } else {
    out.Parity = (t.c_cflag & PARODD) ? kOddParity : kEvenParity;
  }
  if (!(t.c_cflag & CSTOPB)) {
    out.StopBits = kOneStopBit;
  } else {
    // CSTOPB cannot tell 1.5 from 2 stop bits, so a held 1.5 survives the round trip; if `held`
    // says one, the answer is two.
    out.StopBits = (held.StopBits != kOneStopBit) ? held.StopBits : kTwoStopBits;
  }
  out.XonChar = static_cast<char>(t.c_cc[VSTART]);
  out.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
}

}  // namespace qlx::dev
