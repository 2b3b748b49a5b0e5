#pragma once
// The application's end of the service object's events, as tests and benchmarks stand in for it.
// Needs no test framework, so the benchmarks use it too.
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/automation/Automation.h"
#include "platform/common/Utf.h"

namespace qlx::test {

// Stands where the control object stands: answers the four callback names the service object
// looks up when it opens (with ids 100 to 103) and hands each call to OnCall.
class CallbackTarget : public com::IDispatch {
 public:
  enum Callback { kDirectIO, kError, kOutputComplete, kStatusUpdate };

  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  com::HRESULT GetIDsOfNames(std::u16string_view name, com::DISPID& id) override {
    static constexpr std::u16string_view kNames[] = {u"SODirectIO", u"SOError", u"SOOutputComplete",
                                                     u"SOStatusUpdate"};
    for (int i = 0; i < 4; ++i)
      if (answers_[i] && EqualsNoCase(name, kNames[i])) {
        id = kFirstId + i;
        return com::S_OK;
      }
    id = com::DISPID_UNKNOWN;
    return com::DISP_E_UNKNOWNNAME;
  }
  com::HRESULT Invoke(com::DISPID id, std::span<com::Variant> args, com::Variant*) override {
    if (id < kFirstId || id > kFirstId + kStatusUpdate) return com::DISP_E_MEMBERNOTFOUND;
    OnCall(static_cast<Callback>(id - kFirstId), args);
    return com::S_OK;
  }

  // The name is not answered, as for an application without that handler: the service object
  // then does not deliver that event.
  void DisableName(Callback which) { answers_[which] = false; }
  static const char* Name(Callback which) {
    static const char* const kNames[] = {"DirectIO", "Error", "OutputComplete", "StatusUpdate"};
    return kNames[which];
  }

 protected:
  // Runs on the service object's event thread.
  virtual void OnCall(Callback which, std::span<com::Variant> args) = 0;

 private:
  static constexpr com::DISPID kFirstId = 100;
  bool answers_[4] = {true, true, true, true};
};

}  // namespace qlx::test
