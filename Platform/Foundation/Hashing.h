#pragma once

#include <cstddef>
#include <functional>

namespace platform {

// Mixes the hash of `value` into `seed` (the Boost combiner with a 64-bit constant). The one
// combiner of the project: every composite hash goes through it.
template <class T>
void hashCombine(std::size_t& seed, const T& value) {
  seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

}  // namespace platform
