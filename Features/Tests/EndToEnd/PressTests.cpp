// Presses while the person goes on typing: every enabled item is pressed and says nothing, a key
// typed during a press through the menus reaches the application after it, and a press that
// cannot happen gives the keyboard back at once. No press leaves a menu open or the input held.

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Features/Tests/EndToEnd/Harness/Desktop.h"
#include "Features/Tests/EndToEnd/Harness/Tavrel.h"
#include "Platform/Accessibility/Answering.h"
#include "Platform/Foundation/PressSession.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/HandOffTiming.h"
#include "Platform/X11/PressTurn.h"
#include "QuorKit/Features/HotKeyManager/Modifiers.h"
#include "TestSupport/NotificationService.h"
#include "TestSupport/PersonKeyboard.h"
#include "TestSupport/Pointer.h"
#include "TestSupport/SampleApp/SampleMenus.h"

namespace {

using namespace e2e;
using testsupport::NotificationService;

constexpr unsigned kControl = QuorKit::Modifiers::kCarbonControl;
constexpr unsigned kShift = QuorKit::Modifiers::kCarbonShift;
constexpr const char* kBusyMessage = "This app is busy or unresponsive. Please try again later.";
constexpr const char* kOutOfTime =
    "Failed to click this menu item because its menus did not open within 6 seconds. Nothing was "
    "clicked.";
constexpr const char* kDisabledMessage =
    "Failed to click this menu item because it\u2019s disabled. Please try again later.";

// The panel's row of an item: its title, after its submenu's when it has one.
std::string rowTitle(const std::vector<std::string>& path) {
  if (path.size() <= 2) return path.back();
  return path[path.size() - 2] + " \u203A " + path.back();
}

// What a person types to find an item: its title's letters, digits and spaces, in lower case.
std::string queryFor(const std::string& title) {
  std::string out;
  for (unsigned char c : title) {
    if (std::isalnum(c))
      out += static_cast<char>(std::tolower(c));
    else if (c == ' ' && !out.empty() && out.back() != ' ')
      out += ' ';
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Shows the panel over the application in front, types the item's query and moves the
// selection to its row (the first result, or one below it: disabled items rank last).
testing::AssertionResult findInPanel(Tavrel& tavrel, Keyboard& keys,
                                     const std::vector<std::string>& path) {
  if (!shown(showPanel(tavrel, keys)))
    return testing::AssertionFailure() << "no panel: " << describe(tavrel.panel());
  const std::string query = queryFor(path.back());
  keys.type(query);
  const std::string row = rowTitle(path);
  const PanelView panel = tavrel.waitForPanel(
      [&](const PanelView& p) { return shown(p) && p.query == query && p.hasRow(row); });
  if (!panel.hasRow(row))
    return testing::AssertionFailure() << "no row \"" << row << "\": " << describe(panel);
  for (const std::string& r : panel.rows) {
    if (r == row) break;
    if (!isGroupRow(r)) keys.press(XK_Down);
  }
  return testing::AssertionSuccess();
}

std::string notificationsSince(const NotificationService& n, std::size_t from) {
  std::string out;
  const auto shown = n.shown();
  for (std::size_t i = from; i < shown.size(); ++i) out += "\"" + shown[i].body + "\" ";
  return out;
}

// Closes what a press opened in the application (a dialog, a popup) until only its document
// window and the popups shown before are left, and brings that window to the front.
testing::AssertionResult backToTheDocument(platform::x11::Connection& x, Keyboard& keys, pid_t pid,
                                           std::size_t popupsBefore) {
  auto windows = [&] {
    int count = 0;
    for (const auto& w : clientWindows()) count += w.pid == pid;
    return count;
  };
  auto open = [&] { return windows() > 1 || testsupport::popupsShown(x) > popupsBefore; };
  for (int escape = 0; escape < 3 && open(); ++escape) {
    keys.press(XK_Escape);
    waitUntil([&] { return !open(); }, 5s);
  }
  if (open()) {
    std::string titles;
    for (const auto& w : clientWindows())
      if (w.pid == pid) titles += "\"" + w.title + "\" ";
    return testing::AssertionFailure()
           << "Escape left a window or popup of the application open: windows " << titles << ", "
           << testsupport::popupsShown(x) << " popups (" << popupsBefore << " before)";
  }
  return activate(pid);
}

// The document is `text`, all of it selected (Cut, Copy and Delete Selection enabled; Undo too).
testing::AssertionResult documentIs(Keyboard& keys, pid_t pid, const std::string& text) {
  keys.press(XK_a, kControl);
  keys.type(text);
  if (!waitUntil([&] { return editableText(pid) == text; }, 10s))
    return testing::AssertionFailure()
           << "the document reads \"" << editableText(pid).value_or("(none)") << "\"";
  keys.press(XK_a, kControl);
  if (!waitUntil([&] { return selectedText(pid) == text; }, 10s))
    return testing::AssertionFailure()
           << "Ctrl+A selected \"" << selectedText(pid).value_or("(none)") << "\"";
  return testing::AssertionSuccess();
}

// Every item `tavrel-cli list` reports enabled in mousepad's Edit menu, with text in the document,
// all of it selected and something on the clipboard, is pressed, from the panel and by
// `tavrel-cli select`: none is refused, and where its effect is cheap to see, it shows.
TEST(TavrelPress, EveryEnabledEditItemOfMousepadIsPressedFromThePanelAndTheCommandLine) {
  NotificationService notifications;
  ASSERT_TRUE(notifications.registered());
  TavrelHome home;
  home.store({.clearSearchStateImmediately = true});
  auto mousepad = testsupport::startMousepad();
  Tavrel tavrel(home);
  Keyboard keys;
  auto x = platform::x11::Connection::open();
  ASSERT_TRUE(x);
  const pid_t pid = mousepad.pid();
  ASSERT_TRUE(activate(pid));
  const std::optional<WindowInfo> document = activeWindow();
  ASSERT_TRUE(document && document->pid == pid);
  // Popups shown before any press (none is a menu of mousepad's).
  const std::size_t popups = testsupport::popupsShown(*x);
  std::string clipboard = "copied";
  ASSERT_TRUE(documentIs(keys, pid, clipboard));
  keys.press(XK_c, kControl);

  const auto listed = listedItems(TAVREL_CLI_PATH);
  ASSERT_TRUE(listed) << "tavrel-cli list failed";
  std::vector<std::vector<std::string>> items;
  for (const ListedItem& item : *listed)
    if (item.path.size() >= 2 && item.path.front() == "Edit") items.push_back(item.path);
  for (const char* expected : {"Undo", "Cut", "Copy", "Paste", "Select All"}) {
    EXPECT_TRUE(std::count(items.begin(), items.end(), std::vector<std::string>{"Edit", expected}))
        << "tavrel-cli list does not report Edit \u203A " << expected << " enabled";
  }

  int round = 0;
  for (const bool fromPanel : {true, false}) {
    for (const auto& path : items) {
      const std::string& title = path.back();
      SCOPED_TRACE((fromPanel ? "from the panel: " : "by tavrel-cli select: ") + rowTitle(path));
      ASSERT_TRUE(backToTheDocument(*x, keys, pid, popups));
      // A text of its own each round, so that Undo shows.
      const std::string before = "hello world " + std::string(1, char('a' + round++ % 26));
      ASSERT_TRUE(documentIs(keys, pid, before));
      // Paste and Select All show their effect from the end of the text, nothing selected.
      if (title == "Paste" || title == "Select All") {
        keys.press(XK_End, kControl);
        ASSERT_TRUE(waitUntil([&] { return selectedText(pid) == ""; }, 10s));
      }
      const std::size_t notified = notifications.shown().size();

      if (fromPanel) {
        ASSERT_TRUE(findInPanel(tavrel, keys, path));
        keys.press(XK_Return);
        EXPECT_TRUE(hidden(tavrel.waitForPanel(hidden, 10s))) << "the panel stayed";
      } else {
        const auto args = selectArgs(TAVREL_CLI_PATH, path);
        ASSERT_TRUE(args) << "tavrel-cli list no longer reports it";
        const CliRun run = runCli(TAVREL_CLI_PATH, *args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
      }

      std::optional<std::string> text;
      auto reads = [&](const std::string& wanted) {
        return waitUntil([&] { return (text = editableText(pid)) == wanted; }, 10s);
      };
      if (title == "Undo") {
        EXPECT_TRUE(waitUntil([&] { return (text = editableText(pid)) != before; }, 10s))
            << "Undo left the text as it was";
      } else if (title == "Cut" || title == "Delete Selection") {
        EXPECT_TRUE(reads("")) << "the document reads \"" << text.value_or("(none)") << "\"";
        if (title == "Cut") clipboard = before;
      } else if (title == "Copy") {
        clipboard = before;  // Paste shows it
      } else if (title == "Paste") {
        EXPECT_TRUE(reads(before + clipboard))
            << "the document reads \"" << text.value_or("(none)") << "\"";
      } else if (title == "Select All") {
        std::optional<std::string> selected;
        EXPECT_TRUE(waitUntil([&] { return (selected = selectedText(pid)) == before; }, 10s))
            << "the selection is \"" << selected.value_or("(none)") << "\"";
      } else if (title.starts_with("Preferences")) {
        // Its dialog, which the next round closes, is waited for until it has the keyboard. Built
        // slowly on a loaded machine, it came up while the next round typed: that round's keys
        // went to it (a press gives the keys typed behind it to the window its item opened), or
        // it was not listed yet when the round looked for what to close.
        std::optional<WindowInfo> active;
        EXPECT_TRUE(waitUntil(
            [&] {
              active = activeWindow();
              return active && active->pid == pid && active->window != document->window;
            },
            10s))
            << "no dialog of mousepad's came in front: \""
            << (active ? active->title : std::string("(none)")) << "\" is";
      } else if (title == "Paste from History") {
        // Its menu of what was copied, which the next round closes, likewise: GTK shows it once
        // its grab is taken, on an input-only window mapped before it.
        std::size_t shown = 0;
        EXPECT_TRUE(
            waitUntil([&] { return (shown = testsupport::popupsShown(*x)) >= popups + 2; }, 10s))
            << "no menu of what was copied: " << shown << " popups (" << popups << " before)";
      }
      // A refusal is notified at once; a press that went through is notified never.
      EXPECT_TRUE(
          testsupport::holdsFor([&] { return notifications.shown().size() == notified; }, 1s))
          << "notified: " << notificationsSince(notifications, notified);
      EXPECT_TRUE(mousepad.running());
    }
  }
  ASSERT_TRUE(backToTheDocument(*x, keys, pid, popups));
  EXPECT_TRUE(noGrabHeld());
}

// mousepad greys Cut and Paste while another window has the focus, the panel too, and lets them
// be again once its window has the keyboard back. Chosen in the panel, each is judged as it is
// then, not as the panel's focus left it: pressed, never refused as disabled.
TEST(TavrelPress, CutAndPasteGreyedWhileThePanelHasTheFocusArePressedOnceTheKeyboardIsBack) {
  NotificationService notifications;
  ASSERT_TRUE(notifications.registered());
  MousepadSession session;
  [[maybe_unused]] auto& home = session.home;
  [[maybe_unused]] auto& mousepad = session.mousepad;
  [[maybe_unused]] auto& tavrel = session.tavrel;
  [[maybe_unused]] auto& keys = session.keys;
  const pid_t pid = mousepad.pid();
  const std::vector<std::string> cut{"Edit", "Cut"};
  const std::vector<std::string> paste{"Edit", "Paste"};

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(activate(pid));
    const std::string text = "greyed text " + std::string(1, char('a' + round));
    ASSERT_TRUE(documentIs(keys, pid, text));
    ASSERT_TRUE(waitUntil([&] { return menuItemSensitive(pid, cut) == true; }, 10s))
        << "Cut is not enabled with text selected";
    std::optional<std::string> read;
    for (const auto& pressed : {std::pair{cut, std::string()}, std::pair{paste, text}}) {
      const auto& item = pressed.first;
      const auto& after = pressed.second;
      SCOPED_TRACE(rowTitle(item));
      const std::size_t notified = notifications.shown().size();
      ASSERT_TRUE(findInPanel(tavrel, keys, item));
      // What the fault needs: the item reads disabled while the panel has the focus.
      ASSERT_TRUE(waitUntil([&] { return menuItemSensitive(pid, item) == false; }, 10s))
          << "mousepad no longer greys the item while the panel has the focus";
      keys.press(XK_Return);
      EXPECT_TRUE(hidden(tavrel.waitForPanel(hidden, 10s))) << "the panel stayed";
      EXPECT_TRUE(waitUntil([&] { return (read = editableText(pid)) == after; }, 10s))
          << "the document reads \"" << read.value_or("(none)")
          << "\"; notified: " << notificationsSince(notifications, notified);
      EXPECT_TRUE(
          testsupport::holdsFor([&] { return notifications.shown().size() == notified; }, 1s))
          << "notified: " << notificationsSince(notifications, notified);
      if (HasFailure()) {
        screenshot("refused");
        return;
      }
    }
  }
  EXPECT_TRUE(noGrabHeld());
  EXPECT_TRUE(mousepad.running());
}

// Word Wrap has no shortcut: it is pressed through mousepad's menus. "hello" typed at once
// behind the Return is the person's, and lands in the document after the press; no menu stays
// open and nobody holds the input.
TEST(TavrelPress, TextTypedRightAfterAPressThroughTheMenusReachesTheDocumentAfterIt) {
  NotificationService notifications;
  ASSERT_TRUE(notifications.registered());
  MousepadSession session;
  [[maybe_unused]] auto& home = session.home;
  [[maybe_unused]] auto& mousepad = session.mousepad;
  [[maybe_unused]] auto& tavrel = session.tavrel;
  [[maybe_unused]] auto& keys = session.keys;
  auto x = platform::x11::Connection::open();
  ASSERT_TRUE(x);
  const pid_t pid = mousepad.pid();
  const std::vector<std::string> wordWrap{"Document", "Word Wrap"};
  const std::optional<bool> wrapped = menuItemChecked(pid, wordWrap);
  ASSERT_TRUE(wrapped) << "mousepad has no Document \u203A Word Wrap";
  const std::size_t before = testsupport::popupsShown(*x);

  ASSERT_TRUE(findInPanel(tavrel, keys, wordWrap));
  std::vector<Stroke> burst{{XK_Return}};
  for (const Stroke& s : strokes("hello")) burst.push_back(s);
  typeBurst(burst);

  std::optional<std::string> text;
  EXPECT_TRUE(waitUntil([&] { return (text = editableText(pid)) == "hello"; }, 15s))
      << "the document reads \"" << text.value_or("(none)") << "\"";
  EXPECT_TRUE(waitUntil([&] { return menuItemChecked(pid, wordWrap) == !*wrapped; }, 15s))
      << "Word Wrap was not toggled";
  std::size_t popups = 0;
  EXPECT_TRUE(waitUntil([&] { return (popups = testsupport::popupsShown(*x)) == before; }, 5s))
      << popups - before << " popups stay shown";
  screenshot("after-the-press");
  EXPECT_TRUE(noGrabHeld());
  EXPECT_TRUE(notifications.shown().empty()) << notificationsSince(notifications, 0);
}

// Return on a disabled row, then "abc" at once: the press is refused and says so, and the
// keyboard is the document's again at once, so the letters arrive there within moments.
TEST(TavrelPress, TextTypedRightAfterADisabledRowReachesTheDocumentAtOnce) {
  NotificationService notifications;
  ASSERT_TRUE(notifications.registered());
  MousepadSession session;
  [[maybe_unused]] auto& home = session.home;
  [[maybe_unused]] auto& mousepad = session.mousepad;
  [[maybe_unused]] auto& tavrel = session.tavrel;
  [[maybe_unused]] auto& keys = session.keys;
  const pid_t pid = mousepad.pid();
  // A fresh document: Undo is disabled.
  ASSERT_TRUE(waitUntil([&] { return editableText(pid) == ""; }, 10s));
  ASSERT_TRUE(findInPanel(tavrel, keys, {"Edit", "Undo"}));

  std::vector<Stroke> burst{{XK_Return}};
  for (const Stroke& s : strokes("abc")) burst.push_back(s);
  const auto pressed = std::chrono::steady_clock::now();
  typeBurst(burst);
  std::optional<std::string> text;
  // The refusal lets the keys go: the hold's own limit would withhold them. (How soon is a figure
  // for a quiet machine, not for a test on a loaded one.)
  const bool arrived = waitUntil([&] { return (text = editableText(pid)) == "abc"; }, 10s, 5ms);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - pressed);
  screenshot("after-the-disabled-row");
  EXPECT_TRUE(arrived) << "the document reads \"" << text.value_or("(none)") << "\" "
                       << took.count() << " ms after the Return";
  EXPECT_TRUE(waitUntil(
      [&] {
        for (const auto& n : notifications.shown())
          if (n.body == kDisabledMessage) return true;
        return false;
      },
      10s))
      << "notified: " << notificationsSince(notifications, 0);
  EXPECT_TRUE(noGrabHeld());
}

// The person moves on to mousepad while a press of the Qt sample's Select All runs, right after
// the sample got its keyboard back: Select All opens no window, and when the wait for one ends the
// keyboard is mousepad's. The word typed behind the Return was meant for the sample: it goes there
// or nowhere (the message then says it was not delivered), never into mousepad. Which of the two
// depends on how soon the window manager hands mousepad the keyboard; both are printed.
TEST(TavrelPress, KeysTypedForAPressGoToItsApplicationOrAreWithheldNeverToTheNextOne) {
  NotificationService notifications;
  ASSERT_TRUE(notifications.registered());
  MousepadSession session;
  [[maybe_unused]] auto& mousepad = session.mousepad;
  [[maybe_unused]] auto& tavrel = session.tavrel;
  [[maybe_unused]] auto& keys = session.keys;
  auto x = platform::x11::Connection::open();
  ASSERT_TRUE(x);
  const int person = testsupport::personKeyboardId(*x);
  ASSERT_GE(person, 0);
  testsupport::LaunchOptions options;
  options.arguments = {"--editor"};
  auto sample = testsupport::startSampleApp(options);
  ASSERT_TRUE(waitUntil([&] { return editableText(mousepad.pid()) == ""; }, 10s));
  ASSERT_TRUE(activate(sample.pid()));
  ASSERT_TRUE(waitUntil([&] { return editableText(sample.pid()) == ""; }, 10s));
  ASSERT_TRUE(shown(showPanel(tavrel, keys)));
  keys.type("select all");
  const PanelView panel = tavrel.waitForPanel(
      [](const PanelView& p) { return shown(p) && firstResult(p) == "Select All"; });
  ASSERT_EQ(firstResult(panel), "Select All") << describe(panel);

  std::vector<Stroke> burst{{XK_Return}};
  for (const Stroke& s : strokes("xyz")) burst.push_back(s);
  typeBurst(burst);
  ASSERT_TRUE(waitUntil([&] { return testsupport::personKeyboardHeld(*x, person); }, 10s, 2ms))
      << "the press never held the keyboard";
  ASSERT_TRUE(waitForActive(sample.pid()));
  ASSERT_TRUE(activate(mousepad.pid()));
  EXPECT_TRUE(waitUntil([&] { return !testsupport::personKeyboardHeld(*x, person); }, 20s, 5ms))
      << "the keyboard is still held";
  const auto presses = testsupport::waitForPressRecord(sample.pressLog(), 1, 10s);
  ASSERT_EQ(presses.size(), 1u) << "the Return pressed nothing";
  // The item ran: the person is told where the keys went, not to try again.
  const std::string withheld =
      "This menu item ran, but keys typed after Return were not delivered.";
  auto told = [&] {
    for (const auto& n : notifications.shown())
      if (n.body == withheld) return true;
    return false;
  };
  std::optional<std::string> inSample;
  const bool delivered =
      waitUntil([&] { return told() || (inSample = editableText(sample.pid())) == "xyz"; }, 10s) &&
      !told();
  screenshot("keys-after-moving-on");
  EXPECT_TRUE(delivered || told()) << "the sample's editor reads \"" << inSample.value_or("(none)")
                                   << "\"; notified: " << notificationsSince(notifications, 0);
  // Nothing arrives later either: not in mousepad, and only once where it went.
  std::optional<std::string> inMousepad;
  EXPECT_TRUE(testsupport::holdsFor(
      [&] {
        return (inMousepad = editableText(mousepad.pid())) == "" &&
               editableText(sample.pid()) == (delivered ? "xyz" : "");
      },
      1s))
      << "mousepad reads \"" << inMousepad.value_or("(none)") << "\", the sample \""
      << editableText(sample.pid()).value_or("(none)") << "\"";
  std::fprintf(stderr, "note: the keys typed for the press were %s\n",
               delivered ? "delivered to it"
               : told()  ? "withheld, and the message said so"
                         : "not delivered to it, and the message did not say so");
  EXPECT_TRUE(noGrabHeld());
}

// The GTK sample started with `arguments` and Tavrel over it, with the notifications it shows
// recorded and an X connection of the test's own.
struct GtkSampleSession {
  explicit GtkSampleSession(std::vector<std::string> arguments)
      : sample([&] {
          home.store({});
          testsupport::LaunchOptions options;
          options.arguments = std::move(arguments);
          return testsupport::startSampleAppGtk(options);
        }()),
        tavrel(home),
        x(platform::x11::Connection::open()) {}
  NotificationService notifications;
  TavrelHome home;
  testsupport::AppProcess sample;
  Tavrel tavrel;
  Keyboard keys;
  std::unique_ptr<platform::x11::Connection> x;
};

// Chooses Leaf 30 of the GTK sample (`--deep-menu 30`, in front) in the panel and runs `opened`
// once the press has opened the first of its thirty submenus. `popupsBefore`: the popups on screen
// before the press; `returned`: when Return was typed.
testing::AssertionResult pressLeaf30Then(Tavrel& tavrel, Keyboard& keys,
                                         platform::x11::Connection& x, std::size_t& popupsBefore,
                                         std::chrono::steady_clock::time_point& returned,
                                         const std::function<void()>& opened) {
  if (!shown(showPanel(tavrel, keys)))
    return testing::AssertionFailure() << "no panel: " << describe(tavrel.panel());
  keys.type("leaf 30");
  const PanelView panel = tavrel.waitForPanel(
      [](const PanelView& p) { return shown(p) && firstResult(p) == "Level 30 \u203A Leaf 30"; },
      20s);
  if (firstResult(panel) != "Level 30 \u203A Leaf 30")
    return testing::AssertionFailure() << "no row of Leaf 30: " << describe(panel);
  popupsBefore = testsupport::popupsShown(x);
  keys.press(XK_Return);
  returned = std::chrono::steady_clock::now();
  if (!waitUntil([&] { return testsupport::popupsShown(x) > popupsBefore; }, 30s, 5ms))
    return testing::AssertionFailure() << "the press opened no menu";
  opened();
  return testing::AssertionSuccess();
}

// The same, stopping the sample (process `pid`) once the press has opened the first submenu.
testing::AssertionResult pressLeaf30ThenStop(Tavrel& tavrel, Keyboard& keys,
                                             platform::x11::Connection& x, pid_t pid,
                                             std::optional<testsupport::StoppedProcess>& stopped,
                                             std::size_t& popupsBefore) {
  std::chrono::steady_clock::time_point returned;
  return pressLeaf30Then(tavrel, keys, x, popupsBefore, returned, [&] { stopped.emplace(pid); });
}

// Leaf 30 is pressed through thirty submenus; the application stops once the press has opened the
// first. The press ends within the accessibility call's timeout as refused, with the busy text,
// and the keys typed meanwhile (Escape and Shift+Ctrl+S, the sample's shortcuts of Go > Dismiss
// and File > Save As…) are withheld: typed into the stopped application they would reach its open
// menu, or run its shortcuts once it runs again. Running again, it closes what the press opened.
TEST(TavrelPress, APressIntoAnApplicationThatStopsEndsAsBusyAndTypesNoKeyIntoIt) {
  GtkSampleSession session({"--deep-menu", "30", "--save-as-dialog", "shortcut"});
  [[maybe_unused]] auto& notifications = session.notifications;
  [[maybe_unused]] auto& home = session.home;
  [[maybe_unused]] auto& sample = session.sample;
  [[maybe_unused]] auto& tavrel = session.tavrel;
  [[maybe_unused]] auto& keys = session.keys;
  [[maybe_unused]] auto& x = session.x;
  ASSERT_TRUE(notifications.registered());
  ASSERT_TRUE(x);
  const pid_t pid = sample.pid();
  ASSERT_TRUE(activate(pid));
  std::optional<testsupport::StoppedProcess> stopped;
  std::size_t before = 0;
  ASSERT_TRUE(pressLeaf30ThenStop(tavrel, keys, *x, pid, stopped, before));
  const auto stoppedAt = std::chrono::steady_clock::now();
  keys.press(XK_Escape);
  keys.press(XK_s, kControl | kShift);
  // The application's calls time out after 6 s: well within this on a loaded machine.
  const bool told = waitUntil(
      [&] {
        for (const auto& n : notifications.shown())
          if (n.body.starts_with(kBusyMessage)) return true;
        return false;
      },
      20s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - stoppedAt);
  screenshot("stopped-press-ended");
  EXPECT_TRUE(told) << took.count()
                    << " ms after the stop, notified: " << notificationsSince(notifications, 0);
  if (told) {
    EXPECT_EQ(notifications.shown().back().body,
              std::string(kBusyMessage) + " Keys typed after Return were not delivered.");
  }
  std::fprintf(stderr, "note: the press ended %lld ms after the application stopped\n",
               static_cast<long long>(took.count()));

  stopped->resume();
  std::size_t popups = 0;
  EXPECT_TRUE(waitUntil([&] { return (popups = testsupport::popupsShown(*x)) == before; }, 15s))
      << popups - before << " menus stay open after the application runs again";
  // Nothing the person typed during the press reaches it, now that it runs.
  std::vector<std::string> pressed;
  EXPECT_TRUE(testsupport::holdsFor(
      [&] { return (pressed = testsupport::readPressRecord(sample.pressLog())).empty(); }, 2s))
      << "pressed: " << (pressed.empty() ? std::string() : pressed.front()) << " and "
      << (pressed.size() - 1) << " more";
  for (const auto& w : clientWindows())
    EXPECT_FALSE(w.pid == pid && w.title.starts_with("Save As")) << "Shift+Ctrl+S reached it";
  EXPECT_TRUE(noGrabHeld());
  EXPECT_TRUE(sample.running());
}

// The hot key typed while a press waits on an application that stopped, after the person moved on
// to another application: the Escape typed before it is withheld from the stopped one, but the
// hot key is not withheld with it. The person moved on: the press is given up at once, says
// nothing, and the panel shows over the application the person moved to, with the query they typed
// after the hot key. The stopped application's menus close once it runs again.
TEST(TavrelPress, TheHotKeyTypedWhileAPressWaitsOnAStoppedApplicationShowsThePanelOnceItEnds) {
  GtkSampleSession session({"--deep-menu", "30"});
  [[maybe_unused]] auto& notifications = session.notifications;
  [[maybe_unused]] auto& home = session.home;
  [[maybe_unused]] auto& sample = session.sample;
  [[maybe_unused]] auto& tavrel = session.tavrel;
  [[maybe_unused]] auto& keys = session.keys;
  [[maybe_unused]] auto& x = session.x;
  ASSERT_TRUE(notifications.registered());
  ASSERT_TRUE(x);
  auto other = testsupport::startSampleApp();
  const pid_t pid = sample.pid();
  ASSERT_TRUE(activate(pid));
  std::optional<testsupport::StoppedProcess> stopped;
  std::size_t before = 0;
  ASSERT_TRUE(pressLeaf30ThenStop(tavrel, keys, *x, pid, stopped, before));
  keys.press(XK_Escape);
  ASSERT_TRUE(activate(other.pid()));
  keys.hotKey();
  keys.type("select all");
  const PanelView panel = tavrel.waitForPanel(
      [](const PanelView& p) {
        return shown(p) && p.query == "select all" && p.hasRow("Select All");
      },
      platform::x11::handoff::kPressHoldLimit * 4);
  screenshot("hot-key-after-stopped-press", &panel);
  EXPECT_TRUE(shown(panel)) << "no panel after the press ended\n" << describe(panel);
  EXPECT_EQ(panel.query, "select all");
  EXPECT_TRUE(panel.hasRow("Select All")) << describe(panel);
  EXPECT_TRUE(notifications.shown().empty()) << notificationsSince(notifications, 0);

  keys.press(XK_Escape);
  stopped->resume();
  EXPECT_TRUE(waitUntil([&] { return testsupport::popupsShown(*x) == before; }, 15s))
      << "menus stay open after the application runs again";
  std::vector<std::string> pressed;
  EXPECT_TRUE(testsupport::holdsFor(
      [&] { return (pressed = testsupport::readPressRecord(sample.pressLog())).empty(); }, 2s))
      << "pressed: " << (pressed.empty() ? std::string() : pressed.front());

  EXPECT_TRUE(noGrabHeld());
}

// A press whose item never ran is no visit: the application's next showing lists no Recents.
// Given up for the hot key the person typed over another application: the GTK sample stops once
// the press has opened the first of thirty submenus, past the press's request for its window, which
// would otherwise bring it back over the application brought to the front. Ended as busy: mousepad
// stops right after Return on Document › Word Wrap, an item pressed through its menu.
TEST(TavrelPress, APressWhoseItemNeverRanDoesNotRiseInRecents) {
  NotificationService notifications;
  ASSERT_TRUE(notifications.registered());
  const auto x = platform::x11::Connection::open();
  ASSERT_TRUE(x);
  for (const bool hotKey : {true, false}) {
    SCOPED_TRACE(hotKey ? "given up for the hot key" : "ended as busy");
    TavrelHome home;
    home.store({.clearSearchStateImmediately = true});
    testsupport::LaunchOptions deep;
    deep.arguments = {"--deep-menu", "30"};
    auto target = hotKey ? testsupport::startSampleAppGtk(deep) : testsupport::startMousepad();
    const std::string topMenu = hotKey ? "Deep" : "Document";
    auto other = testsupport::startSampleApp();
    Tavrel tavrel(home);
    Keyboard keys;
    const std::size_t notified = notifications.shown().size();
    ASSERT_TRUE(activate(target.pid()));
    std::optional<testsupport::StoppedProcess> stopped;
    if (hotKey) {
      std::size_t before = 0;
      ASSERT_TRUE(pressLeaf30ThenStop(tavrel, keys, *x, target.pid(), stopped, before));
      ASSERT_TRUE(activate(other.pid()));
      keys.hotKey();
      const PanelView panel =
          tavrel.waitForPanel([](const PanelView& p) { return shown(p) && p.hasRow("Tools"); },
                              platform::x11::handoff::kPressHoldLimit * 4);
      ASSERT_TRUE(panel.hasRow("Tools")) << describe(panel);
      // The stopped sample's open menu holds X's keyboard grab: the Escape for the panel waits
      // until the sample runs again and closes what the press opened.
      stopped.reset();
      ASSERT_TRUE(waitUntil([&] { return testsupport::popupsShown(*x) == before; }, 15s))
          << "menus stay open after the application runs again";
      // GTK lets its menus' grab go a moment after they unmap: an Escape before went to the sample.
      ASSERT_TRUE(noGrabHeld(15s));
      keys.press(XK_Escape);
    } else {
      ASSERT_TRUE(shown(showPanel(tavrel, keys)));
      keys.type("word wrap");
      const PanelView panel = tavrel.waitForPanel(
          [](const PanelView& p) { return shown(p) && firstResult(p) == "Word Wrap"; });
      ASSERT_EQ(firstResult(panel), "Word Wrap") << describe(panel);
      keys.press(XK_Return);
      stopped.emplace(target.pid());
      EXPECT_TRUE(waitUntil(
          [&] {
            for (std::size_t i = notified; i < notifications.shown().size(); ++i)
              if (notifications.shown()[i].body.starts_with(kBusyMessage)) return true;
            return false;
          },
          20s))
          << "notified: " << notificationsSince(notifications, notified);
    }
    ASSERT_TRUE(hidden(tavrel.waitForPanel(hidden, 5s)));
    stopped.reset();  // runs again, if not already

    ASSERT_TRUE(activate(target.pid()));
    ASSERT_TRUE(shown(showPanel(tavrel, keys)));
    const PanelView panel = tavrel.waitForPanel(
        [&](const PanelView& p) { return shown(p) && p.query.empty() && p.hasRow(topMenu); }, 10s);
    screenshot("no-recents", &panel);
    ASSERT_TRUE(panel.hasRow(topMenu)) << describe(panel);
    EXPECT_FALSE(panel.hasRow("Recents")) << describe(panel);
    keys.press(XK_Escape);
    EXPECT_TRUE(hidden(tavrel.waitForPanel(hidden, 5s)));
    EXPECT_TRUE(noGrabHeld());
  }
}

// An application that starts answering every call 2 s late (under the 6 s timeout each) once a
// press through thirty of its submenus has opened the first would keep the press going far longer
// than a messaging timeout. The press is given up as the hold of the person's keys reaches its
// limit (one timeout), and the keys stay held while it closes its menus, for one more at most;
// what they typed meanwhile is not typed into the application (Escape, the sample's shortcut of
// Go > Dismiss, would also close a menu the press has open). The application answered all along:
// the message says that the menus did not open in time, not that it is busy, and that the keys
// were withheld; nothing runs, and the menus the press opened close.
TEST(TavrelPress, APressIntoAnApplicationThatAnswersLateEndsAtTheHoldsLimit) {
  GtkSampleSession session(
      {"--deep-menu", "30", "--answer-delay-ms", "2000", "--answer-delay-on-hup"});
  [[maybe_unused]] auto& notifications = session.notifications;
  [[maybe_unused]] auto& sample = session.sample;
  [[maybe_unused]] auto& tavrel = session.tavrel;
  [[maybe_unused]] auto& keys = session.keys;
  [[maybe_unused]] auto& x = session.x;
  ASSERT_TRUE(notifications.registered());
  ASSERT_TRUE(x);
  ASSERT_TRUE(activate(sample.pid()));
  ASSERT_TRUE(keys.waitUntilHotKeyIsHeld());
  const int person = testsupport::personKeyboardId(*x);
  ASSERT_GE(person, 0);
  std::size_t before = 0;
  std::chrono::steady_clock::time_point returned;
  // Late from the first submenu on: the panel has read the menus, the press has begun.
  ASSERT_TRUE(pressLeaf30Then(tavrel, keys, *x, before, returned,
                              [&] { EXPECT_EQ(::kill(sample.pid(), SIGHUP), 0); }));
  keys.press(XK_Escape);
  EXPECT_TRUE(waitUntil([&] { return !testsupport::personKeyboardHeld(*x, person); }, 120s, 5ms));
  const auto heldFor = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - returned);
  // The bound: the hold's limit, and its close.
  const auto bound =
      platform::x11::handoff::kPressHoldLimit + platform::x11::handoff::kRanOutCloseLimit;
  const std::string outOfTime =
      std::string(kOutOfTime) + " Keys typed after Return were not delivered.";
  // A loaded machine adds to the bound.
  const bool told = waitUntil(
      [&] {
        for (const auto& n : notifications.shown())
          if (n.body.starts_with(kOutOfTime)) return true;
        return false;
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(
          bound + 3s - (std::chrono::steady_clock::now() - returned)));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - returned);
  std::fprintf(
      stderr,
      "note: the keyboard was held %lld ms after Return, the press ended %lld ms after it\n",
      static_cast<long long>(heldFor.count()), static_cast<long long>(took.count()));
  screenshot("late-press-ended");
  EXPECT_LT(heldFor, bound + 3s);
  ASSERT_TRUE(told) << "no message " << took.count() << " ms after Return\n"
                    << notificationsSince(notifications, 0);
  bool withheld = false;
  for (const auto& n : notifications.shown()) withheld |= n.body == outOfTime;
  EXPECT_TRUE(withheld) << notificationsSince(notifications, 0);
  EXPECT_TRUE(waitUntil([&] { return testsupport::popupsShown(*x) == before; }, 90s))
      << "the menus the press opened stay open";
  std::vector<std::string> pressed;
  EXPECT_TRUE(testsupport::holdsFor(
      [&] { return (pressed = testsupport::readPressRecord(sample.pressLog())).empty(); }, 2s))
      << "pressed after the press was given up: "
      << (pressed.empty() ? std::string() : pressed.front());
  EXPECT_TRUE(noGrabHeld(30s));
}

// The GTK sample greys Edit › Cut and Copy while its window is not active and lets them be again
// only 250 ms after it is active again, as an editor that checks its selection and the clipboard
// first. Chosen in the panel, Cut is pressed once the application has caught up, not refused as
// disabled; Paste, disabled for good, is still refused as disabled.
TEST(TavrelPress, AnItemGreyedUntilTheApplicationCatchesUpWithTheFocusIsPressed) {
  GtkSampleSession s({"--grey-while-inactive", "250"});
  ASSERT_TRUE(s.notifications.registered());
  const pid_t pid = s.sample.pid();
  const std::vector<std::string> cut{"Edit", "Cut"};
  ASSERT_TRUE(activate(pid));
  ASSERT_TRUE(waitUntil([&] { return menuItemSensitive(pid, cut) == true; }, 10s));
  auto pressed = [&](const std::string& line) {
    const auto record = testsupport::readPressRecord(s.sample.pressLog());
    return std::find(record.begin(), record.end(), line) != record.end();
  };
  auto notified = [&](const std::string& body) {
    for (const auto& n : s.notifications.shown())
      if (n.body == body) return true;
    return false;
  };

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t before = testsupport::readPressRecord(s.sample.pressLog()).size();
    const std::size_t told = s.notifications.shown().size();
    ASSERT_TRUE(findInPanel(s.tavrel, s.keys, cut));
    ASSERT_TRUE(waitUntil([&] { return menuItemSensitive(pid, cut) == false; }, 10s))
        << "the sample does not grey Cut while the panel has the focus";
    s.keys.press(XK_Return);
    EXPECT_TRUE(waitUntil(
        [&] { return testsupport::readPressRecord(s.sample.pressLog()).size() > before; }, 10s))
        << "Cut was not pressed; notified: " << notificationsSince(s.notifications, told);
    EXPECT_TRUE(pressed("Edit > Cut"));
    EXPECT_TRUE(testsupport::holdsFor([&] { return s.notifications.shown().size() == told; }, 1s))
        << "notified: " << notificationsSince(s.notifications, told);
    ASSERT_FALSE(HasFailure());
  }

  ASSERT_TRUE(findInPanel(s.tavrel, s.keys, {"Edit", "Paste"}));
  s.keys.press(XK_Return);
  EXPECT_TRUE(waitUntil([&] { return notified(kDisabledMessage); }, 10s))
      << "notified: " << notificationsSince(s.notifications, 0);
  EXPECT_FALSE(pressed("Edit > Paste"));
  EXPECT_TRUE(noGrabHeld());
}

// --- what the person types during a press, and the item's shortcut -------------------------------

// The item's shortcut typed into the GTK sample from the panel runs the item, or the panel says
// why not, in each case of `shortcutPresses` (the late one: from Return on).
TEST(TavrelPress, AnItemsShortcutFromThePanelRunsTheItemOrTheMessageSaysWhyNot) {
  for (const testsupport::sample::ShortcutPress& c : testsupport::sample::shortcutPresses()) {
    SCOPED_TRACE(c.name);
    GtkSampleSession s(c.arguments);
    ASSERT_TRUE(s.notifications.registered());
    ASSERT_TRUE(s.x);
    ASSERT_TRUE(activate(s.sample.pid()));
    ASSERT_TRUE(findInPanel(s.tavrel, s.keys, c.path));
    const std::size_t before = testsupport::popupsShown(*s.x);
    if (c.late) {
      ASSERT_EQ(::kill(s.sample.pid(), SIGHUP), 0);
    }
    const auto returned = std::chrono::steady_clock::now();
    s.keys.press(XK_Return);
    std::vector<std::string> pressed;
    waitUntil(
        [&] {
          pressed = testsupport::readPressRecord(s.sample.pressLog());
          return !pressed.empty() || !s.notifications.shown().empty();
        },
        30s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - returned);
    testsupport::holdsFor(
        [&] { return testsupport::readPressRecord(s.sample.pressLog()).size() <= 1; }, 1s);
    pressed = testsupport::readPressRecord(s.sample.pressLog());
    std::fprintf(stderr, "note: %s: ran %s after %lld ms; notified %s\n", c.name,
                 pressed.empty() ? "nothing" : pressed.front().c_str(),
                 static_cast<long long>(took.count()),
                 notificationsSince(s.notifications, 0).c_str());
    EXPECT_EQ(pressed, std::vector<std::string>{testsupport::sample::pressRecordLine(c.path)})
        << notificationsSince(s.notifications, 0);
    // Nothing that ran goes untold either way.
    EXPECT_TRUE(!pressed.empty() || !s.notifications.shown().empty());
    EXPECT_TRUE(waitUntil([&] { return testsupport::popupsShown(*s.x) == before; }, 60s))
        << "the menus the press opened stay open";
    EXPECT_TRUE(noGrabHeld(30s));
  }
}

// `tavrel-cli select` of Leaf 3 runs while the person has the panel up over the GTK sample with
// Leaf 4 chosen; their Return, typed while the select holds their keyboard, is not the select's:
// it reaches the panel once the select has ended, and the panel presses its own row. Both items
// run, each once, and nothing is said.
TEST(TavrelPress, AReturnTypedInThePanelDuringASelectPressesThePanelsRowAfterIt) {
  GtkSampleSession s({"--deep-menu", "5"});
  ASSERT_TRUE(s.notifications.registered());
  ASSERT_TRUE(s.x);
  const pid_t pid = s.sample.pid();
  ASSERT_TRUE(activate(pid));
  const int person = testsupport::personKeyboardId(*s.x);
  ASSERT_GE(person, 0);
  auto args = selectArgs(TAVREL_CLI_PATH, {"Deep", "Level 2", "Level 3", "Leaf 3"});
  ASSERT_TRUE(args) << "tavrel-cli list has no Leaf 3";
  const std::string leaf3 = testsupport::sample::pressRecordLine({"Deep", "Leaf 3"});
  const std::string leaf4 = testsupport::sample::pressRecordLine({"Deep", "Leaf 4"});
  constexpr int kRounds = 3;
  int wrong = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(activate(pid));
    ASSERT_TRUE(shown(showPanel(s.tavrel, s.keys)));
    s.keys.type("leaf 4");
    const PanelView panel = s.tavrel.waitForPanel(
        [](const PanelView& p) { return shown(p) && firstResult(p) == "Level 4 \u203A Leaf 4"; },
        20s);
    ASSERT_EQ(firstResult(panel), "Level 4 \u203A Leaf 4") << describe(panel);
    const std::size_t before = testsupport::popupsShown(*s.x);
    const std::size_t from = testsupport::readPressRecord(s.sample.pressLog()).size();
    const std::size_t notified = s.notifications.shown().size();
    std::future<CliRun> select =
        std::async(std::launch::async, [&] { return runCli(TAVREL_CLI_PATH, *args); });
    // The select holds the person's keyboard from its turn on.
    ASSERT_TRUE(waitUntil([&] { return testsupport::personKeyboardHeld(*s.x, person); }, 20s, 1ms))
        << "the select never held the keyboard";
    s.keys.press(XK_Return);
    const CliRun run = select.get();
    const auto ran = [&] {
      const auto all = testsupport::readPressRecord(s.sample.pressLog());
      return std::vector<std::string>(
          all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
    };
    const auto count = [](const std::vector<std::string>& lines, const std::string& line) {
      return std::count(lines.begin(), lines.end(), line);
    };
    waitUntil([&] { return count(ran(), leaf4) > 0 || s.notifications.shown().size() > notified; },
              20s);
    testsupport::holdsFor([&] { return ran().size() <= 2; }, 1s);
    const auto pressed = ran();
    const bool right = run.status == 0 && count(pressed, leaf3) == 1 &&
                       count(pressed, leaf4) == 1 && pressed.size() == 2 &&
                       s.notifications.shown().size() == notified;
    EXPECT_TRUE(right) << "select: exit " << run.status << ", \"" << run.err << "\"; ran "
                       << pressed.size() << " items; notified "
                       << notificationsSince(s.notifications, notified);
    std::fprintf(stderr, "note: round %d: select exit %d (\"%s\"); %zu items ran; notified %s\n",
                 round, run.status, run.err.c_str(), pressed.size(),
                 notificationsSince(s.notifications, notified).c_str());
    wrong += !right;
    EXPECT_TRUE(waitUntil([&] { return testsupport::popupsShown(*s.x) == before; }, 10s))
        << "menus stay open";
    ASSERT_TRUE(noGrabHeld(10s));
  }
  std::fprintf(stderr, "note: the panel's Return during a select: %d rounds of %d wrong\n", wrong,
               kRounds);
}

// Another press holds the display's turn (here the test's own) when Word Wrap is chosen in the
// panel: the press waits for it. What the person types meanwhile, right after Return and a second
// later, is held for the press: it reaches mousepad's document only after Word Wrap has run.
TEST(TavrelPress, TextTypedWhileAPressWaitsForItsTurnReachesTheDocumentAfterIt) {
  NotificationService notifications;
  ASSERT_TRUE(notifications.registered());
  MousepadSession session;
  auto& mousepad = session.mousepad;
  auto& tavrel = session.tavrel;
  auto& keys = session.keys;
  auto x = platform::x11::Connection::open();
  ASSERT_TRUE(x);
  const pid_t pid = mousepad.pid();
  const std::vector<std::string> wordWrap{"Document", "Word Wrap"};
  const std::optional<bool> wrapped = menuItemChecked(pid, wordWrap);
  ASSERT_TRUE(wrapped) << "mousepad has no Document \u203A Word Wrap";
  const std::size_t before = testsupport::popupsShown(*x);
  ASSERT_TRUE(findInPanel(tavrel, keys, wordWrap));

  const unsigned long owner = platform::x11::makePressTurnOwner(*x);
  ASSERT_TRUE(platform::x11::tryTakePressTurn(*x, owner));
  keys.press(XK_Return);
  keys.type("x");
  std::optional<std::string> text;
  const auto waiting = [&] {
    text = editableText(pid);
    return text.value_or("").empty() && menuItemChecked(pid, wordWrap) == *wrapped;
  };
  const bool heldFirst = testsupport::holdsFor(waiting, 1s);
  keys.type("yz");
  const bool heldThen = heldFirst && testsupport::holdsFor(waiting, 1s);
  platform::x11::giveBackPressTurn(*x, owner);
  EXPECT_TRUE(heldFirst) << "while the press waited the document read \"" << text.value_or("")
                         << "\"";
  EXPECT_TRUE(heldThen) << "while the press waited the document read \"" << text.value_or("")
                        << "\"";
  EXPECT_TRUE(waitUntil([&] { return menuItemChecked(pid, wordWrap) == !*wrapped; }, 15s))
      << "Word Wrap was not toggled";
  EXPECT_TRUE(waitUntil([&] { return (text = editableText(pid)) == "xyz"; }, 15s))
      << "the document reads \"" << text.value_or("(none)") << "\"";
  EXPECT_TRUE(waitUntil([&] { return testsupport::popupsShown(*x) == before; }, 5s));
  EXPECT_TRUE(noGrabHeld());
  EXPECT_TRUE(notifications.shown().empty()) << notificationsSince(notifications, 0);
}

// The person types the hot key while a press of Edit › Select All waits on the GTK sample, which
// answers every call 2 s late from Return on, after moving on to another application. The press
// has not taken its last step (its shortcut): it is given up at once (within its first
// kQuickPress at the latest), not once the hold's 6 s have passed; the panel shows over the other
// application with the query typed after the hot key, the item never runs, and nothing is said.
TEST(TavrelPress, TheHotKeyTypedWhileAPressWaitsOnALateApplicationGivesItUpAtOnce) {
  GtkSampleSession session({"--answer-delay-ms", "2000", "--answer-delay-on-hup"});
  auto& notifications = session.notifications;
  auto& sample = session.sample;
  auto& tavrel = session.tavrel;
  auto& keys = session.keys;
  auto& x = session.x;
  ASSERT_TRUE(notifications.registered());
  ASSERT_TRUE(x);
  auto other = testsupport::startSampleApp();
  ASSERT_TRUE(activate(sample.pid()));
  ASSERT_TRUE(findInPanel(tavrel, keys, {"Edit", "Select All"}));
  const std::size_t before = testsupport::popupsShown(*x);
  ASSERT_EQ(::kill(sample.pid(), SIGHUP), 0);
  keys.press(XK_Return);
  const auto returned = std::chrono::steady_clock::now();
  ASSERT_TRUE(activate(other.pid()));
  const auto hotKey = std::chrono::steady_clock::now();
  keys.hotKey();
  keys.type("select all");
  const PanelView panel = tavrel.waitForPanel(
      [](const PanelView& p) {
        return shown(p) && p.query == "select all" && p.hasRow("Select All");
      },
      platform::x11::handoff::kPressHoldLimit * 4);
  const auto ms = [](std::chrono::steady_clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  const auto shownAt = std::chrono::steady_clock::now();
  std::fprintf(stderr, "note: hot key %lld ms after Return, the panel %lld ms after the hot key\n",
               ms(hotKey - returned), ms(shownAt - hotKey));
  screenshot("hot-key-during-a-late-press", &panel);
  ASSERT_TRUE(shown(panel)) << describe(panel);
  EXPECT_EQ(panel.query, "select all");
  // Not held until the hold's limit (6 s from Return).
  EXPECT_LT(shownAt - returned, platform::x11::handoff::kPressHoldLimit)
      << "the panel showed " << ms(shownAt - returned) << " ms after Return";
  keys.press(XK_Escape);
  EXPECT_TRUE(waitUntil([&] { return testsupport::popupsShown(*x) == before; }, 90s))
      << "the menus the press opened stay open";
  std::vector<std::string> pressed;
  EXPECT_TRUE(testsupport::holdsFor(
      [&] { return (pressed = testsupport::readPressRecord(sample.pressLog())).empty(); }, 2s))
      << "the press the person moved on from ran " << pressed.front();
  EXPECT_TRUE(notifications.shown().empty()) << notificationsSince(notifications, 0);
  EXPECT_TRUE(noGrabHeld(30s));
}

}  // namespace
