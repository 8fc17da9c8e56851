#pragma once

#include <chrono>
#include <compare>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace platform {

// One value of the defaults database: the property-list types plus URLs. Every type survives a
// round trip through the JSON file unchanged (see docs/defaults.md for the encoding).
class DefaultsValue final {
 public:
  using Data = std::vector<std::uint8_t>;
  // Seconds since 2001-01-01 00:00:00 UTC, the reference date of the stored form.
  struct Date {
    static constexpr double referenceDateUnixSeconds = 978307200;
    double secondsSinceReferenceDate = 0;
    friend bool operator==(const Date&, const Date&) = default;

    static Date from(std::chrono::system_clock::time_point time) {
      return Date{std::chrono::duration<double>(time.time_since_epoch()).count() -
                  referenceDateUnixSeconds};
    }
    std::chrono::system_clock::time_point timePoint() const {
      return std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::duration<double>(secondsSinceReferenceDate + referenceDateUnixSeconds)));
    }
  };
  struct Url {
    std::string absoluteString;
    friend bool operator==(const Url&, const Url&) = default;
  };
  using Array = std::vector<DefaultsValue>;
  using Dictionary = std::map<std::string, DefaultsValue, std::less<>>;

  enum class Kind { boolean, integer, real, string, data, date, url, array, dictionary };

  DefaultsValue() : storage_(false) {}
  DefaultsValue(bool v) : storage_(v) {}
  template <std::integral I>
  requires(!std::same_as<I, bool>) DefaultsValue(I v) : storage_(static_cast<std::int64_t>(v)) {}
  DefaultsValue(double v) : storage_(v) {}
  DefaultsValue(float v) : storage_(static_cast<double>(v)) {}
  DefaultsValue(std::string v) : storage_(std::move(v)) {}
  DefaultsValue(std::string_view v) : storage_(std::string(v)) {}
  DefaultsValue(const char* v) : storage_(std::string(v)) {}
  DefaultsValue(Data v) : storage_(std::move(v)) {}
  DefaultsValue(Date v) : storage_(v) {}
  DefaultsValue(Url v) : storage_(std::move(v)) {}
  DefaultsValue(Array v) : storage_(std::move(v)) {}
  DefaultsValue(Dictionary v) : storage_(std::move(v)) {}

  Kind kind() const { return static_cast<Kind>(storage_.index()); }

  const bool* asBool() const { return std::get_if<bool>(&storage_); }
  const std::int64_t* asInteger() const { return std::get_if<std::int64_t>(&storage_); }
  const double* asReal() const { return std::get_if<double>(&storage_); }
  const std::string* asString() const { return std::get_if<std::string>(&storage_); }
  const Data* asData() const { return std::get_if<Data>(&storage_); }
  const Date* asDate() const { return std::get_if<Date>(&storage_); }
  const Url* asUrl() const { return std::get_if<Url>(&storage_); }
  const Array* asArray() const { return std::get_if<Array>(&storage_); }
  const Dictionary* asDictionary() const { return std::get_if<Dictionary>(&storage_); }

  // NaN equals NaN here: a stored value must compare equal to itself, or every write of it
  // would look like a change.
  friend bool operator==(const DefaultsValue& a, const DefaultsValue& b);

  // Debug text, for test failure messages and log lines.
  std::string description() const;

 private:
  std::variant<bool, std::int64_t, double, std::string, Data, Date, Url, Array, Dictionary>
      storage_;
};

void PrintTo(const DefaultsValue& value, std::ostream* os);

// The stored JSON form. Decoding never fails: a JSON value that looks like a tag but is not a
// valid one stays a plain dictionary, so a hand-edited file loses nothing on its next write.
nlohmann::json encodeDefaultsValue(const DefaultsValue& value);
std::optional<DefaultsValue> decodeDefaultsValue(const nlohmann::json& json);
nlohmann::json encodeDefaultsDictionary(const DefaultsValue::Dictionary& dictionary);
// nullopt when the JSON is not an object (or an escaped one).
std::optional<DefaultsValue::Dictionary> decodeDefaultsDictionary(const nlohmann::json& json);

// Foundation's conversions of a typed read. Numbers convert between each other (reals are
// truncated and clamped), strings are parsed the way NSString's boolValue, integerValue and
// doubleValue do, everything else reads as false, 0 or nothing.
bool defaultsBoolValue(const DefaultsValue* value);
std::int64_t defaultsIntegerValue(const DefaultsValue* value);
double defaultsDoubleValue(const DefaultsValue* value);
// A string, or the text of a number ("42", "0.5", "1" for true); nothing for other kinds.
std::optional<std::string> defaultsStringValue(const DefaultsValue* value);

}  // namespace platform
