#pragma once
// In-process automation in place of COM: dispatch interfaces called by name or id, VARIANTs,
// class factories and creation by ProgID through the registry (SOFTWARE\Classes) and dlopen.
// No C++ exception ever crosses an Invoke or a library boundary.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace qlx::com {

using HRESULT = int32_t;
using DISPID = int32_t;
using BSTR = std::u16string;  // UTF-16 code units matter: binary conversion and code pages use them

constexpr HRESULT Hr(uint32_t v) { return static_cast<HRESULT>(v); }
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = Hr(0x80004001);
inline constexpr HRESULT E_POINTER = Hr(0x80004003);
inline constexpr HRESULT E_FAIL = Hr(0x80004005);
inline constexpr HRESULT E_OUTOFMEMORY = Hr(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = Hr(0x80070057);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = Hr(0x80020003);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = Hr(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = Hr(0x80020006);
inline constexpr HRESULT DISP_E_EXCEPTION = Hr(0x80020009);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = Hr(0x8002000E);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = Hr(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = Hr(0x80040154);
inline constexpr HRESULT CO_E_CLASSSTRING = Hr(0x800401F3);
inline constexpr HRESULT CO_E_DLLNOTFOUND = Hr(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = Hr(0x800401F9);
inline constexpr HRESULT SELFREG_E_TYPELIB = Hr(0x80040200);
inline constexpr HRESULT SELFREG_E_CLASS = Hr(0x80040201);
inline constexpr DISPID DISPID_UNKNOWN = -1;

inline bool Succeeded(HRESULT hr) { return hr >= 0; }

struct GUID {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
  bool operator==(const GUID&) const = default;
  std::string ToString() const;                            // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
  static bool Parse(std::string_view text, GUID& out);     // braces required, hex any case
};

class IDispatch {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  // Case-insensitive name lookup; DISP_E_UNKNOWNNAME and id = DISPID_UNKNOWN when absent.
  virtual HRESULT GetIDsOfNames(std::u16string_view name, DISPID& id) = 0;
  // Method call or property get by id; arguments arrive in natural order. result may be null.
  virtual HRESULT Invoke(DISPID id, std::span<class Variant> args, class Variant* result) = 0;

 protected:
  virtual ~IDispatch() = default;
};

// Holds empty, I4, BOOL, BSTR, a dispatch pointer (reference counted), or a reference to an
// I4 or a BSTR owned by the caller. A flat tag and value with the small operations inline: every
// automation call builds, reads and destroys a few of these.
class Variant {
 public:
  enum class Type : uint8_t { Empty, I4, Bool, Bstr, Dispatch, RefI4, RefBstr };

  Variant() noexcept = default;
  Variant(const Variant& other) : type_(other.type_), value_(other.value_), bstr_(other.bstr_) {
    if (type_ == Type::Dispatch && value_.dispatch) value_.dispatch->AddRef();
  }
  Variant(Variant&& other) noexcept : type_(other.type_), value_(other.value_), bstr_(std::move(other.bstr_)) {
    other.type_ = Type::Empty;
    other.value_ = {};
    other.bstr_.clear();
  }
  Variant& operator=(const Variant& other) {
    if (this != &other) {
      Variant copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  Variant& operator=(Variant&& other) noexcept {
    if (this != &other) {
      ReleaseDispatch();
      type_ = std::exchange(other.type_, Type::Empty);
      value_ = std::exchange(other.value_, {});
      bstr_ = std::move(other.bstr_);
      other.bstr_.clear();
    }
    return *this;
  }
  ~Variant() { ReleaseDispatch(); }

  static Variant I4(int32_t v) { return Variant(Type::I4, Value{.i4 = v}); }
  static Variant Bool(bool v) { return Variant(Type::Bool, Value{.b = v}); }
  static Variant Bstr(BSTR v) {
    Variant r;
    r.type_ = Type::Bstr;
    r.bstr_ = std::move(v);
    return r;
  }
  static Variant Dispatch(IDispatch* v) {  // takes its own reference
    if (v) v->AddRef();
    return Variant(Type::Dispatch, Value{.dispatch = v});
  }
  static Variant RefI4(int32_t* v) { return Variant(Type::RefI4, Value{.refI4 = v}); }
  static Variant RefBstr(BSTR* v) { return Variant(Type::RefBstr, Value{.refBstr = v}); }

  Type type() const { return type_; }
  bool IsEmpty() const { return type_ == Type::Empty; }

  // Coercions an Invoke uses to read its arguments; DISP_E_TYPEMISMATCH when impossible.
  // I4 accepts I4, BOOL (true = -1) and a reference to an I4; BSTR accepts BSTR and a reference.
  HRESULT GetI4(int32_t& out) const {
    switch (type_) {
      case Type::I4: out = value_.i4; return S_OK;
      case Type::Bool: out = value_.b ? -1 : 0; return S_OK;
      case Type::RefI4:
        if (!value_.refI4) break;
        out = *value_.refI4;
        return S_OK;
      default: break;
    }
    return DISP_E_TYPEMISMATCH;
  }
  HRESULT GetBool(bool& out) const;
  HRESULT GetBstr(BSTR& out) const;
  IDispatch* GetDispatch() const { return type_ == Type::Dispatch ? value_.dispatch : nullptr; }  // no reference added
  int32_t* GetRefI4() const { return type_ == Type::RefI4 ? value_.refI4 : nullptr; }
  BSTR* GetRefBstr() const { return type_ == Type::RefBstr ? value_.refBstr : nullptr; }

 private:
  union Value {
    IDispatch* dispatch = nullptr;
    int32_t i4;
    bool b;
    int32_t* refI4;
    BSTR* refBstr;
  };
  Variant(Type type, Value value) noexcept : type_(type), value_(value) {}
  void ReleaseDispatch() {
    if (type_ == Type::Dispatch && value_.dispatch) value_.dispatch->Release();
  }

  Type type_ = Type::Empty;
  Value value_;
  BSTR bstr_;  // the value while type_ is Bstr, empty otherwise
};

// Owning pointer for reference-counted interfaces.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* p, bool addRef = true) : p_(p) { if (p_ && addRef) p_->AddRef(); }
  ComPtr(const ComPtr& o) : p_(o.p_) { if (p_) p_->AddRef(); }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept { std::swap(p_, o.p_); return *this; }
  ~ComPtr() { if (p_) p_->Release(); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() { if (p_) { p_->Release(); p_ = nullptr; } }
  // Adopts a pointer that already carries a reference (as returned through an out-argument).
  void Attach(T* p) { reset(); p_ = p; }
  T** Receive() { reset(); return &p_; }

 private:
  T* p_ = nullptr;
};

class IClassFactory {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  virtual HRESULT CreateInstance(IDispatch** out) = 0;  // new object with one reference
  virtual HRESULT LockServer(bool lock) = 0;

 protected:
  virtual ~IClassFactory() = default;
};

// Entry points an in-process server library exports with C linkage under these names.
using DllGetClassObjectFn = HRESULT (*)(const GUID* clsid, IClassFactory** out);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

// ProgID -> SOFTWARE\Classes\<ProgID>\CLSID -> SOFTWARE\Classes\CLSID\{...}\InprocServer32 ->
// dlopen -> DllGetClassObject -> CreateInstance. The library stays loaded for the process.
// REGDB_E_CLASSNOTREG when the ProgID or CLSID is not registered; CO_E_DLLNOTFOUND when the
// library cannot be loaded; CO_E_ERRORINDLL when it lacks the entry point.
HRESULT CoCreateInstance(std::u16string_view progId, ComPtr<IDispatch>& out);

// Calls an entry point (DllRegisterServer, DllUnregisterServer, ...) of a server library by path.
// CO_E_DLLNOTFOUND / CO_E_ERRORINDLL as above; otherwise what the entry point returns.
HRESULT CallServerEntry(const std::string& libraryPath, const char* entryName);

// Convenience for clients: call by id with arguments in natural order.
HRESULT InvokeById(IDispatch* target, DISPID id, std::span<Variant> args, Variant* result);

}  // namespace qlx::com
