#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Defaults/DefaultsValue.h"

namespace platform {

// How a shared value of type T is kept under a defaults key. A codec has
//   static std::optional<T> decode(const DefaultsValue&);   // nothing: read the default
//   static std::optional<DefaultsValue> encode(const T&);   // nothing: remove the key
// and may throw from encode when the value cannot be stored (the stored value then stays).
// Reads are strict: a value of another type reads as the default, never converted.
template <class T>
struct DefaultsCodec;

template <>
struct DefaultsCodec<bool> {
  static std::optional<bool> decode(const DefaultsValue& v) {
    if (const bool* b = v.asBool()) return *b;
    return std::nullopt;
  }
  static std::optional<DefaultsValue> encode(bool v) { return DefaultsValue(v); }
};

template <std::integral I>
requires(!std::same_as<I, bool>) struct DefaultsCodec<I> {
  static std::optional<I> decode(const DefaultsValue& v) {
    std::int64_t raw = 0;
    if (const auto* i = v.asInteger()) {
      raw = *i;
    } else if (const double* d = v.asReal();
               d != nullptr && *d == static_cast<double>(static_cast<std::int64_t>(*d)) &&
               *d > -9.2e18 && *d < 9.2e18) {
      raw = static_cast<std::int64_t>(*d);  // a whole real: what an integer written as 3.0 is
    } else {
      return std::nullopt;
    }
    if (!std::in_range<I>(raw)) return std::nullopt;
    return static_cast<I>(raw);
  }
  static std::optional<DefaultsValue> encode(I v) {
    if constexpr (std::is_unsigned_v<I> && sizeof(I) >= sizeof(std::int64_t)) {
      if (!std::in_range<std::int64_t>(v)) throw std::out_of_range("integer too large to store");
    }
    return DefaultsValue(static_cast<std::int64_t>(v));
  }
};

template <std::floating_point F>
struct DefaultsCodec<F> {
  static std::optional<F> decode(const DefaultsValue& v) {
    if (const double* d = v.asReal()) return static_cast<F>(*d);
    if (const auto* i = v.asInteger()) return static_cast<F>(*i);
    return std::nullopt;
  }
  static std::optional<DefaultsValue> encode(F v) { return DefaultsValue(static_cast<double>(v)); }
};

template <>
struct DefaultsCodec<std::string> {
  static std::optional<std::string> decode(const DefaultsValue& v) {
    if (const auto* s = v.asString()) return *s;
    return std::nullopt;
  }
  static std::optional<DefaultsValue> encode(const std::string& v) { return DefaultsValue(v); }
};

template <>
struct DefaultsCodec<DefaultsValue::Data> {
  static std::optional<DefaultsValue::Data> decode(const DefaultsValue& v) {
    if (const auto* d = v.asData()) return *d;
    return std::nullopt;
  }
  static std::optional<DefaultsValue> encode(const DefaultsValue::Data& v) {
    return DefaultsValue(v);
  }
};

template <>
struct DefaultsCodec<DefaultsValue> {
  static std::optional<DefaultsValue> decode(const DefaultsValue& v) { return v; }
  static std::optional<DefaultsValue> encode(const DefaultsValue& v) { return v; }
};

// A list reads only when every element reads; one stray element gives the default.
template <class E>
struct DefaultsCodec<std::vector<E>> {
  static std::optional<std::vector<E>> decode(const DefaultsValue& v) {
    const auto* array = v.asArray();
    if (array == nullptr) return std::nullopt;
    std::vector<E> out;
    out.reserve(array->size());
    for (const auto& element : *array) {
      auto decoded = DefaultsCodec<E>::decode(element);
      if (!decoded) return std::nullopt;
      out.push_back(std::move(*decoded));
    }
    return out;
  }
  static std::optional<DefaultsValue> encode(const std::vector<E>& v) {
    DefaultsValue::Array array;
    array.reserve(v.size());
    for (const auto& element : v) {
      auto encoded = DefaultsCodec<E>::encode(element);
      if (!encoded) throw std::invalid_argument("a list element has no stored form");
      array.push_back(std::move(*encoded));
    }
    return DefaultsValue(std::move(array));
  }
};

// An optional value: none removes the key, and an absent key reads as none (the default of
// such a setting). A present value of the wrong type still reads as the declared default.
template <class U>
struct DefaultsCodec<std::optional<U>> {
  static std::optional<std::optional<U>> decode(const DefaultsValue& v) {
    auto decoded = DefaultsCodec<U>::decode(v);
    if (!decoded) return std::nullopt;
    return std::optional<U>(std::move(*decoded));
  }
  static std::optional<DefaultsValue> encode(const std::optional<U>& v) {
    if (!v) return std::nullopt;
    return DefaultsCodec<U>::encode(*v);
  }
};

// An enumeration stored as its raw integer; a raw value outside `Cases` reads as the default.
//   template <> struct platform::DefaultsCodec<BrowsingMode>
//       : platform::EnumCodec<BrowsingMode, BrowsingMode::list, BrowsingMode::outline> {};
template <class E, E... Cases>
requires std::is_enum_v<E>
struct EnumCodec {
  static std::optional<E> decode(const DefaultsValue& v) {
    const auto* raw = v.asInteger();
    if (raw == nullptr) return std::nullopt;
    for (E c : {Cases...}) {
      if (static_cast<std::int64_t>(c) == *raw) return c;
    }
    return std::nullopt;
  }
  static std::optional<DefaultsValue> encode(E v) {
    return DefaultsValue(static_cast<std::int64_t>(v));
  }
};

// A value kept as data holding its compact JSON text (nlohmann to_json / from_json). Data that
// is not JSON, or JSON that from_json rejects, reads as the default.
template <class T>
struct JsonDataCodec {
  static std::optional<T> decode(const DefaultsValue& v) {
    const auto* data = v.asData();
    if (data == nullptr) return std::nullopt;
    auto json = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    try {
      return json.template get<T>();
    } catch (const nlohmann::json::exception&) {
      return std::nullopt;
    }
  }
  static std::optional<DefaultsValue> encode(const T& v) {
    const std::string text = nlohmann::json(v).dump();  // throws on invalid UTF-8: stays unchanged
    return DefaultsValue(DefaultsValue::Data(text.begin(), text.end()));
  }
};

// A value kept as a whole JSON file.
template <class T>
struct JsonFileCodec {
  static std::optional<T> decode(const nlohmann::json& json) {
    try {
      return json.template get<T>();
    } catch (const nlohmann::json::exception&) {
      return std::nullopt;
    }
  }
  static nlohmann::json encode(const T& v) { return nlohmann::json(v); }
};

}  // namespace platform
