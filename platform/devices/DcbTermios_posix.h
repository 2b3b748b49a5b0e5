#pragma once
// The serial state record mapped onto termios, both ways.
#include <termios.h>

#include "platform/devices/Devices.h"

namespace qlx::dev {

// Applies `dcb` to `t` (baud, data bits, parity and its check, stop bits, RTS/CTS, XON/XOFF and
// their characters) and keeps the line raw (binary). 87 when the line cannot take a value;
// `t` is then unchanged.
long DcbToTermios(const Dcb& dcb, termios& t);

// Reads the same fields back from `t`. Fields termios does not hold (DTR/RTS control, limits,
// error characters, abort-on-error) come from `held`, the record last applied.
void TermiosToDcb(const termios& t, const Dcb& held, Dcb& out);

// Puts a terminal into the raw mode of a Win32 serial port: no line editing, no translation,
// no echo, modem lines ignored; an empty line reads as EAGAIN (the device is non-blocking). Line settings stay.
void MakeRaw(termios& t);

// The Win32 defaults of a port that has not been set yet.
Dcb DefaultDcb();

}  // namespace qlx::dev
