#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Dependencies/IssueReporting.h"

namespace platform {

// Marks an unimplemented operation that can fail: it throws UnimplementedError after reporting.
struct UnimplementedThrows {};
inline constexpr UnimplementedThrows unimplementedThrows{};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct TaskValue {
  using type = void;
  static constexpr bool isTask = false;
};
template <class T>
struct TaskValue<Task<T>> {
  using type = T;
  static constexpr bool isTask = true;
};

std::string unimplementedMessage(std::string_view name);
// "url" for "FileManagerClient.url".
std::string operationName(std::string_view name);

// How an unimplemented operation finishes once it has reported.
template <class R>
struct Finish {
  std::function<R()> make;
};

template <class R>
R neutralResult(std::string_view name) {
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (IsOptional<R>::value) {
    return std::nullopt;
  } else if constexpr (IsAsyncStream<R>::value) {
    return R::finished();
  } else if constexpr (std::is_default_constructible_v<R>) {
    return R{};
  } else {
    static_assert(std::is_default_constructible_v<R>,
                  "give unimplemented() a placeholder or unimplementedThrows for this result");
    (void)name;
  }
}

template <class R>
Task<R> readyTask(std::function<R()> make) {
  if constexpr (std::is_void_v<R>) {
    make();
    co_return;
  } else {
    co_return make();
  }
}

template <class Sig>
struct Unimplemented;

template <class R, class... Args>
struct Unimplemented<R(Args...)> {
  using Inner = typename TaskValue<R>::type;
  static constexpr bool isTask = TaskValue<R>::isTask;
  using Produced = std::conditional_t<isTask, Inner, R>;

  static std::function<R(Args...)> build(std::string name, std::function<Produced()> finish,
                                         SourceLocation location) {
    return [name = std::move(name), finish = std::move(finish), location](Args...) -> R {
      reportIssue(unimplementedMessage(name), location);
      if constexpr (isTask) {
        return readyTask<Inner>(finish);
      } else {
        return finish();
      }
    };
  }

  static std::function<Produced()> neutral(const std::string& name) {
    return [name] { return neutralResult<Produced>(name); };
  }

  static std::function<Produced()> throwing(const std::string& name) {
    return [op = operationName(name)]() -> Produced { throw UnimplementedError(op); };
  }
};

}  // namespace detail

// An operation of a client's test value: on every call it reports
// "Unimplemented: '<name>'" with the location of this call, then finishes by the kind of
// result: nothing, std::nullopt, a finished stream, R{} (a Task<R> gives these when awaited).
//   .main = platform::unimplemented<Bundle()>("BundleClient.main", Bundle{}),
//   .url  = platform::unimplemented<std::string()>("FileManagerClient.url",
//                                                  platform::unimplementedThrows),
template <class Sig>
std::function<Sig> unimplemented(std::string name,
                                 SourceLocation location = SourceLocation::current()) {
  using U = detail::Unimplemented<Sig>;
  auto finish = U::neutral(name);
  return U::build(std::move(name), std::move(finish), location);
}

// ... returning `placeholder` (a copy per call).
template <class Sig, class P>
requires(!std::is_same_v<std::decay_t<P>, UnimplementedThrows>) std::function<Sig> unimplemented(
    std::string name, P placeholder, SourceLocation location = SourceLocation::current()) {
  using U = detail::Unimplemented<Sig>;
  using Produced = typename U::Produced;
  std::function<Produced()> finish;
  if constexpr (std::is_invocable_r_v<Produced, P> && !std::is_convertible_v<P, Produced>) {
    finish = std::move(placeholder);  // a factory (a fresh object per call)
  } else {
    finish = [placeholder = std::move(placeholder)]() -> Produced { return placeholder; };
  }
  return U::build(std::move(name), std::move(finish), location);
}

// ... throwing UnimplementedError(operation name) after the report.
template <class Sig>
std::function<Sig> unimplemented(std::string name, UnimplementedThrows,
                                 SourceLocation location = SourceLocation::current()) {
  using U = detail::Unimplemented<Sig>;
  auto finish = U::throwing(name);
  return U::build(std::move(name), std::move(finish), location);
}

// ... throwing the client's own error after the report.
template <class Sig>
std::function<Sig> unimplementedThrowing(std::string name,
                                         std::function<std::exception_ptr()> makeError,
                                         SourceLocation location = SourceLocation::current()) {
  using U = detail::Unimplemented<Sig>;
  using Produced = typename U::Produced;
  std::function<Produced()> finish = [makeError = std::move(makeError)]() -> Produced {
    std::rethrow_exception(makeError());
  };
  return U::build(std::move(name), std::move(finish), location);
}

}  // namespace platform
