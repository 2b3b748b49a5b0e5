#pragma once
// Internal pieces shared by the registry core, the SQLite store and the sysfs views.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/registry/Registry.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qlx::reg::detail {

inline constexpr long kErrorKeyDeleted = 1018;

// Names compare by their upper-case ASCII fold, which also gives the enumeration order.
std::string Fold(std::string_view text);
void SetLastErrorText(std::string text);

using Path = std::vector<std::string>;  // key names below HKEY_LOCAL_MACHINE, as written

// One SQLite file. Every call locks the store; a Transaction keeps it locked for its thread.
class Store {
 public:
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::string& File() const { return file_; }
  bool ReadOnly() const { return readOnly_; }

  // Key id 0 is HKEY_LOCAL_MACHINE itself.
  long FindKey(const Path& path, int64_t& id);
  long CreateKey(const Path& path, int64_t& id);
  long DeleteKey(const Path& path);
  long DeleteTree(const Path& path);
  long FindChild(int64_t parent, const std::string& name, int64_t& id);
  long KeyAlive(int64_t id);
  long ListSubkeys(int64_t id, std::vector<std::string>& names);
  long EnumSubkey(int64_t id, uint32_t index, std::string& name);
  long QueryValue(int64_t id, std::string_view name, Value& out);
  long SetValue(int64_t id, const Value& value);
  long DeleteValue(int64_t id, std::string_view name);
  long EnumValue(int64_t id, uint32_t index, Value& out);
  long ListValues(int64_t id, std::vector<Value>& out);

  long Begin();
  long Commit();
  void Rollback();
  // A read transaction of this thread (see ReadTransaction): the store stays locked and its
  // snapshot fixed until EndRead; nested in a transaction of the thread it only counts.
  long BeginRead();
  void EndRead();
  // Closes the connection at process exit; later calls fail cleanly.
  void CloseNow();

  // 0 and the store for the file; 2 when the file does not exist and create is false.
  // Read-write where this user may write the file, read-only otherwise.
  static long Get(const std::string& file, bool create, std::shared_ptr<Store>& out);
  // Whether this user may write the file, or create it in its nearest existing directory.
  static bool Writable(const std::string& file);

 private:
  Store(std::string file, bool readOnly);
  long Init(bool create, bool immutable);
  long Fail(int rc, std::string_view what);
  long Exec(const char* sql);
  sqlite3_stmt* Prepare(const char* sql, long& rc);
  template <class F>
  long Write(F&& body);
  long FindKeyLocked(const Path& path, int64_t& id);
  long ChildOf(int64_t parent, const std::string& name, int64_t& id);

  std::string file_;
  bool readOnly_;
  sqlite3* db_ = nullptr;
  std::recursive_mutex mu_;
  int txnDepth_ = 0;
  bool readTxn_ = false;  // the outermost transaction is a read transaction
  std::unordered_map<const char*, sqlite3_stmt*> stmts_;
  int pid_ = 0;
  uint64_t ino_ = 0;
  friend struct StoreCache;
};

using StorePtr = std::shared_ptr<Store>;

// The store of this thread's outermost ReadTransaction (null when none): Store::Get hands it out
// without looking the file up again.
StorePtr& HeldForReading();

// Read-only keys synthesised from sysfs.
struct ViewNode {
  std::string name;
  std::vector<Value> values;
  std::vector<ViewNode> children;
  const ViewNode* Child(std::string_view name) const;
};

// Index of the view whose root is the path or one of its parents, or -1; depth tells how many
// leading names form the root. The root node's name is the last name of the root path.
int ViewFor(const Path& path, size_t& depth);
// Whether the path is a proper parent of a view root (HKLM, HARDWARE, ...), and the names of the
// view children that appear below it.
bool IsViewParent(const Path& path, std::vector<std::string>& viewChildren);
ViewNode BuildView(int view);

// Serial devices as the SERIALCOMM view lists them.
struct SerialPort {
  std::string tty;      // "ttyS0"
  std::string device;   // "\\Device\\Serial0"-style value name
  std::string dosName;  // "COM1"
};
std::vector<SerialPort> ListSerialPorts();
std::string SysfsRoot();

}  // namespace qlx::reg::detail
