// The SQLite file behind the registry.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <map>

#include "platform/common/Win32Codes.h"
#include "platform/registry/RegistryStore.h"

namespace qlx::reg {

// Keeps registry keys and values as rows in an SQLite file and turns SQLite results into Win32
// codes. Store::Get hands out one cached connection per file and process, opened by Init; lookups
// walk a path name by name to a key id, and value calls then work on that id. Changes run through
// Write, which wraps them in a transaction or, inside an open one, a savepoint. A recursive mutex
// guards the connection, its cached statements and the transaction depth, and Begin and BeginRead
// keep it locked until the matching Commit, Rollback or EndRead on the same thread.
bool StoreWritable(const std::string& file) { return detail::Store::Writable(file); }

// An empty QLX_REGISTRY counts as unset, so the default path applies in both cases.
std::string StorePath() {
  const char* env = std::getenv("QLX_REGISTRY");
  if (env && *env) return env;
  return "/var/lib/qlx/registry.db";
}

namespace detail {
namespace {

// How long SQLite keeps retrying a lock held by another connection before the call fails with a
// busy code.
constexpr int kBusyTimeoutMs = 5000;

// Follows symbolic links, and any stat failure, such as a directory that may not be searched, also
// reads as absent.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Tells a store file replaced under the same name from the one a cached connection has open.
uint64_t FileId(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_ino) ^ (static_cast<uint64_t>(st.st_dev) << 40);
}

// A bare name gives "." and a name directly under the root gives "/". Both are their own parents,
// which is what ends the upward walk in Store::Writable.
std::string ParentDir(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Creates the missing parents first by recursion, which stops at the first directory that exists.
bool MakeDirs(const std::string& dir) {
  if (dir.empty() || Exists(dir)) return true;
  if (!MakeDirs(ParentDir(dir))) return false;
  // EEXIST means another process made the directory between the check and this call, which is as
  // good as making it here.
  if (::mkdir(dir.c_str(), 0755) != 0) return errno == EEXIST;
  ::chmod(dir.c_str(), 0755);  // whatever the umask: ordinary users read the store
  return true;
}

// URI form for the immutable fallback; only the characters URIs give meaning to are escaped.
std::string FileUri(const std::string& path, const char* query) {
  std::string out = "file:";
  static const char kHex[] = "0123456789ABCDEF";
  // The bytes are read unsigned so that those from 0x80 up pass the range test and index kHex
  // correctly. A space, 0x20, becomes "%20", so "/a b" with "mode=ro" gives "file:/a%20b?mode=ro".
  for (unsigned char c : path) {
    if (c == '%' || c == '?' || c == '#' || c < 0x21 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '?';
  out += query;
  return out;
}

long MapSqlite(int rc) {
  // Extended codes carry the primary code in their low byte, and Init switches them on.
  // SQLITE_BUSY_SNAPSHOT, 517 or 0x205, masks to 5, which is SQLITE_BUSY.
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return win32::kErrorSuccess;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return win32::kErrorBusy;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return win32::kErrorAccessDenied;
    case SQLITE_NOMEM:
      return win32::kErrorNotEnoughMemory;
    // Corrupt files, files that are not databases, I/O errors and misuse all end up here.
    default:
      return win32::kErrorBadDb;
  }
}

}  // namespace

// Returned by reference so that the holder can set and clear the slot. Each thread has its own, so
// reading it needs no lock.
StorePtr& HeldForReading() {
  thread_local StorePtr held;
  return held;
}

// Connections are kept per file and per process: a child after fork must not reuse the parent's.
struct StoreCache {
  // Guards both containers. Get holds it through the whole opening of a store, so two threads
  // asking for the same file cannot open it twice.
  std::mutex mu;
  std::map<std::string, StorePtr> stores;
  std::vector<StorePtr> inherited;  // parent's connections in a forked child: never touched again
};

StoreCache& Cache();

// Closing the last connection folds the WAL back into the file and removes it, so a store is
// left as one file for readers that may not create the WAL index.
void CloseAtExit() {
  // The stores stay in the map with their connections closed, so a key still holding one gets an
  // error from Exec or Prepare instead of a dangling handle.
  auto& cache = Cache();
  std::lock_guard lk(cache.mu);
  for (auto& [file, store] : cache.stores) store->CloseNow();
}

StoreCache& Cache() {
  // The static initialiser runs once even with several threads, so the exit handler is registered
  // once. The cache is never deleted, which lets static objects destroyed late still use it.
  static auto* cache = [] {
    std::atexit(CloseAtExit);
    return new StoreCache;  // outlives every static Key
  }();
  return *cache;
}

// Records the creating process, which the destructor, CloseNow and Get compare with the current
// one to detect a fork.
Store::Store(std::string file, bool readOnly) : file_(std::move(file)), readOnly_(readOnly), pid_(::getpid()) {}

Store::~Store() {
  if (pid_ != ::getpid()) return;  // inherited across fork: the parent owns the file locks
  // Statements go before the connection, since an unfinalized statement would keep
  // sqlite3_close_v2 from really closing it.
  for (auto& [sql, stmt] : stmts_) sqlite3_finalize(stmt);
  if (db_) sqlite3_close_v2(db_);
}

void Store::CloseNow() {
  if (pid_ != ::getpid()) return;
  // Waiting here could hang the exit on a thread that never lets go. The depth test below is still
  // needed because the mutex is recursive: the exiting thread can lock it again within its own
  // transaction.
  std::unique_lock lk(mu_, std::try_to_lock);
  if (!lk.owns_lock() || txnDepth_ > 0) return;  // still in use by another thread: leave it be
  for (auto& [sql, stmt] : stmts_) sqlite3_finalize(stmt);
  // The map must be emptied along with the finalizing, or the destructor would finalize the same
  // statements a second time.
  stmts_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool Store::Writable(const std::string& file) {
  // AT_EACCESS checks the effective user, the one that opening the file will use, rather than the
  // real user.
  if (Exists(file)) return ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0;
  std::string dir = ParentDir(file);
  // Climbs to the nearest existing directory, where MakeDirs would have to start. For
  // /var/lib/qlx/registry.db without a qlx folder, /var/lib is the one tested. Making an entry
  // needs both write and search permission there.
  while (!Exists(dir)) {
    const std::string up = ParentDir(dir);
    if (up == dir) break;
    dir = up;
  }
  return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Call it right after the failing SQLite call, because sqlite3_errmsg describes the latest call on
// the connection.
long Store::Fail(int rc, std::string_view what) {
  std::string msg = "registry store " + file_ + ": ";
  msg += db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  msg += " (" + std::string(what) + ")";
  SetLastErrorText(std::move(msg));
  const long code = MapSqlite(rc);
  // An unexpected SQLITE_ROW or SQLITE_DONE maps to success, so it is replaced here; a caller
  // returning Fail's result can then never report success by mistake.
  return code == 0 ? win32::kErrorBadDb : code;
}

long Store::Exec(const char* sql) {
  if (!db_) return Fail(SQLITE_MISUSE, "closed");
  char* err = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
  sqlite3_free(err);
  return rc == SQLITE_OK ? 0 : Fail(rc, sql);
}

// The cache compares the address of the SQL, not its characters, so pass string literals only: a
// reused buffer could return the statement of some other query. The store owns the result, and
// callers only reset it, through Use.
sqlite3_stmt* Store::Prepare(const char* sql, long& rc) {
  if (!db_) {
    rc = Fail(SQLITE_MISUSE, "closed");
    return nullptr;
  }
  auto it = stmts_.find(sql);
  if (it != stmts_.end()) {
    // A reset keeps the old bindings, so they are cleared separately; otherwise a parameter left
    // unbound would carry the value of the previous call.
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    rc = 0;
    return it->second;
  }
  sqlite3_stmt* stmt = nullptr;
  const int r = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
  if (r != SQLITE_OK) {
    rc = Fail(r, "prepare");
    return nullptr;
  }
  stmts_.emplace(sql, stmt);
  rc = 0;
  return stmt;
}

namespace {

// Resets a cached statement when the call is done with it, so it holds no read snapshot.
class Use {
 public:
  // Accepts the null that Prepare returns on failure, so callers can wrap first and test get()
  // afterwards.
  explicit Use(sqlite3_stmt* s) : s_(s) {}
  ~Use() {
    if (s_) sqlite3_reset(s_);
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  sqlite3_stmt* get() const { return s_; }

 private:
  sqlite3_stmt* s_;
};

// SQLITE_TRANSIENT makes SQLite copy the text before returning, so temporaries such as the result
// of Fold may be passed.
void BindText(sqlite3_stmt* s, int i, std::string_view t) {
  // An empty view may have no storage; SQLite would read a null pointer as NULL, not ''.
  sqlite3_bind_text(s, i, t.empty() ? "" : t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
}

std::string ColumnText(sqlite3_stmt* s, int i) {
  // The text is fetched before its length, because asking for text may convert the column and so
  // change the byte count. Using the length keeps embedded NUL characters.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  const int n = sqlite3_column_bytes(s, i);
  return p ? std::string(p, static_cast<size_t>(n)) : std::string();
}

// Expects the columns name, type, text, dword in this order; the SELECTs of QueryValue, EnumValue
// and ListValues must keep to it.
void ReadValue(sqlite3_stmt* s, Value& out) {
  out.name = ColumnText(s, 0);
  out.type = static_cast<uint32_t>(sqlite3_column_int64(s, 1));
  out.text = ColumnText(s, 2);
  out.dword = static_cast<uint32_t>(sqlite3_column_int64(s, 3));
}

// Uniqueness rests on the folded names, so two spellings that differ only in ASCII case are one
// key or value. Top-level keys have parent 0, and the root itself needs no row. No foreign keys
// link the tables, so deleting a key must remove its values explicitly. The quotes keep "values"
// from being read as the SQL keyword.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL,"
    " name_fold TEXT NOT NULL, UNIQUE(parent, name_fold));"
    "CREATE TABLE IF NOT EXISTS \"values\"("
    " key INTEGER NOT NULL, name TEXT NOT NULL, name_fold TEXT NOT NULL, type INTEGER NOT NULL,"
    " text TEXT NOT NULL DEFAULT '', dword INTEGER NOT NULL DEFAULT 0, seq INTEGER NOT NULL,"
    " UNIQUE(key, name_fold));"
    "CREATE INDEX IF NOT EXISTS values_order ON \"values\"(key, seq);";

}  // namespace

long Store::Init(bool create, bool immutable) {
  // SQLite's own connection mutex is switched off because the store's mutex already serialises the
  // calls. URI names are needed for the mode and immutable parameters.
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
  std::string name = file_;
  if (readOnly_) {
    flags |= SQLITE_OPEN_READONLY;
    name = FileUri(file_, immutable ? "immutable=1" : "mode=ro");
  } else {
    flags |= SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    name = FileUri(file_, create ? "mode=rwc" : "mode=rw");
  }
  const int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
  // SQLite usually supplies a handle even when opening fails; Fail takes the message from it and
  // the destructor closes it.
  if (rc != SQLITE_OK) return Fail(rc, "cannot open");
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db_, 1);
  if (readOnly_) {
    // Touches the file so that a damaged or foreign file shows now, not at the first value.
    return Exec("SELECT 1 FROM keys LIMIT 1; SELECT 1 FROM \"values\" LIMIT 1;");
  }
  if (long e = Exec("PRAGMA journal_mode=WAL")) return e;
  if (long e = Exec("PRAGMA synchronous=FULL")) return e;
  // A store that has its tables is opened with reads only: a writer holding the store for a
  // long import must not make a reader wait for a write lock it never needed.
  if (!create) {
    long rc = 0;
    bool ready = false;
    {
      // The inner block ends the statement before BEGIN IMMEDIATE is reached. Both tables must be
      // there: a count of 1 goes on to the schema step, which adds only what is missing.
      Use s(Prepare("SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN ('keys','values')", rc));
      if (!s.get()) return rc;
      const int r = sqlite3_step(s.get());
      if (r != SQLITE_ROW) return Fail(r, "schema");
      ready = sqlite3_column_int(s.get(), 0) == 2;
    }
    if (ready) return 0;
  }
  // Takes the write lock at once, so two processes setting up the same file go one after the
  // other, and IF NOT EXISTS leaves the second with nothing to do.
  if (long e = Exec("BEGIN IMMEDIATE")) return e;
  if (long e = Exec(kSchema)) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return e;
  }
  return Exec("COMMIT");
}

long Store::Get(const std::string& file, bool create, StorePtr& out) {
  // A thread inside a ReadTransaction stays on its own connection and snapshot, even if the file
  // has been replaced meanwhile. The process check rejects a store held since before a fork.
  if (const StorePtr& held = HeldForReading(); held && held->file_ == file && held->pid_ == ::getpid()) {
    out = held;
    return 0;
  }
  auto& cache = Cache();
  std::lock_guard lk(cache.mu);
  auto it = cache.stores.find(file);
  if (it != cache.stores.end()) {
    // Reuse needs both the same process and the same file on disk. If the file was deleted or
    // replaced, its id differs and a new connection is opened; keys that still hold the old store
    // keep it alive.
    if (it->second->pid_ == ::getpid() && it->second->ino_ == FileId(file)) {
      out = it->second;
      return 0;
    }
    // Keeps a reference to the parent's connection, so the child never runs its destructor just
    // because the entry is erased.
    if (it->second->pid_ != ::getpid()) cache.inherited.push_back(it->second);
    cache.stores.erase(it);
  }
  const bool exists = Exists(file);
  if (!exists && !create) {
    SetLastErrorText("registry store " + file + " does not exist");
    return win32::kErrorFileNotFound;
  }
  const bool writable = Writable(file);
  if (!exists && !writable) {
    SetLastErrorText("registry store " + file + " cannot be created: access denied");
    return win32::kErrorAccessDenied;
  }
  if (!exists && !MakeDirs(ParentDir(file))) {
    SetLastErrorText("registry store " + file + ": cannot create its directory");
    return win32::kErrorAccessDenied;
  }
  if (!exists) {
    // Like HKEY_LOCAL_MACHINE, readable by every user and writable by its owner, whatever the
    // umask of the process that creates it. SQLite gives the WAL files the mode of the
    // database, so the mode is set before SQLite sees the file.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::fchmod(fd, 0644);
      ::close(fd);
    } else if (errno != EEXIST) {
      SetLastErrorText("registry store " + file + " cannot be created: " + std::strerror(errno));
      return win32::Win32ErrorFromErrno(errno) == win32::kErrorAccessDenied ? win32::kErrorAccessDenied
                                                                           : win32::kErrorBadDb;
    }
  }
  StorePtr store(new Store(file, !writable));
  long rc = store->Init(!exists, false);
  if (rc != 0 && !writable) {
    // A reader that may not create the WAL index beside the file reads it as immutable. Such a
    // connection does not notice later changes, so it serves one open key and is not cached.
    const std::string firstError = LastErrorText();
    StorePtr retry(new Store(file, true));
    if (retry->Init(false, true) == 0) {
      out = retry;
      return 0;
    }
    SetLastErrorText(firstError);
  }
  if (rc != 0) return rc;
  // Taken after Init, when the file surely exists, for comparison on the next Get.
  store->ino_ = FileId(file);
  cache.stores.emplace(file, store);
  out = store;
  return 0;
}

// Runs body as one all-or-nothing step: a nonzero result, or a failed commit, undoes everything it
// did. The recursive mutex lets body call locking methods such as KeyAlive. Inside an open
// transaction only the savepoint is undone, so the caller's earlier changes survive and stay
// uncommitted until the outer transaction ends.
template <class F>
long Store::Write(F&& body) {
  std::lock_guard lk(mu_);
  if (readOnly_) {
    SetLastErrorText("registry store " + file_ + ": access denied (read-only)");
    return win32::kErrorAccessDenied;
  }
  const bool nested = txnDepth_ > 0;
  if (long e = Exec(nested ? "SAVEPOINT op" : "BEGIN IMMEDIATE")) return e;
  long rc = body();
  if (rc == 0) rc = Exec(nested ? "RELEASE op" : "COMMIT");
  if (rc != 0) {
    if (nested) {
      // ROLLBACK TO undoes the changes but leaves the savepoint on the stack, so RELEASE must
      // follow to remove it.
      sqlite3_exec(db_, "ROLLBACK TO op; RELEASE op", nullptr, nullptr, nullptr);
    } else if (!sqlite3_get_autocommit(db_)) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  return rc;
}

// Expects the caller to hold the lock. The id is written only when the child is found.
long Store::ChildOf(int64_t parent, const std::string& name, int64_t& id) {
  long rc = 0;
  Use s(Prepare("SELECT id FROM keys WHERE parent=?1 AND name_fold=?2", rc));
  if (!s.get()) return rc;
  sqlite3_bind_int64(s.get(), 1, parent);
  BindText(s.get(), 2, Fold(name));
  const int r = sqlite3_step(s.get());
  if (r == SQLITE_ROW) {
    id = sqlite3_column_int64(s.get(), 0);
    return 0;
  }
  if (r == SQLITE_DONE) return win32::kErrorFileNotFound;
  return Fail(r, "key lookup");
}

long Store::FindKeyLocked(const Path& path, int64_t& id) {
  int64_t cur = 0;
  for (const auto& name : path) {
    // Passing cur twice works because the parent is taken by value. An empty path skips the loop
    // and gives id 0, the root.
    if (long rc = ChildOf(cur, name, cur)) return rc;
  }
  id = cur;
  return 0;
}

long Store::FindKey(const Path& path, int64_t& id) {
  std::lock_guard lk(mu_);
  // One read transaction for the whole walk: one snapshot, and one lock round instead of one
  // per name.
  const bool own = path.size() > 1 && db_ && sqlite3_get_autocommit(db_);
  // A single name needs no transaction, as one SELECT sees one snapshot anyway. With autocommit
  // off a transaction is already open, and a second BEGIN would fail.
  if (own) {
    if (long e = Exec("BEGIN")) return e;
  }
  const long rc = FindKeyLocked(path, id);
  // Nothing was written, so the result of ending the transaction does not matter.
  if (own) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  return rc;
}

// Opens the names that exist and inserts the rest. With path A, B, C and only A present, B is
// added under A's id and C under B's new id. Write holds the write lock from the start, so no
// other process can add the same name between lookup and insert, and a failure at C also removes
// B.
long Store::CreateKey(const Path& path, int64_t& id) {
  return Write([&]() -> long {
    int64_t cur = 0;
    for (const auto& name : path) {
      int64_t next = 0;
      long rc = ChildOf(cur, name, next);
      if (rc == win32::kErrorFileNotFound) {
        Use ins(Prepare("INSERT INTO keys(parent, name, name_fold) VALUES(?1, ?2, ?3)", rc));
        if (!ins.get()) return rc;
        sqlite3_bind_int64(ins.get(), 1, cur);
        BindText(ins.get(), 2, name);
        BindText(ins.get(), 3, Fold(name));
        const int r = sqlite3_step(ins.get());
        if (r != SQLITE_DONE) return Fail(r, "create key");
        // The id column is the rowid, so the last inserted rowid is the new key's id. It must be
        // read before any other insert on this connection.
        next = sqlite3_last_insert_rowid(db_);
      } else if (rc != 0) {
        return rc;
      }
      cur = next;
    }
    id = cur;
    return 0;
  });
}

long Store::FindChild(int64_t parent, const std::string& name, int64_t& id) {
  std::lock_guard lk(mu_);
  return ChildOf(parent, name, id);
}

long Store::DeleteTree(const Path& path) {
  return Write([&]() -> long {
    int64_t top = 0;
    if (long rc = FindKeyLocked(path, top)) return rc;
    // Breadth first over an explicit list: no recursion however deep the tree, one query per key.
    std::vector<int64_t> ids{top};
    long rc = 0;
    // The list grows while it is walked, so it is indexed; an iterator would be invalidated by
    // push_back. If key 5 has children 7 and 8, and 8 has child 9, the list becomes 5, 7, 8, 9.
    for (size_t i = 0; i < ids.size(); ++i) {
      Use s(Prepare("SELECT id FROM keys WHERE parent=?1", rc));
      if (!s.get()) return rc;
      sqlite3_bind_int64(s.get(), 1, ids[i]);
      int r;
      while ((r = sqlite3_step(s.get())) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(s.get(), 0));
      if (r != SQLITE_DONE) return Fail(r, "delete key");
    }
    // Walking backwards removes children before their parents, 9, 8, 7, 5 in that example.
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
      for (const char* sql : {"DELETE FROM \"values\" WHERE key=?1", "DELETE FROM keys WHERE id=?1"}) {
        Use s(Prepare(sql, rc));
        if (!s.get()) return rc;
        sqlite3_bind_int64(s.get(), 1, *it);
        const int r = sqlite3_step(s.get());
        if (r != SQLITE_DONE) return Fail(r, "delete key");
      }
    }
    return 0;
  });
}

// Unlike DeleteTree, refuses a key that still has subkeys; its values do not block it and go with
// it. The check and the deletes share one write transaction, so no child can be added in between.
long Store::DeleteKey(const Path& path) {
  return Write([&]() -> long {
    int64_t id = 0;
    if (long rc = FindKeyLocked(path, id)) return rc;
    long rc = 0;
    {
      Use s(Prepare("SELECT 1 FROM keys WHERE parent=?1 LIMIT 1", rc));
      if (!s.get()) return rc;
      sqlite3_bind_int64(s.get(), 1, id);
      const int r = sqlite3_step(s.get());
      if (r == SQLITE_ROW) return win32::kErrorKeyHasChildren;
      if (r != SQLITE_DONE) return Fail(r, "delete key");
    }
    for (const char* sql : {"DELETE FROM \"values\" WHERE key=?1", "DELETE FROM keys WHERE id=?1"}) {
      Use s(Prepare(sql, rc));
      if (!s.get()) return rc;
      sqlite3_bind_int64(s.get(), 1, id);
      const int r = sqlite3_step(s.get());
      if (r != SQLITE_DONE) return Fail(r, "delete key");
    }
    return 0;
  });
}

// Tells an existing key without matching rows from one deleted while a handle still holds its id.
// The root has no row and so counts as alive without a query.
long Store::KeyAlive(int64_t id) {
  if (id == 0) return 0;
  std::lock_guard lk(mu_);
  long rc = 0;
  Use s(Prepare("SELECT 1 FROM keys WHERE id=?1", rc));
  if (!s.get()) return rc;
  sqlite3_bind_int64(s.get(), 1, id);
  const int r = sqlite3_step(s.get());
  if (r == SQLITE_ROW) return 0;
  if (r == SQLITE_DONE) return kErrorKeyDeleted;
  return Fail(r, "key lookup");
}

// Does not check the key itself: a deleted id gives an empty list and 0. After an error the list
// may be partly filled.
long Store::ListSubkeys(int64_t id, std::vector<std::string>& names) {
  std::lock_guard lk(mu_);
  names.clear();
  long rc = 0;
  Use s(Prepare("SELECT name FROM keys WHERE parent=?1 ORDER BY name_fold", rc));
  if (!s.get()) return rc;
  sqlite3_bind_int64(s.get(), 1, id);
  int r;
  while ((r = sqlite3_step(s.get())) == SQLITE_ROW) names.push_back(ColumnText(s.get(), 0));
  return r == SQLITE_DONE ? 0 : Fail(r, "list keys");
}

// The index counts within the order at the time of the call, so changes between calls shift it:
// after deleting index 0 of A, B, C, index 1 gives C. A read transaction around the loop keeps
// other connections' changes out.
long Store::EnumSubkey(int64_t id, uint32_t index, std::string& name) {
  std::lock_guard lk(mu_);
  long rc = 0;
  Use s(Prepare("SELECT name FROM keys WHERE parent=?1 ORDER BY name_fold LIMIT 1 OFFSET ?2", rc));
  if (!s.get()) return rc;
  sqlite3_bind_int64(s.get(), 1, id);
  sqlite3_bind_int64(s.get(), 2, index);
  const int r = sqlite3_step(s.get());
  if (r == SQLITE_ROW) {
    name = ColumnText(s.get(), 0);
    return 0;
  }
  if (r == SQLITE_DONE) return KeyAlive(id) ? kErrorKeyDeleted : win32::kErrorNoMoreItems;
  return Fail(r, "enumerate keys");
}

// The name matches whatever its ASCII case, and out receives the spelling that was stored. When
// nothing is found, out is left as it was.
long Store::QueryValue(int64_t id, std::string_view name, Value& out) {
  std::lock_guard lk(mu_);
  long rc = 0;
  Use s(Prepare("SELECT name, type, text, dword FROM \"values\" WHERE key=?1 AND name_fold=?2", rc));
  if (!s.get()) return rc;
  sqlite3_bind_int64(s.get(), 1, id);
  BindText(s.get(), 2, Fold(name));
  const int r = sqlite3_step(s.get());
  if (r == SQLITE_ROW) {
    ReadValue(s.get(), out);
    return 0;
  }
  if (r == SQLITE_DONE) return KeyAlive(id) ? kErrorKeyDeleted : win32::kErrorFileNotFound;
  return Fail(r, "read value");
}

long Store::SetValue(int64_t id, const Value& v) {
  return Write([&]() -> long {
    // Checked inside the transaction, since nothing in the schema would stop a value from being
    // stored under a deleted key.
    if (long rc = KeyAlive(id)) return rc;
    long rc = 0;
    // An existing value keeps its name as first written and its place in the order.
    Use s(Prepare(
        "INSERT INTO \"values\"(key, name, name_fold, type, text, dword, seq)"
        " VALUES(?1, ?2, ?3, ?4, ?5, ?6,"
        " (SELECT COALESCE(MAX(seq), 0) + 1 FROM \"values\" WHERE key=?1))"
        " ON CONFLICT(key, name_fold) DO UPDATE SET type=excluded.type, text=excluded.text,"
        " dword=excluded.dword",
        rc));
    if (!s.get()) return rc;
    sqlite3_bind_int64(s.get(), 1, id);
    BindText(s.get(), 2, v.name);
    BindText(s.get(), 3, Fold(v.name));
    sqlite3_bind_int64(s.get(), 4, v.type);
    // Only the column that fits the type is filled and the other is emptied, so changing a value
    // from REG_DWORD to REG_SZ leaves no old number behind. For other types both stay empty.
    BindText(s.get(), 5, v.type == REG_SZ ? std::string_view(v.text) : std::string_view());
    sqlite3_bind_int64(s.get(), 6, v.type == REG_DWORD ? v.dword : 0);
    const int r = sqlite3_step(s.get());
    return r == SQLITE_DONE ? 0 : Fail(r, "write value");
  });
}

long Store::DeleteValue(int64_t id, std::string_view name) {
  return Write([&]() -> long {
    if (long rc = KeyAlive(id)) return rc;
    long rc = 0;
    Use s(Prepare("DELETE FROM \"values\" WHERE key=?1 AND name_fold=?2", rc));
    if (!s.get()) return rc;
    sqlite3_bind_int64(s.get(), 1, id);
    BindText(s.get(), 2, Fold(name));
    const int r = sqlite3_step(s.get());
    if (r != SQLITE_DONE) return Fail(r, "delete value");
    // A DELETE that matches no row still succeeds in SQLite, so the count of changed rows decides.
    // The not-found code makes Write roll back, which loses nothing here.
    return sqlite3_changes(db_) > 0 ? 0 : win32::kErrorFileNotFound;
  });
}

// Values come in the order they were first written, not by name. OFFSET counts rows, so gaps in
// seq left by deleted values do not matter.
long Store::EnumValue(int64_t id, uint32_t index, Value& out) {
  std::lock_guard lk(mu_);
  long rc = 0;
  Use s(Prepare("SELECT name, type, text, dword FROM \"values\" WHERE key=?1 ORDER BY seq LIMIT 1 OFFSET ?2", rc));
  if (!s.get()) return rc;
  sqlite3_bind_int64(s.get(), 1, id);
  sqlite3_bind_int64(s.get(), 2, index);
  const int r = sqlite3_step(s.get());
  if (r == SQLITE_ROW) {
    ReadValue(s.get(), out);
    return 0;
  }
  if (r == SQLITE_DONE) return KeyAlive(id) ? kErrorKeyDeleted : win32::kErrorNoMoreItems;
  return Fail(r, "enumerate values");
}

// One statement reads the whole list, so it is consistent without a transaction, unlike a loop
// over EnumValue.
long Store::ListValues(int64_t id, std::vector<Value>& out) {
  std::lock_guard lk(mu_);
  out.clear();
  long rc = 0;
  Use s(Prepare("SELECT name, type, text, dword FROM \"values\" WHERE key=?1 ORDER BY seq", rc));
  if (!s.get()) return rc;
  sqlite3_bind_int64(s.get(), 1, id);
  int r;
  while ((r = sqlite3_step(s.get())) == SQLITE_ROW) {
    out.emplace_back();
    ReadValue(s.get(), out.back());
  }
  return r == SQLITE_DONE ? 0 : Fail(r, "list values");
}

// The mutex is locked by hand because it must stay locked after returning; each failure path
// therefore unlocks it. After success the same thread must call Commit or Rollback exactly once.
long Store::Begin() {
  mu_.lock();
  if (readOnly_) {
    mu_.unlock();
    SetLastErrorText("registry store " + file_ + ": access denied (read-only)");
    return win32::kErrorAccessDenied;
  }
  // The recursive mutex lets the same thread in again, so only the depth reveals a transaction
  // that is already open.
  if (txnDepth_ > 0) {
    mu_.unlock();
    SetLastErrorText("registry store " + file_ + ": a transaction is already active in this thread");
    return win32::kErrorInvalidParameter;
  }
  if (long e = Exec("BEGIN IMMEDIATE")) {
    mu_.unlock();
    return e;
  }
  txnDepth_ = 1;
  return 0;
}

// Each successful call needs one EndRead on the same thread; a failed call has already unlocked
// and needs none. Nested calls each lock the mutex once more and raise the depth, so two nested
// reads go 1, 2, 1, 0.
long Store::BeginRead() {
  mu_.lock();
  if (txnDepth_ > 0) {  // inside this thread's own transaction: its snapshot serves
    ++txnDepth_;
    return 0;
  }
  if (!db_) {
    mu_.unlock();
    return win32::kErrorInvalidHandle;
  }
  // A plain BEGIN takes no write lock, so other processes can go on writing. SQLite fixes the
  // snapshot at the first read that follows.
  if (long e = Exec("BEGIN")) {
    mu_.unlock();
    return e;
  }
  txnDepth_ = 1;
  readTxn_ = true;
  return 0;
}

void Store::EndRead() {
  // Only the outermost call ends the transaction. When nested in a Begin the depth falls from 2 to
  // 1, and the commit is left to Commit.
  if (--txnDepth_ == 0) {
    if (db_ && !sqlite3_get_autocommit(db_)) {
      // A write made inside it commits here; one that cannot leaves nothing half done.
      if (Exec("COMMIT") != 0 && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    readTxn_ = false;
  }
  mu_.unlock();
}

// Ends the transaction and unlocks whatever the result, so Rollback must not follow a failed
// Commit. A COMMIT that fails can leave the transaction open, hence the rollback. Nested reads
// must have ended before, because the depth is set straight to 0 and the mutex unlocked only once.
long Store::Commit() {
  const long rc = Exec("COMMIT");
  if (rc != 0 && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  txnDepth_ = 0;
  mu_.unlock();
  return rc;
}

// Replaces Commit after a successful Begin and must run on the same thread, which owns the mutex.
void Store::Rollback() {
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  txnDepth_ = 0;
  mu_.unlock();
}

}  // namespace detail
}  // namespace qlx::reg
