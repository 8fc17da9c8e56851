/*
 * Converts between the JSON form of the frecency data and the collection in memory. Decoding walks
 * the flat "items" array two elements at a time, checks a URL and then its record, and stops at
 * the first fault with a message that gives the index. The codec logs that message and hands its
 * caller only an empty result. Encoding writes the same alternating layout and checks nothing, so
 * the URLs and dates in the collection must already be ones that decoding accepts.
 */
#include "QuorKit/Features/FrecencyKit/FrecencyFile.h"

#include "Platform/Foundation/Unicode.h"
#include "Platform/Logging/Logger.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace QuorKit {
namespace {

using nlohmann::json;

bool isAlpha(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHex(char c) {
  return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// "%" is missing from the list because isValidURLString handles escapes before it asks here.
bool isAllowedASCII(char c) {
  static constexpr std::string_view kOther = "-._~:/?#[]@!$&'()*+,;=";
  return isAlpha(c) || isDigit(c) || kOther.find(c) != std::string_view::npos;
}

// Takes a whole number in either JSON spelling: 3 and 3.0 both give 3, while 3.5, 1e300 and
// integers above 2^63 - 1 give nothing.
std::optional<std::int64_t> wholeNumber(const json& value) {
  if (value.is_number_integer()) {
    // The unsigned range is tested first because get<std::int64_t> converts without a check and
    // would turn 2^63 into a negative count.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // Integral and inside the int64 range (2^63 itself is not).
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 &&
        d < 9223372036854775808.0) {
      return static_cast<std::int64_t>(d);
    }
  }
  return std::nullopt;
}

std::string at(std::size_t index) {
  return "items[" + std::to_string(index) + "]";
}

// Returns the error text, or nothing on success. After an error the record may already hold some
// visits, so the caller has to drop it. The index is that of the record itself, one after its URL.
std::optional<std::string> decodeRecord(const json& value, std::size_t index,
                                        FrecencyRecord& record) {
  if (!value.is_object()) return at(index) + " is not a record";
  const auto visits = value.find("visits");
  if (visits == value.end()) return at(index) + " has no \"visits\"";
  if (!visits->is_array()) return at(index) + ".visits is not an array";
  for (const json& date : *visits) {
    // A number too large for a double reads as infinity, which could not be written back.
    if (!date.is_number() || !std::isfinite(date.get<double>())) {
      return at(index) + ".visits holds a value that is not a finite number";
    }
    record.visits.push_back({date.get<double>()});
  }
  const auto count = value.find("count");
  if (count == value.end()) return at(index) + " has no \"count\"";
  const auto number = wholeNumber(*count);
  if (!number) return at(index) + ".count is not an integer";
  record.count = *number;
  return std::nullopt;
}

}  // namespace

bool isValidURLString(std::string_view text) {
  if (text.empty() || !platform::unicode::isValidUTF8(text)) return false;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if (static_cast<unsigned char>(c) >= 0x80) continue;
    if (c == '%') {
      // Both digits must exist before they are read: in "a%4" k is 1, k + 2 equals the size 3, and
      // the text is refused.
      if (k + 2 >= text.size() || !isHex(text[k + 1]) || !isHex(text[k + 2])) return false;
      k += 2;
    } else if (!isAllowedASCII(c)) {
      return false;
    }
  }
  // The first and the last "#" are at the same place when there is one, and both are npos when
  // there is none.
  if (text.find('#') != text.rfind('#')) return false;
  // A colon before any "/", "?" or "#" ends a scheme, which must be well-formed.
  const std::size_t colon = text.find(':');
  // Without any "/", "?" or "#" the search gives npos, so the colon of "mailto:x" ends a scheme.
  // In "a/b:c" the slash at 1 comes before the colon at 3, and no scheme is checked.
  if (colon != std::string_view::npos && colon < text.find_first_of("/?#")) {
    if (colon == 0 || !isAlpha(text[0])) return false;
    for (std::size_t k = 1; k < colon; ++k) {
      const char c = text[k];
      if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
    }
  }
  return true;
}

FrecencyFileContent decodeFrecencyFile(const json& document) {
  if (!document.is_object()) return {std::nullopt, "the file does not hold an object"};
  const auto items = document.find("items");
  if (items == document.end()) return {std::nullopt, "the file has no \"items\""};
  if (!items->is_array()) return {std::nullopt, "\"items\" is not an array"};
  // An even size is what lets the loop below read element k + 1 without a bounds check.
  if (items->size() % 2 != 0) return {std::nullopt, "\"items\" ends with a URL without a record"};
  URLFrecencyCollection collection;
  for (std::size_t k = 0; k < items->size(); k += 2) {
    const json& url = (*items)[k];
    if (!url.is_string()) return {std::nullopt, at(k) + " is not a URL string"};
    if (!isValidURLString(url.get_ref<const std::string&>())) {
      return {std::nullopt, at(k) + " is not a URL"};
    }
    FrecencyRecord record;
    if (auto error = decodeRecord((*items)[k + 1], k + 1, record)) return {std::nullopt, *error};
    // When a URL occurs twice, the later record replaces the earlier one.
    collection.items[url.get<std::string>()] = std::move(record);
  }
  return {std::move(collection), {}};
}

// The pairs come out in the order of the unordered map, so equal collections may be written in
// different orders.
json encodeFrecencyFile(const URLFrecencyCollection& collection) {
  json items = json::array();
  for (const auto& [url, record] : collection.items) {
    json visits = json::array();
    for (const FrecencyDate date : record.visits) visits.push_back(date.secondsSinceReferenceDate);
    items.push_back(url);
    // The JSON library reads a brace list as an object when each element is a pair that starts
    // with a string; any other element here would turn the record into an array.
    items.push_back({{"visits", std::move(visits)}, {"count", record.count}});
  }
  return {{"items", std::move(items)}};
}

std::optional<URLFrecencyCollection> FrecencyFileCodec::decode(const json& document) {
  FrecencyFileContent content = decodeFrecencyFile(document);
  if (!content.collection) {
    platform::Logger(platform::logs::application)
        .notice("The frecency file cannot be read: " + content.error);
  }
  return std::move(content.collection);
}

json FrecencyFileCodec::encode(const URLFrecencyCollection& collection) {
  return encodeFrecencyFile(collection);
}

}  // namespace QuorKit
