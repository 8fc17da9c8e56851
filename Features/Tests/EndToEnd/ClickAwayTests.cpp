// A click outside the panel gives the keyboard to the window clicked, also when that is the
// application the panel was opened over: the panel closes and what is typed next is the
// application's.

#include <gtest/gtest.h>

#include <string>

#include "Features/Tests/EndToEnd/Harness/Desktop.h"
#include "Features/Tests/EndToEnd/Harness/Tavrel.h"
#include "Platform/X11/Connection.h"
#include "TestSupport/SampleApp/SampleMenus.h"

// Xlib last: its macros clash with the headers above.
#include <X11/Xlib.h>

namespace {

using namespace e2e;

const std::string kSampleTitle(testsupport::sample::kWindowTitle);

bool inside(const Rect& r, int x, int y) {
  return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
}

// Asks the window manager to give the window `frame` and waits until it has.
std::optional<ShownWindow> resize(pid_t pid, const std::string& title, const Rect& frame) {
  auto window = waitForShownWindow(pid, title);
  if (!window) return std::nullopt;
  auto c = platform::x11::Connection::open();
  if (!c) return std::nullopt;
  XMoveResizeWindow(c->display(), window->window, frame.x, frame.y,
                    static_cast<unsigned>(frame.width), static_cast<unsigned>(frame.height));
  XSync(c->display(), False);
  waitUntil(
      [&] {
        window = shownWindow(pid, title);
        return window && window->frame.width == frame.width && window->frame.height == frame.height;
      },
      10s);
  return window;
}

TEST(TavrelClickAway, AClickIntoTheApplicationBehindThePanelClosesItAndTheKeysFollowTheClick) {
  TavrelHome home;
  home.store();
  testsupport::LaunchOptions options;
  options.arguments = {"--editor"};
  auto sample = testsupport::startSampleApp(options);
  Tavrel tavrel(home);
  Keyboard keys;
  ASSERT_TRUE(activate(sample.pid()));
  // Larger than the panel on every side, so that a click beside the panel lands on the sample.
  const Rect screen = screenRect();
  const Rect wanted{40, 40, screen.width - 80, screen.height - 120};
  const auto resized = resize(sample.pid(), kSampleTitle, wanted);
  ASSERT_TRUE(resized && resized->frame.width == wanted.width &&
              resized->frame.height == wanted.height)
      << (resized ? describe(*resized) : "the sample has no window");
  ASSERT_TRUE(waitForActive(sample.pid()));

  ASSERT_TRUE(shown(showPanel(tavrel, keys)));
  const auto panelWindow = waitForShownWindow(tavrel.pid(), "Tavrel");
  const auto sampleWindow = shownWindow(sample.pid(), kSampleTitle);
  ASSERT_TRUE(panelWindow && sampleWindow);
  const Rect panel = panelWindow->frame;
  const Rect behind = sampleWindow->frame;
  ASSERT_TRUE(behind.contains(panel)) << "the sample " << describe(behind) << " does not hold "
                                      << "the panel " << describe(panel);
  // Below the panel, halfway to the sample's bottom edge.
  const int x = panel.centerX();
  const int y = (panel.y + panel.height + behind.y + behind.height) / 2;
  ASSERT_TRUE(inside(behind, x, y) && !inside(panel, x, y))
      << x << "," << y << " is not on the sample beside the panel: sample " << describe(behind)
      << ", panel " << describe(panel);
  screenshot("panel-over-the-sample", nullptr);

  click(x, y);
  const PanelView closed = tavrel.waitForPanel(hidden, 5s);
  screenshot("after-the-click", &closed);
  EXPECT_TRUE(hidden(closed)) << "the click beside the panel left it open\n" << describe(closed);
  EXPECT_TRUE(waitForActive(sample.pid()));

  keys.type("zzz");
  std::optional<std::string> text;
  EXPECT_TRUE(waitUntil([&] { return (text = editableText(sample.pid())) == "zzz"; }, 10s))
      << "the sample's text reads \"" << text.value_or("(no text at all)") << "\"\n"
      << describe(tavrel.panel());
  EXPECT_TRUE(tavrel.panelStays(hidden, 1s)) << describe(tavrel.panel());
  const PanelView after = tavrel.panel();
  screenshot("typed-after-the-click", &after);
  EXPECT_EQ(after.query.find("zzz"), std::string::npos) << describe(after);
}

}  // namespace
