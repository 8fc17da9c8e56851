/*
 * Tests the constraint helpers in two stages: makeConstraints describes how a view relates to a
 * reference widget, and activate applies what its block returns, which activeConstraints then
 * reports. The first test checks the descriptions alone, the second checks what activation
 * receives, and the last two read widget geometry after activation, resizes and a change of layout
 * direction. Each test calls apptest::application() first, since Qt needs a QApplication before a
 * widget exists.
 */
#include <gtest/gtest.h>

#include <QWidget>
#include <memory>
#include <vector>

#include "QuorKit/AppKitHelpers/LayoutConstraints.h"
#include "QuorKit/Tests/AppKitHelpers/TestApplication.h"

namespace {

using namespace QuorKit;
using A = LayoutAttribute;

struct Expected {
  A attribute;
  double constant;
};

TEST(MakeConstraints, RecipesGiveAnchorsAndConstantsInOrder) {
  apptest::application();
  QWidget reference;
  auto* view = new QWidget(&reference);
  const QRect before = view->geometry();
  // Trailing and bottom constants are negative because an inset moves those edges back towards the
  // middle: individual(8, 4) gives leading 8 and trailing -8, top 4 and bottom -4.
  struct Case {
    const char* name;
    ConstraintType type;
    Offset offset;
    std::vector<Expected> expected;
  };
  // clang-format off
  const std::vector<Case> cases = {
    {"edges, individual",   ConstraintType::pinningToEdges(),           Offset::individual(8, 4),
     {{A::top, 4}, {A::trailing, -8}, {A::bottom, -4}, {A::leading, 8}}},
    {"edges, uniform 0",    ConstraintType::pinningToEdges(),           Offset::uniform(0),
     {{A::top, 0}, {A::trailing, 0}, {A::bottom, 0}, {A::leading, 0}}},
    {"horizontally, -10",   ConstraintType::pinningHorizontally(-10),   Offset::individual(8, 4),
     {{A::width, -10}, {A::centerX, 0}}},
    {"center ignores offset", ConstraintType::pinningToCenter(),        Offset::uniform(20),
     {{A::centerX, 0}, {A::centerY, 0}}},
  };
  // clang-format on
  for (const auto& c : cases) {
    const auto made = makeConstraints(view, c.type, &reference, c.offset);
    // A wrong count must end the test here, because the loop indexes the expected list by the size
    // of the made one.
    ASSERT_EQ(made.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < made.size(); ++i) {
      EXPECT_EQ(made[i].item, view) << c.name << " #" << i;
      EXPECT_EQ(made[i].other, &reference) << c.name << " #" << i;
      EXPECT_EQ(made[i].attribute, c.expected[i].attribute) << c.name << " #" << i;
      EXPECT_EQ(made[i].otherAttribute, c.expected[i].attribute) << c.name << " #" << i;
      EXPECT_EQ(made[i].constant, c.expected[i].constant) << c.name << " #" << i;
    }
  }
  // Made, never activated: nothing moved and nothing is active.
  EXPECT_TRUE(activeConstraints(view).empty());
  EXPECT_EQ(view->geometry(), before);
}

TEST(ConstraintsBuilder, ActivatesExactlyWhatTheBlockBuildsInOrder) {
  apptest::application();
  QWidget parent;
  const auto edges = [&](QWidget* v) {
    return makeConstraints(v, ConstraintType::pinningToEdges(), &parent, Offset::uniform(2));
  };
  const LayoutConstraint extra{nullptr, A::height, &parent, A::height, -50};

  auto* single = new QWidget(&parent);
  auto* mixed = new QWidget(&parent);
  auto* none = new QWidget(&parent);
  LayoutConstraint one = extra;
  one.item = single;
  LayoutConstraint tail = extra;
  tail.item = mixed;

  int calls = 0;
  std::vector<LayoutConstraint> built;
  // Keeps a copy of what the block built, to compare with the list reported as active, and counts
  // the calls: three runs must call their blocks three times in total.
  const auto run = [&](auto block) {
    activate([&] {
      ++calls;
      built = block();
      return built;
    });
  };
  run([&] { return ConstraintsBuilder::build(one); });
  EXPECT_EQ(activeConstraints(single), std::vector<LayoutConstraint>{one});
  // Lists and single constraints mix in one build: four edges and then the tail make five, in the
  // order written.
  run([&] { return ConstraintsBuilder::build(edges(mixed), tail); });
  ASSERT_EQ(built.size(), 5u);
  EXPECT_EQ(built.back(), tail);
  EXPECT_EQ(activeConstraints(mixed), built);
  run([] { return ConstraintsBuilder::build(); });
  EXPECT_TRUE(built.empty());
  EXPECT_TRUE(activeConstraints(none).empty());
  EXPECT_EQ(calls, 3);
  // Duplicates are kept, as written.
  EXPECT_EQ(ConstraintsBuilder::build(one, one).size(), 2u);
}

TEST(ActivatedConstraints, PlaceTheViewAndFollowTheReference) {
  apptest::application();
  QWidget parent;
  parent.resize(200, 100);
  auto* sibling = new QWidget(&parent);
  sibling->setGeometry(20, 30, 100, 40);
  auto* inset = new QWidget(&parent);
  auto* overhang = new QWidget(&parent);
  auto* centred = new QWidget(&parent);
  centred->resize(40, 20);
  auto* beside = new QWidget(&parent);
  beside->setGeometry(0, 7, 10, 10);
  // Qt holds back the resize event of a hidden widget until it is shown, so the parent is shown
  // for the later resizes to be delivered at once.
  parent.show();
  activate([&] {
    return ConstraintsBuilder::build(
        makeConstraints(inset, ConstraintType::pinningToEdges(), &parent, Offset::individual(8, 4)),
        makeConstraints(overhang, ConstraintType::pinningToEdges(), &parent, Offset::uniform(-5)),
        makeConstraints(centred, ConstraintType::pinningToCenter(), &parent, Offset::uniform(9)),
        makeConstraints(beside, ConstraintType::pinningHorizontally(-10), sibling,
                        Offset::uniform(0)));
  });
  EXPECT_EQ(inset->geometry(), QRect(8, 4, 184, 92));
  EXPECT_EQ(overhang->geometry(), QRect(-5, -5, 210, 110));
  // Centring keeps the view's own 40 by 20 and ignores the offset of 9: (200 - 40) / 2 = 80 and
  // (100 - 20) / 2 = 40.
  EXPECT_EQ(centred->geometry(), QRect(80, 40, 40, 20));
  // 10 narrower than the sibling, centred on it; its vertical place is untouched.
  EXPECT_EQ(beside->geometry(), QRect(25, 7, 90, 10));

  // Nothing is activated again, so the resizes alone must move the views. The sibling's new centre
  // is x = 30 and beside becomes 60 - 10 = 50 wide, which puts its left edge at 30 - 25 = 5.
  parent.resize(300, 150);
  sibling->setGeometry(0, 0, 60, 10);
  EXPECT_EQ(inset->geometry(), QRect(8, 4, 284, 142));
  EXPECT_EQ(centred->geometry(), QRect(130, 65, 40, 20));
  EXPECT_EQ(beside->geometry(), QRect(5, 7, 50, 10));

  // A reference that goes away leaves the view where it was.
  delete sibling;
  // This resize would show up a constraint still in force. Both of beside's constraints referred
  // to the deleted sibling, so none is left.
  parent.resize(100, 100);
  EXPECT_EQ(beside->geometry(), QRect(5, 7, 50, 10));
  EXPECT_EQ(activeConstraints(beside).size(), 0u);
}

TEST(ActivatedConstraints, LeadingFollowsTheLayoutDirection) {
  apptest::application();
  QWidget parent;
  parent.resize(200, 100);
  auto* view = new QWidget(&parent);
  activate([&] {
    return ConstraintsBuilder::build(LayoutConstraint{view, A::leading, &parent, A::leading, 10},
                                     LayoutConstraint{view, A::width, &parent, A::width, -150},
                                     LayoutConstraint{view, A::top, &parent, A::top, 0},
                                     LayoutConstraint{view, A::height, &parent, A::height, 0});
  });
  EXPECT_EQ(view->geometry(), QRect(10, 0, 50, 100));
  parent.setLayoutDirection(Qt::RightToLeft);
  // Leading now means the right edge: 10 in from 200 is 190, and 190 - 50 = 140. Setting the
  // direction must be enough to place the view again.
  EXPECT_EQ(view->geometry(), QRect(140, 0, 50, 100));
}

}  // namespace
