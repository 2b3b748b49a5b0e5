#pragma once
// Win32 error numbers that the platform layers report where the system expects them.
namespace qlx::win32 {
inline constexpr long kErrorSuccess = 0;
inline constexpr long kErrorFileNotFound = 2;
inline constexpr long kErrorPathNotFound = 3;
inline constexpr long kErrorAccessDenied = 5;
inline constexpr long kErrorInvalidHandle = 6;
inline constexpr long kErrorNotEnoughMemory = 8;
inline constexpr long kErrorBadLength = 24;
inline constexpr long kErrorWriteFault = 29;
inline constexpr long kErrorReadFault = 30;
inline constexpr long kErrorGenFailure = 31;
inline constexpr long kErrorInvalidParameter = 87;
inline constexpr long kErrorBusy = 170;
inline constexpr long kErrorMoreData = 234;
inline constexpr long kErrorNoMoreItems = 259;
inline constexpr long kErrorBadDb = 1009;     // registry store corrupt or unreadable
inline constexpr long kErrorBadKey = 1010;
inline constexpr long kErrorKeyHasChildren = 1020;
inline constexpr long kErrorDeviceNotConnected = 1167;
inline constexpr long kErrorTimeout = 1460;
inline constexpr long kErrorSemTimeout = 121;
inline constexpr long kErrorInvalidFunction = 1;      // request the device does not support
inline constexpr long kErrorNotReady = 21;
inline constexpr long kErrorSharingViolation = 32;    // device already held by another opener
inline constexpr long kErrorOperationAborted = 995;

// errno -> the Win32 code a call reports (the one table of them); unknown numbers give
// kErrorGenFailure.
long Win32ErrorFromErrno(int err);
// errno -> the Windows Sockets code a socket call reports.
long WinsockErrorFromErrno(int err);

// Windows Sockets error numbers, as the port library reports them for TCP connections.
inline constexpr long kWsaEintr = 10004;
inline constexpr long kWsaEbadf = 10009;
inline constexpr long kWsaEacces = 10013;
inline constexpr long kWsaEfault = 10014;
inline constexpr long kWsaEinval = 10022;
inline constexpr long kWsaEmfile = 10024;
inline constexpr long kWsaEwouldblock = 10035;
inline constexpr long kWsaEinprogress = 10036;
inline constexpr long kWsaEnotsock = 10038;
inline constexpr long kWsaEmsgsize = 10040;
inline constexpr long kWsaEafnosupport = 10047;
inline constexpr long kWsaEaddrinuse = 10048;
inline constexpr long kWsaEaddrnotavail = 10049;
inline constexpr long kWsaEnetdown = 10050;
inline constexpr long kWsaEnetunreach = 10051;
inline constexpr long kWsaEnetreset = 10052;
inline constexpr long kWsaEconnaborted = 10053;
inline constexpr long kWsaEconnreset = 10054;
inline constexpr long kWsaEnobufs = 10055;
inline constexpr long kWsaEisconn = 10056;
inline constexpr long kWsaEnotconn = 10057;
inline constexpr long kWsaEshutdown = 10058;
inline constexpr long kWsaEtimedout = 10060;
inline constexpr long kWsaEconnrefused = 10061;
inline constexpr long kWsaEhostdown = 10064;
inline constexpr long kWsaEhostunreach = 10065;
}  // namespace qlx::win32
