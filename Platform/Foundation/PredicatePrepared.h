#pragma once

// Internal to the predicate implementation: what a comparison precomputes from its literals.

#include "Platform/Foundation/Predicate.h"

#include <re2/re2.h>

#include <memory>
#include <optional>
#include <string>

namespace platform::detail {

struct PreparedComparison {
  // Comparison keys (Unicode::comparisonKey) of string literals under the comparison's options.
  std::optional<std::string> leftKey;
  std::optional<std::string> rightKey;
  // MATCHES with a literal pattern. RE2 is safe to share between threads once compiled.
  std::shared_ptr<const re2::RE2> regex;
};

// Whether a comparison is well-typed; an error message when it is not.
std::optional<std::string> typeError(const PredicateComparison& comparison);

// Fills `comparison.prepared`; an error message when the MATCHES pattern does not compile.
std::optional<std::string> prepare(PredicateComparison& comparison);

// The RE2 for a MATCHES pattern, or the compiler's message.
std::shared_ptr<const re2::RE2> compileRegex(std::string_view pattern, PredicateOptions options,
                                             std::string* error);

}  // namespace platform::detail
