#pragma once

#include <algorithm>
#include <any>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Foundation/Observable.h"

namespace QuorKit {

// One observed change as a plain value; the record owns copies of its values.
template <class Value>
struct KeyValueObservedChange {
  platform::KeyValueChange kind = platform::KeyValueChange::setting;
  std::optional<Value> oldValue;
  std::optional<Value> newValue;
  std::optional<platform::IndexSet> indexes;
  bool isPrior = false;
};

namespace detail {
// A value of another type than the stream's is a programming error: reported, then absent.
void reportObservedTypeMismatch(std::string_view key);

template <class Value>
std::optional<Value> observedValue(const std::optional<std::any>& value, std::string_view key) {
  if (!value) return std::nullopt;
  if (const auto* typed = std::any_cast<Value>(&*value)) return *typed;
  reportObservedTypeMismatch(key);
  return std::nullopt;
}

template <class Value>
KeyValueObservedChange<Value> makeObservedChange(const platform::KeyValueChangeRecord& record,
                                                 std::string_view key) {
  return KeyValueObservedChange<Value>{record.kind, observedValue<Value>(record.oldValue, key),
                                       observedValue<Value>(record.newValue, key), record.indexes,
                                       record.isPrior};
}
}  // namespace detail

// Observes `key` of `object` with `options` (passed on unchanged) as a stream of changes. With
// `initial`, the record of the current value is buffered before this returns. Ending the stream
// (cancelling its consumer or dropping it) removes the observation. The stream holds no
// reference to the object; the object may go first, after which nothing more arrives.
template <class Value>
platform::AsyncStream<KeyValueObservedChange<Value>> observeAsStream(
    platform::ObservableObject& object, std::string key,
    platform::KeyValueObservingOptions options) {
  auto made = platform::AsyncStream<KeyValueObservedChange<Value>>::makeStream();
  auto continuation = made.continuation;  // captured below, so not a structured binding
  auto observation = object.observe(
      key, options, [continuation, key](const platform::KeyValueChangeRecord& record) {
        continuation.yield(detail::makeObservedChange<Value>(record, key));
      });
  continuation.onTermination(
      [observation](platform::StreamTermination) { observation->invalidate(); });
  return std::move(made.stream);
}

// The second argument held between the first and the third; the first when the first is above
// the third (std::clamp would be undefined there).
template <class T>
T clamp(const T& low, const T& value, const T& high) {
  return std::max(low, std::min(value, high));
}

// Stores `value` into `instance` through `member` and returns the same instance.
template <class Object, class Member, class V>
Object& assigningKeyPath(Object& instance, Member Object::*member, V&& value) {
  instance.*member = std::forward<V>(value);
  return instance;
}

}  // namespace QuorKit
