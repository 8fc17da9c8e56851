/*
 * Converts defaults values to and from JSON and reads them as a bool, integer, double or string.
 * Encoding and decoding are recursive and mirror each other: a value JSON cannot express becomes a
 * one-member tag object, and decoding tries each object as a tag before taking it as a plain
 * dictionary. Both directions share the names in kTags, so renaming one makes files already
 * written decode differently. The typed reads accept a null pointer as an absent value and go
 * through the small parsing helpers for strings.
 */
#include "Platform/Defaults/DefaultsValue.h"

#include <QByteArray>

#include <locale.h>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <ostream>

#include <nlohmann/json.hpp>

namespace platform {
namespace {

using json = nlohmann::json;

// clang-format off
// Single-member objects that stand for a value JSON has no type for. A dictionary whose own keys
// start with the marker is wrapped in `dict`, so no user key can be mistaken for a tag.
constexpr struct {
  // Each tag name below has to begin with this character: needsEscape looks only at the marker,
  // and decodeTag rejects a name without it.
  char marker;
  const char* data;
  const char* date;
  const char* url;
  const char* real;
  const char* dict;
} kTags = {
  '$',
  "$data",
  "$date",
  "$url",
  "$real",
  "$dict",
};
// clang-format on

json encodeReal(double v) {
  // JSON has no literal for NaN or the infinities, and the library would print them as null, which
  // decodes to nothing. The tagged words keep them.
  if (std::isnan(v)) return json::object({{kTags.real, "nan"}});
  if (std::isinf(v)) return json::object({{kTags.real, v > 0 ? "inf" : "-inf"}});
  return json(v);
}

// Accepts a plain number or the tagged words for non-finite ones. An integer counts as well, so a
// date written by hand as {"$date": 5} still decodes.
std::optional<double> decodeReal(const json& j) {
  if (j.is_number()) return j.get<double>();
  if (!j.is_object() || j.size() != 1 || !j.contains(kTags.real)) return std::nullopt;
  const json& text = j.at(kTags.real);
  if (!text.is_string()) return std::nullopt;
  const auto& s = text.get_ref<const std::string&>();
  if (s == "nan") return std::numeric_limits<double>::quiet_NaN();
  if (s == "inf") return std::numeric_limits<double>::infinity();
  if (s == "-inf") return -std::numeric_limits<double>::infinity();
  return std::nullopt;
}

std::optional<DefaultsValue::Data> decodeBase64(const std::string& text) {
  // Without the abort flag Qt skips invalid characters and returns altered bytes. With it, bad
  // text gives nullopt, and the object is then kept as a plain dictionary.
  auto result = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                               QByteArray::AbortOnBase64DecodingErrors);
  if (!result) return std::nullopt;
  const QByteArray& bytes = *result;
  return DefaultsValue::Data(bytes.begin(), bytes.end());
}

std::string encodeBase64(const DefaultsValue::Data& data) {
  QByteArray bytes(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
  return bytes.toBase64().toStdString();
}

// Checks this level only, since nested dictionaries get their own check when they are encoded. The
// marker alone is enough, known tag or not: a dictionary {"$url": "x"} is written as {"$dict":
// {"$url": "x"}}.
bool needsEscape(const DefaultsValue::Dictionary& dictionary) {
  for (const auto& [key, value] : dictionary) {
    if (!key.empty() && key.front() == kTags.marker) return true;
  }
  return false;
}

// A tag object: exactly one member, named like a tag, holding the right JSON type.
std::optional<DefaultsValue> decodeTag(const json& j) {
  // This also rules out an empty object, for which reading the first member below would be
  // invalid.
  if (j.size() != 1) return std::nullopt;
  // Not items(): its element is a temporary proxy, and binding names to it would dangle.
  const auto member = j.cbegin();
  const std::string& name = member.key();
  const json& inner = member.value();
  if (name.empty() || name.front() != kTags.marker) return std::nullopt;
  if (name == kTags.data && inner.is_string()) {
    if (auto data = decodeBase64(inner.get_ref<const std::string&>())) return DefaultsValue(*data);
  } else if (name == kTags.date) {
    if (auto seconds = decodeReal(inner)) return DefaultsValue(DefaultsValue::Date{*seconds});
  } else if (name == kTags.url && inner.is_string()) {
    return DefaultsValue(DefaultsValue::Url{inner.get<std::string>()});
  } else if (name == kTags.real) {
    // Passes the whole object, because decodeReal looks for the tag itself. {"$real": 5} holds no
    // word, so it gives nullopt and stays a dictionary.
    if (auto v = decodeReal(j)) return DefaultsValue(*v);
  } else if (name == kTags.dict && inner.is_object()) {
    // The inner object is read key by key and not handed to decodeDefaultsValue, which would take
    // {"$url": "x"} for a URL again and undo the escape. Its members are decoded normally.
    DefaultsValue::Dictionary dictionary;
    for (const auto& [key, member] : inner.items()) {
      if (auto value = decodeDefaultsValue(member)) dictionary.emplace(key, std::move(*value));
    }
    return DefaultsValue(std::move(dictionary));
  }
  return std::nullopt;
}

bool realsEqual(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

// NSString skips leading white space before every numeric conversion.
std::string_view skipSpace(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' ||
                          s[i] == '\v' || s[i] == '\f')) {
    ++i;
  }
  return s.substr(i);
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Skips one sign and any leading zeros, then judges the next character alone. "-007" is true
// because of the 7, while "0", "+" and "0.5" are false.
bool stringBoolValue(std::string_view s) {
  s = skipSpace(s);
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  while (!s.empty() && s.front() == '0') s.remove_prefix(1);
  if (s.empty()) return false;
  const char c = s.front();
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::int64_t stringIntegerValue(std::string_view s) {
  s = skipSpace(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Accumulate negatively so that the minimum integer parses without overflow.
  std::int64_t value = 0;
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : s) {
    // Parsing ends at the first character that is not a digit, so "12abc" gives 12 and "abc" gives
    // 0.
    if (!isDigit(c)) break;
    const int digit = c - '0';
    // Tests whether the next step would pass the minimum before doing it, as signed overflow is
    // undefined. Division truncates toward zero: with value at -922337203685477580, digit 8 gives
    // that same limit and is accepted, reaching the minimum exactly, while digit 9 gives a limit
    // ending in 579 and clamps.
    if (value < (kMin + digit) / 10) {
      return negative ? kMin : std::numeric_limits<std::int64_t>::max();
    }
    value = value * 10 - digit;
  }
  if (negative) return value;
  // The minimum has no positive counterpart, so "9223372036854775808" becomes the maximum instead
  // of overflowing on negation.
  return value == kMin ? std::numeric_limits<std::int64_t>::max() : -value;
}

double stringDoubleValue(std::string_view s) {
  s = skipSpace(s);
  // Only the decimal prefix counts: no hexadecimal, no "inf" or "nan" words.
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t mantissaDigits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++mantissaDigits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++mantissaDigits;
  }
  // A sign or a point without digits is no number. Digits on either side of the point are enough,
  // so "-.5" gives -0.5.
  if (mantissaDigits == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    // The exponent is scanned with a separate index and taken only if a digit follows, so "2e+"
    // reads as 2 and "1e3x" as 1000.
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && isDigit(s[j])) {
      while (j < s.size() && isDigit(s[j])) ++j;
      i = j;
    }
  }
  // strtod_l with the C locale: the process locale may use a decimal comma.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
  // strtod_l needs a terminated string, which a view does not promise. Cutting at i also hides the
  // rest from it: "0x10" is passed on as "0".
  const std::string prefix(s.substr(0, i));
  return strtod_l(prefix.c_str(), nullptr, cLocale);
}

std::int64_t realToInteger(double v) {
  // Converting a double outside the integer range is undefined behaviour; Foundation saturates.
  if (std::isnan(v)) return 0;
  // This literal rounds to 2^63 as a double, the first value too large for the integer, so the
  // comparison must include equality.
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::string realText(double v) {
  char buffer[64];
  // Gives the shortest text that reads back as the same double, whatever the locale: 0.5 becomes
  // "0.5" and 2.0 becomes "2".
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

}  // namespace

bool operator==(const DefaultsValue& a, const DefaultsValue& b) {
  // Kinds are never converted here, so integer 1, real 1.0 and true all differ. The dereferences
  // of b below rely on this check.
  if (a.kind() != b.kind()) return false;
  if (const double* x = a.asReal()) return realsEqual(*x, *b.asReal());
  if (const auto* x = a.asDate()) {
    return realsEqual(x->secondsSinceReferenceDate, b.asDate()->secondsSinceReferenceDate);
  }
  // Arrays and dictionaries compare their elements with this same operator, so NaN equals NaN
  // inside them too.
  return a.storage_ == b.storage_;
}

std::string DefaultsValue::description() const {
  // The replace handler substitutes invalid UTF-8; the default one would throw, and stored strings
  // are not checked for it.
  return encodeDefaultsValue(*this).dump(-1, ' ', false, json::error_handler_t::replace);
}

void PrintTo(const DefaultsValue& value, std::ostream* os) {
  *os << value.description();
}

json encodeDefaultsValue(const DefaultsValue& value) {
  using Kind = DefaultsValue::Kind;
  // kind() is the variant's index cast to the enum, so the enumerators must stay in the order of
  // the alternatives in storage_.
  switch (value.kind()) {
    case Kind::boolean:
      return json(*value.asBool());
    case Kind::integer:
      return json(*value.asInteger());
    case Kind::real:
      return encodeReal(*value.asReal());
    case Kind::string:
      return json(*value.asString());
    case Kind::data:
      return json::object({{kTags.data, encodeBase64(*value.asData())}});
    case Kind::date:
      return json::object({{kTags.date, encodeReal(value.asDate()->secondsSinceReferenceDate)}});
    case Kind::url:
      return json::object({{kTags.url, value.asUrl()->absoluteString}});
    case Kind::array: {
      json array = json::array();
      for (const auto& element : *value.asArray()) array.push_back(encodeDefaultsValue(element));
      return array;
    }
    case Kind::dictionary:
      return encodeDefaultsDictionary(*value.asDictionary());
  }
  return json();
}

json encodeDefaultsDictionary(const DefaultsValue::Dictionary& dictionary) {
  json object = json::object();
  for (const auto& [key, member] : dictionary) object[key] = encodeDefaultsValue(member);
  // The wrapping happens after the members are encoded, so nested dictionaries inside carry their
  // own wrapper where they need one.
  if (needsEscape(dictionary)) return json::object({{kTags.dict, std::move(object)}});
  return object;
}

std::optional<DefaultsValue> decodeDefaultsValue(const json& j) {
  switch (j.type()) {
    case json::value_t::boolean:
      return DefaultsValue(j.get<bool>());
    case json::value_t::number_integer:
      return DefaultsValue(j.get<std::int64_t>());
    // The parser reports integers without a minus sign as unsigned, so an ordinary 42 from a file
    // arrives here. Values above the signed maximum become reals and may lose low digits.
    case json::value_t::number_unsigned: {
      const auto v = j.get<std::uint64_t>();
      if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return DefaultsValue(static_cast<std::int64_t>(v));
      }
      return DefaultsValue(static_cast<double>(v));
    }
    case json::value_t::number_float:
      return DefaultsValue(j.get<double>());
    case json::value_t::string:
      return DefaultsValue(j.get<std::string>());
    case json::value_t::array: {
      DefaultsValue::Array array;
      array.reserve(j.size());
      for (const auto& element : j) {
        // An element without a meaning here is dropped and the later ones move up: [1, null, 2]
        // becomes [1, 2].
        if (auto value = decodeDefaultsValue(element)) array.push_back(std::move(*value));
      }
      return DefaultsValue(std::move(array));
    }
    case json::value_t::object: {
      if (auto tagged = decodeTag(j)) return tagged;
      DefaultsValue::Dictionary dictionary;
      for (const auto& [key, member] : j.items()) {
        if (auto value = decodeDefaultsValue(member)) dictionary.emplace(key, std::move(*value));
      }
      return DefaultsValue(std::move(dictionary));
    }
    default:
      return std::nullopt;  // null, binary, discarded: no property-list meaning
  }
}

std::optional<DefaultsValue::Dictionary> decodeDefaultsDictionary(const json& j) {
  if (!j.is_object()) return std::nullopt;
  // Going through the general decoder unwraps an escaped dictionary. An object that is some other
  // valid tag, such as {"$url": "x"}, decodes to a different kind and gives nullopt below.
  auto value = decodeDefaultsValue(j);
  if (!value || value->asDictionary() == nullptr) return std::nullopt;
  return *value->asDictionary();
}

bool defaultsBoolValue(const DefaultsValue* value) {
  if (value == nullptr) return false;
  if (const bool* b = value->asBool()) return *b;
  if (const auto* i = value->asInteger()) return *i != 0;
  // NaN compares unequal to 0, so without the second test it would read as true.
  if (const double* d = value->asReal()) return *d != 0 && !std::isnan(*d);
  if (const auto* s = value->asString()) return stringBoolValue(*s);
  return false;
}

std::int64_t defaultsIntegerValue(const DefaultsValue* value) {
  if (value == nullptr) return 0;
  if (const bool* b = value->asBool()) return *b ? 1 : 0;
  if (const auto* i = value->asInteger()) return *i;
  if (const double* d = value->asReal()) return realToInteger(*d);
  if (const auto* s = value->asString()) return stringIntegerValue(*s);
  return 0;
}

double defaultsDoubleValue(const DefaultsValue* value) {
  if (value == nullptr) return 0;
  if (const bool* b = value->asBool()) return *b ? 1 : 0;
  // Integers beyond 2^53 may be rounded: 9007199254740993 reads as 9007199254740992.
  if (const auto* i = value->asInteger()) return static_cast<double>(*i);
  if (const double* d = value->asReal()) return *d;
  if (const auto* s = value->asString()) return stringDoubleValue(*s);
  return 0;
}

std::optional<std::string> defaultsStringValue(const DefaultsValue* value) {
  if (value == nullptr) return std::nullopt;
  if (const auto* s = value->asString()) return *s;
  if (const bool* b = value->asBool()) return *b ? "1" : "0";
  if (const auto* i = value->asInteger()) return std::to_string(*i);
  if (const double* d = value->asReal()) return realText(*d);
  return std::nullopt;
}

}  // namespace platform
