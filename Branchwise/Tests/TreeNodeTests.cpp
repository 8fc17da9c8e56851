/*
 * Exercises the free functions that read, edit, map and search trees of any type meeting the node
 * concepts, and the identity rules of OutlineItem. Two node types stand in for callers' own: one
 * with plain id and children members in a vector, one with accessor functions over a deque. Most
 * tests start from the same small sample tree, built afresh by value, so an edit in one cannot
 * reach another. Paths are lists of child indices from the root, and the empty path means the root
 * itself.
 */
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "Branchwise/OutlineItem.h"
#include "Branchwise/TreeNode.h"

namespace {

struct Node {
  std::string id;
  std::vector<Node> children;
  bool operator==(const Node&) const = default;
};

// A conformer with an id() function and a children collection that is not a std::vector, so
// that setNode takes its rebuilding path.
class DequeNode {
 public:
  DequeNode(int id, std::deque<DequeNode> kids = {}) : id_(id), children_(std::move(kids)) {}
  int id() const { return id_; }
  const std::deque<DequeNode>& children() const { return children_; }
  // Counts its calls, so a test can tell how many times a level was rebuilt, not just that the
  // result is right.
  void setChildren(std::deque<DequeNode> kids) {
    ++childrenWrites;
    children_ = std::move(kids);
  }
  // The write counter is left out, so trees with equal ids and shape are equal however often they
  // were rebuilt.
  bool operator==(const DequeNode& o) const { return id_ == o.id_ && children_ == o.children_; }
  int childrenWrites = 0;

 private:
  int id_;
  std::deque<DequeNode> children_;
};

// Another node type to map into.
struct Label {
  std::string id;
  std::vector<Label> children;
  bool operator==(const Label&) const = default;
};

static_assert(Branchwise::TreeNodeProtocol<Node>);
static_assert(Branchwise::IndexedTreeNode<DequeNode>);
// An OutlineItem wraps a node but must not itself pass as one, even when the wrapped type does.
static_assert(!Branchwise::TreeNodeProtocol<Branchwise::OutlineItem<Node>>);
static_assert(!Branchwise::TreeNodeProtocol<int>);

Node leaf(std::string id) {
  return Node{std::move(id), {}};
}

// R{A{A1{A11},A2},B{B1}}
Node sampleTree() {
  return Node{"R", {Node{"A", {Node{"A1", {leaf("A11")}}, leaf("A2")}}, Node{"B", {leaf("B1")}}}};
}

std::vector<std::string> ids(const std::vector<Node>& nodes) {
  std::vector<std::string> out;
  for (const Node& n : nodes) out.push_back(n.id);
  return out;
}

using Strings = std::vector<std::string>;

// The order is neither plain pre-order nor breadth-first: A and B come together, then all below A
// (A1, A2, A11), and only then B1. Breadth-first would put B1 ahead of A11. The root is left out,
// so a lone leaf gives an empty list.
TEST(TreeNodeTest, FlattenedListsEachNodesChildrenTogetherAheadOfTheirDescendants) {
  EXPECT_EQ(ids(Branchwise::flattened(sampleTree())), (Strings{"A", "B", "A1", "A2", "A11", "B1"}));
  EXPECT_TRUE(Branchwise::flattened(leaf("X")).empty());
  EXPECT_EQ(ids(Branchwise::flattened(Node{"P", {leaf("a"), leaf("b")}})), (Strings{"a", "b"}));

  // Copies carry their subtrees.
  auto flat = Branchwise::flattened(sampleTree());
  EXPECT_EQ(flat[0], sampleTree().children[0]);
}

TEST(TreeNodeTest, NodeAtPathAndPathsThatLeaveTheTree) {
  const Node tree = sampleTree();
  struct Case {
    Branchwise::IndexPath path;
    const char* expected;  // nullptr: no node
  };
  // The failing paths cover a negative index, an index one past the last child, as in {0, 2} where
  // A has two children, and a step below a leaf, as in {0, 0, 0, 0} under A11.
  const Case cases[] = {
      {{}, "R"},          {{0}, "A"},        {{1}, "B"},
      {{0, 0, 0}, "A11"}, {{1, 0}, "B1"},    {{2}, nullptr},
      {{-1}, nullptr},    {{0, 5}, nullptr}, {{0, 0, 0, 0}, nullptr},
      {{1, -3}, nullptr}, {{0, 2}, nullptr},
  };
  for (const Case& c : cases) {
    auto found = Branchwise::node(tree, c.path);
    if (c.expected == nullptr) {
      EXPECT_FALSE(found.has_value()) << testing::PrintToString(c.path);
    } else {
      ASSERT_TRUE(found.has_value()) << testing::PrintToString(c.path);
      EXPECT_EQ(found->id, c.expected);
    }
  }
  EXPECT_EQ(*Branchwise::node(tree, {0}), tree.children[0]) << "the whole subtree comes along";
}

TEST(TreeNodeTest, SetNodeReplacesOnlyTheAddressedSubtree) {
  Node tree = sampleTree();
  const Node replacement{"Z", {leaf("Z1")}};
  // Path {0, 1} takes A and then its second child, so A2 is swapped out while A1 and the B branch
  // stay as they were.
  ASSERT_TRUE(Branchwise::setNode(tree, replacement, {0, 1}));
  EXPECT_EQ(*Branchwise::node(tree, {0, 1}), replacement) << "its own children are kept";
  EXPECT_EQ(ids(tree.children[0].children), (Strings{"A1", "Z"}));
  EXPECT_EQ(tree.children[1], sampleTree().children[1]);

  ASSERT_TRUE(Branchwise::setNode(tree, leaf("Q"), {}));
  EXPECT_EQ(tree, leaf("Q")) << "the empty path replaces the node and its entire subtree";
}

TEST(TreeNodeTest, SetNodeAtAPathOutsideTheTreeChangesNothing) {
  // Naming the type of the first path settles the element type for the bare braces that follow.
  // Some of these paths fail only at their last step, such as {0, 0, 1}, where A1 has a single
  // child, so a partial edit on the way down would show.
  for (const Branchwise::IndexPath& bad :
       {Branchwise::IndexPath{2}, {-1}, {0, 0, 1}, {0, 0, 0, 0}, {1, 1}}) {
    Node tree = sampleTree();
    EXPECT_FALSE(Branchwise::setNode(tree, leaf("Z"), bad)) << testing::PrintToString(bad);
    EXPECT_EQ(tree, sampleTree());
  }
}

TEST(TreeNodeTest, NonVectorChildrenAreRebuiltOncePerLevel) {
  DequeNode tree(0, {DequeNode(1, {DequeNode(11), DequeNode(12)}), DequeNode(2)});
  ASSERT_TRUE(Branchwise::setNode(tree, DequeNode(99), {0, 1}));
  EXPECT_EQ(Branchwise::node(tree, {0, 1})->id(), 99);
  EXPECT_EQ(Branchwise::node(tree, {0, 0})->id(), 11);
  EXPECT_EQ(Branchwise::node(tree, {1})->id(), 2);
  // Path {0, 1} passes through two child collections, the root's and that of node 1, and each is
  // written back once. A write per child would raise these counts.
  EXPECT_EQ(tree.childrenWrites, 1);
  EXPECT_EQ(tree.children()[0].childrenWrites, 1);

  const DequeNode before = tree;
  // Node 1 has two children, so index 2 is found to be out of range only at the second level,
  // after the first step has succeeded.
  EXPECT_FALSE(Branchwise::setNode(tree, DequeNode(7), {0, 2}));
  EXPECT_EQ(tree, before);
  EXPECT_EQ(tree.childrenWrites, 1) << "a bad path rebuilds nothing";
}

TEST(TreeNodeTest, UpdateThroughAPathReadsThenWritesBack) {
  Node tree = sampleTree();
  ASSERT_TRUE(Branchwise::updateNode(tree, {1, 0}, [](Node& n) { n.id = "B1x"; }));
  EXPECT_EQ(Branchwise::node(tree, {1, 0})->id, "B1x");

  bool called = false;
  // B has one child, so the path leads nowhere; the callback must not run, since there is no node
  // to hand it.
  EXPECT_FALSE(Branchwise::updateNode(tree, {1, 1}, [&](Node&) { called = true; }));
  EXPECT_FALSE(called);
}

TEST(TreeNodeTest, MapTreeKeepsTheShapeAndVisitsParentsFirst) {
  std::vector<std::string> visits;
  const Label mapped = Branchwise::mapTree(sampleTree(), [&](const Node& n) {
    visits.push_back(n.id);
    // Children the transform gives are replaced by the mapped children of the input.
    return Label{"m" + n.id, {Label{"junk", {}}}};
  });
  // A parent is visited before its children and siblings go left to right, so a transform with
  // side effects can rely on this order.
  EXPECT_EQ(visits, (Strings{"R", "A", "A1", "A11", "A2", "B", "B1"}));
  const Label expected{"mR",
                       {Label{"mA", {Label{"mA1", {Label{"mA11", {}}}}, Label{"mA2", {}}}},
                        Label{"mB", {Label{"mB1", {}}}}}};
  EXPECT_EQ(mapped, expected);
}

TEST(TreeNodeTest, CompactMapTreeDropsWholeSubtreesUnvisited) {
  std::vector<std::string> visits;
  auto dropA = [&](const Node& n) -> std::optional<Node> {
    visits.push_back(n.id);
    if (n.id == "A") return std::nullopt;
    // The transform returns no children, yet B1 is still under B in the result, because the
    // children are filled in afterwards from the mapped input.
    return Node{n.id, {}};
  };
  const auto result = Branchwise::compactMapTree(sampleTree(), dropA);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, (Node{"R", {Node{"B", {leaf("B1")}}}}));
  EXPECT_EQ(visits, (Strings{"R", "A", "B", "B1"})) << "A's children are never offered";

  // Dropping the root leaves no tree to return, so the result is empty rather than a tree without
  // nodes.
  auto dropAll = [](const Node&) -> std::optional<Node> { return std::nullopt; };
  EXPECT_FALSE(Branchwise::compactMapTree(sampleTree(), dropAll).has_value());

  const std::vector<Node> forest = sampleTree().children;
  EXPECT_EQ(ids(Branchwise::compactMapChildren(forest, dropA)), (Strings{"B"}));
}

TEST(TreeNodeTest, AFailingTransformFailsTheWholeForest) {
  const std::vector<Node> forest = sampleTree().children;
  const std::vector<Node> before = forest;
  auto failOnLastLeaf = [](const Node& n) {
    // B1 is the last node visited, so all of A's tree has been mapped by the time this throws. The
    // exception must still reach the caller, with no partial forest returned and the input
    // unchanged.
    if (n.id == "B1") throw std::runtime_error("B1");
    return Label{n.id, {}};
  };
  EXPECT_THROW((void)Branchwise::mapChildren(forest, failOnLastLeaf), std::runtime_error);
  auto compactFail = [&](const Node& n) -> std::optional<Label> { return failOnLastLeaf(n); };
  EXPECT_THROW((void)Branchwise::compactMapChildren(forest, compactFail), std::runtime_error);
  EXPECT_EQ(forest, before);

  // Only the two top-level trees, A and B, are counted; their descendants are nested inside them.
  EXPECT_EQ(Branchwise::mapChildren(forest,
                                    [](const Node& n) {
                                      return Label{n.id, {}};
                                    })
                .size(),
            2u);
}

// The first tree is searched to its full depth before the second is looked at, so hit-deep, three
// levels down, wins over hit-top. A search by level would return hit-top.
TEST(TreeNodeTest, SearchesArePreOrder) {
  const std::vector<Node> forest = {Node{"X", {Node{"Y", {Node{"hit-deep", {}}}}}},
                                    Node{"hit-top", {}}};
  auto isHit = [](const Node& n) { return n.id.starts_with("hit"); };
  EXPECT_EQ(Branchwise::firstMapped(forest, isHit)->id, "hit-deep");
  EXPECT_FALSE(Branchwise::firstMapped(std::vector<Node>{}, isHit).has_value());
  EXPECT_THROW((void)Branchwise::firstMapped(
                   forest, [](const Node& n) -> bool { throw std::runtime_error(n.id); }),
               std::runtime_error);

  const Node tree = sampleTree();
  // A1, A2 and B1 all have two-character ids; A1 is first in pre-order.
  EXPECT_EQ(Branchwise::firstNode(tree, [](const Node& n) { return n.id.size() == 2; })->id, "A1");
  EXPECT_EQ(Branchwise::firstNode(tree, [](const Node& n) { return n.id == "R"; })->children.size(),
            2u)
      << "the node itself is tested first, and returned with its subtree";
  EXPECT_FALSE(Branchwise::firstNode(tree, [](const Node& n) { return n.id == "?"; }));
}

TEST(OutlineItemTest, IdentityEqualityAndHashFollowTheValuesIDAlone) {
  using Item = Branchwise::OutlineItem<Node>;
  const Item a(Node{"A", {}}, {});
  // Same id as the item above but with a different value and an extra child, so any comparison
  // beyond the id would tell them apart.
  const Item changed(Node{"A", {leaf("x")}}, {Item(leaf("x"), {})});
  const Item b(Node{"B", {}}, {});
  EXPECT_EQ(a, changed);
  EXPECT_NE(a, b);
  // Equal items must hash alike, or an unordered set could hold both; here the set keeps one A and
  // B, hence the size of 2.
  EXPECT_EQ(std::hash<Item>{}(a), std::hash<Item>{}(changed));
  std::unordered_set<Item> set{a, changed, b};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(changed[0].id(), "x");
}

}  // namespace
