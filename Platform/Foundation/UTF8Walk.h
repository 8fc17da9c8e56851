#pragma once

// A walk over UTF-8 text one code point at a time, for loops that need byte offsets as well as
// code points. Header-only so that hot loops keep ICU's inline decoding.

#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform::unicode {

// Calls visit(start, end, c) for each sequence: its byte offsets and its code point, negative
// for an invalid sequence (ICU reads the longest ill-formed prefix as one). visit returns false
// to stop; the walk answers whether it reached the end.
template <class Visit>
bool forEachCodePoint(std::string_view text, Visit&& visit) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (!visit(static_cast<std::size_t>(start), static_cast<std::size_t>(i), c)) return false;
  }
  return true;
}

}  // namespace platform::unicode
