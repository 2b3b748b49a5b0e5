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
}  // namespace qlx::win32
