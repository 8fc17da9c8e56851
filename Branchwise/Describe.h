#pragma once

// Textual descriptions of items and ids for the transition's diagnostic reports.

#include <concepts>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "Branchwise/OutlineItem.h"

namespace Branchwise {

namespace detail {
template <class T>
concept HasDescription = requires(const T& v) {
  { v.description() } -> std::convertible_to<std::string>;
};
template <class T>
concept Streamable = requires(std::ostream& os, const T& v) {
  os << v;
};
}  // namespace detail

// Strings are quoted, so that no id text can pass for "nil".
template <class T>
std::string describe(const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    std::ostringstream os;
    os << '"' << std::string_view(value) << '"';
    return os.str();
  } else if constexpr (detail::HasDescription<T>) {
    return value.description();
  } else if constexpr (detail::Streamable<T>) {
    std::ostringstream os;
    os << value;
    return os.str();
  } else if constexpr (requires { nodeID(value); }) {
    return "item " + describe(nodeID(value));
  } else {
    return "item";
  }
}

// The absent id (the top level) is "nil"; every present id is wrapped, so the two never meet.
template <class ID>
std::string describe(const std::optional<ID>& id) {
  return id ? "Optional(" + describe(*id) + ")" : std::string("nil");
}

template <class Value>
std::string describe(const OutlineItem<Value>& node) {
  std::string text = "OutlineItem(value: " + describe(node.value) + ", children: [";
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    if (i > 0) text += ", ";
    text += describe(node.children[i]);
  }
  return text + "])";
}

}  // namespace Branchwise
