#ifndef QLX_CONDUIT_H
#define QLX_CONDUIT_H
/* Port access library: opens serial, parallel, infrared, USB printer-class and raw TCP printer
 * ports and moves bytes over them. Link with -lConduit.
 *
 * Result conventions differ by function and are part of the interface:
 *  - PMReadPort, PMWritePort, PMStatusCTLCode: 0 on success, else a Win32 error code
 *    (6 invalid handle, 29 write fault, 31 general failure, 1167 device not connected,
 *    1460 timeout, ...); for TCP connections the Windows Sockets code (10054, 10061, ...).
 *  - PMOpenPort, PMClosePort, PMGetPortProperties, PMSetPortProperties, PMEnumeratePorts:
 *    1 on success, 0 on failure.
 *  - PMGetPortTimeOuts and the three timeout setters: non-zero on success, 0 on failure.
 *
 * Port names: COMn, LPTn, IRDAn (device files through the DOS device map of the registry),
 * USBnnn (a USB printer-class device found through its device key's "Symbolicname"), and
 * "TCP-<port>-<dotted IPv4 address>". The library never writes to its host's streams: opening a
 * TCP port reports "connected", or "Error socket(): N" / "Error connect(): N", only to the log hook
 * set with PMSetLogHook (none by default).
 *
 * Each TCP opening returns a handle of its own connection. Writes and closes given the
 * invalid-handle value (or a null handle) go to the most recently opened TCP connection that
 * is still open, so a caller that keeps no TCP handle works with one TCP printer per process.
 * PMReadPort on a TCP connection waits for the printer's answer as its read time-outs say.
 * Connecting gives up after SOFTWARE\QLX\Conduit "ConnectTimeout" milliseconds (default 3000).
 * PMReadPortWithin reads TCP connections too, for a reader thread.
 *
 * Writes end with the time-out code (1460) once the port has taken nothing for the write
 * time-outs' worth of one byte (multiplier + constant), however long the write: the time follows
 * the printer's progress, not the size of the data.
 *
 * A write that ended early (time-out) and is repeated with the same bytes on the same connection
 * sends only the bytes the first one did not hand on, so a retry never prints a part twice.
 */
#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#if defined(__GNUC__)
#define PM_EXPORT __attribute__((visibility("default")))
#else
#define PM_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void* PMHandle;                       /* a port; Win32 HANDLE */
#define PM_INVALID_HANDLE ((PMHandle)(intptr_t)-1) /* all bits set: nothing open */
typedef uint32_t PMDword;                     /* Win32 DWORD */
typedef char16_t PMWChar;                     /* UTF-16 code unit of wide strings */

/* Serial port state, in the Win32 DCB layout (28 bytes). */
typedef struct PMPortSettings {
  PMDword DCBlength; /* sizeof(PMPortSettings) */
  PMDword BaudRate;  /* bits per second */
  PMDword fBinary : 1;
  PMDword fParity : 1;      /* check parity on input */
  PMDword fOutxCtsFlow : 1; /* CTS output flow control */
  PMDword fOutxDsrFlow : 1;
  PMDword fDtrControl : 2;  /* PM_DTR_CONTROL_* */
  PMDword fDsrSensitivity : 1;
  PMDword fTXContinueOnXoff : 1;
  PMDword fOutX : 1;        /* XON/XOFF on output */
  PMDword fInX : 1;         /* XON/XOFF on input */
  PMDword fErrorChar : 1;
  PMDword fNull : 1;
  PMDword fRtsControl : 2;  /* PM_RTS_CONTROL_* */
  PMDword fAbortOnError : 1;
  PMDword fDummy2 : 17;
  uint16_t wReserved;
  uint16_t XonLim;
  uint16_t XoffLim;
  uint8_t ByteSize;  /* data bits, 5 to 8 */
  uint8_t Parity;    /* PM_*PARITY */
  uint8_t StopBits;  /* PM_*STOPBIT* */
  char XonChar;
  char XoffChar;
  char ErrorChar;
  char EofChar;
  char EvtChar;
  uint16_t wReserved1;
} PMPortSettings;

#define PM_NOPARITY 0
#define PM_ODDPARITY 1
#define PM_EVENPARITY 2
#define PM_MARKPARITY 3
#define PM_SPACEPARITY 4
#define PM_ONESTOPBIT 0
#define PM_ONE5STOPBITS 1
#define PM_TWOSTOPBITS 2
#define PM_DTR_CONTROL_DISABLE 0
#define PM_DTR_CONTROL_ENABLE 1
#define PM_DTR_CONTROL_HANDSHAKE 2
#define PM_RTS_CONTROL_DISABLE 0
#define PM_RTS_CONTROL_ENABLE 1
#define PM_RTS_CONTROL_HANDSHAKE 2
#define PM_RTS_CONTROL_TOGGLE 3
#define PM_MAXDWORD 0xFFFFFFFFu

/* Win32 COMMTIMEOUTS, in milliseconds. */
typedef struct PMTimeouts {
  PMDword ReadIntervalTimeout;
  PMDword ReadTotalTimeoutMultiplier;
  PMDword ReadTotalTimeoutConstant;
  PMDword WriteTotalTimeoutMultiplier;
  PMDword WriteTotalTimeoutConstant;
} PMTimeouts;

/* Returns 1 when open; 0 with errno set to the cause where one is known (ECONNREFUSED,
   ETIMEDOUT, EHOSTUNREACH, ENETUNREACH, ENOENT, EACCES, EBUSY, ...). */
PM_EXPORT int PMOpenPort(const PMWChar* portName, PMHandle* handle, const PMWChar* identity,
               const PMWChar* deviceName);
PM_EXPORT int PMClosePort(PMHandle handle);
PM_EXPORT PMDword PMReadPort(PMHandle handle, void* buffer, PMDword length, PMDword* bytesRead);
PM_EXPORT PMDword PMWritePort(PMHandle handle, const void* data, PMDword length, PMDword* bytesWritten);
/* A caller that writes to one port many times can hold the port itself: PMAcquirePort gives a
 * reference to the open port `handle` names (exactly; null for the invalid handle or a handle
 * that names no open port), PMWriteAcquiredPort writes through it as PMWritePort does through
 * the handle but without looking the handle up, and PMReleasePort gives the reference back
 * (before or after the port is closed). Once the port is closed, writes through a reference
 * answer 6 (invalid handle). */
typedef struct PMPortReference PMPortReference;
PM_EXPORT PMPortReference* PMAcquirePort(PMHandle handle);
PM_EXPORT PMDword PMWriteAcquiredPort(PMPortReference* port, const void* data, PMDword length,
                                      PMDword* bytesWritten);
PM_EXPORT void PMReleasePort(PMPortReference* port);
/* What the printer sends, for a reader thread: returns as soon as anything arrived, or after
 * waitMs with bytesRead 0, whatever the port's read timeouts. TCP connections too (the one in
 * use; a reconnection is followed). 0 or the error code (a closed TCP connection: 10054).
 * connection (may be null): the number (as PMPortConnectionCount counts) of the connection the
 * bytes came from. */
PM_EXPORT PMDword PMReadPortWithin(PMHandle handle, void* buffer, PMDword length, PMDword waitMs,
                                   PMDword* bytesRead, PMDword* connection);
/* Ends every PMReadPortWithin in progress on the port at once, and makes later ones return at
 * once, with 995 (ERROR_OPERATION_ABORTED): for a reader thread that stops before the port
 * closes, so closing does not wait out its read. Other reads and writes are not affected. 1, or 0
 * for a handle that names no open port. */
PM_EXPORT int PMAbortReadsWithin(PMHandle handle);
/* How many connections a TCP port has used so far (1 after opening, one more at each
 * reconnection); 1 for other ports; 0 for a handle that names no open port. Bytes sent on an
 * earlier connection and not yet answered will never be answered. */
PM_EXPORT PMDword PMPortConnectionCount(PMHandle handle);
PM_EXPORT int PMGetPortTimeOuts(PMHandle handle, PMTimeouts* timeouts);
PM_EXPORT int PMSetPortTimeOuts(PMHandle handle, PMDword readInterval, PMDword readTotalMultiplier,
                      PMDword readTotalConstant, PMDword writeTotalMultiplier,
                      PMDword writeTotalConstant);
PM_EXPORT int PMSetReadPortTimeOuts(PMHandle handle, PMDword readInterval, PMDword readTotalMultiplier,
                          PMDword readTotalConstant);
PM_EXPORT int PMSetWritePortTimeOuts(PMHandle handle, PMDword writeTotalMultiplier,
                           PMDword writeTotalConstant);
PM_EXPORT int PMGetPortProperties(PMHandle handle, PMPortSettings* settings);
PM_EXPORT int PMSetPortProperties(PMHandle handle, PMPortSettings settings);
/* Status byte of a USB printer-class (or parallel) port; `data` holds at least 4 bytes. */
PM_EXPORT PMDword PMStatusCTLCode(PMHandle handle, void* data, PMDword* length);
/* Progress and error lines of the library (no line end), for a host that wants them: the hook
 * is called on the thread that did the work, with `context` as given. A null hook (the default)
 * turns the lines off. The hook must not call back into the library. */
typedef void (*PMLogHook)(void* context, const char* line);
PM_EXPORT void PMSetLogHook(PMLogHook hook, void* context);
/* Names of the COM, LPT and USB ports of this machine. The caller owns the array and each
 * name, all allocated with malloc: free each name, then the array. */
PM_EXPORT int PMEnumeratePorts(PMWChar*** list, PMDword* count);

#ifdef __cplusplus
}  /* extern "C" */
static_assert(sizeof(PMPortSettings) == 28, "PMPortSettings keeps the Win32 DCB layout");
static_assert(sizeof(PMTimeouts) == 20, "PMTimeouts keeps the Win32 COMMTIMEOUTS layout");
#endif

#endif /* QLX_CONDUIT_H */
