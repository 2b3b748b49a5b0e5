// errno -> Win32 and Windows Sockets codes, as the system expects them reported.
#include <cerrno>

#include "platform/common/Win32Codes.h"

namespace qlx::win32 {

// Many errno values share one code, so the result cannot be turned back into the errno; a caller
// that needs the exact cause must keep the original number.
long Win32ErrorFromErrno(int err) {
  switch (err) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EPERM:
    case EACCES:
    case EROFS: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EINVAL: return kErrorInvalidParameter;
    case ENOTTY:
    case ENOSYS:
    // On Linux ENOTSUP has the same number as EOPNOTSUPP, so a case of its own would be a
    // duplicate label and not compile. The same holds for EWOULDBLOCK and EAGAIN.
    case EOPNOTSUPP: return kErrorInvalidFunction;
    case EBUSY:
    case EAGAIN: return kErrorBusy;
    case ETIMEDOUT: return kErrorTimeout;
    case EIO:
    case ENODEV:
    case ENXIO:
    case EPIPE:
    case ESHUTDOWN: return kErrorDeviceNotConnected;
    case ENOSPC: return kErrorWriteFault;
    case EINTR: return kErrorOperationAborted;
    default: return kErrorGenFailure;
  }
}

// The same errno can mean something different here than in the Win32 table: EPIPE is a reset
// connection (10054) rather than a missing device (1167), and EAGAIN is "would block" (10035)
// rather than busy (170).
long WinsockErrorFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case EINTR: return kWsaEintr;
    case EBADF: return kWsaEbadf;
    case EACCES:
    case EPERM: return kWsaEacces;
    case EFAULT: return kWsaEfault;
    case EINVAL: return kWsaEinval;
    case EMFILE:
    case ENFILE: return kWsaEmfile;
    case EAGAIN: return kWsaEwouldblock;
    case EINPROGRESS: return kWsaEinprogress;
    case ENOTSOCK: return kWsaEnotsock;
    case EMSGSIZE: return kWsaEmsgsize;
    case EAFNOSUPPORT: return kWsaEafnosupport;
    case EADDRINUSE: return kWsaEaddrinuse;
    case EADDRNOTAVAIL: return kWsaEaddrnotavail;
    case ENETDOWN: return kWsaEnetdown;
    case ENETUNREACH: return kWsaEnetunreach;
    case ENETRESET: return kWsaEnetreset;
    case ECONNABORTED: return kWsaEconnaborted;
    case ECONNRESET:
    case EPIPE: return kWsaEconnreset;
    case ENOBUFS:
    case ENOMEM: return kWsaEnobufs;
    case EISCONN: return kWsaEisconn;
    case ENOTCONN: return kWsaEnotconn;
    case ESHUTDOWN: return kWsaEshutdown;
    case ETIMEDOUT: return kWsaEtimedout;
    case ECONNREFUSED: return kWsaEconnrefused;
    case EHOSTDOWN: return kWsaEhostdown;
    case EHOSTUNREACH: return kWsaEhostunreach;
    // An errno without a case gives the same 10022 as EINVAL, so that code alone does not prove a
    // bad argument.
    default: return kWsaEinval;
  }
}

}  // namespace qlx::win32
