/*
 * Mixes a value's hash into a running seed; the shifts make order matter.
 */
#pragma once

#include <cstddef>
#include <functional>

namespace MenuBarService::detail {

template <class T>
void hashCombine(std::size_t& seed, const T& value) {
  seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

}  // namespace MenuBarService::detail
