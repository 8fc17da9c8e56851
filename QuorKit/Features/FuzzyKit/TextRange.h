#pragma once

#include <compare>
#include <cstddef>

namespace QuorKit {

// A half-open range [start, end) of positions in a text; which positions (bytes or characters)
// is said by the operation that returns it.
struct TextRange {
  std::size_t start = 0;
  std::size_t end = 0;

  std::size_t length() const { return end - start; }
  friend auto operator<=>(const TextRange&, const TextRange&) = default;
};

}  // namespace QuorKit
