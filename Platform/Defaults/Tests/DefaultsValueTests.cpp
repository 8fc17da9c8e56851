/*
 * Checks how a DefaultsValue is turned into JSON and back, and how typed reads convert a stored
 * value. The first two tests send values through encode, JSON text and decode, starting once from
 * values and once from hand-written JSON. The third runs a table of values, including an absent
 * one, through the bool, integer, double and string reads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "Platform/Defaults/DefaultsValue.h"

namespace platform {
namespace {

using json = nlohmann::json;
using V = DefaultsValue;

// Goes through text rather than handing the JSON tree straight to the decoder, so number
// formatting, escaping and parsing are covered too. A failed decode is reported and replaced by a
// default value, which lets the caller's loop go on.
V roundTrip(const V& value) {
  const std::string text = encodeDefaultsValue(value).dump(2);
  auto decoded = decodeDefaultsValue(json::parse(text));
  EXPECT_TRUE(decoded.has_value()) << text;
  return decoded.value_or(V());
}

V::Data allBytes() {
  V::Data data;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int i = 0; i < 256; ++i) data.push_back(static_cast<std::uint8_t>(i));
  return data;
}

TEST(DefaultsValue, EveryKindRoundTripsThroughJsonText) {
  // Picked for what JSON text easily loses: the int64 limits, which need more digits than a double
  // holds exactly, a subnormal (1e-320), the non-finite reals, which JSON numbers cannot express,
  // and dictionaries whose keys look like the tags used for data, dates and URLs.
  const std::vector<V> cases = {
      true,
      false,
      0,
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::int64_t>::max(),
      3.0,  // stays a real, not an integer
      -0.0,
      0.1,
      1e-320,
      std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      "",
      "héllo \"quoted\" \\ / \n\t 日本語 🎉",
      "$data",
      V::Data{},
      allBytes(),
      V::Date{0},
      V::Date{-978307200.5},
      V::Date{7.5e8 + 0.123456789},
      V::Url{"file:///tmp/a%20b"},
      V::Array{},
      V::Array{1, "two", 3.5, V::Array{false}, V::Data{1, 2}},
      V::Dictionary{},
      V::Dictionary{{"", 1},
                    {"$data", "not a tag"},
                    {"$dict", V::Dictionary{{"$date", 2}}},
                    {"a.b/c", V::Array{V::Date{1}}},
                    {"ключ 🔑", V::Dictionary{{"nested", V::Url{"https://x"}}}},
                    {"tab\tnew\nline", true}},
      V::Dictionary{{"$url", "only one member that looks like a tag"}},
  };
  for (const V& value : cases) {
    const V back = roundTrip(value);
    EXPECT_EQ(back, value) << value.description();
    // The kind is compared as well, so 3.0 coming back as the integer 3 fails.
    EXPECT_EQ(back.kind(), value.kind()) << value.description();
  }
  // As doubles -0.0 == 0.0, so the sign gets a check of its own.
  EXPECT_TRUE(std::signbit(*roundTrip(-0.0).asReal()));
}

TEST(DefaultsValue, HandWrittenJsonDecodesWithoutLosingAnything) {
  struct Case {
    const char* json;
    V expected;
  };
  // In the first case the base64 digits A, A, E, C stand for 0, 0, 4, 2, whose 24 bits are the
  // bytes 0, 1, 2. 18446744073709551615 is beyond int64 and is read as a real, and a null inside
  // an array is dropped, so three elements become two.
  const Case cases[] = {
      {R"({"$data": "AAEC"})", V::Data{0, 1, 2}},
      {R"({"$date": 12.5})", V::Date{12.5}},
      {R"({"$real": "nan"})", std::numeric_limits<double>::quiet_NaN()},
      // Lookalikes of tags stay dictionaries, so the next write keeps them.
      {R"({"$data": 5})", V::Dictionary{{"$data", 5}}},
      {R"({"$data": "not base64 !"})", V::Dictionary{{"$data", "not base64 !"}}},
      {R"({"$date": "yesterday"})", V::Dictionary{{"$date", "yesterday"}}},
      {R"({"$data": "AA==", "other": 1})", V::Dictionary{{"$data", "AA=="}, {"other", 1}}},
      {R"({"$unknown": 1})", V::Dictionary{{"$unknown", 1}}},
      {"18446744073709551615", 18446744073709551615.0},
      {"[1, null, 2]", V::Array{1, 2}},
  };
  for (const auto& c : cases) {
    auto decoded = decodeDefaultsValue(json::parse(c.json));
    // Stops the test here on failure, because the next lines dereference decoded.
    ASSERT_TRUE(decoded) << c.json;
    EXPECT_EQ(*decoded, c.expected) << c.json << " -> " << decoded->description();
    // And what we write back reads the same again.
    EXPECT_EQ(roundTrip(*decoded), c.expected) << c.json;
  }
  // A null on its own has no value to become, and an array is not accepted where a dictionary is
  // required.
  EXPECT_FALSE(decodeDefaultsValue(json(nullptr)));
  EXPECT_FALSE(decodeDefaultsDictionary(json::array()));
}

TEST(DefaultsValue, TypedReadsConvertLikeFoundation) {
  struct Case {
    std::optional<V> value;
    bool asBool;
    std::int64_t asInteger;
    double asDouble;
    std::optional<std::string> asString;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Numbers are cut toward zero (-3.9 gives -3) and clamped to the int64 range (1e300 gives the
  // maximum). Strings are read from the front after leading spaces, up to the first character that
  // does not fit: "+1.5e3x" gives integer 1 but double 1500, and "0x10" stops at the x and gives
  // 0. As a bool, "-0009" is true because a nonzero digit follows the sign and zeros, while ".5"
  // is false. Data, dates, arrays and dictionaries give false, 0 and no string.
  const Case cases[] = {
      {std::nullopt, false, 0, 0, std::nullopt},
      {true, true, 1, 1, "1"},
      {false, false, 0, 0, "0"},
      {42, true, 42, 42, "42"},
      {-7, true, -7, -7, "-7"},
      {3.9, true, 3, 3.9, "3.9"},
      {-3.9, true, -3, -3.9, "-3.9"},
      {2.0, true, 2, 2, "2"},
      {1e300, true, std::numeric_limits<std::int64_t>::max(), 1e300, "1e+300"},
      {-1e300, true, std::numeric_limits<std::int64_t>::min(), -1e300, "-1e+300"},
      {nan, false, 0, nan, "nan"},
      {"YES", true, 0, 0, "YES"},
      {"true", true, 0, 0, "true"},
      {"  t", true, 0, 0, "  t"},
      {"no", false, 0, 0, "no"},
      {"false", false, 0, 0, "false"},
      {"", false, 0, 0, ""},
      {"0", false, 0, 0, "0"},
      {"-0009", true, -9, -9, "-0009"},
      {" 12abc", true, 12, 12, " 12abc"},
      {"+1.5e3x", true, 1, 1500, "+1.5e3x"},
      {"0x10", false, 0, 0, "0x10"},
      {"inf", false, 0, 0, "inf"},
      {".5", false, 0, 0.5, ".5"},
      {"99999999999999999999", true, std::numeric_limits<std::int64_t>::max(), 1e20,
       "99999999999999999999"},
      {"-9223372036854775808", true, std::numeric_limits<std::int64_t>::min(),
       -9223372036854775808.0, "-9223372036854775808"},
      {V::Data{1}, false, 0, 0, std::nullopt},
      {V::Date{5}, false, 0, 0, std::nullopt},
      {V::Array{"1"}, false, 0, 0, std::nullopt},
      {V::Dictionary{{"a", 1}}, false, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    // An absent value is passed to the readers as a null pointer.
    const V* v = c.value ? &*c.value : nullptr;
    const std::string label = c.value ? c.value->description() : "(absent)";
    EXPECT_EQ(defaultsBoolValue(v), c.asBool) << label;
    EXPECT_EQ(defaultsIntegerValue(v), c.asInteger) << label;
    const double d = defaultsDoubleValue(v);
    // NaN compares unequal even to itself, so it cannot go through the equality check.
    if (std::isnan(c.asDouble)) {
      EXPECT_TRUE(std::isnan(d)) << label;
    } else {
      EXPECT_DOUBLE_EQ(d, c.asDouble) << label;
    }
    EXPECT_EQ(defaultsStringValue(v), c.asString) << label;
  }
}

}  // namespace
}  // namespace platform
