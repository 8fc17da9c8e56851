#pragma once

// Value-type trees: a node has an identity `id` and `children` of its own kind. The helpers
// here flatten, address by index path, map and search such trees. They are pure functions of
// their inputs; a failing transform or predicate (an exception) leaves the walk at once and
// reaches the caller unchanged, with nothing partial returned and the input untouched.

#include <concepts>
#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <ranges>
#include <type_traits>
#include <utility>
#include <vector>

namespace Branchwise {

// Positions among children, outermost first; the empty path names the node itself.
using IndexPath = std::vector<int>;

// Types that look like tree nodes but must not take the helpers (Branchwise::OutlineItem).
template <class N>
inline constexpr bool disableTreeNodeHelpers = false;

namespace detail {

template <class N>
concept HasIDMember = requires(const N& n) {
  n.id;
};
template <class N>
concept HasIDFunction = requires(const N& n) {
  n.id();
};
template <class N>
concept HasChildrenMember = requires(N& n) {
  n.children;
};
template <class N>
concept HasChildrenAccessors = requires(N& n, const N& cn) {
  cn.children();
  n.setChildren(cn.children());
};

}  // namespace detail

// The node's identity: a data member `id`, or else a member function `id()`.
template <class N>
requires detail::HasIDMember<N> || detail::HasIDFunction<N>
decltype(auto) nodeID(const N& node) {
  if constexpr (detail::HasIDMember<N>) {
    return (node.id);
  } else {
    return node.id();
  }
}

template <class N>
using NodeIDOf = std::remove_cvref_t<decltype(nodeID(std::declval<const N&>()))>;

// How the helpers reach a node's children. The default takes a data member `children`, or a
// `children()` / `setChildren()` pair; a type with another shape specialises this template.
template <class N>
struct TreeNodeTraits {
  static const auto& children(const N& node) {
    if constexpr (detail::HasChildrenMember<N>) {
      return node.children;
    } else {
      return node.children();
    }
  }
  using Children = std::remove_cvref_t<decltype(children(std::declval<const N&>()))>;

  static void setChildren(N& node, Children children) {
    if constexpr (detail::HasChildrenMember<N>) {
      node.children = std::move(children);
    } else {
      node.setChildren(std::move(children));
    }
  }
  static void append(Children& children, N&& child) { children.push_back(std::move(child)); }
  static Children makeChildren(std::vector<N>&& nodes) {
    if constexpr (std::is_same_v<Children, std::vector<N>>) {
      return std::move(nodes);
    } else {
      Children built;
      for (auto& n : nodes) append(built, std::move(n));
      return built;
    }
  }
};

template <class N>
concept TreeNodeProtocol =
    !disableTreeNodeHelpers<N> && std::copy_constructible<N> &&
    (detail::HasIDMember<N> || detail::HasIDFunction<N>)&&(
        detail::HasChildrenMember<N> || detail::HasChildrenAccessors<N>)&&requires(const N& n) {
  {nodeID(n)};
  { TreeNodeTraits<N>::children(n) } -> std::ranges::sized_range;
}
&&std::equality_comparable<NodeIDOf<N>>&&
    std::same_as<std::ranges::range_value_t<typename TreeNodeTraits<N>::Children>, N>;

// Index-path operations need children addressed by plain positions from 0.
template <class N>
concept IndexedTreeNode =
    TreeNodeProtocol<N> && std::ranges::random_access_range<typename TreeNodeTraits<N>::Children>;

template <TreeNodeProtocol N>
const auto& childrenOf(const N& node) {
  return TreeNodeTraits<N>::children(node);
}

namespace detail {

template <TreeNodeProtocol N>
void appendFlattenedPointers(const N& node, std::vector<const N*>& out) {
  const auto& kids = childrenOf(node);
  const std::size_t first = out.size();
  for (const N& kid : kids) out.push_back(&kid);
  const std::size_t last = out.size();
  for (std::size_t i = first; i < last; ++i) appendFlattenedPointers(*out[i], out);
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

}  // namespace detail

// Every node below `node`, not `node` itself: each node's direct children stand together, ahead
// of all their descendants (R{A{A1{A11},A2},B{B1}} gives A, B, A1, A2, A11, B1). Pointers stay
// valid while `node` is neither changed nor destroyed.
template <TreeNodeProtocol N>
std::vector<const N*> flattenedPointers(const N& node) {
  std::vector<const N*> out;
  detail::appendFlattenedPointers(node, out);
  return out;
}

// The same order as flattenedPointers, as copies that each keep their whole subtree.
template <TreeNodeProtocol N>
std::vector<N> flattened(const N& node) {
  std::vector<N> out;
  for (const N* p : flattenedPointers(node)) out.push_back(*p);
  return out;
}

// The node at `path`, or nullptr when an entry is negative or beyond the children at its level.
template <IndexedTreeNode N>
const N* nodePointer(const N& root, const IndexPath& path) {
  const N* current = &root;
  for (int position : path) {
    const auto& kids = childrenOf(*current);
    if (position < 0 || static_cast<std::size_t>(position) >= std::ranges::size(kids)) {
      return nullptr;
    }
    current = &std::ranges::begin(kids)[position];
  }
  return current;
}

// A copy of the node at `path`, or nothing for a path that leaves the tree.
template <IndexedTreeNode N>
std::optional<N> node(const N& root, const IndexPath& path) {
  if (const N* found = nodePointer(root, path)) return *found;
  return std::nullopt;
}

namespace detail {

template <IndexedTreeNode N>
bool setNodeFrom(N& current, N&& replacement, const IndexPath& path, std::size_t depth) {
  if (depth == path.size()) {
    current = std::move(replacement);
    return true;
  }
  using Traits = TreeNodeTraits<N>;
  const int position = path[depth];
  const auto& kids = Traits::children(current);
  if (position < 0 || static_cast<std::size_t>(position) >= std::ranges::size(kids)) return false;
  if constexpr (std::is_same_v<typename Traits::Children, std::vector<N>> &&
                detail::HasChildrenMember<N>) {
    return setNodeFrom(current.children[position], std::move(replacement), path, depth + 1);
  } else {
    // Other collections may key their elements (by id, say), so they are rebuilt whole rather
    // than edited behind their back.
    std::vector<N> copy(std::ranges::begin(kids), std::ranges::end(kids));
    if (!setNodeFrom(copy[position], std::move(replacement), path, depth + 1)) return false;
    Traits::setChildren(current, Traits::makeChildren(std::move(copy)));
    return true;
  }
}

}  // namespace detail

// Replaces the node at `path` (with its whole subtree) by `replacement`. A path that leaves the
// tree changes nothing and gives false.
template <IndexedTreeNode N>
[[nodiscard]] bool setNode(N& root, N replacement, const IndexPath& path) {
  // Checked before any level is rebuilt, so a bad path never leaves a half-written tree.
  if (nodePointer(root, path) == nullptr) return false;
  return detail::setNodeFrom(root, std::move(replacement), path, 0);
}

// Read-modify-write through a path: `update` receives a copy of the node, which is written back.
// False, and no call of `update`, for a path that leaves the tree.
template <IndexedTreeNode N, class Update>
requires std::invocable<Update&, N&>
[[nodiscard]] bool updateNode(N& root, const IndexPath& path, Update&& update) {
  std::optional<N> current = node(root, path);
  if (!current) return false;
  std::invoke(update, *current);
  return setNode(root, std::move(*current), path);
}

// `transform` maps one node to a node of any tree type; the result takes the mapped children of
// the input in place of whatever children `transform` gave. Parents are mapped before children.
template <TreeNodeProtocol N, class Transform,
          class M = std::remove_cvref_t<std::invoke_result_t<Transform&, const N&>>>
requires TreeNodeProtocol<M> M mapTree(const N& node, Transform&& transform) {
  M result = std::invoke(transform, node);
  typename TreeNodeTraits<M>::Children kids;
  for (const N& child : childrenOf(node)) {
    TreeNodeTraits<M>::append(kids, mapTree(child, transform));
  }
  TreeNodeTraits<M>::setChildren(result, std::move(kids));
  return result;
}

// As mapTree, but `transform` returns std::optional; a node that maps to nothing drops out with
// its whole subtree, whose nodes `transform` never sees.
template <TreeNodeProtocol N, class Transform,
          class R = std::remove_cvref_t<std::invoke_result_t<Transform&, const N&>>>
requires detail::IsOptional<R>::value && TreeNodeProtocol<typename R::value_type> R
compactMapTree(const N& node, Transform&& transform) {
  using M = typename R::value_type;
  R result = std::invoke(transform, node);
  if (!result) return std::nullopt;
  typename TreeNodeTraits<M>::Children kids;
  for (const N& child : childrenOf(node)) {
    if (auto mapped = compactMapTree(child, transform)) {
      TreeNodeTraits<M>::append(kids, std::move(*mapped));
    }
  }
  TreeNodeTraits<M>::setChildren(*result, std::move(kids));
  return result;
}

// Pre-order depth-first search: a node before its children, a whole subtree before the next
// sibling. The pointer refers into `node`.
template <TreeNodeProtocol N, class Predicate>
requires std::predicate<Predicate&, const N&>
const N* firstNodePointer(const N& node, Predicate&& predicate) {
  if (std::invoke(predicate, node)) return &node;
  for (const N& child : childrenOf(node)) {
    if (const N* found = firstNodePointer(child, predicate)) return found;
  }
  return nullptr;
}

template <TreeNodeProtocol N, class Predicate>
requires std::predicate<Predicate&, const N&> std::optional<N> firstNode(const N& node,
                                                                         Predicate&& predicate) {
  if (const N* found = firstNodePointer(node, predicate)) return *found;
  return std::nullopt;
}

// mapTree of every element of a forest (a node's children, or a list of roots), in order.
template <std::ranges::input_range Forest, class Transform,
          class N = std::ranges::range_value_t<Forest>,
          class M = std::remove_cvref_t<std::invoke_result_t<Transform&, const N&>>>
requires TreeNodeProtocol<N> && TreeNodeProtocol<M> std::vector<M> mapChildren(
    const Forest& forest, Transform&& transform) {
  std::vector<M> out;
  for (const N& element : forest) out.push_back(mapTree(element, transform));
  return out;
}

// compactMapTree of every element, keeping those that gave a node, in order.
template <std::ranges::input_range Forest, class Transform,
          class N = std::ranges::range_value_t<Forest>,
          class R = std::remove_cvref_t<std::invoke_result_t<Transform&, const N&>>>
requires TreeNodeProtocol<N> && detail::IsOptional<R>::value std::vector<typename R::value_type>
compactMapChildren(const Forest& forest, Transform&& transform) {
  std::vector<typename R::value_type> out;
  for (const N& element : forest) {
    if (auto mapped = compactMapTree(element, transform)) out.push_back(std::move(*mapped));
  }
  return out;
}

// Pre-order search over a forest; the pointer refers into `forest`.
template <std::ranges::input_range Forest, class Predicate,
          class N = std::ranges::range_value_t<Forest>>
requires TreeNodeProtocol<N> && std::predicate<Predicate&, const N&>
const N* firstMappedPointer(const Forest& forest, Predicate&& predicate) {
  for (const N& element : forest) {
    if (std::invoke(predicate, element)) return &element;
    if (const N* found = firstMappedPointer(childrenOf(element), predicate)) return found;
  }
  return nullptr;
}

template <std::ranges::input_range Forest, class Predicate,
          class N = std::ranges::range_value_t<Forest>>
requires TreeNodeProtocol<N> && std::predicate<Predicate&, const N&> std::optional<N> firstMapped(
    const Forest& forest, Predicate&& predicate) {
  if (const N* found = firstMappedPointer(forest, predicate)) return *found;
  return std::nullopt;
}

}  // namespace Branchwise
