/*
 * Applies snapshots to a data source attached to a recording view, then checks the order of calls
 * the view received, the rows it ended with and the flags given to completions. Forests are
 * written as text such as P(a b), which forest turns into items. Most tests build a fixture from
 * one text, apply another and compare, clearing the recorded calls where a later step must be
 * judged alone. Transitions that end in a full reload are also checked through the captured log.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Branchwise/DataSource.h"
#include "LogCapture.h"
#include "RandomForest.h"
#include "RecordingOutline.h"
#include "SourceFixture.h"
#include "TransitionProperty.h"

namespace {

using bwtest::forest;
using bwtest::Item;
using bwtest::RecordingOutline;
using DataSource = Branchwise::BranchwiseDataSource<Item>;
using Snapshot = Branchwise::BranchwiseSnapshot<Item>;
using Ref = Branchwise::OutlineRef<std::string>;
using Strings = std::vector<std::string>;

// The completion is noted among the view's calls too, to show where it comes in the batch.
struct Fixture : bwtest::SourceFixture<DataSource> {
  using SourceFixture::SourceFixture;
  void apply(const std::string& next, bool animated = true) {
    source.apply(Snapshot(forest(next)), animated, [this](bool ok) {
      completions.push_back(ok);
      view->calls.push_back("completion");
    });
  }
};

TEST(DataSourceTest, StartsEmptyAndSkipsEqualSnapshots) {
  Fixture f;
  EXPECT_EQ(f.source.numberOfChildren(Ref::topLevel()), 0);
  f.apply("A B", false);
  EXPECT_EQ(f.view->calls, (Strings{"reloadData", "completion"}));
  f.view->calls.clear();
  // This snapshot is built afresh from the same text, so it shares no data with the current one
  // and is equal by content only. The completion still runs, with false.
  f.apply("A B");
  EXPECT_EQ(f.view->calls, Strings{"completion"});
  EXPECT_EQ(f.completions, (std::vector<bool>{true, false}));
}

TEST(DataSourceTest, AnimatedApplySendsTheExpectedCalls) {
  struct Case {
    const char* name;
    const char* before;
    const char* after;
    Strings changes;
  };
  // Each index counts the rows as they stand at that call, with leaving rows still in place. For X
  // A to A N(N1), N goes in at 2 because X and A hold 0 and 1; removing X at 0 then leaves A N. A
  // move's target counts after the item has left its place, so moving 1 to 0 turns A B into B A.
  const Case cases[] = {
      {"a new parent first, its new leaves after the moves",
       "B",
       "A(A1 A2) B",
       {"insert A at 0 in top", "insert A1 at 0 in A", "insert A2 at 1 in A", "heights []",
        "completion"}},
      {"a retained item under a new parent: the parent, then the move",
       "A B",
       "N(A) B",
       {"insert N at 1 in top", "move 0 in top to 0 in N", "heights []", "completion"}},
      {"a parent leaves in one removal, last",
       "A(A1 A2) B",
       "B",
       {"remove A at 0 in top", "heights []", "completion"}},
      {"new leaves after retained siblings go at the end",
       "P(a b)",
       "P(a b c d)",
       {"insert c at 2 in P", "insert d at 3 in P", "heights [0]", "completion"}},
      {"a new item placed after a leaving sibling",
       "X A",
       "A N(N1)",
       {"insert N at 2 in top", "insert N1 at 0 in N", "remove X at 0 in top", "heights []",
        "completion"}},
      {"a new leaf before a retained sibling is placed before the moves",
       "X A",
       "N A",
       {"insert N at 1 in top", "remove X at 0 in top", "heights []", "completion"}},
      {"a swap is one move",
       "A B",
       "B A",
       {"move 1 in top to 0 in top", "heights []", "completion"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.before);
    f.apply(c.after);
    EXPECT_EQ(f.view->changes(), c.changes);
    // An empty list means the view could take every call at the moment it came, not just that the
    // final rows match.
    EXPECT_TRUE(f.view->refused.empty());
    EXPECT_EQ(f.view->rows(), bwtest::render(forest(c.after)));
    EXPECT_EQ(f.completions, std::vector<bool>{true});
    EXPECT_FALSE(f.source.fallbackSnapshot().has_value());
  }
}

TEST(DataSourceTest, ChangedRowsAreNotedInTheBatchAndReloadedAfterTheAnimation) {
  Fixture f("A B C");
  f.apply("A B:x C:y");
  // Heights name visible rows from the top: B is row 1 and C is row 2, while the unchanged A at
  // row 0 is left out.
  EXPECT_EQ(f.view->calls, (Strings{"begin", "end", "heights [1 2]", "completion"}));
  f.view->calls.clear();
  f.view->runAnimations();
  EXPECT_EQ(f.view->calls, (Strings{"reload B", "reload C"}));

  // Here the items only trade places and keep their values, so there is nothing to reload.
  Fixture unchanged("A B");
  unchanged.apply("B A");
  unchanged.view->calls.clear();
  unchanged.view->runAnimations();
  EXPECT_TRUE(unchanged.view->calls.empty()) << "the handler reloads nothing";
}

TEST(DataSourceTest, AnswersReadTheNewSnapshotFirstThenTheOld) {
  struct Case {
    const char* before;
    const char* after;
    const char* expected;  // count, then children 0..3 of P
  };
  // The new children come first, then old ones the new list lacks. In the second case b and a are
  // new and the leaving c follows, giving 3; index 3 is past the end and yields a ref without an
  // id, shown as a question mark.
  const Case cases[] = {
      {"P(a b)", "P(b a c)", "3 b a c ?"},
      {"P(a b c)", "P(b a)", "3 b a c ?"},
  };
  for (const Case& c : cases) {
    Fixture f(c.before);
    std::string seen;
    f.view->onCall = [&](const std::string& call) {
      if (call != "begin") return;
      const Ref p = Ref::item("P");
      seen = std::to_string(f.source.numberOfChildren(p));
      for (int i = 0; i < 4; ++i) {
        const Ref kid = f.source.child(i, p);
        seen += " " + (kid.id ? *kid.id : std::string("?"));
      }
    };
    f.apply(c.after);
    EXPECT_EQ(seen, c.expected) << c.before << " -> " << c.after;
    // Outside a batch only the current snapshot answers.
    EXPECT_EQ(f.source.numberOfChildren(Ref::item("P")),
              static_cast<int>(forest(c.after)[0].children.size()));
  }
  Fixture f("A(A1)");
  // A snapshot's own childrenOfOutlineItem answers a placeholder with the top-level nodes, one
  // here, so 0 shows that the data source treats the placeholder separately.
  EXPECT_EQ(f.source.numberOfChildren(f.source.child(7, Ref::topLevel())), 0) << "placeholder";
  EXPECT_FALSE(f.source.isItemExpandable(Ref::item("A"))) << "no client function";
  f.source.isExpandable = [](const Item& item) { return !item.children.empty(); };
  EXPECT_TRUE(f.source.isItemExpandable(Ref::item("A")));
  EXPECT_FALSE(f.source.isItemExpandable(Ref::placeholder()));
}

TEST(DataSourceTest, SwappingAParentWithItsChildEndsInAReportedReload) {
  // Moves visit parents from the last to the first, so the child's key comes first and the old
  // parent would go under its own child.
  bwtest::LogCapture logs(true);
  Fixture f("A(B)");
  f.apply("B(A)");
  EXPECT_EQ(f.view->changes(), (Strings{"reloadData", "completion"}));
  EXPECT_EQ(f.view->rows(), "B(A)");
  // The reload still brings the view to the new forest, so the completion reports true.
  EXPECT_EQ(f.completions, std::vector<bool>{true});
  ASSERT_EQ(logs.entries.size(), 1u);
  EXPECT_EQ(logs.entries[0].message,
            "OUTLINE DIFF INVALID MOVE INTO DESCENDANT\n"
            "REASON: Item would be moved under one of its current descendants.\n"
            "OLD_ITEM: OutlineItem(value: item \"A\", children: [OutlineItem(value: item \"B\", "
            "children: [])])\n"
            "NEW_ITEM: OutlineItem(value: item \"A\", children: [])\n"
            "FROM_PARENT_ID: nil\n"
            "TO_PARENT_ID: Optional(\"B\")");
}

TEST(DataSourceTest, ARepeatedIdentifierFallsBackToAReportedReload) {
  bwtest::LogCapture logs(true);
  Fixture f("A B");
  // B appears under A and at the top level. Tables keyed by id keep only the last one, so this
  // snapshot cannot be diffed.
  f.apply("A(B) B");
  EXPECT_EQ(f.view->changes(), (Strings{"reloadData", "completion"}));
  ASSERT_EQ(logs.entries.size(), 1u);
  EXPECT_TRUE(logs.entries[0].message.starts_with("OUTLINE DIFF INVALID SNAPSHOT\n"));
}

// Random forests can also put a parent under its own child, so a report of that kind is accepted;
// a report with another heading is not.
bool acceptableFallback(const std::string& report) {
  return report.starts_with("OUTLINE DIFF INVALID MOVE INTO DESCENDANT");
}

TEST(DataSourceTest, RandomTransitionsReachTheNewForest) {
  bwtest::checkRandomTransitionFamilies<DataSource>(acceptableFallback);
}

}  // namespace
