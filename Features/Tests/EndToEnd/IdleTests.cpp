// What Tavrel costs the other applications of the desktop while its panel is closed: nothing. No
// accessibility event stays registered in its name (every accessible application would send
// them, and GTK's bridge would hand every key to the registry first), and a read the panel
// started stops asking the application once the panel is gone.

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Features/Tests/EndToEnd/Harness/Desktop.h"
#include "Features/Tests/EndToEnd/Harness/Tavrel.h"
#include "Platform/X11/KeyCodes.h"
#include "Platform/X11/Keyboard.h"
#include "Platform/X11/Process.h"
#include "TestSupport/SampleApp/SampleMenus.h"
#include "TestSupport/WindowPing.h"

namespace {

using namespace e2e;
using testsupport::waitUntil;

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) out += " " + text;
  return out;
}

// Waits until the registry names no event type in the process's name.
testing::AssertionResult nothingRegistered(AccessibilityBus& bus, pid_t pid) {
  std::vector<std::string> events{"(the registry did not answer)"};
  const bool none = waitUntil(
      [&] {
        auto registered = bus.registeredEventsOf(pid);
        if (registered) events = *registered;
        return registered && registered->empty();
      },
      20s);
  if (none) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "still registered:" << joined(events);
}

// Free for its user: it answers the window manager's ping within a second, and spends less than a
// tenth of half a second's processor time meanwhile (`used`).
bool idle(pid_t pid, testsupport::WindowPing& ping, std::chrono::milliseconds& used) {
  const auto started = std::chrono::steady_clock::now();
  const auto before = platform::x11::processCpuTime(pid);
  if (!ping.answers(1s)) return false;
  std::this_thread::sleep_until(started + 500ms);
  const auto after = platform::x11::processCpuTime(pid);
  if (!before || !after) return false;
  used = *after - *before;
  return used < 50ms;
}

TEST(TavrelIdle, ClosedPanelLeavesNoEventRegisteredWithTheRegistry) {
  SampleSession session;
  [[maybe_unused]] auto& home = session.home;
  [[maybe_unused]] auto& sample = session.sample;
  [[maybe_unused]] auto& tavrel = session.tavrel;
  [[maybe_unused]] auto& keys = session.keys;
  AccessibilityBus bus;
  ASSERT_NE(bus.connection(), nullptr) << "cannot reach the accessibility bus";
  ASSERT_TRUE(activate(sample.pid()));

  // Twice: listening starts again for the next read, and ends again after it.
  for (int showing = 1; showing <= 2; ++showing) {
    SCOPED_TRACE(showing);
    PanelView panel = showPanel(tavrel, keys);
    ASSERT_TRUE(shown(panel)) << describe(panel);
    keys.press(XK_Escape);
    panel = tavrel.waitForPanel(hidden);
    ASSERT_TRUE(hidden(panel)) << describe(panel);
    screenshot("closed-" + std::to_string(showing), &panel);
    // It read the sample's menus over the bus: the registry's listeners can name it.
    ASSERT_TRUE(bus.hasConnectionOf(tavrel.pid()));
    EXPECT_TRUE(nothingRegistered(bus, tavrel.pid()));
  }
}

// The title of pid's window, empty when it has none.
std::string titleOf(pid_t pid) {
  for (const auto& w : clientWindows())
    if (w.pid == pid) return w.title;
  return {};
}

// With the panel never shown, Tavrel reads the menus of each application that comes to the front
// (so that the first showing over it has its rows at once) and registers no event for it: while
// anyone listens, GTK's bridge trips over a notebook whose tab closes (Gtk-CRITICAL
// gtk_notebook_get_tab_label), and an application run with G_DEBUG=fatal-criticals, as GTK's
// developers run them, aborts. Mousepad comes to the front and a person opens a tab and closes
// it, several times.
TEST(TavrelIdle, AnIdleTavrelRegistersNothingAsApplicationsComeToTheFront) {
  TavrelHome home;
  home.store();
  testsupport::LaunchOptions fatal;
  fatal.environment = {{"G_DEBUG", "fatal-criticals"}};
  auto mousepad = testsupport::startMousepad(fatal);
  auto sample = testsupport::startSampleApp();
  ASSERT_TRUE(activate(sample.pid()));
  const auto log = home.root() / "tavrel.log";
  std::optional<Tavrel> launched;
  {
    StandardErrorTo capture(log);
    launched.emplace(home,
                     std::vector<std::pair<std::string, std::string>>{{"TAVREL_LOG_DEBUG", "1"}});
  }
  Tavrel& tavrel = *launched;
  Keyboard keys;
  AccessibilityBus bus;
  ASSERT_NE(bus.connection(), nullptr) << "cannot reach the accessibility bus";
  ASSERT_TRUE(keys.waitUntilHotKeyIsHeld());

  std::set<std::string> registered;
  const auto noteRegistered = [&] {
    if (const auto events = bus.registeredEventsOf(tavrel.pid()))
      registered.insert(events->begin(), events->end());
  };
  // Until the title of mousepad's window changes (the tab in front is another): the registry is
  // asked between the looks.
  const auto titleChanges = [&](const std::string& before) {
    return waitUntil(
        [&] {
          noteRegistered();
          return titleOf(mousepad.pid()) != before;
        },
        10s);
  };
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(activate(sample.pid()));
    ASSERT_TRUE(activate(mousepad.pid()));
    const std::string title = titleOf(mousepad.pid());
    keys.press(XK_n, platform::x11::kCarbonControlKey);
    ASSERT_TRUE(titleChanges(title)) << "no new tab in mousepad";
    // Closed only once it is in front: the first tab closing would close the window. Its title is
    // taken before the key, which may close the tab before a look after it.
    const std::string newTab = titleOf(mousepad.pid());
    keys.press(XK_w, platform::x11::kCarbonControlKey);
    ASSERT_TRUE(titleChanges(newTab)) << "the new tab did not close";
    ASSERT_TRUE(mousepad.running()) << "mousepad ended";
  }
  // Events registered for a read outlive it by about a second: looked for that long after the
  // last round as well.
  const bool none = testsupport::holdsFor(
      [&] {
        noteRegistered();
        return registered.empty();
      },
      1500ms);
  EXPECT_TRUE(none) << "registered while idle:" << joined({registered.begin(), registered.end()});
  EXPECT_TRUE(mousepad.running()) << "mousepad ended";

  // Read on its arrival, with the panel hidden all along...
  const std::string readOnArrival =
      "menus of " + std::to_string(mousepad.pid()) + " read (panel hidden)";
  ASSERT_TRUE(
      waitUntil([&] { return fileText(log).find(readOnArrival) != std::string::npos; }, 20s))
      << "no read of mousepad's menus before the panel showed; the log:\n"
      << fileText(log);
  // ...so that the first showing over it has its rows at once, not a spinner alone.
  keys.hotKey();
  const PanelView first = tavrel.waitForPanel([](const PanelView& p) { return p.shown; });
  EXPECT_FALSE(firstResult(first).empty()) << describe(first);
  keys.press(XK_Escape);
  const PanelView closed = tavrel.waitForPanel(hidden);
  EXPECT_TRUE(hidden(closed)) << describe(closed);
}

// A person typing into the open panel for longer than the events outlive a read. They stay while
// the panel has the keyboard and stop once it closed: Qt's accessibility bridge, the panel's own,
// passes keys typed when nobody listens any more ahead of the one it still holds ("tamps" for
// "stamp").
TEST(TavrelIdle, EventsStayWhileThePersonTypesIntoThePanelAndStopOnceItCloses) {
  SampleSession session;
  [[maybe_unused]] auto& home = session.home;
  [[maybe_unused]] auto& sample = session.sample;
  [[maybe_unused]] auto& tavrel = session.tavrel;
  [[maybe_unused]] auto& keys = session.keys;
  AccessibilityBus bus;
  ASSERT_NE(bus.connection(), nullptr) << "cannot reach the accessibility bus";
  ASSERT_TRUE(activate(sample.pid()));
  PanelView panel = showPanel(tavrel, keys);
  ASSERT_TRUE(shown(panel)) << describe(panel);
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto registered = bus.registeredEventsOf(tavrel.pid());
        return registered && !registered->empty();
      },
      10s))
      << "the read registered no event";

  // A letter every 80 ms for four seconds, well past the second the events outlive a read by.
  const std::string text = "the quick brown fox jumps over the lazy dog again";
  const auto started = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::this_thread::sleep_until(started + i * 80ms);
    keys.type(text.substr(i, 1));
  }
  const auto registered = bus.registeredEventsOf(tavrel.pid());
  ASSERT_TRUE(registered) << "the registry did not answer";
  EXPECT_FALSE(registered->empty()) << "the events stopped while the person was typing";
  panel = tavrel.waitForPanel([&](const PanelView& p) { return p.query == text; });
  screenshot("typed", &panel);
  EXPECT_EQ(panel.query, text) << describe(panel);

  // The person reads the rows, the keyboard still in the panel, longer than a pause of the input
  // that lets the events go elsewhere: they stay.
  auto x = platform::x11::Connection::open();
  ASSERT_TRUE(x);
  ASSERT_TRUE(
      waitUntil([&] { return platform::x11::timeSinceLastInput(*x).value_or(0ms) >= 1500ms; }, 10s))
      << "the X server tells no idle time";
  const auto reading = bus.registeredEventsOf(tavrel.pid());
  ASSERT_TRUE(reading) << "the registry did not answer";
  EXPECT_FALSE(reading->empty()) << "the events stopped while the panel had the keyboard";

  keys.press(XK_Escape);
  EXPECT_TRUE(hidden(tavrel.waitForPanel(hidden)));
  EXPECT_TRUE(nothingRegistered(bus, tavrel.pid()));
}

// The GTK sample with 10,000 generated entries in menus of 25 (400 submenus under one menu, so
// every entry is asked for on its own): a read of many seconds. Escape right after the panel
// shows must leave the application free for its user within about a second.
TEST(TavrelIdle, EscapeDuringALargeReadLeavesTheApplicationIdle) {
  TavrelHome home;
  home.store();
  testsupport::LaunchOptions options;
  options.arguments = {"--generated-items", "10000"};
  options.appearTimeout = std::chrono::minutes(3);
  testsupport::AppProcess sample = testsupport::startSampleAppGtk(options);
  testsupport::WindowPing ping(sample.pid(), 60s);
  ASSERT_TRUE(ping.found());
  Tavrel tavrel(home);
  Keyboard keys;
  ASSERT_TRUE(activate(sample.pid()));
  ASSERT_TRUE(keys.waitUntilHotKeyIsHeld());

  for (int showing = 1; showing <= 2; ++showing) {
    SCOPED_TRACE(showing);
    keys.hotKey();
    PanelView panel = tavrel.waitForPanel([](const PanelView& p) { return p.shown && p.focused; });
    ASSERT_TRUE(panel.shown) << describe(panel);
    screenshot("reading-" + std::to_string(showing), &panel);
    keys.press(XK_Escape);
    panel = tavrel.waitForPanel(hidden);
    ASSERT_TRUE(hidden(panel)) << describe(panel);
    // While the read goes on, the application answers one call after another for seconds
    // (between two it still answers the ping). After its first read the application still
    // works on its own for a while (it makes its accessible objects as they are first asked
    // for): 1.1–1.4 s on a quiet machine, 2.0–3.0 s with two busy workers per core, and no
    // shorter with a quarter of the calls in flight at the cancel. Warm, it is idle at once.
    std::chrono::milliseconds used{-1};
    EXPECT_TRUE(waitUntil([&] { return idle(sample.pid(), ping, used); }, showing == 1 ? 10s : 3s))
        << "the application is still busy after the panel closed: " << used.count()
        << " ms of processor time in half a second";
  }

  // A showing left open reads the whole menu bar.
  const std::string generated(testsupport::sample::kGeneratedMenuTitle);
  keys.hotKey();
  PanelView panel =
      tavrel.waitForPanel([&](const PanelView& p) { return p.shown && p.hasRow(generated); }, 120s);
  screenshot("read", &panel);
  EXPECT_TRUE(panel.hasRow(generated)) << describe(panel);
  keys.press(XK_Escape);
  EXPECT_TRUE(hidden(tavrel.waitForPanel(hidden)));
}

}  // namespace
