#pragma once

#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskContext.h"

namespace platform {

// Which values an unoverridden key yields: live in programs, test in tests (selected once, for
// example by the gtest environment in Platform/Dependencies/Testing.h), preview in previews.
enum class DependencyContext { live, test, preview };
DependencyContext dependencyContext();
void setDependencyContext(DependencyContext context);

// A key: a client record that is its own key, or a key struct for another value type.
//   struct BundleClient { ...; static BundleClient liveValue(); static BundleClient testValue();
//                         static BundleClient previewValue();   // optional, defaults to live
//                         static constexpr std::string_view registryKey = "bundleClient"; };
template <class K>
concept DependencyKey = requires {
  K::liveValue();
  K::testValue();
  { K::registryKey } -> std::convertible_to<std::string_view>;
};

template <DependencyKey K>
using DependencyValue = std::decay_t<decltype(K::liveValue())>;

namespace detail {

template <class K>
const void* dependencyKeyId() {
  // One address per key type, the same in every translation unit (inline template static).
  static const char id = 0;
  return &id;
}

// The context's value of a key, built on first request under a once-only guard and copied out
// on every request after.
template <DependencyKey K>
const DependencyValue<K>& defaultDependencyValue(DependencyContext context) {
  static std::once_flag flags[3];
  static std::optional<DependencyValue<K>> values[3];
  const auto slot = static_cast<int>(context);
  std::call_once(flags[slot], [&] {
    switch (context) {
      case DependencyContext::live:
        values[slot].emplace(K::liveValue());
        break;
      case DependencyContext::test:
        values[slot].emplace(K::testValue());
        break;
      case DependencyContext::preview:
        if constexpr (requires { K::previewValue(); }) {
          values[slot].emplace(K::previewValue());
        } else {
          values[slot].emplace(K::liveValue());
        }
        break;
    }
  });
  return *values[slot];
}

}  // namespace detail

// The overrides of one scope. Reading a key that is not overridden gives the context's value.
class DependencyValues final {
 public:
  template <DependencyKey K>
  void set(DependencyValue<K> value) {
    overrides_[detail::dependencyKeyId<K>()] =
        std::make_shared<const DependencyValue<K>>(std::move(value));
  }

  // Changes one part of the current value: values.update<BundleClient>([](auto& c) { ... }).
  template <DependencyKey K, class F>
  void update(F&& change) {
    auto value = get<K>();
    std::forward<F>(change)(value);
    set<K>(std::move(value));
  }

  template <DependencyKey K>
  DependencyValue<K> get() const {
    auto it = overrides_.find(detail::dependencyKeyId<K>());
    if (it != overrides_.end()) return *static_cast<const DependencyValue<K>*>(it->second.get());
    return detail::defaultDependencyValue<K>(dependencyContext());
  }

  template <DependencyKey K>
  bool isOverridden() const {
    return overrides_.contains(detail::dependencyKeyId<K>());
  }

  // The overrides in effect here (an empty set outside every scope).
  static DependencyValues current();

 private:
  std::map<const void*, std::shared_ptr<const void>> overrides_;
};

namespace detail {
const void* dependencyLocalsKey();
TaskLocalsPtr localsWithDependencies(DependencyValues values);
template <class T>
struct IsTaskResult : std::false_type {};
template <class T>
struct IsTaskResult<Task<T>> : std::true_type {
  using Value = T;
};
}  // namespace detail

// The current value of a key: the innermost override, else the context's value.
template <DependencyKey K>
DependencyValue<K> dependency() {
  return DependencyValues::current().get<K>();
}

using DependencySetup = std::function<void(DependencyValues&)>;

// Overrides dependencies for `body`. A synchronous body runs at once within the overrides.
// A task body (a Task, or a callable returning one) gives back a task that runs the body as a
// child of the awaiting task with the overrides, which also follow into every task it awaits
// or spawns.
template <class F>
requires std::invocable<F>
auto withDependencies(const DependencySetup& setup, F&& body) {
  auto values = DependencyValues::current();
  setup(values);
  auto locals = detail::localsWithDependencies(std::move(values));
  using R = std::invoke_result_t<F>;
  if constexpr (detail::IsTaskResult<R>::value) {
    using T = typename detail::IsTaskResult<R>::Value;
    // The callable is kept in the frame: a coroutine lambda's captures live in the lambda.
    return [](std::decay_t<F> make, TaskLocalsPtr scoped) -> Task<T> {
      co_return co_await withTaskLocals(scoped, detail::withScopeLocals(scoped, make));
    }(std::forward<F>(body), std::move(locals));
  } else {
    return detail::withScopeLocals(locals, std::forward<F>(body));
  }
}

template <class T>
Task<T> withDependencies(const DependencySetup& setup, Task<T> body) {
  auto values = DependencyValues::current();
  setup(values);
  return withTaskLocals(detail::localsWithDependencies(std::move(values)), std::move(body));
}

}  // namespace platform
