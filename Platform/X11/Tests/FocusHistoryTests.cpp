// Which focus changes the desktop follower keeps between two looks, as sequences of focus events
// and looks.

#include <gtest/gtest.h>

#include <optional>
#include <variant>
#include <vector>

#include "Platform/X11/FocusHistory.h"
#include "Platform/X11/HandOffTiming.h"

namespace platform::x11 {
namespace {

using H = FocusHistory;

constexpr unsigned long kEditor = 0x100;
constexpr unsigned long kBrowser = 0x200;
constexpr unsigned long kPanel = 0x300;  // Tavrel's own

// The defaults describe an ordinary focus move from one window to another, so a row spells out
// only what differs. Xlib defines a macro of the same name, so its headers can't be included above
// this.
struct FocusIn {
  unsigned long window;
  H::Mode mode = H::Mode::normal;
  H::Detail detail = H::Detail::nonlinear;
};
// An empty front means that no window is in front at the look.
struct Look {
  std::optional<unsigned long> front;
  bool tavrelInFront = false;
};
using Step = std::variant<FocusIn, Look>;

// Each row replays its steps in order on a history of its own and compares what is left, newest
// first. A look drops the front window's focus and those before it: after Editor, Browser and a
// look at Editor, only Browser stays.
TEST(FocusHistory, SequencesOfFocusEventsAndLooksLeaveTheseWindows) {
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::vector<unsigned long> newestFirst;
  } cases[] = {
      {"windows focused since the last look, the newest first",
       {FocusIn{kEditor}, FocusIn{kBrowser}, FocusIn{kPanel}},
       {kPanel, kBrowser, kEditor}},
      {"a window focused twice in a row counts once",
       {FocusIn{kEditor}, FocusIn{kEditor, H::Mode::whileGrabbed}},
       {kEditor}},
      {"the hot key's own keyboard grab moves no focus",
       {FocusIn{kEditor}, FocusIn{kBrowser, H::Mode::grab}, FocusIn{kBrowser, H::Mode::ungrab}},
       {kEditor}},
      {"the window under the pointer while the hot key is down took no focus",
       {FocusIn{kEditor}, FocusIn{kBrowser, H::Mode::grab, H::Detail::pointer},
        FocusIn{kBrowser, H::Mode::normal, H::Detail::pointerRoot},
        FocusIn{kBrowser, H::Mode::normal, H::Detail::none}},
       {kEditor}},
      {"a look with Tavrel in front spends everything",
       {FocusIn{kEditor}, FocusIn{kPanel}, Look{kPanel, true}},
       {}},
      {"a look with no window in front spends everything",
       {FocusIn{kEditor}, Look{std::nullopt}},
       {}},
      {"focus changes the manager had not reported at a look stay for the next one",
       {FocusIn{kEditor}, FocusIn{kBrowser}, Look{kEditor}},
       {kBrowser}},
      {"then Tavrel's window comes up: the browser was activated before it",
       {FocusIn{kEditor}, FocusIn{kBrowser}, Look{kEditor}, FocusIn{kPanel}},
       {kPanel, kBrowser}},
      {"a front window never seen focusing keeps every change",
       {FocusIn{kEditor}, FocusIn{kBrowser}, Look{kPanel + 1}},
       {kBrowser, kEditor}},
  };
  for (const auto& c : cases) {
    // Built anew for each row, so no focus change carries over from the row before.
    H history;
    for (const Step& step : c.steps) {
      if (const auto* f = std::get_if<FocusIn>(&step)) {
        history.focusIn(f->window, f->mode, f->detail);
      } else {
        // Step has just two alternatives, so what isn't a FocusIn must be a Look and this get
        // can't throw.
        const auto& look = std::get<Look>(step);
        history.looked(look.front, look.tavrelInFront);
      }
    }
    EXPECT_EQ(history.newestFirst(), c.newestFirst) << c.name;
  }
}

TEST(FocusHistory, OnlyTheNewestChangesStayBetweenLooks) {
  H history;
  history.focusIn(kEditor, H::Mode::normal, H::Detail::nonlinear);
  // Three times the limit in distinct windows, none equal to kEditor, so the repeat rule can't
  // shorten the list and kEditor is pushed out.
  for (unsigned long w = 1; w <= 3 * handoff::kFocusesKept; ++w)
    history.focusIn(0x1000 + w, H::Mode::normal, H::Detail::nonlinear);
  // With kEditor no longer held, this look finds nothing to drop. Had it still been held, all the
  // later windows would remain, three times the expected size.
  history.looked(kEditor, false);
  const auto kept = history.newestFirst();
  ASSERT_EQ(kept.size(), handoff::kFocusesKept);
  // The last window focused has to survive; a history that kept the oldest changes would pass the
  // size check but fail here.
  EXPECT_EQ(kept.front(), 0x1000 + 3 * handoff::kFocusesKept);
}

}  // namespace
}  // namespace platform::x11
