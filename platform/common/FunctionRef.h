#pragma once
// A callable passed down a call without being copied or owned: what std::function would be for a
// parameter, minus its heap allocation and copy of the captures. The callable must outlive the
// call that receives it (a lambda written at the call site does). It may be null (nullptr), which
// tests false.
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace qlx {

template <typename Signature>
class FunctionRef;

template <typename R, typename... Args>
class FunctionRef<R(Args...)> {
 public:
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef> &&
                                                    std::is_invocable_r_v<R, F&, Args...>>>
  FunctionRef(F&& f) noexcept  // NOLINT(google-explicit-constructor): stands in for a callable
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* object, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<Args>(args)...);
        }) {}

  FunctionRef(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor)

  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }
  explicit operator bool() const { return call_ != nullptr; }

 private:
  void* object_ = nullptr;
  R (*call_)(void*, Args...) = nullptr;
};

}  // namespace qlx
