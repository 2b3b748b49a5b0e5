// Registry keys: paths, access rights, the store and the hardware views behind one handle.
#include <algorithm>

#include "platform/common/Utf.h"
#include "platform/common/Win32Codes.h"
#include "platform/registry/RegistryStore.h"

namespace qlx::reg {

namespace detail {

namespace {
// The calls that return a code clear this first, themselves or through the call they forward to,
// so a text found by Fin belongs to the current call.
thread_local std::string t_lastError;

// Counted in UTF-8 bytes, not characters: a name made of two-byte characters is refused from the
// 128th on.
constexpr size_t kMaxKeyName = 255;
// Checked in PrepareWrite only; reading or deleting a value does not test the length.
constexpr size_t kMaxValueName = 16383;
constexpr size_t kMaxData = 16u << 20;  // far beyond any setting; keeps sizes within SQLite's int
}  // namespace

// ASCII letters only. Bytes of multi-byte UTF-8 characters pass unchanged, so "é" and "É" stay
// different. Folding upwards also fixes the order: '_' (0x5F) sorts after 'Z' (0x5A), so "AB"
// comes before "A_".
std::string Fold(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

void SetLastErrorText(std::string text) { t_lastError = std::move(text); }

namespace {
// Every failure leaves a text; the specific ones are set where they arise.
long Fin(long rc) {
  // A text already set is more specific and wins. The code itself passes through unchanged, which
  // lets callers end with return Fin(...).
  if (rc == 0 || !t_lastError.empty()) return rc;
  const char* what = "error";
  switch (rc) {
    case win32::kErrorFileNotFound: what = "not found"; break;
    case win32::kErrorAccessDenied: what = "access denied"; break;
    case win32::kErrorInvalidHandle: what = "key not open"; break;
    case win32::kErrorInvalidParameter: what = "invalid argument"; break;
    case win32::kErrorNoMoreItems: what = "no more items"; break;
    case win32::kErrorBusy: what = "store busy"; break;
    case win32::kErrorBadDb: what = "store damaged or unreadable"; break;
    case kErrorKeyDeleted: what = "key was deleted"; break;
    case win32::kErrorKeyHasChildren: what = "key has subkeys"; break;
    default: break;
  }
  t_lastError = std::string(what) + " (error " + std::to_string(rc) + ", registry store " + StorePath() + ")";
  return rc;
}
}  // namespace

// The result points into this node's children and is valid only while the tree lives unchanged.
const ViewNode* ViewNode::Child(std::string_view childName) const {
  for (const auto& c : children) {
    if (EqualsNoCase(c.name, childName)) return &c;
  }
  return nullptr;
}

namespace {

// Backslash-separated names; "" is HKEY_LOCAL_MACHINE itself. One trailing backslash is
// tolerated, empty names inside the path are not.
bool ParsePath(std::string_view text, Path& out) {
  out.clear();
  // "A\B\" is read as "A\B" and "\" as the root. A second trailing backslash stays and makes an
  // empty last name, which the loop refuses.
  if (!text.empty() && text.back() == '\\') text.remove_suffix(1);
  if (text.empty()) return true;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\\', start);
    const std::string_view name = text.substr(start, end == std::string_view::npos ? end : end - start);
    // The depth is tested before the name is added, so 512 names pass and the 513th fails. "A\\B"
    // fails at its second, empty name; out then still holds "A", so callers must not use it after
    // false.
    if (name.empty() || name.size() > kMaxKeyName || out.size() == kMaxKeyDepth) return false;
    out.emplace_back(name);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

// Called once a path has been refused; it only chooses the message. 512 backslashes separate 513
// names, hence the comparison with >=.
long BadPath(std::string_view path) {
  if (static_cast<size_t>(std::count(path.begin(), path.end(), '\\')) >= kMaxKeyDepth) {
    SetLastErrorText("invalid key path: deeper than " + std::to_string(kMaxKeyDepth) + " levels");
    return win32::kErrorInvalidParameter;
  }
  SetLastErrorText("invalid key path: \"" + std::string(path) + "\"");
  return win32::kErrorInvalidParameter;
}

long Denied(std::string_view what) {
  SetLastErrorText(std::string(what));
  return win32::kErrorAccessDenied;
}

// Builds from the parsed names, so a trailing backslash in the caller's path does not show up in
// messages. The root gives "".
std::string JoinPath(const Path& p) {
  std::string out;
  for (const auto& n : p) {
    if (!out.empty()) out += '\\';
    out += n;
  }
  return out;
}

// The file is passed in instead of asking StorePath again, so the message names the store that
// this call searched.
long NotFound(const Path& p, const std::string& file) {
  SetLastErrorText("key not found: HKEY_LOCAL_MACHINE\\" + JoinPath(p) + " (registry store " + file + ")");
  return win32::kErrorFileNotFound;
}

}  // namespace
}  // namespace detail

using namespace detail;

// A Db key has both store and id. A View has neither and reads through ViewNow. A ViewParent may
// start without them and gets them in PrepareWrite, so code handling that kind must test store
// before using it.
struct Key::Impl {
  enum class Kind { Db, View, ViewParent };
  Kind kind = Kind::Db;
  // The path as the caller wrote it, returned by Key::Path; names holds the same path parsed, for
  // lookups and messages.
  std::string path;
  detail::Path names;
  StorePtr store;   // Db always; ViewParent when the key also exists in the store
  int64_t id = -1;  // key in the store, -1 when it has none
  // Fixed when the key is opened; the writing calls test it each time.
  bool write = false;
  int view = -1;
  // How many leading names lead to the root of the view; ViewNow walks the names after them.
  size_t viewDepth = 0;

  // Checks that a value may be written here; gives a parent of a view its row in the store.
  long PrepareWrite(std::string_view valueName);

  // The view key as the hardware shows it now; null once it has gone.
  bool ViewNow(ViewNode& root, const ViewNode*& node) const {
    // The caller owns root because node points into it; root must outlive every use of node.
    root = BuildView(view);
    node = &root;
    // With viewDepth 3 and five names, this looks up names[3] and then names[4]. With exactly
    // three names the root itself is the key. A missing child ends the walk with null.
    for (size_t i = viewDepth; i < names.size() && node; ++i) node = node->Child(names[i]);
    return node != nullptr;
  }
};

Key::Key() = default;
// Defined here and not in the header because unique_ptr needs the complete Impl to destroy it.
Key::~Key() = default;
Key::Key(Key&&) noexcept = default;
Key& Key::operator=(Key&&) noexcept = default;

bool Key::IsOpen() const { return impl_ != nullptr; }

const std::string& Key::Path() const {
  // Gives a closed key something to return by reference. For an open key the reference ends with
  // Close or reassignment.
  static const std::string kEmpty;
  return impl_ ? impl_->path : kEmpty;
}

void Key::Close() { impl_.reset(); }

long Key::Open(std::string_view path, Access access, Key& out) {
  t_lastError.clear();
  // A failed Open leaves out closed, whatever it held before. The path must therefore not be a
  // view of out's own Path(), which is freed here.
  out.Close();
  detail::Path names;
  if (!ParsePath(path, names)) return Fin(BadPath(path));
  const std::string file = StorePath();
  // Tested before any lookup, so write access to a missing key in a store that is not writable
  // gives 5, not 2. A view may pass this test too; PrepareWrite and DeleteValue refuse the writes
  // later.
  if (access == Access::All && !Store::Writable(file)) {
    return Fin(Denied("access denied: registry store " + file + " is not writable by this user"));
  }
  auto impl = std::make_unique<Impl>();
  impl->path = std::string(path);
  impl->names = names;
  impl->write = access == Access::All;

  size_t depth = 0;
  impl->view = ViewFor(names, depth);
  if (impl->view >= 0) {
    impl->kind = Impl::Kind::View;
    impl->viewDepth = depth;
    ViewNode root;
    const ViewNode* node = nullptr;
    // Built here only to learn whether the key exists. The tree is dropped, and each later read
    // builds a new one.
    if (!impl->ViewNow(root, node)) return Fin(NotFound(names, file));
    out.impl_ = std::move(impl);
    return Fin(0);
  }

  std::vector<std::string> viewChildren;
  const bool viewParent = IsViewParent(names, viewChildren);
  StorePtr store;
  long rc = Store::Get(file, false, store);
  if (viewParent) {
    // Parents of the hardware views always exist; the store may add values and keys to them.
    impl->kind = Impl::Kind::ViewParent;
    if (rc == 0) {
      int64_t id = -1;
      rc = store->FindKey(names, id);
      if (rc == 0) {
        impl->store = store;
        impl->id = id;
      }
    }
    // A missing store or row is normal for a parent of a view: the key opens with no store and id
    // -1. Other failures, such as a damaged store, are still reported.
    if (rc != 0 && rc != win32::kErrorFileNotFound) return Fin(rc);
    out.impl_ = std::move(impl);
    return Fin(0);
  }
  // A store file that does not exist looks to the caller like a missing key.
  if (rc == win32::kErrorFileNotFound) return Fin(NotFound(names, file));
  if (rc != 0) return Fin(rc);
  rc = store->FindKey(names, impl->id);
  if (rc == win32::kErrorFileNotFound) return Fin(NotFound(names, file));
  if (rc != 0) return Fin(rc);
  impl->store = std::move(store);
  out.impl_ = std::move(impl);
  return Fin(0);
}

long Key::Create(std::string_view path, Key& out) {
  t_lastError.clear();
  out.Close();
  detail::Path names;
  if (!ParsePath(path, names)) return Fin(BadPath(path));
  size_t depth = 0;
  const int view = ViewFor(names, depth);
  // Unlike Open, this refuses views before testing the store, so the answer is the same whether or
  // not the store is writable.
  if (view >= 0) return Fin(Denied("access denied: HKEY_LOCAL_MACHINE\\" + JoinPath(names) + " is read-only hardware information"));
  const std::string file = StorePath();
  if (!Store::Writable(file)) {
    return Fin(Denied("access denied: registry store " + file + " is not writable by this user"));
  }
  StorePtr store;
  if (long rc = Store::Get(file, true, store)) return Fin(rc);
  auto impl = std::make_unique<Impl>();
  if (long rc = store->CreateKey(names, impl->id)) return Fin(rc);
  std::vector<std::string> viewChildren;
  // The kind matters for enumeration: as a plain Db key it would list only stored subkeys and hide
  // the hardware ones.
  impl->kind = IsViewParent(names, viewChildren) ? Impl::Kind::ViewParent : Impl::Kind::Db;
  impl->path = std::string(path);
  impl->names = std::move(names);
  impl->store = std::move(store);
  impl->write = true;
  out.impl_ = std::move(impl);
  return Fin(0);
}

long Key::Delete(std::string_view path) {
  t_lastError.clear();
  detail::Path names;
  if (!ParsePath(path, names)) return Fin(BadPath(path));
  size_t depth = 0;
  if (names.empty() || ViewFor(names, depth) >= 0) {
    return Fin(Denied("access denied: HKEY_LOCAL_MACHINE\\" + JoinPath(names) + " cannot be deleted"));
  }
  std::vector<std::string> viewChildren;
  // Hardware subkeys count even when the store has none below this key, so the store is not asked.
  if (IsViewParent(names, viewChildren)) {
    SetLastErrorText("key HKEY_LOCAL_MACHINE\\" + JoinPath(names) + " has subkeys");
    return Fin(win32::kErrorKeyHasChildren);
  }
  const std::string file = StorePath();
  if (!Store::Writable(file)) {
    return Fin(Denied("access denied: registry store " + file + " is not writable by this user"));
  }
  StorePtr store;
  long rc = Store::Get(file, false, store);
  if (rc == 0) rc = store->DeleteKey(names);
  if (rc == win32::kErrorFileNotFound) return Fin(NotFound(names, file));
  // Only the text is added here; the code goes on to the final return.
  if (rc == win32::kErrorKeyHasChildren) {
    SetLastErrorText("key HKEY_LOCAL_MACHINE\\" + JoinPath(names) + " has subkeys");
  }
  return Fin(rc);
}

long Key::DeleteTree(std::string_view path) {
  t_lastError.clear();
  detail::Path names;
  if (!ParsePath(path, names)) return Fin(BadPath(path));
  size_t depth = 0;
  std::vector<std::string> viewChildren;
  // Parents of views get 5 here, where Delete gives 1020: having subkeys is no obstacle to a tree
  // delete, but the hardware keys below cannot be removed.
  if (names.empty() || ViewFor(names, depth) >= 0 || IsViewParent(names, viewChildren)) {
    return Fin(Denied("access denied: HKEY_LOCAL_MACHINE\\" + JoinPath(names) + " cannot be deleted"));
  }
  const std::string file = StorePath();
  if (!Store::Writable(file)) {
    return Fin(Denied("access denied: registry store " + file + " is not writable by this user"));
  }
  StorePtr store;
  long rc = Store::Get(file, false, store);
  if (rc == 0) rc = store->DeleteTree(names);
  if (rc == win32::kErrorFileNotFound) return Fin(NotFound(names, file));
  return Fin(rc);
}

long Key::OpenSubkey(std::string_view name, Access access, Key& out) const {
  t_lastError.clear();
  if (!impl_) return Fin(win32::kErrorInvalidHandle);
  const std::string path = impl_->path.empty() ? std::string(name) : impl_->path + "\\" + std::string(name);
  // Views and their parents are built per path; only a key of the store opens from its own row.
  if (impl_->kind != Impl::Kind::Db) return Open(path, access, out);
  // out must be a different key from this one, since impl_ is still read below.
  out.Close();
  // Repeats the rules of ParsePath for a single name, as the path is not parsed on this route. A
  // parent already at 512 levels can have no subkey.
  if (name.empty() || name.size() > kMaxKeyName || name.find('\\') != std::string_view::npos ||
      impl_->names.size() >= kMaxKeyDepth) {
    return Fin(BadPath(path));
  }
  // Asks the parent's own store, not StorePath, so a subkey stays in the same store even if
  // QLX_REGISTRY has changed since.
  if (access == Access::All && !Store::Writable(impl_->store->File())) {
    return Fin(Denied("access denied: registry store " + impl_->store->File() + " is not writable by this user"));
  }
  auto impl = std::make_unique<Impl>();
  // Filled before the lookup because NotFound needs the full path of the child.
  impl->names = impl_->names;
  impl->names.emplace_back(name);
  if (long rc = impl_->store->FindChild(impl_->id, std::string(name), impl->id)) {
    return Fin(rc == win32::kErrorFileNotFound ? NotFound(impl->names, impl_->store->File()) : rc);
  }
  impl->path = path;
  impl->store = impl_->store;
  impl->write = access == Access::All;
  out.impl_ = std::move(impl);
  return Fin(0);
}

// A stored key is listed in one call. The other kinds go through EnumKey, which rebuilds its list
// for each index: three subkeys take four calls, the last one returning 259, which becomes 0.
// After a real failure names keeps what was read so far.
long Key::Subkeys(std::vector<std::string>& names) const {
  names.clear();
  if (impl_ && impl_->kind == Impl::Kind::Db) {
    t_lastError.clear();
    return Fin(impl_->store->ListSubkeys(impl_->id, names));
  }
  std::string name;
  long rc = 0;
  for (uint32_t i = 0; (rc = EnumKey(i, name)) == 0; ++i) names.push_back(name);
  return rc == win32::kErrorNoMoreItems ? 0 : rc;
}

long Key::Values(std::vector<Value>& values) const {
  values.clear();
  if (impl_ && impl_->kind == Impl::Kind::Db) {
    t_lastError.clear();
    return Fin(impl_->store->ListValues(impl_->id, values));
  }
  // Reached for views, their parents and closed keys. A parent without a row ends at index 0,
  // giving an empty list and success.
  Value v;
  long rc = 0;
  for (uint32_t i = 0; (rc = EnumValue(i, v)) == 0; ++i) values.push_back(v);
  return rc == win32::kErrorNoMoreItems ? 0 : rc;
}

long Key::QueryValue(std::string_view name, Value& out) const {
  t_lastError.clear();
  if (!impl_) return Fin(win32::kErrorInvalidHandle);
  if (impl_->kind == Impl::Kind::View) {
    ViewNode root;
    const ViewNode* node = nullptr;
    // A device that has gone gives 1018, which callers can tell from the 2 for a missing value.
    if (!impl_->ViewNow(root, node)) return Fin(kErrorKeyDeleted);
    for (const auto& v : node->values) {
      if (EqualsNoCase(v.name, name)) {
        out = v;
        return Fin(0);
      }
    }
    return Fin(win32::kErrorFileNotFound);
  }
  if (!impl_->store) return Fin(win32::kErrorFileNotFound);
  return Fin(impl_->store->QueryValue(impl_->id, name, out));
}

// Row creation comes last, so a refused write adds nothing to the store. After 0 is returned,
// store is set and id is valid; SetString and SetDword rely on that.
long Key::Impl::PrepareWrite(std::string_view valueName) {
  Impl& impl = *this;
  if (valueName.size() > kMaxValueName) {
    SetLastErrorText("value name too long");
    return win32::kErrorInvalidParameter;
  }
  if (impl.kind == Kind::View) {
    return Denied("access denied: HKEY_LOCAL_MACHINE\\" + JoinPath(impl.names) + " is read-only hardware information");
  }
  if (!impl.write) return Denied("access denied: key HKEY_LOCAL_MACHINE\\" + JoinPath(impl.names) + " is open for reading");
  if (!impl.store) {
    // A parent of a hardware view gets its own row at its first value.
    StorePtr store;
    if (long rc = Store::Get(StorePath(), true, store)) return rc;
    int64_t id = -1;
    if (long rc = store->CreateKey(impl.names, id)) return rc;
    // Assigned only once both steps have succeeded. After a failure the key still has no row, and
    // the next write tries again.
    impl.store = std::move(store);
    impl.id = id;
  }
  return 0;
}

long Key::SetString(std::string_view name, std::string_view data) {
  t_lastError.clear();
  if (!impl_) return Fin(win32::kErrorInvalidHandle);
  // Tested before PrepareWrite, so oversized data does not create a row for a parent of a view.
  // Exactly 16 MiB is accepted.
  if (data.size() > kMaxData) {
    SetLastErrorText("value data too long");
    return Fin(win32::kErrorInvalidParameter);
  }
  if (long rc = impl_->PrepareWrite(name)) return Fin(rc);
  Value v;
  v.name = std::string(name);
  v.type = REG_SZ;
  v.text = std::string(data);
  return Fin(impl_->store->SetValue(impl_->id, v));
}

long Key::SetDword(std::string_view name, uint32_t data) {
  t_lastError.clear();
  if (!impl_) return Fin(win32::kErrorInvalidHandle);
  // Must come before impl_->store is used, which may be null until then.
  if (long rc = impl_->PrepareWrite(name)) return Fin(rc);
  Value v;
  v.name = std::string(name);
  v.type = REG_DWORD;
  v.dword = data;
  return Fin(impl_->store->SetValue(impl_->id, v));
}

long Key::DeleteValue(std::string_view name) {
  t_lastError.clear();
  if (!impl_) return Fin(win32::kErrorInvalidHandle);
  // PrepareWrite is not used here because it could create a row only to delete a value from it.
  if (impl_->kind == Impl::Kind::View || !impl_->write) {
    return Fin(Denied("access denied: key HKEY_LOCAL_MACHINE\\" + JoinPath(impl_->names) + " is read-only"));
  }
  if (!impl_->store) return Fin(win32::kErrorFileNotFound);
  return Fin(impl_->store->DeleteValue(impl_->id, name));
}

long Key::EnumKey(uint32_t index, std::string& name) const {
  t_lastError.clear();
  if (!impl_) return Fin(win32::kErrorInvalidHandle);
  switch (impl_->kind) {
    case Impl::Kind::Db:
      return Fin(impl_->store->EnumSubkey(impl_->id, index, name));
    case Impl::Kind::View: {
      // The index applies to the hardware as it is now; a device that comes or goes between two
      // calls can shift the names.
      ViewNode root;
      const ViewNode* node = nullptr;
      if (!impl_->ViewNow(root, node)) return Fin(kErrorKeyDeleted);
      if (index >= node->children.size()) return Fin(win32::kErrorNoMoreItems);
      name = node->children[index].name;
      return Fin(0);
    }
    case Impl::Kind::ViewParent: {
      std::vector<std::string> names;
      IsViewParent(impl_->names, names);
      if (impl_->store) {
        std::vector<std::string> stored;
        if (long rc = impl_->store->ListSubkeys(impl_->id, stored)) return Fin(rc);
        names.insert(names.end(), stored.begin(), stored.end());
      }
      // Equal names must be neighbours for std::unique to merge them. The sort is stable and
      // hardware names were put in first, so their spelling survives: "Control" with stored
      // "CONTROL" and "Alpha" gives "Alpha", "Control".
      std::stable_sort(names.begin(), names.end(),
                       [](const std::string& a, const std::string& b) { return Fold(a) < Fold(b); });
      names.erase(std::unique(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
                    return EqualsNoCase(a, b);
                  }),
                  names.end());
      if (index >= names.size()) return Fin(win32::kErrorNoMoreItems);
      name = names[index];
      return Fin(0);
    }
  }
  // Each kind returns above; this covers only a value outside the enum.
  return Fin(win32::kErrorInvalidHandle);
}

long Key::EnumValue(uint32_t index, Value& out) const {
  t_lastError.clear();
  if (!impl_) return Fin(win32::kErrorInvalidHandle);
  if (impl_->kind == Impl::Kind::View) {
    ViewNode root;
    const ViewNode* node = nullptr;
    if (!impl_->ViewNow(root, node)) return Fin(kErrorKeyDeleted);
    if (index >= node->values.size()) return Fin(win32::kErrorNoMoreItems);
    out = node->values[index];
    return Fin(0);
  }
  // No row means no values, so the enumeration ends at once instead of failing with 2.
  if (!impl_->store) return Fin(win32::kErrorNoMoreItems);
  return Fin(impl_->store->EnumValue(impl_->id, index, out));
}

struct Transaction::Impl {
  // Set exactly while a transaction is active; Begin, Commit and Rollback all test it.
  StorePtr store;
};

Transaction::Transaction() : impl_(std::make_unique<Impl>()) {}
Transaction::~Transaction() { Rollback(); }

long Transaction::Begin() {
  t_lastError.clear();
  if (impl_->store) {
    SetLastErrorText("transaction already active");
    return Fin(win32::kErrorInvalidParameter);
  }
  const std::string file = StorePath();
  if (!Store::Writable(file)) {
    return Fin(Denied("access denied: registry store " + file + " is not writable by this user"));
  }
  StorePtr store;
  if (long rc = Store::Get(file, true, store)) return Fin(rc);
  if (long rc = store->Begin()) return Fin(rc);
  // Kept only after the store has begun, so the destructor does not roll back a transaction that
  // never started.
  impl_->store = std::move(store);
  return Fin(0);
}

long Transaction::Commit() {
  t_lastError.clear();
  if (!impl_->store) return Fin(win32::kErrorInvalidParameter);
  const long rc = impl_->store->Commit();
  // Released whatever Commit returned, so a later Rollback, including the destructor's, does
  // nothing.
  impl_->store.reset();
  return Fin(rc);
}

void Transaction::Rollback() {
  if (!impl_->store) return;
  impl_->store->Rollback();
  impl_->store.reset();
}

bool Transaction::Active() const { return impl_->store != nullptr; }

struct ReadTransaction::Impl {
  StorePtr store;
  // True for the object that filled HeldForReading, which is the one that must empty it.
  bool outermost = false;
};

ReadTransaction::ReadTransaction() : impl_(std::make_unique<Impl>()) {
  const std::string before = t_lastError;
  StorePtr store;
  // If either step fails, the object stays inactive and End does nothing.
  if (Store::Get(StorePath(), false, store) == 0 && store->BeginRead() == 0) {
    impl_->store = std::move(store);
    StorePtr& held = HeldForReading();
    // A nested object finds the slot filled and leaves it alone, but it has still begun its own
    // read and ends it in End.
    if (!held) {
      held = impl_->store;
      impl_->outermost = true;
    }
  }
  t_lastError = before;  // a store that is not there yet is no failure of the reads to come
}

ReadTransaction::~ReadTransaction() { End(); }

void ReadTransaction::End() {
  // Makes End repeatable, so the destructor may follow an explicit End.
  if (!impl_->store) return;
  // The slot is emptied before the read ends, so it does not offer a store whose read is over.
  if (impl_->outermost) HeldForReading().reset();
  impl_->store->EndRead();
  impl_->store.reset();
}

bool ReadTransaction::Active() const { return impl_->store != nullptr; }

std::string LastErrorText() { return t_lastError; }

std::string DeviceFileForDosName(std::string_view name) {
  // An empty name must stop here: as a value name it would ask for the key's default value.
  if (name.empty() || name.size() > 32) return {};
  for (char c : name) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum) return {};
  }
  {
    Key key;
    Value v;
    // Any failure, a value of another type or an empty text falls through to the serial ports. A
    // text found here is returned as stored, without checking that the device exists.
    if (Key::Open("SOFTWARE\\QLX\\DosDevices", Access::Read, key) == 0 && key.QueryValue(name, v) == 0 &&
        v.type == REG_SZ && !v.text.empty()) {
      return v.text;
    }
  }
  for (const auto& port : ListSerialPorts()) {
    if (EqualsNoCase(port.dosName, name)) return "/dev/" + port.tty;
  }
  // Built-in numbering: COMn and LPTn count from 1, device files from 0.
  const auto numbered = [&](std::string_view prefix, const char* dev) -> std::string {
    // A bare "COM" is refused, so digits has at least one character for front().
    if (name.size() <= prefix.size() || !StartsWithNoCase(name, prefix)) return {};
    const std::string_view digits = name.substr(prefix.size());
    // Refusing a leading zero keeps n at 1 or more, so n - 1 cannot wrap around; three digits
    // limit it to 999. "COM0" and "COM01" both give "".
    if (digits.front() == '0' || digits.size() > 3) return {};
    unsigned n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return {};
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    // "LPT12" makes n first 1, then 12, and gives "/dev/lp11".
    return dev + std::to_string(n - 1);
  };
  if (auto f = numbered("COM", "/dev/ttyS"); !f.empty()) return f;
  return numbered("LPT", "/dev/lp");
}

}  // namespace qlx::reg
