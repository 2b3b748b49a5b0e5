/*
 * Connects an application to a service object chosen by device name. Open finds the program id in
 * the registry, creates the object, looks up its dispatch ids and hands it the DispatchImpl; from
 * then on methods and properties go out through those ids, and events come back through
 * DispatchImpl to the application's handlers. Outcomes of opening, closing, method calls and
 * property writes are kept in resultCode_, which also answers for PIDX_ResultCode while no service
 * object is held. Close or a failed Open drops the service object together with its ids, so Open
 * must succeed before other calls reach a device.
 */
#include "opos/ControlObject.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/common/Utf.h"
#include "platform/common/Win32Codes.h"
#include "platform/registry/Registry.h"

namespace qlx::opos {

using com::BSTR;
using com::DISPID;
using com::HRESULT;
using com::Variant;

namespace {

// Compared with the length in UTF-16 units, before the name is converted to UTF-8.
constexpr size_t kMaxDeviceNameLength = 255;  // longest registry key name

// The cast gives %X the unsigned type it expects. The result is 10 characters, for example
// "0x80004005", so the 16-byte buffer has room for it and the terminator.
std::string HexHr(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// A device name is one registry key name: no path separator, no control characters.
bool IsValidDeviceName(std::u16string_view name) {
  // The name is appended to a registry path in Open, so an empty one would address the class key
  // itself instead of a device below it.
  if (name.empty() || name.size() > kMaxDeviceNameLength) return false;
  for (char16_t c : name)
    if (c == u'\\' || c < 0x20 || c == 0x7F) return false;
  return true;
}

// Folds a failed lookup into DISPID_UNKNOWN, so callers test the id alone and need not look at an
// HRESULT.
DISPID Lookup(com::IDispatch* target, std::u16string_view name) {
  DISPID id = com::DISPID_UNKNOWN;
  if (!com::Succeeded(target->GetIDsOfNames(name, id))) return com::DISPID_UNKNOWN;
  return id;
}

}  // namespace

// The dispatch interface of the control object. It owns the event handlers, so the service
// object's event thread never touches the control object itself.
class ControlObject::DispatchImpl final : public com::IDispatch {
 public:
  // Reads owner->class_, so the owner must have bound class_ before it creates this object.
  explicit DispatchImpl(ControlObject* owner) : owner_(owner), class_(owner->class_) {}

  uint32_t AddRef() override { return ++refs_; }
  // The count starts at 1 for the ControlObject, which gives that reference up in its destructor.
  // The private destructor leaves this as the way to end the object's life, so a service object
  // that still holds a reference keeps it alive.
  uint32_t Release() override {
    uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // Names are tried as event callbacks first, then as properties, then as methods, so a callback
  // name would hide a member of the same name. Callback names match without regard to case.
  HRESULT GetIDsOfNames(std::u16string_view name, DISPID& id) override {
    static constexpr std::pair<std::u16string_view, DISPID> kCallbacks[] = {
        {u"SODirectIO", DISPID_SODirectIO},
        {u"SOError", DISPID_SOError},
        {u"SOOutputComplete", DISPID_SOOutputComplete},
        {u"SOStatusUpdate", DISPID_SOStatusUpdate},
    };
    for (const auto& [callback, callbackId] : kCallbacks) {
      if (EqualsNoCase(callback, name)) {
        id = callbackId;
        return com::S_OK;
      }
    }
    if (const PropertyInfo* p = class_.FindProperty(name)) {
      id = p->dispid;
      return com::S_OK;
    }
    if (const MethodInfo* m = class_.FindMethod(name)) {
      id = m->dispid;
      return com::S_OK;
    }
    id = com::DISPID_UNKNOWN;
    return com::DISP_E_UNKNOWNNAME;
  }

  // Serves both directions: the service object fires events through the four callback ids, and any
  // other id is treated as a member of the control object. Exceptions, including those thrown by
  // an application's handler, are turned into DISP_E_EXCEPTION here so that they do not cross the
  // dispatch interface.
  HRESULT Invoke(DISPID id, std::span<Variant> args, Variant* result) override {
    try {
      switch (id) {
        case DISPID_SODirectIO: return OnDirectIOEvent(args);
        case DISPID_SOError: return OnErrorEvent(args);
        case DISPID_SOOutputComplete: return OnOutputCompleteEvent(args);
        case DISPID_SOStatusUpdate: return OnStatusUpdateEvent(args);
        default: return InvokeMember(id, args, result);
      }
    } catch (...) {
      return com::DISP_E_EXCEPTION;
    }
  }

  // Clears only the way back to the control object: member calls then answer E_FAIL, while the
  // event callbacks do not look at owner_ and still reach the handlers stored here.
  void Detach() { owner_.store(nullptr); }

  // The slot is a pointer to one of the handler members, so one function serves all four types. An
  // event that copied the old handler before the swap may still be running it after this returns.
  template <class H>
  void Set(H ControlObject::DispatchImpl::*slot, H handler) {
    std::lock_guard lock(mutex_);
    this->*slot = std::move(handler);
  }

  StatusUpdateHandler statusUpdate_;
  ErrorHandler error_;
  OutputCompleteHandler outputComplete_;
  DirectIOHandler directIO_;

 private:
  ~DispatchImpl() override = default;

  // Handlers are copied under the lock and run outside it.
  template <class H>
  H Copy(const H& slot) {
    std::lock_guard lock(mutex_);
    return slot;
  }

  // An event without a registered handler still answers S_OK; only a wrong argument count or type
  // is an error to the service object.
  HRESULT OnStatusUpdateEvent(std::span<Variant> args) {
    int32_t status = 0;
    if (args.size() != 1) return com::DISP_E_BADPARAMCOUNT;
    if (HRESULT hr = args[0].GetI4(status); !com::Succeeded(hr)) return hr;
    if (auto handler = Copy(statusUpdate_)) handler(status);
    return com::S_OK;
  }

  HRESULT OnOutputCompleteEvent(std::span<Variant> args) {
    int32_t outputId = 0;
    if (args.size() != 1) return com::DISP_E_BADPARAMCOUNT;
    if (HRESULT hr = args[0].GetI4(outputId); !com::Succeeded(hr)) return hr;
    if (auto handler = Copy(outputComplete_)) handler(outputId);
    return com::S_OK;
  }

  // The fourth argument is both input and answer. Its incoming value replaces the OPOS_ER_RETRY
  // initialiser before the handler runs, so without a handler the service object gets back the
  // response it proposed.
  HRESULT OnErrorEvent(std::span<Variant> args) {
    int32_t code = 0, extended = 0, locus = 0, response = OPOS_ER_RETRY;
    if (args.size() != 4) return com::DISP_E_BADPARAMCOUNT;
    for (auto [arg, out] : {std::pair{&args[0], &code}, {&args[1], &extended}, {&args[2], &locus},
                            {&args[3], &response}})
      if (HRESULT hr = arg->GetI4(*out); !com::Succeeded(hr)) return hr;
    if (auto handler = Copy(error_)) handler(code, extended, locus, response);
    // GetRefI4 yields a pointer only for a by-reference argument; with a plain value there is
    // nowhere to write the answer, and the event still succeeds.
    if (int32_t* answer = args[3].GetRefI4()) *answer = response;
    return com::S_OK;
  }

  // The number is input only, while data and text are written back after the handler. All three
  // are converted first, so a bad argument stops the event before the handler sees any of it.
  HRESULT OnDirectIOEvent(std::span<Variant> args) {
    int32_t eventNumber = 0, data = 0;
    BSTR text;
    if (args.size() != 3) return com::DISP_E_BADPARAMCOUNT;
    if (HRESULT hr = args[0].GetI4(eventNumber); !com::Succeeded(hr)) return hr;
    if (HRESULT hr = args[1].GetI4(data); !com::Succeeded(hr)) return hr;
    if (HRESULT hr = args[2].GetBstr(text); !com::Succeeded(hr)) return hr;
    if (auto handler = Copy(directIO_)) handler(eventNumber, data, text);
    if (int32_t* ref = args[1].GetRefI4()) *ref = data;
    if (BSTR* ref = args[2].GetRefBstr()) *ref = std::move(text);
    return com::S_OK;
  }

  // Members by dispatch id: a property with no argument is read, with one argument set.
  HRESULT InvokeMember(DISPID id, std::span<Variant> args, Variant* result) {
    // Loaded once, so the null checks and the later calls in this function work on the same
    // pointer.
    ControlObject* owner = owner_.load();
    if (const PropertyInfo* p = class_.FindPropertyByDispId(id)) {
      if (!owner) return com::E_FAIL;
      if (args.empty()) {
        Variant value = owner->Get(*p);
        if (result) *result = std::move(value);
        return com::S_OK;
      }
      if (args.size() != 1) return com::DISP_E_BADPARAMCOUNT;
      if (!p->writable) return com::DISP_E_MEMBERNOTFOUND;
      // The converted values are thrown away: this is a type check. Set reports a mismatch only
      // through the result code, whereas an automation caller should see it as an HRESULT.
      int32_t number = 0;
      BSTR text;
      HRESULT hr = p->type == PropType::Str ? args[0].GetBstr(text) : args[0].GetI4(number);
      if (!com::Succeeded(hr)) return hr;
      // A refusal by the service object does not show in the HRESULT; the caller finds it by
      // reading ResultCode afterwards.
      owner->Set(*p, args[0]);
      if (result) *result = Variant();
      return com::S_OK;
    }
    const MethodInfo* m = class_.FindMethodByDispId(id);
    if (!m) return com::DISP_E_MEMBERNOTFOUND;
    if (!owner) return com::E_FAIL;
    // This check also keeps the loop inside m->params and the arrays below, which hold 7 entries:
    // a method with more parameters needs all three enlarged.
    if (args.size() != m->paramCount) return com::DISP_E_BADPARAMCOUNT;
    // Bring every argument to its parameter type. A by-reference parameter passed by value
    // still works; there is then nothing to write back.
    std::array<Variant, 7> call;
    // Backing storage for by-reference parameters that arrived as plain values. The Variants in
    // call point into numbers and texts, so both must live until owner->Call has returned.
    std::array<int32_t, 7> numbers{};
    std::array<BSTR, 7> texts;
    for (size_t i = 0; i < args.size(); ++i) {
      HRESULT hr = com::S_OK;
      switch (m->params[i]) {
        case ParamType::I4:
          hr = args[i].GetI4(numbers[i]);
          call[i] = Variant::I4(numbers[i]);
          break;
        case ParamType::Bstr:
          hr = args[i].GetBstr(texts[i]);
          call[i] = Variant::Bstr(texts[i]);
          break;
        // A real reference is passed on as it is, so the service object writes into the caller's
        // variable. A plain value, say 5, is put in numbers[i] and a reference to that slot is
        // passed; whatever is written there is dropped on return.
        case ParamType::RefI4:
          if (args[i].GetRefI4()) {
            call[i] = args[i];
          } else {
            hr = args[i].GetI4(numbers[i]);
            call[i] = Variant::RefI4(&numbers[i]);
          }
          break;
        case ParamType::RefBstr:
          if (args[i].GetRefBstr()) {
            call[i] = args[i];
          } else {
            hr = args[i].GetBstr(texts[i]);
            call[i] = Variant::RefBstr(&texts[i]);
          }
          break;
      }
      if (!com::Succeeded(hr)) return hr;
    }
    // The span is cut to the arguments given, because Call compares its size with paramCount and
    // the full array of 7 would be refused for shorter methods.
    int32_t code = owner->Call(*m, std::span<Variant>(call.data(), args.size()));
    // The method's own code travels in the result, so the HRESULT is S_OK even when the device
    // refused the call.
    if (result) *result = Variant::I4(code);
    return com::S_OK;
  }

  std::atomic<uint32_t> refs_{1};
  // Atomic because Detach may clear it while another thread is inside Invoke.
  std::atomic<ControlObject*> owner_;
  const ClassInfo& class_;
  std::mutex mutex_;
};

// Maps each service method id to this class's row for it, so CallMethod needs no search. The names
// are generated in QLX_SO_METHODS order and entry i belongs to id i + 1, so the SoDispId values
// must run from 1 in that same order.
ControlObject::ControlObject(const ClassInfo& cls) : class_(cls), dispatch_(new DispatchImpl(this)) {
#define QLX_SO_NAME(id, name, ...) u"" #name,
  static constexpr std::u16string_view kSoNames[kSoMethodCount] = {QLX_SO_METHODS(QLX_SO_NAME)};
#undef QLX_SO_NAME
  for (const MethodInfo& m : class_.methods)
    for (int i = 0; i < kSoMethodCount; ++i)
      if (m.soName == kSoNames[i]) rowOf_[static_cast<size_t>(i + 1)] = &m;
}

// The order matters: the service object is closed while events and member calls still work, then
// the link back is cut, and only then is the reference dropped. A service object that kept its own
// reference afterwards finds a null owner instead of a destroyed one.
ControlObject::~ControlObject() {
  if (so_) Close();
  dispatch_->Detach();
  dispatch_->Release();
}

com::IDispatch* ControlObject::Dispatch() const { return dispatch_; }

// Handlers live in the dispatch object, not with the service object, so they can be set before
// Open and stay in place across Close and a later Open.
void ControlObject::OnStatusUpdate(StatusUpdateHandler handler) {
  dispatch_->Set(&DispatchImpl::statusUpdate_, std::move(handler));
}
void ControlObject::OnError(ErrorHandler handler) { dispatch_->Set(&DispatchImpl::error_, std::move(handler)); }
void ControlObject::OnOutputComplete(OutputCompleteHandler handler) {
  dispatch_->Set(&DispatchImpl::outputComplete_, std::move(handler));
}
void ControlObject::OnDirectIO(DirectIOHandler handler) {
  dispatch_->Set(&DispatchImpl::directIO_, std::move(handler));
}

// Common exit for a failed opening: it removes the ids gathered so far and records the code, the
// open result and the text together. It returns the code so that callers can end with a single
// return statement.
int32_t ControlObject::FailOpen(int32_t code, int32_t openResult, std::string text) {
  ForgetService();
  resultCode_ = code;
  openResult_ = openResult;
  openErrorText_ = std::move(text);
  return code;
}

// Dispatch ids belong to the one service object they were asked from, so they are cleared with it
// and cannot be used on the next one.
void ControlObject::ForgetService() {
  so_.reset();
  soMethodIds_.clear();
  soGetNumber_ = soSetNumber_ = soGetString_ = soSetString_ = soCloseService_ = com::DISPID_UNKNOWN;
}

// The new object stays in a local pointer until OpenService has succeeded. Every earlier exit
// therefore leaves so_ empty, and other methods go on answering as closed.
int32_t ControlObject::Open(std::u16string_view deviceName) {
  if (so_) {
    resultCode_ = OPOS_E_ILLEGAL;
    openResult_ = OPOS_OR_ALREADYOPEN;
    return OPOS_E_ILLEGAL;
  }
  openErrorText_.clear();
  const std::string className = ToUtf8(class_.deviceClass);
  const std::string name = ToUtf8(deviceName);
  // Checked before the name becomes part of the key path: a backslash, as in "A\B", would lead to
  // a different key.
  if (!IsValidDeviceName(deviceName))
    return FailOpen(OPOS_E_NOEXIST, OPOS_OR_REGBADNAME, "\"" + name + "\" is not a valid device name");

  com::ComPtr<com::IDispatch> so;
  reg::Value progId;
  HRESULT hr;
  {
    // The device's key and the service object's registration, read as one snapshot.
    reg::ReadTransaction snapshot;
    reg::Key key;
    long err = reg::Key::Open(std::string(config::kServiceOposKey) + "\\" + className + "\\" + name, reg::Access::Read, key);
    // A missing key gets a text naming the device and the registry store; other errors use the
    // registry's own text. Both answer with the same codes, so only the text tells them apart.
    if (err == win32::kErrorFileNotFound)
      return FailOpen(OPOS_E_NOEXIST, OPOS_OR_REGBADNAME,
                      "no " + className + " device \"" + name + "\" in the registry " + reg::StorePath());
    if (err != 0) return FailOpen(OPOS_E_NOEXIST, OPOS_OR_REGBADNAME, reg::LastErrorText());
    if (key.QueryValue("", progId) != 0 || progId.type != reg::REG_SZ || progId.text.empty())
      return FailOpen(OPOS_OR_REGPROGID, OPOS_OR_REGPROGID,
                      "the " + className + " device \"" + name + "\" names no service object");
    key.Close();
    hr = com::CoCreateInstance(FromUtf8(progId.text), so);
  }
  if (!com::Succeeded(hr) || !so)
    return FailOpen(OPOS_OR_CREATE, OPOS_OR_CREATE,
                    "cannot create the service object \"" + progId.text + "\" (" + HexHr(hr) + ")");

  // The OpenService id is needed once and stays local; the other five are kept in members for
  // later calls.
  const DISPID openService = Lookup(so.get(), u"OpenService");
  soCloseService_ = Lookup(so.get(), u"CloseService");
  soGetNumber_ = Lookup(so.get(), u"GetPropertyNumber");
  soSetNumber_ = Lookup(so.get(), u"SetPropertyNumber");
  soGetString_ = Lookup(so.get(), u"GetPropertyString");
  soSetString_ = Lookup(so.get(), u"SetPropertyString");
  // All six are required: an object lacking even one is refused here, before OpenService is
  // called, rather than failing at a later property access.
  for (DISPID id : {openService, soCloseService_, soGetNumber_, soSetNumber_, soGetString_, soSetString_})
    if (id == com::DISPID_UNKNOWN)
      return FailOpen(OPOS_OR_BADIF, OPOS_OR_BADIF,
                      "\"" + progId.text + "\" lacks the service object interface");
  soMethodIds_.clear();
  // Exactly one entry is stored per table row, including DISPID_UNKNOWN for rows without a service
  // method, because Call finds the id by row position. Skipping a row would shift every id after
  // it.
  for (const MethodInfo& m : class_.methods)
    soMethodIds_.push_back(m.soName.empty() ? com::DISPID_UNKNOWN : Lookup(so.get(), m.soName));

  Variant args[] = {Variant::Bstr(BSTR(class_.deviceClass)), Variant::Bstr(BSTR(deviceName)),
                    Variant::Dispatch(dispatch_)};
  Variant result;
  int32_t code = 0;
  hr = com::InvokeById(so.get(), openService, args, &result);
  if (!com::Succeeded(hr) || !com::Succeeded(result.GetI4(code)))
    return FailOpen(OPOS_OR_FAILEDOPEN, OPOS_OR_FAILEDOPEN, "OpenService failed (" + HexHr(hr) + ")");
  // A refusal by the service object is passed on unchanged as both the result code and the open
  // result.
  if (code != OPOS_SUCCESS) return FailOpen(code, code, "OpenService answered " + std::to_string(code));

  so_ = std::move(so);
  openResult_ = OPOS_SUCCESS;
  // Must follow the assignment of so_, since ReadResultCode returns the old resultCode_ while so_
  // is empty.
  resultCode_ = ReadResultCode();
  return OPOS_SUCCESS;
}

int32_t ControlObject::Close() {
  if (!so_) {
    resultCode_ = OPOS_E_CLOSED;
    return OPOS_E_CLOSED;
  }
  Variant result;
  // This failure code stands when the call itself does not get through; otherwise GetI4 replaces
  // it with the service object's answer.
  int32_t code = OPOS_E_FAILURE;
  if (com::Succeeded(com::InvokeById(so_.get(), soCloseService_, {}, &result)) &&
      !com::Succeeded(result.GetI4(code)))
    code = OPOS_E_FAILURE;
  // The service object is released whatever CloseService answered: the device is gone.
  ForgetService();
  resultCode_ = code;
  return code;
}

// Reduces transport errors and answers to one result code. A method that is unknown by id and one
// the service object disowns during the call both give OPOS_E_NOSERVICE; any other failed call, or
// an answer that is not a number, gives OPOS_E_FAILURE. The caller must have checked so_ and
// stores the code itself.
int32_t ControlObject::CallService(DISPID id, std::span<Variant> args) {
  if (id == com::DISPID_UNKNOWN) return OPOS_E_NOSERVICE;
  Variant result;
  HRESULT hr = com::InvokeById(so_.get(), id, args, &result);
  if (hr == com::DISP_E_MEMBERNOTFOUND) return OPOS_E_NOSERVICE;
  int32_t code = OPOS_E_FAILURE;
  if (!com::Succeeded(hr) || !com::Succeeded(result.GetI4(code))) return OPOS_E_FAILURE;
  return code;
}

// Only returns the value; storing it in resultCode_ is left to the caller.
int32_t ControlObject::ReadResultCode() {
  if (!so_) return resultCode_;
  Variant args[] = {Variant::I4(PIDX_ResultCode)};
  Variant result;
  int32_t code = OPOS_E_FAILURE;
  if (!com::Succeeded(com::InvokeById(so_.get(), soGetNumber_, args, &result)) ||
      !com::Succeeded(result.GetI4(code)))
    return OPOS_E_FAILURE;
  return code;
}

// Shared route for the typed methods and for automation calls. Open and Close are handled before
// the so_ check because they manage the service object themselves, and Open has to work while none
// is held.
int32_t ControlObject::Call(const MethodInfo& method, std::span<Variant> args) {
  if (args.size() != method.paramCount) {
    resultCode_ = OPOS_E_ILLEGAL;
    return OPOS_E_ILLEGAL;
  }
  if (method.dispid == DISPID_Open) {
    BSTR name;
    if (!com::Succeeded(args[0].GetBstr(name))) return FailOpen(OPOS_E_ILLEGAL, OPOS_OR_REGBADNAME, "bad device name");
    return Open(name);
  }
  if (method.dispid == DISPID_Close) return Close();
  if (!so_) {
    resultCode_ = OPOS_E_CLOSED;
    return OPOS_E_CLOSED;
  }
  // Methods are identified by their place in this class's table; rows of another table are
  // looked up by dispatch id.
  const MethodInfo* own = &method;
  const auto rows = class_.methods;
  if (own < rows.data() || own >= rows.data() + rows.size()) own = class_.FindMethodByDispId(method.dispid);
  if (!own) {
    resultCode_ = OPOS_E_ILLEGAL;
    return OPOS_E_ILLEGAL;
  }
  // The row's distance from the start of the table is its index here, which relies on Open having
  // filled soMethodIds_ in table order.
  const DISPID id = soMethodIds_[static_cast<size_t>(own - rows.data())];
  // The service object's method answers its ResultCode: no second call to read it back.
  const int32_t code = CallService(id, args);
  resultCode_ = code;
  return code;
}

// A null row means this device class does not have the method, and the call ends without reaching
// the service object.
int32_t ControlObject::CallMethod(SoDispId method, std::span<Variant> args) {
  const MethodInfo* m = rowOf_[static_cast<size_t>(method)];
  return m ? Call(*m, args) : OPOS_E_ILLEGAL;
}

int32_t ControlObject::ClaimDevice(int32_t timeout) {
  Variant args[] = {Variant::I4(timeout)};
  return CallMethod(SO_ClaimDevice, args);
}

int32_t ControlObject::ReleaseDevice() { return CallMethod(SO_ReleaseDevice, {}); }

int32_t ControlObject::CheckHealth(int32_t level) {
  Variant args[] = {Variant::I4(level)};
  return CallMethod(SO_CheckHealth, args);
}

// data and text are passed by reference, so the service object's changes land directly in the
// caller's variables; the same holds for the other methods with reference parameters.
int32_t ControlObject::DirectIO(int32_t command, int32_t& data, std::u16string& text) {
  Variant args[] = {Variant::I4(command), Variant::RefI4(&data), Variant::RefBstr(&text)};
  return CallMethod(SO_DirectIO, args);
}

int32_t ControlObject::ResetStatistics(std::u16string_view statisticsBuffer) {
  Variant args[] = {Variant::Bstr(BSTR(statisticsBuffer))};
  return CallMethod(SO_ResetStatistics, args);
}

int32_t ControlObject::RetrieveStatistics(std::u16string& statisticsBuffer) {
  Variant args[] = {Variant::RefBstr(&statisticsBuffer)};
  return CallMethod(SO_RetrieveStatistics, args);
}

int32_t ControlObject::UpdateStatistics(std::u16string_view statisticsBuffer) {
  Variant args[] = {Variant::Bstr(BSTR(statisticsBuffer))};
  return CallMethod(SO_UpdateStatistics, args);
}

int32_t ControlObject::CompareFirmwareVersion(std::u16string_view firmwareFileName, int32_t& result) {
  Variant args[] = {Variant::Bstr(BSTR(firmwareFileName)), Variant::RefI4(&result)};
  return CallMethod(SO_CompareFirmwareVersion, args);
}

int32_t ControlObject::UpdateFirmware(std::u16string_view firmwareFileName) {
  Variant args[] = {Variant::Bstr(BSTR(firmwareFileName))};
  return CallMethod(SO_UpdateFirmware, args);
}

// While closed, the result code and the state still have meaningful answers and everything else
// reads as 0. A failed read also gives 0 and leaves resultCode_ alone, so 0 by itself does not
// prove that the property was read.
int32_t ControlObject::GetPropertyNumber(int32_t index) {
  if (!so_) {
    if (index == PIDX_ResultCode) return resultCode_;
    if (index == PIDX_State) return OPOS_S_CLOSED;
    return 0;
  }
  Variant args[] = {Variant::I4(index)};
  Variant result;
  int32_t value = 0;
  if (!com::Succeeded(com::InvokeById(so_.get(), soGetNumber_, args, &result)) ||
      !com::Succeeded(result.GetI4(value)))
    return 0;
  return value;
}

// An empty string can mean closed, a failed read or a property that is really empty.
std::u16string ControlObject::GetPropertyString(int32_t index) {
  if (!so_) return {};
  Variant args[] = {Variant::I4(index)};
  Variant result;
  BSTR value;
  if (!com::Succeeded(com::InvokeById(so_.get(), soGetString_, args, &result)) ||
      !com::Succeeded(result.GetBstr(value)))
    return {};
  return value;
}

// The setter's return value is not requested, so success is learnt by reading ResultCode back.
// That makes two calls to the service object for each write.
int32_t ControlObject::SetPropertyNumber(int32_t index, int32_t value) {
  if (!so_) {
    resultCode_ = OPOS_E_CLOSED;
    return OPOS_E_CLOSED;
  }
  Variant args[] = {Variant::I4(index), Variant::I4(value)};
  if (!com::Succeeded(com::InvokeById(so_.get(), soSetNumber_, args, nullptr))) {
    resultCode_ = OPOS_E_FAILURE;
    return OPOS_E_FAILURE;
  }
  resultCode_ = ReadResultCode();
  return resultCode_;
}

// Follows the same steps as SetPropertyNumber, including the second call for the result code.
int32_t ControlObject::SetPropertyString(int32_t index, std::u16string_view value) {
  if (!so_) {
    resultCode_ = OPOS_E_CLOSED;
    return OPOS_E_CLOSED;
  }
  Variant args[] = {Variant::I4(index), Variant::Bstr(BSTR(value))};
  if (!com::Succeeded(com::InvokeById(so_.get(), soSetString_, args, nullptr))) {
    resultCode_ = OPOS_E_FAILURE;
    return OPOS_E_FAILURE;
  }
  resultCode_ = ReadResultCode();
  return resultCode_;
}

Variant ControlObject::Get(const PropertyInfo& property) {
  // These properties belong to the control object and are answered without the service object, so
  // OpenResult can be read after a failed Open.
  if (property.index == kControlProperty) {
    switch (property.dispid) {
      case DISPID_OpenResult: return Variant::I4(openResult_);
      case DISPID_ControlObjectDescription: return Variant::Bstr(ControlObjectDescription());
      case DISPID_ControlObjectVersion: return Variant::I4(kControlObjectVersion);
      default: return Variant();
    }
  }
  switch (property.type) {
    case PropType::Num: return Variant::I4(GetPropertyNumber(property.index));
    case PropType::Bool: return Variant::Bool(GetPropertyNumber(property.index) != 0);
    case PropType::Str: return Variant::Bstr(GetPropertyString(property.index));
  }
  return Variant();
}

// Converts the value to the property's type before anything is sent. The control object's own
// properties are refused, and a value that cannot be converted leaves the switch and ends as
// OPOS_E_ILLEGAL.
int32_t ControlObject::Set(const PropertyInfo& property, const Variant& value) {
  if (property.index == kControlProperty) {
    resultCode_ = OPOS_E_ILLEGAL;
    return OPOS_E_ILLEGAL;
  }
  int32_t number = 0;
  BSTR text;
  switch (property.type) {
    case PropType::Num:
      if (com::Succeeded(value.GetI4(number))) return SetPropertyNumber(property.index, number);
      break;
    case PropType::Bool:
      // Automation TRUE is -1; the service object stores 0 or 1.
      if (com::Succeeded(value.GetI4(number))) return SetPropertyNumber(property.index, number != 0 ? 1 : 0);
      break;
    case PropType::Str:
      if (com::Succeeded(value.GetBstr(text))) return SetPropertyString(property.index, text);
      break;
  }
  resultCode_ = OPOS_E_ILLEGAL;
  return OPOS_E_ILLEGAL;
}

}  // namespace qlx::opos
