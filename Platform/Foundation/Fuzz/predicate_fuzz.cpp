// Parses arbitrary bytes as a rule, then checks what must hold for every input: no crash, an
// error with a position inside the input, a formatted text that parses back to the same tree and
// formats the same again, and an evaluation that terminates.
#include "Platform/Foundation/Predicate.h"
#include "Platform/Foundation/Unicode.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void exerciseUnicode(std::string_view input) {
  std::string joined;
  for (std::string_view cluster : platform::unicode::graphemeClusters(input)) joined += cluster;
  check(joined == input);
  const std::string key = platform::unicode::comparisonKey(input, {true, true});
  check(platform::unicode::isValidUTF8(key));
  check(platform::unicode::comparisonKey(key, {true, true}) == key);
  const std::string_view trimmed = platform::unicode::trimmedWhitespaceAndNewlines(input);
  check(trimmed.size() <= input.size());
  (void)platform::unicode::replacingOccurrences(input, "\n", " \u2022 ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  exerciseUnicode(input);

  const platform::PredicateResult result = platform::parsePredicate(input);
  if (!result.ok()) {
    check(!result.error().message.empty());
    check(result.error().offset <= size);
    return 0;
  }
  const std::string text = platform::formatPredicate(result.value());
  const platform::PredicateResult again = platform::parsePredicate(text);
  check(again.ok());
  check(again.value() == result.value());
  check(platform::formatPredicate(again.value()) == text);

  platform::PredicateObject object;
  object.title = std::string(input.substr(0, input.size() / 2));
  object.path = "File\\" + object.title;
  object.index = static_cast<std::int64_t>(size);
  object.depth = size % 4;
  (void)platform::evaluatePredicate(result.value(), object);
  object.appName = "Mousepad";
  object.bundleIdentifier = std::string(input.substr(input.size() / 2));
  (void)platform::evaluatePredicate(result.value(), object);
  return 0;
}
