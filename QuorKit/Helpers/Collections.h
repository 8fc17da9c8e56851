#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <ranges>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace QuorKit {

// The element at `index`, or nullptr outside [0, size): never reads out of bounds. A pointer and
// not a copy, so that walking an index path through a tree copies no subtree.
template <std::ranges::random_access_range C>
auto safeAt(C& collection, std::ptrdiff_t index) -> decltype(&std::ranges::begin(collection)[0]) {
  if (index < 0 || index >= std::ranges::ssize(collection)) return nullptr;
  return &std::ranges::begin(collection)[index];
}

// The elements sorted ascending by a member or any projection (`&Item::title`), by the value
// type's own `<`; elements with equal values come in no particular order.
template <std::ranges::input_range R, class Projection>
auto sortedByKeyPath(R&& range, Projection projection) {
  std::vector<std::ranges::range_value_t<R>> out(std::ranges::begin(range),
                                                 std::ranges::end(range));
  std::ranges::sort(out, std::ranges::less{}, projection);
  return out;
}

template <std::ranges::input_range R>
auto array(R&& range) {
  return std::vector<std::ranges::range_value_t<R>>(std::ranges::begin(range),
                                                    std::ranges::end(range));
}

// Elements by key, each group in sequence order. An exception from `key` reaches the caller.
template <std::ranges::input_range R, class KeyFunction>
auto grouped(R&& range, KeyFunction key) {
  using Element = std::ranges::range_value_t<R>;
  using Key = std::decay_t<std::invoke_result_t<KeyFunction&, const Element&>>;
  std::unordered_map<Key, std::vector<Element>> groups;
  for (auto&& element : range) groups[std::invoke(key, element)].push_back(element);
  return groups;
}

template <std::ranges::input_range R>
auto set(R&& range) {
  return std::unordered_set<std::ranges::range_value_t<R>>(std::ranges::begin(range),
                                                           std::ranges::end(range));
}

}  // namespace QuorKit
