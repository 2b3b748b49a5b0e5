#pragma once
// The machine configuration store in place of HKEY_LOCAL_MACHINE.
//
// Backed by one SQLite database (default /var/lib/qlx/registry.db, QLX_REGISTRY overrides; the
// variable is read at every Open/Create so tests can switch stores). Paths are relative to
// HKEY_LOCAL_MACHINE, written with backslashes ("SOFTWARE\\OLEforRetail\\ServiceOPOS").
// Key and value names are case-insensitive and case-preserving; "" names the default value.
// Subkeys enumerate in case-insensitive alphabetical order, values in creation order.
// All strings are UTF-8. Every call returns a Win32 error code (platform/common/Win32Codes.h):
// 0 success, 2 missing key or value, 5 write access refused, 259 enumeration past the end,
// 1009 store corrupt or unreadable, 1020 delete of a key that has subkeys, 87 bad argument,
// 1018 the key was deleted while open, 170 the store stayed locked by another writer too long.
// Hardware keys (SYSTEM\CurrentControlSet\Control\DeviceClasses\..., HARDWARE\DEVICEMAP\SERIALCOMM)
// are read-only views built from sysfs (root QLX_SYSFS, default /sys) at each read.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qlx::reg {

inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_DWORD = 4;

enum class Access { Read, All };

// Keys nest at most this deep (names below HKEY_LOCAL_MACHINE), as in the Windows registry.
inline constexpr size_t kMaxKeyDepth = 512;

struct Value {
  std::string name;       // as stored (case preserved)
  uint32_t type = REG_SZ;
  std::string text;       // REG_SZ data
  uint32_t dword = 0;     // REG_DWORD data
};

class Key {
 public:
  Key();
  ~Key();
  Key(Key&&) noexcept;
  Key& operator=(Key&&) noexcept;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  // Opens an existing key. Access::All fails with 5 where the store is not writable by this user.
  static long Open(std::string_view path, Access access, Key& out);
  // Opens or creates the key and its missing parents (write access).
  static long Create(std::string_view path, Key& out);
  // Deletes a key with its values; fails with 1020 if it has subkeys, 2 if missing.
  static long Delete(std::string_view path);
  // Deletes a key with everything below it in one change; 2 if missing.
  static long DeleteTree(std::string_view path);
  // Opens a subkey of this key by its name, without walking the path from the root again.
  long OpenSubkey(std::string_view name, Access access, Key& out) const;
  // All subkey names (enumeration order) and all values (creation order) at once.
  long Subkeys(std::vector<std::string>& names) const;
  long Values(std::vector<Value>& values) const;

  bool IsOpen() const;
  const std::string& Path() const;  // as opened

  long QueryValue(std::string_view name, Value& out) const;
  long SetString(std::string_view name, std::string_view data);
  long SetDword(std::string_view name, uint32_t data);
  long DeleteValue(std::string_view name);
  long EnumKey(uint32_t index, std::string& name) const;
  long EnumValue(uint32_t index, Value& out) const;
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Groups the writes of this thread to the store in use into one atomic change (an import).
// Calls of other threads on that store wait until Commit or Rollback. Destroying an
// uncommitted transaction rolls it back. Begin fails with 5 where the store is not writable.
class Transaction {
 public:
  Transaction();
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  long Begin();
  long Commit();
  void Rollback();
  bool Active() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Gives the reads this thread makes on the store in use one snapshot and one lock, from its
// construction to End or its destruction: for a burst of reads such as a device's whole
// configuration, which would otherwise open a read transaction (and find the store again) for
// every value. Other threads' calls on that store wait meanwhile, as for Transaction. Where it
// cannot begin (no store yet, a store being written) the reads go on one by one as without it.
// Nests inside a Transaction or another ReadTransaction of the same thread (a Transaction does
// not begin inside it).
class ReadTransaction {
 public:
  ReadTransaction();
  ~ReadTransaction();
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;
  void End();
  bool Active() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The store file in use: QLX_REGISTRY or the default path.
std::string StorePath();
// Whether this process may write the store at `file`: the file itself, or for a store not made
// yet the nearest folder that exists on its path (the store creates the folders below it).
bool StoreWritable(const std::string& file);
// A one-line description of the last failure in this thread (names the store file), for tools.
std::string LastErrorText();

// Device file of a DOS device name ("COM1", "LPT2", "IRDA1"): the value of that name under
// SOFTWARE\QLX\DosDevices when present, else the file of a present serial device that the
// SERIALCOMM view lists under that name, else COMn -> /dev/ttyS(n-1), LPTn -> /dev/lp(n-1).
// "" for anything else, and for names that are not letters followed by digits.
std::string DeviceFileForDosName(std::string_view name);

// Device node of a USB device interface path as the DeviceClasses views name it
// ("\\?\USB#VID_1CBE&PID_0002#<serial>#{...}", any case, "\\.\" prefix accepted):
// /dev/usb/lp<N> for a printer interface (or the node named in <sysfs>/class/usbmisc/lp<N>/
// qlx_devnode), the tty of a USB device's serial interface or its /dev/bus/usb node for a
// device interface (or <usb device dir>/qlx_devnode). "" when no present device matches.
std::string UsbDeviceNodeForSymbolicName(std::string_view symbolicName);
// The SERIALCOMM value name of the serial interface of a USB device interface path (from the tty
// of its CDC ACM or usb-serial interface: "\Device\USBSER001" for ttyACM1); "" when no present
// device matches or it has no serial interface.
std::string UsbSerialCommNameForSymbolicName(std::string_view symbolicName);

}  // namespace qlx::reg
