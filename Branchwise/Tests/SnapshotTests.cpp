/*
 * Checks the lookup tables a snapshot builds from a forest of items, such as children by parent,
 * parent by id and index among siblings. The typed tests run one body against both snapshot
 * generations, so the two must agree on what is checked there; the comparison data is tested for
 * V2 alone. Forests are written as text, with a node's children in brackets after its id.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Branchwise/Snapshot.h"
#include "RecordingOutline.h"

namespace {

using bwtest::forest;
using bwtest::Item;
using V2 = Branchwise::BranchwiseSnapshotV2<Item>;
using V1 = Branchwise::BranchwiseSnapshot<Item>;
using Ref = Branchwise::OutlineRef<std::string>;
using PID = std::optional<std::string>;

template <class Span>
std::string ids(const Span& nodes) {
  std::string out;
  for (const auto& n : nodes) out += (out.empty() ? "" : " ") + n.id();
  return out;
}

template <class Snapshot>
class SnapshotTest : public testing::Test {};
using Generations = testing::Types<V1, V2>;
TYPED_TEST_SUITE(SnapshotTest, Generations);

TYPED_TEST(SnapshotTest, TablesOfAForest) {
  const TypeParam s(forest("A(A1 A2(A21)) B"));
  // The top level comes first under nullopt, then the ids in pre-order, leaves included.
  EXPECT_EQ(s.parentOrder(), (std::vector<PID>{std::nullopt, "A", "A1", "A2", "A21", "B"}));
  EXPECT_EQ(s.childrenByParent().size(), 6u);
  EXPECT_EQ(ids(s.childrenOfParentID(std::nullopt)), "A B");
  EXPECT_EQ(ids(s.childrenOfParentID("A2")), "A21");
  EXPECT_TRUE(s.childrenByParent().contains("B")) << "a leaf has an empty entry";
  EXPECT_TRUE(s.childrenOfParentID("B").empty());
  EXPECT_TRUE(s.childrenOfParentID("nope").empty());
  const std::pair<const char*, int> indices[] = {
      {"A", 0}, {"A1", 0}, {"A2", 1}, {"A21", 0}, {"B", 1}};
  for (auto [id, index] : indices) EXPECT_EQ(s.childIndexByID().at(id), index) << id;
  EXPECT_EQ(s.parentIDOf("A21"), PID("A2"));
  EXPECT_EQ(s.parentIDOf("B"), PID());
  // An unknown id gives the same empty answer as the top-level B, so this call alone cannot tell a
  // root from an absent node.
  EXPECT_EQ(s.parentIDOf("unknown"), PID());
  EXPECT_EQ(s.ids().size(), 5u);
  ASSERT_NE(s.nodeForID("A2"), nullptr);
  EXPECT_EQ(ids(s.nodeForID("A2")->children), "A21");
  EXPECT_EQ(s.nodeForID("A2")->value.id, "A2");
  EXPECT_EQ(s.nodeForID("zz"), nullptr);
  EXPECT_EQ(s.values(), forest("A(A1 A2(A21)) B"));
  EXPECT_TRUE(s.repeatedIDs().empty());
}

TYPED_TEST(SnapshotTest, OutlineItemLookupsFallBackToTheTopLevel) {
  const TypeParam s(forest("A(A1) B"));
  EXPECT_EQ(ids(s.childrenOfOutlineItem(Ref::item("A"))), "A1");
  // An id that is not in the snapshot also falls back here, while childrenOfParentID gives an
  // empty list for one.
  for (const Ref& ref : {Ref::topLevel(), Ref::placeholder(), Ref::item("missing")}) {
    EXPECT_EQ(ids(s.childrenOfOutlineItem(ref)), "A B");
  }
  EXPECT_EQ(s.nodeForOutlineItem(Ref::placeholder()), nullptr);
  EXPECT_EQ(s.nodeForOutlineItem(Ref::topLevel()), nullptr);
  EXPECT_EQ(s.nodeForOutlineItem(Ref::item("A1"))->id(), "A1");
}

TYPED_TEST(SnapshotTest, EmptySnapshotsAndEquality) {
  const TypeParam empty = TypeParam::empty();
  const TypeParam ofNothing(std::vector<Item>{});
  EXPECT_TRUE(empty.parentOrder().empty());
  EXPECT_TRUE(empty.childrenByParent().empty());
  // A snapshot of zero items still has its top-level entry, while empty() has no entries at all.
  // The two must compare equal all the same, so equality cannot rest on these raw tables.
  EXPECT_EQ(ofNothing.parentOrder(), std::vector<PID>{std::nullopt});
  EXPECT_EQ(ofNothing.childrenByParent().size(), 1u);
  EXPECT_EQ(empty, ofNothing);
  EXPECT_TRUE(empty.childrenOfOutlineItem(Ref::topLevel()).empty());

  EXPECT_EQ(TypeParam(forest("A(A1) B")), TypeParam(forest("A(A1) B")));
  EXPECT_NE(TypeParam(forest("A(A1) B")), TypeParam(forest("A(A1:x) B")));
  EXPECT_NE(TypeParam(forest("A(A1) B")), TypeParam(forest("B A(A1)")));

  // Copies share their tables and stay valid on their own.
  auto original = std::make_unique<TypeParam>(forest("A(A1)"));
  const TypeParam copy = *original;
  original.reset();
  EXPECT_EQ(ids(copy.childrenOfParentID("A")), "A1");
}

TYPED_TEST(SnapshotTest, RepeatedIdentifiersAreRecorded) {
  const TypeParam s(forest("A(B) B C(A)"));
  // Pre-order meets A, B, B, C, A, so the second B is noted before the second A.
  EXPECT_EQ(s.repeatedIDs(), (std::vector<std::string>{"B", "A"}));
  // The later node wins every table, so walking children still ends.
  EXPECT_EQ(s.parentIDOf("A"), PID("C"));
  // The A under C is a leaf, and its empty list has replaced the one that held B.
  EXPECT_TRUE(s.childrenOfParentID("A").empty());
}

TEST(SnapshotV2Test, ComparisonData) {
  const V2 s(forest("A(A1 A2(A21)) B"));
  const auto digest = s.comparisonData();
  using Set = std::unordered_set<std::string>;
  ASSERT_EQ(digest.size(), 5u);
  EXPECT_EQ(digest.at("A").descendantsByID, (Set{"A1", "A2", "A21"}));
  EXPECT_FALSE(digest.at("A").isLeaf);
  // The fields are parent id, index among siblings, descendant ids and leaf flag; A2 is the second
  // child of A, hence 1.
  EXPECT_EQ(digest.at("A2"), (V2::ComparisonData{"A", 1, Set{"A21"}, false}));
  EXPECT_EQ(digest.at("A21"), (V2::ComparisonData{"A2", 0, Set{}, true}));
  EXPECT_EQ(digest.at("B"), (V2::ComparisonData{std::nullopt, 1, Set{}, true}));
}

}  // namespace
