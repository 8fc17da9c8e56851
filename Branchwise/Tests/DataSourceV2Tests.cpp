/*
 * Drives a BranchwiseDataSourceV2 against a recording view and checks the calls the view receives,
 * the rows it ends up with and the flags passed to the completion handler. Trees are written as
 * short text, which Fixture::apply turns into a snapshot and hands to the source. The table test
 * covers transitions made step by step; later tests provoke changes that end in a full reload and
 * compare the logged report. Random transitions close the suite.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Branchwise/DataSourceV2.h"
#include "LogCapture.h"
#include "RandomForest.h"
#include "RecordingOutline.h"
#include "SourceFixture.h"
#include "TransitionProperty.h"

namespace {

using bwtest::forest;
using bwtest::Item;
using bwtest::RecordingOutline;
using DataSource = Branchwise::BranchwiseDataSourceV2<Item>;
using Snapshot = Branchwise::BranchwiseSnapshotV2<Item>;
using Ref = Branchwise::OutlineRef<std::string>;
using Strings = std::vector<std::string>;

struct Fixture : bwtest::SourceFixture<DataSource> {
  using SourceFixture::SourceFixture;
  void apply(const std::string& next, bool animated = true) {
    // The handler captures this, so the fixture has to outlive the update. The flag is true when
    // the snapshot was taken over, with or without animation, and false when it equalled the
    // current one.
    source.apply(Snapshot(forest(next)), animated, [this](bool ok) { completions.push_back(ok); });
  }
};

TEST(DataSourceV2Test, StartsEmptyAndAttachesToItsView) {
  Fixture f;
  EXPECT_EQ(f.view->source, &f.source);
  EXPECT_EQ(f.source.numberOfChildren(Ref::topLevel()), 0);
  EXPECT_EQ(f.source.numberOfChildren(Ref::placeholder()), 0);
  EXPECT_EQ(f.source.child(0, Ref::topLevel()), Ref::placeholder());
  EXPECT_EQ(f.source.insertionAnimationOptions(), 0x21u);
  EXPECT_EQ(f.source.removalAnimationOptions(), 0x21u);
}

TEST(DataSourceV2Test, DetachesFromTheViewWhenDestroyed) {
  auto view = std::make_shared<RecordingOutline>();
  { DataSource source(view); }
  // The view outlives the source here and holds a plain pointer to it, which would dangle if the
  // source did not clear it on destruction.
  EXPECT_EQ(view->source, nullptr);
}

TEST(DataSourceV2Test, PlainApplyReloadsTheView) {
  Fixture f;
  f.apply("A(A1) B", false);
  EXPECT_EQ(f.view->calls, Strings{"reloadData"});
  EXPECT_EQ(f.view->rows(), "A(A1) B");
  EXPECT_EQ(f.completions, std::vector<bool>{true});
}

TEST(DataSourceV2Test, AnEqualSnapshotTouchesNothing) {
  Fixture f("A(A1) B");
  f.apply("A(A1) B", true);
  EXPECT_TRUE(f.view->calls.empty());
  EXPECT_EQ(f.completions, std::vector<bool>{false});
}

// Items whose equality leaves their children out: a change deep in the tree must still reach
// the view, so snapshot equality compares every node.
struct Shallow {
  std::string id;
  std::string title;
  std::vector<Shallow> children;
  bool operator==(const Shallow& o) const { return id == o.id && title == o.title; }
};

TEST(DataSourceV2Test, ASubtreeChangeHiddenFromTheTopLevelValuesIsStillApplied) {
  using S = Branchwise::BranchwiseSnapshotV2<Shallow>;
  const S before({Shallow{"A", "A", {Shallow{"A1", "old", {}}}}});
  const S after({Shallow{"A", "A", {Shallow{"A1", "new", {}}}}});
  // Same ids and titles as before, but A1 stands beside A instead of under it, so equality has to
  // cover a node's place as well as its value.
  const S moved({Shallow{"A", "A", {}}, Shallow{"A1", "old", {}}});
  EXPECT_EQ(before.values(), after.values());
  EXPECT_NE(before, after);
  EXPECT_NE(before, moved);
  EXPECT_EQ(before, S({Shallow{"A", "A", {Shallow{"A1", "old", {}}}}}));
}

TEST(DataSourceV2Test, WithoutAViewApplyOnlyStoresTheSnapshot) {
  auto view = std::make_shared<RecordingOutline>();
  DataSource source(view);
  // The row lookups below come back empty only if the source does not keep the view alive itself:
  // a living view would show A in row 0.
  view.reset();
  std::vector<bool> completions;
  source.apply(Snapshot(forest("A B")), true, [&](bool ok) { completions.push_back(ok); });
  EXPECT_EQ(completions, std::vector<bool>{true});
  ASSERT_NE(source.valueForID("B"), nullptr);
  EXPECT_EQ(source.valueForID("B")->id, "B");
  EXPECT_FALSE(source.valueAtRow(0).has_value());
  EXPECT_FALSE(source.rowForValue(*source.valueForID("B")).has_value());
}

TEST(DataSourceV2Test, RowLookupsGoThroughTheView) {
  Fixture f("A(A1) B");
  // With A collapsed the visible rows are A and B, so B is row 1. Expanding A puts A1 between
  // them, B becomes row 2, and 3 is the first row past the end.
  f.view->allExpanded = false;
  EXPECT_EQ(f.source.rowForValue(*f.source.valueForID("B")), 1);
  EXPECT_FALSE(f.source.rowForValue(*f.source.valueForID("A1")).has_value()) << "collapsed";
  f.view->setItemExpanded("A", true);
  EXPECT_EQ(f.source.rowForValue(*f.source.valueForID("B")), 2);
  EXPECT_EQ(f.source.valueAtRow(1)->id, "A1");
  EXPECT_FALSE(f.source.valueAtRow(-1).has_value());
  EXPECT_FALSE(f.source.valueAtRow(3).has_value());
}

TEST(DataSourceV2Test, AnimatedTransitionsSendTheExpectedCalls) {
  struct Case {
    const char* name;
    const char* before;
    const char* after;
    // In the order sent: removals, insertions, moves, reloads, then the height note. Removals run
    // backwards because taking c from index 2 leaves a at index 0, where the next call expects it.
    Strings changes;
  };
  // Each index holds at the moment of its call, and a move's target counts the siblings after the
  // moved row is taken out. In the unsorted case P goes from u s v to k u s v, w k u s v, w s k u
  // v, w s k v u, and finally w s k u once v has gone to Z. Rows 0 and 5 are noted because four
  // children stand between P and Z.
  const Case cases[] = {
      {"a parent leaves with its children in one removal",
       "A(A1 A2(A21)) B",
       "B",
       {"remove A at 0 in top", "heights []"}},
      {"a new parent arrives with its new children in one insertion",
       "B",
       "A(A1 A2) B",
       {"insert A(A1 A2) at 0 in top", "heights []"}},
      {"a swap is one move", "A B", "B A", {"move 1 in top to 0 in top", "heights []"}},
      {"a retained item keeping its rank is not moved",
       "X A B",
       "A N B",
       {"remove X at 0 in top", "insert N at 1 in top", "heights []"}},
      {"a retained item under a new parent arrives as a move",
       "A B",
       "N(A) B",
       {"insert N at 1 in top", "move 0 in top to 0 in N", "heights []"}},
      {"new leaves are appended after retained siblings",
       "P(a b)",
       "P(a b c d)",
       {"insert c at 2 in P", "insert d at 3 in P", "reload P", "heights [0]"}},
      {"removals run last child first",
       "P(a b c)",
       "P(b)",
       {"remove c at 2 in P", "remove a at 0 in P", "reload P", "heights [0]"}},
      {"a changed value is reloaded and its row noted",
       "A B",
       "A B:x",
       {"reload B", "heights [1]"}},
      {"an insertion among unsorted siblings still lands in order",
       "P(u s v) Z(w)",
       "P(w s k u) Z(v)",
       {"insert k at 0 in P", "move 0 in Z to 0 in P", "move 3 in P to 1 in P",
        "move 3 in P to 4 in P", "move 3 in P to 0 in Z", "reload P", "reload Z", "heights [0 5]"}},
      {"changed values are reloaded in tree order",
       "P(a b) Q",
       "P:x(a b:y) Q",
       {"reload P", "reload b", "heights [0 2]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.before);
    f.apply(c.after);
    EXPECT_EQ(f.view->changes(), c.changes);
    EXPECT_EQ(f.view->calls.front(), "begin");
    EXPECT_TRUE(f.view->refused.empty());
    // These rows were built call by call, and the expected lists hold no reloadData, so a match
    // shows that the single steps alone lead to the new tree.
    EXPECT_EQ(f.view->rows(), bwtest::render(forest(c.after)));
    EXPECT_EQ(f.completions, std::vector<bool>{true});
    EXPECT_EQ(f.source.updatePhase(), DataSource::UpdatePhase::reload);
    EXPECT_FALSE(f.source.fallbackSnapshot().has_value());
  }
}

TEST(DataSourceV2Test, AnswersFollowThePhase) {
  Fixture f("P(a b) X(x1)");
  // Ties expandability to the item's children, so X+ or X- shows which tree the source answers
  // from: X holds x1 in the old tree and is a leaf in the new one.
  f.source.isExpandable = [](const Item& item) { return !item.children.empty(); };
  std::vector<std::string> seen;
  f.view->onCall = [&](const std::string& call) {
    const Ref p = Ref::item("P");
    std::string answer = call + ": " + std::to_string(f.source.numberOfChildren(p));
    // Asks for one index more than the largest child count, 3, to record the answer out of range
    // too. During the move, index 2 is missing from the old list a b, so c comes from the new one.
    for (int i = 0; i < 4; ++i) {
      const Ref kid = f.source.child(i, p);
      answer += " " + (kid.id ? *kid.id : std::string(kid.isPlaceholder ? "?" : "top"));
    }
    answer += f.source.isItemExpandable(Ref::item("X")) ? " X+" : " X-";
    seen.push_back(answer);
  };
  f.apply("P(b a c) X");
  // The probe refers to seen, which is destroyed before f, so it is taken off before the view can
  // be called again.
  f.view->onCall = nullptr;
  EXPECT_EQ(seen, (Strings{
                      "begin: 3 b a c ? X-",
                      "remove x1 at 0 in X: 2 a b ? ? X+",    // the tree being left
                      "insert c at 2 in P: 3 b a c ? X-",     // the tree moved to
                      "move 1 in P to 0 in P: 3 a b c ? X+",  // old first, then new
                      "reload P: 3 b a c ? X-",
                      "reload X: 3 b a c ? X-",
                      "end: 3 b a c ? X-",
                      "heights [0 4]: 3 b a c ? X-",
                  }));
  EXPECT_EQ(f.view->rows(), "P(b a c) X");
}

TEST(DataSourceV2Test, ExpandabilityComesFromTheClientOnly) {
  Fixture f("A(A1) B");
  EXPECT_FALSE(f.source.isItemExpandable(Ref::item("A"))) << "no client function";
  // Goes against the shape of the tree on purpose: A has a child and gets false, B is a leaf and
  // gets true, so neither answer can come from the child lists.
  f.source.isExpandable = [](const Item& item) { return item.id == "B"; };
  EXPECT_FALSE(f.source.isItemExpandable(Ref::item("A")));
  EXPECT_TRUE(f.source.isItemExpandable(Ref::item("B")));
  EXPECT_FALSE(f.source.isItemExpandable(Ref::placeholder()));
  EXPECT_FALSE(f.source.isItemExpandable(Ref::item("unknown")));
}

TEST(DataSourceV2Test, DropAnswersAskTheClientWithTheCurrentValue) {
  Fixture f("A B");
  EXPECT_EQ(f.source.dropOperation(*f.view, {}, Ref::item("A"), 0),
            Branchwise::DragOperation::none);
  EXPECT_FALSE(f.source.performDrop(*f.view, {}, Ref::item("A"), 0));
  std::vector<std::string> asked;
  // The item is null when the reference names none, as for the placeholder below. The any_cast
  // throws unless the dragging info holds a string, so both calls that reach this function pass
  // one.
  f.source.validateDrop = [&](auto&, const Branchwise::DraggingInfo& info, const Item* item,
                              int index) {
    asked.push_back((item ? item->id : "nil") + "@" + std::to_string(index) + ":" +
                    std::any_cast<std::string>(info));
    return Branchwise::DragOperation::move;
  };
  f.source.acceptDrop = [](auto&, const Branchwise::DraggingInfo&, const Item* item, int) {
    return item == nullptr;
  };
  EXPECT_EQ(f.source.dropOperation(*f.view, std::string("drag"), Ref::item("B"), 3),
            Branchwise::DragOperation::move);
  (void)f.source.dropOperation(*f.view, std::string("drag"), Ref::placeholder(), 0);
  EXPECT_EQ(asked, (Strings{"B@3:drag", "nil@0:drag"}));
  EXPECT_TRUE(f.source.performDrop(*f.view, {}, Ref::topLevel(), 0));
  EXPECT_FALSE(f.source.performDrop(*f.view, {}, Ref::item("A"), 0));
}

TEST(DataSourceV2Test, ARetainedItemWhoseAncestorLeavesEndsInAReportedReload) {
  bwtest::LogCapture logs(true);
  Fixture f("X(A) B");
  // Removing X takes A out of the view with it, so the later move of A finds no row to start from;
  // that is the -1 in FROM_INDEX. The source then closes the batch and reloads.
  f.apply("A B");
  EXPECT_EQ(f.view->changes(), (Strings{"remove X at 0 in top", "reloadData"}));
  EXPECT_EQ(f.view->calls[2], "end") << "the batch is closed before the reload";
  EXPECT_EQ(f.view->rows(), "A B");
  EXPECT_EQ(f.completions, std::vector<bool>{true});
  ASSERT_EQ(logs.entries.size(), 1u);
  EXPECT_EQ(logs.entries[0].message,
            "OUTLINE DIFF INVALID MOVE FROM\n"
            "REASON: Item is no longer at the expected FROM index under its current parent.\n"
            "OLD_ITEM: OutlineItem(value: item \"A\", children: [])\n"
            "NEW_ITEM: OutlineItem(value: item \"A\", children: [])\n"
            "FROM_INDEX: -1\n"
            "TO_INDEX: 0\n"
            "FROM_PARENT_CHILD_COUNT: 0\n"
            "FROM_PARENT_ID: Optional(\"X\")\n"
            "TO_PARENT_ID: nil");
  EXPECT_EQ(logs.entries[0].level, platform::LogLevel::error);
  EXPECT_EQ(logs.entries[0].subsystem, "com.quenmoss.Branchwise");
  EXPECT_EQ(logs.entries[0].category, "Branchwise");
}

TEST(DataSourceV2Test, AnInsertionBeyondTheViewsOwnCountIsReported) {
  bwtest::LogCapture logs(true);
  Fixture f("A B C");
  // The view lost a row behind the data source's back.
  f.view->mirror.remove(2, Ref::topLevel());
  f.apply("A B C N");
  // N belongs at index 3, but the view counts only 2 rows after losing C. The source compares the
  // two before sending, so no insert call appears here.
  EXPECT_EQ(f.view->changes(), Strings{"reloadData"});
  EXPECT_EQ(f.view->rows(), "A B C N");
  ASSERT_EQ(logs.entries.size(), 1u);
  EXPECT_EQ(logs.entries[0].message,
            "OUTLINE DIFF INVALID INSERT\n"
            "REASON: Snapshot requested an insertion beyond the current sibling count.\n"
            "NEW_ITEM: OutlineItem(value: item \"N\", children: [])\n"
            "TO_INDEX: 3\n"
            "CURRENT_CHILD_COUNT: 2\n"
            "PARENT_ID: nil");
  EXPECT_EQ(f.completions, std::vector<bool>{true});
}

TEST(DataSourceV2Test, ARepeatedIdentifierFallsBackToAReportedReload) {
  bwtest::LogCapture logs(true);
  Fixture f("A B");
  f.apply("A(B) B");
  // B stands both under A and at the top level, so an id no longer names a single row and cannot
  // pair old rows with new ones. The reload still completes with true.
  EXPECT_EQ(f.view->changes(), Strings{"reloadData"});
  EXPECT_EQ(f.completions, std::vector<bool>{true});
  ASSERT_EQ(logs.entries.size(), 1u);
  EXPECT_EQ(logs.entries[0].message,
            "OUTLINE DIFF INVALID SNAPSHOT\n"
            "REASON: Snapshot holds an identifier more than once.\n"
            "SNAPSHOT: NEW\n"
            "REPEATED_ID: \"B\"");
  // And away from it again: the old side now repeats an id.
  f.apply("A C");
  EXPECT_EQ(f.view->changes().back(), "reloadData");
  EXPECT_EQ(f.view->rows(), "A C");
}

TEST(DataSourceV2Test, FailedChecksAreSilentWhileTheSwitchIsOff) {
  // A missing key and a stored false must both mean off. The transition is one that logs a report
  // when the switch is on, and the view still has to reach the new rows.
  for (std::optional<bool> stored : {std::optional<bool>{}, std::optional<bool>{false}}) {
    bwtest::LogCapture logs(stored);
    Fixture f("X(A) B");
    f.apply("A B");
    EXPECT_EQ(f.view->rows(), "A B");
    EXPECT_TRUE(logs.entries.empty());
  }
}

// A full reload is only acceptable where the pair defeats a check for real: an item whose old
// ancestor leaves first cannot be carried out of it.
bool acceptableFallback(const std::string& report) {
  // The move report is recognised by its first line, the insertion report by its reason, wherever
  // that stands in the text. A report with neither is not accepted.
  return report.starts_with("OUTLINE DIFF INVALID MOVE FROM") ||
         report.find(Branchwise::detail::kInsertUnderMissingParent) != std::string::npos;
}

TEST(DataSourceV2Test, RandomTransitionsReachTheNewForest) {
  bwtest::checkRandomTransitionFamilies<DataSource>(acceptableFallback);
}

}  // namespace
