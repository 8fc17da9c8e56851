/*
 * Checks how a panel's place is remembered and replayed. A window's rectangle becomes two
 * fractions of a screen's visible frame, the fractions go into shared settings, and later they
 * become a top-left point on whichever screen is then preferred. The pure maths is tested first,
 * then the manager that joins it to settings, screens and mouse, then the unimplemented client and
 * the migration of older settings. The manager tests replace the screen and mouse clients through
 * the dependency scope, while the settings are shared objects that each fixture test resets. All
 * rectangles are y up, so a window's top is its origin y plus its height.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <cmath>
#include <limits>
#include <map>

#include "Platform/Defaults/DefaultsStore.h"
#include "Platform/Dependencies/Testing.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"
#include "QuorKitPrivate/QuorAgentWindow/PreferredScreenSettingView.h"
#include "QuorKitPrivate/QuorAgentWindow/QuorAgentWindowManager.h"
#include "QuorKitPrivate/QuorAgentWindow/QuorAgentWindowManagerClient.h"
#include "QuorKitPrivate/QuorAgentWindow/Tests/UIKitTestSupport.h"

namespace {

using QuorKit::CGPoint;
using QuorKit::CGRect;
using QuorKit::Screen;
using QuorKitPrivate::PreferredScreen;
using QuorKitPrivate::QuorAgentWindowManager;
using Fractions = QuorAgentWindowManager::Fractions;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

CGRect rect(double x, double y, double w, double h) {
  return CGRect{{x, y}, {w, h}};
}

// Three screens in the program's space (y up): the primary with a 30-point bar at its top, one to
// its right, one below it.
Screen screen(const std::string& name, CGRect frame, CGRect visible) {
  Screen s;
  s.localizedName = name;
  s.frame = frame;
  s.visibleFrame = visible;
  return s;
}
// The visible frame runs from y 25 to y 900, so vertical fractions on this screen are distances
// below 900 divided by 875, and horizontal ones are divided by 1440.
const Screen kPrimary = screen("primary", rect(0, 0, 1440, 900), rect(0, 25, 1440, 875));
const Screen kRight = screen("right", rect(1440, 0, 1920, 1080), rect(1440, 0, 1920, 1080));
const Screen kBelow = screen("below", rect(0, -768, 1024, 768), rect(0, -768, 1024, 768));

// The x fraction is the window's centre measured from the visible frame's left edge, and the y
// fraction is the distance of the window's top below the frame's top. Both are taken after the
// window has been moved onto the frame.
TEST(PlacementMaths, FractionsOfAWindowOnItsScreen) {
  struct Case {
    const char* what;
    CGRect window;
    CGRect visible;
    std::optional<Fractions> expected;
  };
  // First row: the centre is 400 + 320 = 720, and 720 / 1440 = 0.5; the top is 700 + 100 = 800,
  // which is 100 below 900. For the window past the right edge, x moves from 1300 to 1440 - 640 =
  // 800, giving a centre of 1120. For the one below the frame, the bottom moves up to 25, so the
  // top is 125 and the distance is 775. A window too large to fit counts as centred with its top
  // at the frame's top.
  const Case cases[] = {
      {"centred, top 100 below the top", rect(400, 700, 640, 100), kPrimary.visibleFrame,
       Fractions{0.5, 100.0 / 875}},
      // Partly off screen: moved wholly onto it against the edge it crossed, not mirrored to the
      // other side of that edge.
      {"centre on the left edge", rect(-320, 800, 640, 100), kPrimary.visibleFrame,
       Fractions{320.0 / 1440, 0}},
      {"centre 100 left of the screen", rect(-420, 500, 640, 100), kPrimary.visibleFrame,
       Fractions{320.0 / 1440, 300.0 / 875}},
      {"centre right of the screen", rect(1300, 500, 640, 100), kPrimary.visibleFrame,
       Fractions{1120.0 / 1440, 300.0 / 875}},
      {"top above the visible frame", rect(400, 850, 640, 100), kPrimary.visibleFrame,
       Fractions{0.5, 0}},
      {"bottom below the visible frame", rect(400, -50, 640, 100), kPrimary.visibleFrame,
       Fractions{0.5, 775.0 / 875}},
      {"wider and taller than the visible frame", rect(-300, -100, 2000, 1200),
       kPrimary.visibleFrame, Fractions{0.5, 0}},
      {"on the screen below", rect(192, -484, 640, 100), kBelow.visibleFrame, Fractions{0.5, 0.5}},
      // A frame without area or with non-finite values stores nothing (no ±inf, no NaN).
      {"zero-size visible frame", rect(400, 700, 640, 100), rect(0, 0, 0, 0), std::nullopt},
      {"zero-height visible frame", rect(400, 700, 640, 100), rect(0, 0, 100, 0), std::nullopt},
      {"NaN window", rect(nan, 700, 640, 100), kPrimary.visibleFrame, std::nullopt},
      {"infinite visible frame", rect(400, 700, 640, 100), rect(0, 0, inf, 900), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = QuorAgentWindowManager::fractionsFor(c.window, c.visible);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    // The assertion above has shown that both optionals agree, so past this line c.expected holds
    // a value too and may be dereferenced.
    if (!got) continue;
    EXPECT_DOUBLE_EQ(got->x, c.expected->x);
    EXPECT_DOUBLE_EQ(got->y, c.expected->y);
  }
}

// The inverse of the fractions: x is the frame's left edge plus the fraction of its width, less
// half the panel's width, and y is the frame's top less the fraction of its height. Only the
// panel's width is needed, because the stored y refers to its top edge.
TEST(PlacementMaths, TopLeftPointFromStoredFractions) {
  struct Case {
    const char* what;
    double width;
    CGRect visible;
    Fractions fractions;
    std::optional<CGPoint> expected;
  };
  // On the right screen, {0.5, 0.25} gives x = 1440 + 960 - 320 = 2080 and y = 1080 - 270 = 810. A
  // zero in either fraction counts as nothing stored, and 1 is the largest value accepted: {1, 1}
  // gives 1440 - 50 = 1390 and 900 - 875 = 25, with no further move onto the screen.
  const Case cases[] = {
      {"same screen", 640, kPrimary.visibleFrame, {0.5, 100.0 / 875}, CGPoint{400, 800}},
      {"replayed in proportion on the right screen",
       640,
       kRight.visibleFrame,
       {0.5, 0.25},
       CGPoint{1440 + 960 - 320, 810}},
      {"replayed on the screen below",
       200,
       kBelow.visibleFrame,
       {0.25, 0.5},
       CGPoint{256 - 100, -384}},
      {"nothing stored", 640, kPrimary.visibleFrame, {0, 0}, std::nullopt},
      {"x only", 640, kPrimary.visibleFrame, {0.5, 0}, std::nullopt},
      {"negative", 640, kPrimary.visibleFrame, {-0.5, 0.2}, std::nullopt},
      {"infinite", 640, kPrimary.visibleFrame, {inf, 0.2}, std::nullopt},
      {"NaN", 640, kPrimary.visibleFrame, {0.5, nan}, std::nullopt},
      {"the far edges", 100, kPrimary.visibleFrame, {1, 1}, CGPoint{1390, 25}},
      // No place fractionsFor gives: the panel opens centred instead of off the screen.
      {"above 1", 100, kPrimary.visibleFrame, {1.5, 0.5}, std::nullopt},
      {"the largest stored integer",
       100,
       kPrimary.visibleFrame,
       {0.5, double(std::numeric_limits<std::int64_t>::max())},
       std::nullopt},
      {"huge reals", 100, kPrimary.visibleFrame, {1e300, 1e19}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = QuorAgentWindowManager::topLeftPointFor(c.width, c.visible, c.fractions);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_DOUBLE_EQ(got->x, c.expected->x);
    EXPECT_DOUBLE_EQ(got->y, c.expected->y);
  }
}

// The manager over fake screens and mouse, with the settings of the test's own config folder.
class ManagerTest : public ::testing::Test {
 protected:
  // The settings are shared objects, so values written by one test could reach the next. Zero
  // fractions stand for no stored position.
  void SetUp() override {
    uikittest::application();
    QuorKitPrivate::sharedPreferredScreen().set(PreferredScreen::withKeyboardFocus);
    QuorKitPrivate::sharedWindowOriginXFraction().set(0);
    QuorKitPrivate::sharedWindowOriginYFraction().set(0);
  }
  // The clients read the fixture's members through this at each call, so a body can change mouse
  // midway and the same manager sees it. The manager is built inside the scope so that it finds
  // the fake clients, and it is gone once body returns.
  void run(const std::function<void(QuorAgentWindowManager&)>& body) {
    platform::withDependencies(
        [&](platform::DependencyValues& v) {
          QuorKit::NSScreenClient screens;
          screens.main = [this] { return mainScreen; };
          screens.screens = [this] { return list; };
          v.set<QuorKit::NSScreenClient>(screens);
          QuorKit::NSEventClient events;
          events.mouseLocation = [this] { return mouse; };
          v.set<QuorKit::NSEventClient>(events);
        },
        [&] {
          QuorAgentWindowManager manager;
          body(manager);
        });
  }
  std::vector<Screen> list{kPrimary, kRight, kBelow};
  // Deliberately not the first screen of the list, so that the keyboard-focus and menu-bar
  // preferences give different answers.
  std::optional<Screen> mainScreen = kRight;
  CGPoint mouse{10, 10};
};

TEST_F(ManagerTest, PreferredScreenByPreference) {
  struct Case {
    const char* what;
    PreferredScreen preference;
    CGPoint mouse;
    std::optional<std::string> expected;
  };
  // The point at y 910 is above the primary's top edge of 900 and left of the right screen, which
  // starts at x 1440, so no screen contains it and the result is empty, with no fallback. The last
  // row puts the mouse on the right screen to show that the menu-bar preference ignores it.
  const Case cases[] = {
      {"keyboard focus: the main screen", PreferredScreen::withKeyboardFocus, {0, 0}, "right"},
      {"mouse on the primary", PreferredScreen::withMouseCursor, {700, 400}, "primary"},
      {"mouse on the right screen", PreferredScreen::withMouseCursor, {2000, 50}, "right"},
      {"mouse on the screen below", PreferredScreen::withMouseCursor, {500, -10}, "below"},
      {"mouse over the primary's bar", PreferredScreen::withMouseCursor, {700, 910}, std::nullopt},
      {"mouse outside every screen", PreferredScreen::withMouseCursor, {-50, 100}, std::nullopt},
      {"menu bar: the first screen", PreferredScreen::withMenuBar, {2000, 50}, "primary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QuorKitPrivate::sharedPreferredScreen().set(c.preference);
    mouse = c.mouse;
    run([&](QuorAgentWindowManager& m) {
      auto got = m.getPreferredScreen();
      // A failed assertion leaves only this lambda, so the loop still goes on to the remaining
      // cases.
      ASSERT_EQ(got.has_value(), c.expected.has_value());
      if (got) {
        EXPECT_EQ(got->localizedName, *c.expected);
      }
    });
  }
}

TEST_F(ManagerTest, RemembersOnOneScreenAndReplaysOnThePreferredOne) {
  QuorKitPrivate::sharedPreferredScreen().set(PreferredScreen::withMouseCursor);
  run([&](QuorAgentWindowManager& m) {
    mouse = {100, 100};
    EXPECT_EQ(m.getTopLeftPoint(rect(0, 0, 640, 400)), std::nullopt) << "nothing stored yet";

    m.setTopLeftPoint(rect(400, 700, 640, 100), kPrimary);
    // The rectangle passed in differs in origin and height from the stored one, yet the answer is
    // the same: only its width of 640 matters, as 720 - 320 = 400.
    EXPECT_EQ(m.getTopLeftPoint(rect(123, 456, 640, 999)), (CGPoint{400, 800}));

    mouse = {2000, 500};  // the pointer moved to the right screen
    EXPECT_EQ(m.getTopLeftPoint(rect(0, 0, 640, 400)),
              (CGPoint{1440 + 960 - 320, 1080 - 1080 * (100.0 / 875)}));

    // A window dragged off the left edge comes back against it, whole, not mirrored.
    m.setTopLeftPoint(rect(-420, 500, 640, 100), kPrimary);
    // The window's real centre was at -100. What is stored is the centre after moving it to x 0,
    // which is 320.
    EXPECT_DOUBLE_EQ(QuorKitPrivate::sharedWindowOriginXFraction().get(), 320.0 / 1440);
    mouse = {100, 100};
    const auto back = m.getTopLeftPoint(rect(0, 0, 640, 400));
    ASSERT_TRUE(back);
    // The expected x is zero, where a comparison by units in the last place allows almost no
    // rounding error, so a fixed tolerance is used for the result of dividing by 1440 and
    // multiplying back.
    EXPECT_NEAR(back->x, 0, 1e-9);
    EXPECT_NEAR(back->y, 600, 1e-9);

    // A screen without area stores nothing: the earlier position stays.
    m.setTopLeftPoint(rect(400, 700, 640, 100), kPrimary);
    m.setTopLeftPoint(rect(400, 700, 640, 100),
                      screen("empty", rect(0, 0, 0, 0), rect(0, 0, 0, 0)));
    EXPECT_DOUBLE_EQ(QuorKitPrivate::sharedWindowOriginXFraction().get(), 0.5);
  });
}

// The stored form of a hand-written origin: a whole number reads as the same double, and a huge
// one is no place on the screen.
TEST_F(ManagerTest, AnOriginFarBeyondTheScreenOpensThePanelCentred) {
  using V = platform::DefaultsValue;
  const V huge[] = {V(std::numeric_limits<std::int64_t>::max()), V(1e300), V(1.5)};
  for (const V& value : huge) {
    SCOPED_TRACE(value.description());
    // A valid x in each round, so that an empty result can come only from the y value under test.
    QuorKitPrivate::sharedWindowOriginXFraction().set(0.5);
    // Writes to the store under the raw key instead of through the shared setting, so the value
    // keeps its own type, including the integer one that a setter taking a double could not
    // deliver.
    platform::DefaultsStore::standard()->set(std::string(QuorKitPrivate::kWindowOriginYFractionKey),
                                             value);
    run([&](QuorAgentWindowManager& m) {
      EXPECT_EQ(m.getTopLeftPoint(rect(0, 0, 640, 400)), std::nullopt);
    });
  }
}

TEST_F(ManagerTest, FollowsTheSettingChangedElsewhere) {
  run([&](QuorAgentWindowManager& m) {
    // The view and the manager share no direct link here; both follow the same shared setting,
    // which the rest of the test changes first from the view's side and then from outside.
    QuorKitPrivate::PreferredScreenSettingView view(QStringLiteral("Preferred Screen:"));
    ASSERT_EQ(view.picker()->count(), 3);
    EXPECT_EQ(view.picker()->itemText(0), "Containing the focused window");
    EXPECT_EQ(view.picker()->itemText(1), "Containing the mouse cursor");
    EXPECT_EQ(view.picker()->itemText(2), "Containing the menu bar");
    EXPECT_EQ(view.picker()->currentIndex(), 0);
    EXPECT_EQ(m.getPreferredScreen()->localizedName, "right");

    // Qt emits activated only for a choice made by the user, not for a change of index in code, so
    // the test emits it by hand. This does not move the picker's own index.
    emit view.picker()->activated(2);  // the user picks "menu bar"
    EXPECT_EQ(QuorKitPrivate::sharedPreferredScreen().get(), PreferredScreen::withMenuBar);
    EXPECT_EQ(m.getPreferredScreen()->localizedName, "primary");

    QuorKitPrivate::sharedPreferredScreen().set(PreferredScreen::withMouseCursor);
    // The picker has followed the setting by the time set returns; no event loop runs in between.
    EXPECT_EQ(view.picker()->currentIndex(), 1);
  });
}

TEST(PlacementClient, TestValueReportsEachOperation) {
  // Collects the issues that the calls below report, in call order. Each unimplemented operation
  // still returns, with an empty optional where it has a result, so one test can go through all
  // three.
  platform::testing::IssueRecorder issues;
  auto client = QuorKitPrivate::QuorAgentWindowManagerClient::testValue();
  EXPECT_EQ(client.getPreferredScreen(), std::nullopt);
  client.setTopLeftPoint(rect(0, 0, 1, 1), kPrimary);
  EXPECT_EQ(client.getTopLeftPoint(rect(0, 0, 1, 1)), std::nullopt);
  EXPECT_EQ(
      issues.messages(),
      (std::vector<std::string>{"Unimplemented: 'QuorAgentWindowManagerClient.getPreferredScreen'",
                                "Unimplemented: 'QuorAgentWindowManagerClient.setTopLeftPoint'",
                                "Unimplemented: 'QuorAgentWindowManagerClient.getTopLeftPoint'"}));
}

// A user-defaults client over a plain dictionary.
struct FakeDefaults {
  // The test compares this whole map after a migration. The lambdas below hold this object's
  // address, so it must stay in place for as long as a client made from it is in use.
  std::map<std::string, platform::DefaultsValue> values;
  QuorKit::UserDefaultsClient client() {
    QuorKit::UserDefaultsClient c;
    c.string = [this](std::string key) -> std::optional<std::string> {
      auto it = values.find(key);
      // A value of another type reads as missing, just like an absent key; object below returns
      // whatever is stored.
      if (it == values.end() || !it->second.asString()) return std::nullopt;
      return *it->second.asString();
    };
    c.object = [this](std::string key) -> std::optional<platform::DefaultsValue> {
      auto it = values.find(key);
      if (it == values.end()) return std::nullopt;
      return it->second;
    };
    c.dictionary = [this](std::string key) -> std::optional<platform::DefaultsValue::Dictionary> {
      auto it = values.find(key);
      if (it == values.end() || !it->second.asDictionary()) return std::nullopt;
      return *it->second.asDictionary();
    };
    c.setInt = [this](std::int64_t v, std::string key) {
      values[key] = platform::DefaultsValue(v);
    };
    c.setDouble = [this](double v, std::string key) { values[key] = platform::DefaultsValue(v); };
    c.removeObject = [this](std::string key) { values.erase(key); };
    return c;
  }
};

TEST(PlacementMigration, MovesTheEarlierSettingsOnce) {
  using Dict = platform::DefaultsValue::Dictionary;
  using V = platform::DefaultsValue;
  struct Case {
    const char* what;
    std::map<std::string, V> before;
    std::map<std::string, V> after;
  };
  const std::string screenKey(QuorKitPrivate::kPreferredScreenKey);
  const std::string xKey(QuorKitPrivate::kWindowOriginXFractionKey);
  const std::string yKey(QuorKitPrivate::kWindowOriginYFractionKey);
  // Screen names become the picker's indexes: 1 for the mouse cursor, 2 for the menu bar, and 0
  // for a name that is not known. Coordinates move only when x and y are both numbers. Otherwise
  // the old entry is dropped and nothing is written, so an x of 0.7 already under the new key
  // survives.
  const Case cases[] = {
      {"menu bar",
       {{"preferredScreen", V(std::string("withMenuBar"))}},
       {{screenKey, V(std::int64_t{2})}}},
      {"mouse cursor",
       {{"preferredScreen", V(std::string("withMouseCursor"))}},
       {{screenKey, V(std::int64_t{1})}}},
      {"unknown name",
       {{"preferredScreen", V(std::string("withTheBiggestDisplay"))}},
       {{screenKey, V(std::int64_t{0})}}},
      {"coordinates",
       {{"windowOriginCoordinates", V(Dict{{"x", V(0.25)}, {"y", V(0.5)}})}},
       {{xKey, V(0.25)}, {yKey, V(0.5)}}},
      {"missing y",
       {{"windowOriginCoordinates", V(Dict{{"x", V(0.25)}})}, {xKey, V(0.7)}},
       {{xKey, V(0.7)}}},
      {"x is text",
       {{"windowOriginCoordinates", V(Dict{{"x", V(std::string("0.2"))}, {"y", V(0.5)}})}},
       {}},
      {"empty dictionary", {{"windowOriginCoordinates", V(Dict{})}}, {}},
      {"not a dictionary", {{"windowOriginCoordinates", V(std::string("0.2,0.3"))}}, {}},
      {"nothing to do", {{xKey, V(0.3)}}, {{xKey, V(0.3)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Copies the starting values and lives outside the dependency scope, so it outlasts the client
    // that points to it.
    FakeDefaults defaults{c.before};
    platform::withDependencies(
        [&](platform::DependencyValues& v) {
          v.set<QuorKit::UserDefaultsClient>(defaults.client());
        },
        [&] {
          QuorKitPrivate::migrateToQuorAgentWindowV2();
          // Comparing the complete map also catches an old key left behind or an extra one
          // written, not just wrong values.
          EXPECT_EQ(defaults.values, c.after);
          QuorKitPrivate::migrateToQuorAgentWindowV2();
          EXPECT_EQ(defaults.values, c.after) << "a second run changes nothing";
        });
  }
}

}  // namespace
