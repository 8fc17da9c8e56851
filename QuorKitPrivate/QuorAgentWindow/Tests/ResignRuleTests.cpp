// When the panel resigns the keyboard, from sequences of what the window manager and Qt say.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "Platform/X11/HandOffTiming.h"
#include "QuorKitPrivate/QuorAgentWindow/ResignRule.h"

namespace QuorKitPrivate {
namespace {

using V = ResignRule::Verdict;
using Look = ResignRule::Look;

constexpr unsigned long kPanel = 0x100;
constexpr unsigned long kEditor = 0x200;  // in front when the panel showed
constexpr unsigned long kOther = 0x300;

// A look at the desktop: what the manager names active, and whether Qt has the panel active.
Look names(std::optional<unsigned long> active, bool qtActive = false) {
  return Look{active, qtActive, false, false, false};
}

// The same after a hot-key press sent the keyboard back to the window in front before the panel.
Look sentAway(std::optional<unsigned long> active) {
  return Look{active, false, false, true, false};
}

// The same after a pointer press outside the panel.
Look pressedOutside(std::optional<unsigned long> active) {
  return Look{active, false, false, false, true};
}

// The same when the manager names a window it listed only after the panel showed.
Look mappedSince(std::optional<unsigned long> active, bool pressed = false) {
  return Look{active, false, false, false, pressed, true};
}

TEST(ResignRule, SequencesOfLooksGiveTheseVerdicts) {
  const struct {
    const char* name;
    std::optional<unsigned long> previous;
    std::vector<Look> looks;  // the first at Qt's deactivation, then one per check
    std::vector<V> verdicts;
  } cases[] = {
      {"the manager names another window: the keyboard has gone",
       kEditor,
       {names(kOther)},
       {V::resign}},
      {"the manager still names the panel and Qt takes it back: Qt's grace period",
       kEditor,
       {names(kPanel), names(kPanel), names(kPanel, true)},
       {V::wait, V::wait, V::keep}},
      {"the manager agrees a moment later",
       kEditor,
       {names(kPanel), names(kOther)},
       {V::wait, V::resign}},
      {"the manager still names the window in front before the panel: it is asked again",
       kEditor,
       {names(kEditor), names(kEditor), names(kPanel), names(kPanel, true)},
       {V::askAgainAndWait, V::askAgainAndWait, V::wait, V::keep}},
      {"once it named the panel, the window in front before is another window",
       kEditor,
       {names(kPanel), names(kEditor)},
       {V::wait, V::resign}},
      {"no window named after it named the panel: waiting, without asking again",
       kEditor,
       {names(kPanel), names(std::nullopt), names(kPanel, true)},
       {V::wait, V::wait, V::keep}},
      {"a window of the program opened from the panel takes the keyboard at once",
       kEditor,
       {Look{kPanel, false, true, false, false}},
       {V::resign}},
      {"the hot key sent the keyboard back before the manager named the panel: the press closes it",
       kEditor,
       {sentAway(kEditor), sentAway(kEditor)},
       {V::wait, V::wait}},
      {"the hot key sent the keyboard back while the manager was behind: not asked again",
       kEditor,
       {names(kEditor), sentAway(kEditor)},
       {V::askAgainAndWait, V::wait}},
      {"the hot key sent the keyboard back after the manager named the panel",
       kEditor,
       {sentAway(kEditor)},
       {V::wait}},
      {"a click chose the window in front before the panel: the keyboard has gone",
       kEditor,
       {pressedOutside(kEditor)},
       {V::resign}},
      {"a click while the manager names no window: waiting for it, without asking again",
       kEditor,
       {pressedOutside(std::nullopt), pressedOutside(std::nullopt), pressedOutside(kOther)},
       {V::wait, V::wait, V::resign}},
      {"a click came while the manager had not caught up: asked no more, then resigned",
       kEditor,
       {names(kEditor), pressedOutside(kEditor)},
       {V::askAgainAndWait, V::resign}},
      {"the hot key sent the keyboard back and a click followed: the press still closes it",
       kEditor,
       {Look{kEditor, false, false, true, true}},
       {V::wait}},
      {"a window that mapped since the panel showed took the keyboard: the panel asks for it back",
       kEditor,
       {mappedSince(kOther), mappedSince(kOther), names(kPanel), names(kPanel, true)},
       {V::askAgainAndWait, V::askAgainAndWait, V::wait, V::keep}},
      {"a click chose a window that mapped since the panel showed: the keyboard has gone",
       kEditor,
       {mappedSince(kOther, true)},
       {V::resign}},
      {"a manager that names no window at all is not waited for",
       std::nullopt,
       {names(std::nullopt)},
       {V::resign}},
  };
  for (const auto& c : cases) {
    ResignRule rule;
    rule.shown(kPanel, c.previous);
    std::vector<V> verdicts;
    for (std::size_t i = 0; i < c.looks.size(); ++i)
      verdicts.push_back(i == 0 ? rule.deactivated(c.looks[i]) : rule.check(c.looks[i]));
    EXPECT_EQ(verdicts, c.verdicts) << c.name;
  }
}

TEST(ResignRule, WaitsForAManagerOrAPressThatNeverComesEndAfterALimitedNumberOfChecks) {
  ResignRule rule;
  rule.shown(kPanel, kEditor);
  ASSERT_EQ(rule.deactivated(names(std::nullopt)), V::askAgainAndWait);
  for (int i = 0; i < platform::x11::handoff::kUnconfirmedResignChecks; ++i)
    ASSERT_EQ(rule.check(names(std::nullopt)), V::askAgainAndWait) << "check " << i;
  EXPECT_EQ(rule.check(names(std::nullopt)), V::resign);

  // A press that sent the keyboard away and never closed the panel: it resigns all the same.
  rule.shown(kPanel, kEditor);
  ASSERT_EQ(rule.deactivated(sentAway(kEditor)), V::wait);
  for (int i = 0; i < platform::x11::handoff::kUnconfirmedResignChecks; ++i)
    ASSERT_EQ(rule.check(sentAway(kEditor)), V::wait) << "check " << i;
  EXPECT_EQ(rule.check(sentAway(kEditor)), V::resign);

  // An application that keeps taking the keyboard back, or a window that mapped since the panel
  // showed and does: asked again, the panel has it from Qt for a moment and loses it again. The
  // deactivations share the one count.
  for (const Look& taking : {names(kEditor), mappedSince(kOther)}) {
    rule.shown(kPanel, kEditor);
    int looks = 0;
    V verdict = rule.deactivated(taking);
    for (; verdict != V::resign && looks < 10 * platform::x11::handoff::kUnconfirmedResignChecks;
         ++looks) {
      ASSERT_EQ(verdict, V::askAgainAndWait) << "look " << looks;
      ASSERT_EQ(rule.check(names(*taking.managerActive, true)), V::keep);
      verdict = rule.deactivated(taking);
    }
    EXPECT_EQ(verdict, V::resign) << "the panel kept fighting for the keyboard";
    EXPECT_EQ(looks, platform::x11::handoff::kUnconfirmedResignChecks + 1)
        << "each deactivation after the first spends one check, the one past them resigns";
  }

  // Once the manager named the panel, a later deactivation counts anew.
  rule.shown(kPanel, kEditor);
  ASSERT_EQ(rule.deactivated(names(std::nullopt)), V::askAgainAndWait);
  ASSERT_EQ(rule.check(names(kPanel, true)), V::keep);
  ASSERT_EQ(rule.deactivated(names(std::nullopt)), V::wait);
  for (int i = 0; i < platform::x11::handoff::kUnconfirmedResignChecks; ++i)
    ASSERT_EQ(rule.check(names(std::nullopt)), V::wait) << "check " << i;
  EXPECT_EQ(rule.check(names(std::nullopt)), V::resign);

  // Showing again starts over: the manager has not named this showing of the panel yet.
  rule.shown(kPanel, kEditor);
  EXPECT_EQ(rule.deactivated(names(kEditor)), V::askAgainAndWait);
}

}  // namespace
}  // namespace QuorKitPrivate
