#pragma once

#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Defaults/DefaultsValue.h"
#include "Platform/Dependencies/Unimplemented.h"
#include "QuorKit/Dependencies/KeyValueObservation.h"

namespace QuorKit {

// A value of the defaults database whose type the caller does not fix (a property-list object).
using UntypedValue = platform::DefaultsValue;

// A key-value-observable property of the defaults object, named like the default it reads:
// its value is the typed read of that key (false, 0 or "" for a key that holds nothing).
template <class Value>
struct UserDefaultsKeyPath {
  std::string key;
};

// The user's defaults database: the standard domain of the process (com.quenmoss.Tavrel, kept
// in $XDG_CONFIG_HOME/com.quenmoss.Tavrel/defaults.json). Reads convert like Foundation's typed
// reads; writes take the value first and the key second. Operations named `bool`, `float`,
// `double` and `register` carry a trailing underscore, those names being C++ keywords.
struct UserDefaultsClient {
  template <class Sig>
  using Op = std::function<Sig>;
  template <class V>
  using Changes = platform::AsyncStream<KeyValueObservedChange<V>>;

  Op<std::optional<UntypedValue>(std::string)> object =
      platform::unimplemented<std::optional<UntypedValue>(std::string)>(
          "UserDefaultsClient.object");
  Op<std::optional<QUrl>(std::string)> url =
      platform::unimplemented<std::optional<QUrl>(std::string)>("UserDefaultsClient.url");
  Op<std::optional<UntypedValue::Array>(std::string)> array =
      platform::unimplemented<std::optional<UntypedValue::Array>(std::string)>(
          "UserDefaultsClient.array");
  Op<std::optional<UntypedValue::Dictionary>(std::string)> dictionary =
      platform::unimplemented<std::optional<UntypedValue::Dictionary>(std::string)>(
          "UserDefaultsClient.dictionary");
  Op<std::optional<std::string>(std::string)> string =
      platform::unimplemented<std::optional<std::string>(std::string)>("UserDefaultsClient.string");
  Op<std::optional<std::vector<std::string>>(std::string)> stringArray =
      platform::unimplemented<std::optional<std::vector<std::string>>(std::string)>(
          "UserDefaultsClient.stringArray");
  Op<std::optional<UntypedValue::Data>(std::string)> data =
      platform::unimplemented<std::optional<UntypedValue::Data>(std::string)>(
          "UserDefaultsClient.data");
  Op<bool(std::string)> bool_ =
      platform::unimplemented<bool(std::string)>("UserDefaultsClient.bool", false);
  Op<std::int64_t(std::string)> integer = platform::unimplemented<std::int64_t(std::string)>(
      "UserDefaultsClient.integer", std::int64_t{0});
  Op<float(std::string)> float_ =
      platform::unimplemented<float(std::string)>("UserDefaultsClient.float", 0.0f);
  Op<double(std::string)> double_ =
      platform::unimplemented<double(std::string)>("UserDefaultsClient.double", 0.0);
  Op<void(std::optional<UntypedValue>, std::string)> setAny =
      platform::unimplemented<void(std::optional<UntypedValue>, std::string)>(
          "UserDefaultsClient.setAny");
  Op<void(float, std::string)> setFloat =
      platform::unimplemented<void(float, std::string)>("UserDefaultsClient.setFloat");
  Op<void(double, std::string)> setDouble =
      platform::unimplemented<void(double, std::string)>("UserDefaultsClient.setDouble");
  Op<void(std::int64_t, std::string)> setInt =
      platform::unimplemented<void(std::int64_t, std::string)>("UserDefaultsClient.setInt");
  Op<void(bool, std::string)> setBool =
      platform::unimplemented<void(bool, std::string)>("UserDefaultsClient.setBool");
  Op<void(std::optional<QUrl>, std::string)> setURL =
      platform::unimplemented<void(std::optional<QUrl>, std::string)>("UserDefaultsClient.setURL");
  Op<void(std::string)> removeObject =
      platform::unimplemented<void(std::string)>("UserDefaultsClient.removeObject");
  Op<void(UntypedValue::Dictionary)> register_ =
      platform::unimplemented<void(UntypedValue::Dictionary)>("UserDefaultsClient.register");
  Op<Changes<std::string>(UserDefaultsKeyPath<std::string>)> observeString =
      platform::unimplemented<Changes<std::string>(UserDefaultsKeyPath<std::string>)>(
          "UserDefaultsClient.observeString");
  Op<Changes<bool>(UserDefaultsKeyPath<bool>)> observeBool =
      platform::unimplemented<Changes<bool>(UserDefaultsKeyPath<bool>)>(
          "UserDefaultsClient.observeBool");
  Op<Changes<std::int64_t>(UserDefaultsKeyPath<std::int64_t>)> observeInt =
      platform::unimplemented<Changes<std::int64_t>(UserDefaultsKeyPath<std::int64_t>)>(
          "UserDefaultsClient.observeInt");
  Op<Changes<double>(UserDefaultsKeyPath<double>)> observeDouble =
      platform::unimplemented<Changes<double>(UserDefaultsKeyPath<double>)>(
          "UserDefaultsClient.observeDouble");

  static UserDefaultsClient liveValue();
  static UserDefaultsClient testValue() { return UserDefaultsClient{}; }
  static UserDefaultsClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "userDefaultsClient";
};

}  // namespace QuorKit
