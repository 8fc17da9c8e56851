// The keyboard in the panel as a person uses it: a query typed in one burst right after the hot
// key, the panel's window commands, and typing after a click somewhere in the panel; and the
// keyboard around the hot key: text typed at once after the press that hides the panel (with the
// modifiers it was typed with), and a hot key held down.

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Features/Tests/EndToEnd/Harness/Desktop.h"
#include "Features/Tests/EndToEnd/Harness/Tavrel.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/Ewmh.h"
#include "Platform/X11/Keyboard.h"
#include "QuorKit/Features/HotKeyManager/Modifiers.h"
#include "TestSupport/NotificationService.h"
#include "TestSupport/SampleApp/SampleMenus.h"

// Xlib's macros break other headers: last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace e2e;
using testsupport::sample::pressRecordLine;
constexpr unsigned kControl = QuorKit::Modifiers::kCarbonControl;
constexpr unsigned kShift = QuorKit::Modifiers::kCarbonShift;

// Waits until pid's editable text reads `text`; says what it read last.
testing::AssertionResult waitForText(pid_t pid, const std::string& text) {
  std::optional<std::string> read;
  if (waitUntil([&] { return (read = editableText(pid)) == text; }, 10s))
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the text reads \"" << read.value_or("(no text at all)")
                                     << "\", not \"" << text << "\"";
}

PanelView typeQuery(Tavrel& tavrel, Keyboard& keys, const std::string& query,
                    const std::string& row) {
  keys.type(query);
  return tavrel.waitForPanel(
      [&](const PanelView& p) { return p.query == query && p.rows.size() >= 2 && p.hasRow(row); });
}

TEST(TavrelKeyboard, AQueryTypedInOneBurstAfterTheHotKeyReachesThePanelAndRuns) {
  TavrelHome home;
  home.store();
  auto mousepad = testsupport::startMousepad();
  auto sample = testsupport::startSampleApp();
  Tavrel tavrel(home);
  Keyboard keys;
  ASSERT_TRUE(activate(mousepad.pid()));
  ASSERT_TRUE(waitForWindowTitled(mousepad.pid(), "Untitled 1"));
  // Once, so that the hot key is known to be grabbed before the burst.
  ASSERT_TRUE(shown(showPanel(tavrel, keys)));
  keys.press(XK_Escape);
  ASSERT_TRUE(hidden(tavrel.waitForPanel(hidden, 5s)));
  ASSERT_TRUE(activate(sample.pid()));

  // Each burst: the hot key, the query and Return in one stream, as fast as the server takes it.
  std::vector<Stroke> burst = {hotKeyStroke()};
  for (const Stroke& s : strokes("select all")) burst.push_back(s);
  burst.push_back({XK_Return});
  typeBurst(burst);

  const auto presses = testsupport::waitForPressRecord(sample.pressLog(), 1, 15s);
  const PanelView panel = tavrel.waitForPanel(hidden, 5s);
  screenshot("after-burst", &panel);
  ASSERT_EQ(presses.size(), 1u) << describe(panel);
  EXPECT_EQ(presses[0], pressRecordLine({"Edit", "Select All"}));

  // And over mousepad: its document stays untouched (an edited document's title gains a '*').
  ASSERT_TRUE(activate(mousepad.pid()));
  burst = {hotKeyStroke()};
  for (const Stroke& s : strokes("new")) burst.push_back(s);
  burst.push_back({XK_Return});
  typeBurst(burst);
  EXPECT_TRUE(waitForWindowTitled(mousepad.pid(), "Untitled 2", 15s))
      << "the burst's Return did not run \"New\"";
  screenshot("mousepad-after-burst", nullptr);
  for (const auto& w : clientWindows()) {
    if (w.pid == mousepad.pid()) {
      EXPECT_EQ(w.title.find('*'), std::string::npos) << w.title;
    }
  }
}

// The session brings the last query back; a query typed at once behind the hot key replaces it.
TEST(TavrelKeyboard, ABurstAfterTheHotKeyReplacesTheQueryTheSessionBroughtBack) {
  SampleSession session;
  [[maybe_unused]] auto& home = session.home;
  [[maybe_unused]] auto& sample = session.sample;
  [[maybe_unused]] auto& tavrel = session.tavrel;
  [[maybe_unused]] auto& keys = session.keys;
  ASSERT_TRUE(activate(sample.pid()));
  ASSERT_TRUE(shown(showPanel(tavrel, keys)));
  keys.type("zoom");
  ASSERT_EQ(tavrel.waitForPanel([](const PanelView& p) { return p.query == "zoom"; }).query,
            "zoom");
  keys.press(XK_Escape);
  ASSERT_TRUE(hidden(tavrel.waitForPanel(hidden, 5s)));

  std::vector<Stroke> burst = {hotKeyStroke()};
  for (const Stroke& s : strokes("select all")) burst.push_back(s);
  burst.push_back({XK_Return});
  typeBurst(burst);

  const auto presses = testsupport::waitForPressRecord(sample.pressLog(), 1, 15s);
  ASSERT_EQ(presses.size(), 1u) << describe(tavrel.panel());
  EXPECT_EQ(presses[0], pressRecordLine({"Edit", "Select All"}));
}

TEST(TavrelKeyboard, TheWindowCommandsWorkWhileThePanelIsShown) {
  SampleSession session;
  // One by one: lambdas below capture them, and Clang before 16 refuses a structured binding there.
  auto& home = session.home;
  auto& sample = session.sample;
  auto& tavrel = session.tavrel;
  auto& keys = session.keys;
  ASSERT_TRUE(activate(sample.pid()));
  ASSERT_TRUE(shown(showPanel(tavrel, keys)));

  // The View commands store the browsing mode.
  struct ModeCase {
    unsigned long key;
    const char* stored;
  };
  for (const ModeCase& c : {ModeCase{XK_o, "1"}, ModeCase{XK_l, "0"}}) {
    keys.press(c.key, kControl);
    EXPECT_TRUE(waitUntil([&] { return storedSetting(home, "browsingMode") == c.stored; }, 5s))
        << "Ctrl+" << static_cast<char>(c.key) << ": browsingMode is "
        << storedSetting(home, "browsingMode");
  }

  // Ctrl+F brings the keyboard back to the search field after Tab moved it away.
  keys.press(XK_Tab);
  ASSERT_FALSE(tavrel.waitForPanel([](const PanelView& p) { return !p.focused; }).focused)
      << "Tab left the keyboard in the search field";
  keys.press(XK_f, kControl);
  ASSERT_TRUE(tavrel.waitForPanel([](const PanelView& p) { return p.focused; }).focused)
      << "Ctrl+F did not bring the keyboard back: " << describe(tavrel.panel());
  PanelView panel = typeQuery(tavrel, keys, "select all", "Select All");
  screenshot("typed-after-ctrl-f", &panel);
  ASSERT_EQ(panel.query, "select all") << describe(panel);

  // Ctrl+1 runs the first result (the list mode set above has no group rows to number).
  keys.press(XK_1, kControl);
  const auto presses = testsupport::waitForPressRecord(sample.pressLog(), 1, 10s);
  ASSERT_EQ(presses.size(), 1u) << describe(tavrel.panel());
  EXPECT_EQ(presses[0], pressRecordLine({"Edit", "Select All"}));

  // Ctrl+Return reveals the selected item in the sample: its Edit menu opens there.
  ASSERT_TRUE(activate(sample.pid()));
  ASSERT_TRUE(shown(showPanel(tavrel, keys)));
  keys.press(XK_a, kControl);
  panel = typeQuery(tavrel, keys, "select all", "Select All");
  ASSERT_EQ(panel.query, "select all") << describe(panel);
  keys.press(XK_Return, kControl);
  EXPECT_TRUE(
      waitUntil([&] { return accessibleExtents(sample.pid(), "Select All").has_value(); }, 10s))
      << "the sample shows no \"Select All\" item after Ctrl+Return";
  screenshot("revealed", nullptr);
  tavrel.leavesAMenuOpen();
}

TEST(TavrelKeyboard, TypingStillReachesTheSearchFieldAfterAClickInThePanel) {
  SampleSession session;
  [[maybe_unused]] auto& home = session.home;
  [[maybe_unused]] auto& sample = session.sample;
  [[maybe_unused]] auto& tavrel = session.tavrel;
  [[maybe_unused]] auto& keys = session.keys;
  ASSERT_TRUE(activate(sample.pid()));
  ASSERT_TRUE(shown(showPanel(tavrel, keys)));

  // What is clicked, by accessible name and role; one more letter is typed after each click.
  struct Case {
    const char* what;
    const char* name;
    const char* role;
  };
  const Case cases[] = {
      {"a row", "Tools", "table cell"},
      {"the outline toggle", "as Outline", "check box"},
      {"the list toggle", "as List", "check box"},
  };
  std::string query;
  for (const Case& c : cases) {
    const auto target = accessibleExtents(tavrel.pid(), c.name, c.role);
    ASSERT_TRUE(target) << c.what << " is not on the screen\n" << describe(tavrel.panel());
    click(target->centerX(), target->centerY());
    query += query.empty() ? "z" : "o";
    keys.type(query.substr(query.size() - 1));
    const PanelView panel =
        tavrel.waitForPanel([&](const PanelView& p) { return p.query == query; }, 5s);
    screenshot(std::string("typed-after-clicking-") + c.name, &panel);
    EXPECT_EQ(panel.query, query) << "after clicking " << c.what << "\n" << describe(panel);
  }
}

// The press that hides the panel gives the keyboard straight back: what is typed at once after it
// is the application's, also in GTK, which takes no key event another client sends it.
TEST(TavrelKeyboard, TextTypedAtOnceAfterTheHotKeyHidesThePanelIsInMousepadsDocument) {
  MousepadSession session;
  [[maybe_unused]] auto& home = session.home;
  [[maybe_unused]] auto& mousepad = session.mousepad;
  [[maybe_unused]] auto& tavrel = session.tavrel;
  [[maybe_unused]] auto& keys = session.keys;
  std::string expected;
  for (const std::string word : {"abc", "bca"}) {
    ASSERT_TRUE(shown(showPanel(tavrel, keys)));
    std::vector<Stroke> burst = {hotKeyStroke()};
    for (const Stroke& s : strokes(word)) burst.push_back(s);
    typeBurst(burst);
    expected += word;
    EXPECT_TRUE(waitForText(mousepad.pid(), expected));
    ASSERT_TRUE(hidden(tavrel.waitForPanel(hidden, 5s)));
    screenshot("mousepad-after-" + word, nullptr);
  }
}

// The same in Qt 5 and Qt 6 editors (Qt would take a sent key, late): the keys need nothing more
// of Tavrel once the press is taken, so they arrive while Tavrel is stopped.
TEST(TavrelKeyboard, TextTypedAfterTheHotKeyHidesThePanelReachesQtEditorsWithoutWaiting) {
  if (std::getenv("TAVREL_SAMPLE_APP_QT5") == nullptr) GTEST_SKIP() << "built without Qt 5";
  TavrelHome home;
  home.store();
  testsupport::LaunchOptions options;
  options.arguments = {"--editor"};
  auto qt5 = testsupport::startSampleAppQt5(options);
  auto qt6 = testsupport::startSampleApp(options);
  Tavrel tavrel(home);
  Keyboard keys;
  for (const auto* editor : {&qt5, &qt6}) {
    SCOPED_TRACE(editor == &qt5 ? "Qt 5" : "Qt 6");
    ASSERT_TRUE(activate(editor->pid()));
    ASSERT_TRUE(shown(showPanel(tavrel, keys)));
    keys.hotKey();
    ASSERT_TRUE(waitForActive(editor->pid()));
    {
      testsupport::StoppedProcess paused(tavrel.pid());
      keys.type("abc");
      EXPECT_TRUE(waitForText(editor->pid(), "abc"));
      screenshot(editor == &qt5 ? "qt5-typed-while-tavrel-is-stopped"
                                : "qt6-typed-while-tavrel-is-stopped",
                 nullptr);
    }
    EXPECT_TRUE(hidden(tavrel.waitForPanel(hidden, 5s)));
    EXPECT_TRUE(waitForText(editor->pid(), "abc")) << "a key came twice";
  }
}

// Keys that the press hiding the panel hands back go with the modifiers they were typed with, not
// with those still held when they are typed again: the hot key's own would turn letters into
// shortcuts and menu mnemonics (Alt+H opens a Help menu).
// Over GTK 3 (mousepad) and Qt 5 editors, the hiding hot key goes down with Ctrl and Shift, both
// are let go and the text typed while its key is still down (those keys still come to Tavrel),
// and Ctrl and Shift are down again when the key goes up, which is when the text is typed again.
TEST(TavrelKeyboard, TextTypedWhileTheHidingHotKeyIsDownKeepsItsOwnModifiers) {
  TavrelHome home;
  home.store();
  std::vector<std::pair<std::string, testsupport::AppProcess>> editors;
  editors.emplace_back("mousepad", testsupport::startMousepad());
  if (std::getenv("TAVREL_SAMPLE_APP_QT5") != nullptr) {
    testsupport::LaunchOptions options;
    options.arguments = {"--editor"};
    editors.emplace_back("qt5", testsupport::startSampleAppQt5(options));
  }
  Tavrel tavrel(home);
  Keyboard keys;
  auto c = platform::x11::Connection::open();
  ASSERT_TRUE(c);
  const unsigned long hotKey = hotKeyStroke().keysym;
  for (auto& [name, editor] : editors) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(activate(editor.pid()));
    ASSERT_TRUE(shown(showPanel(tavrel, keys)));

    keys.holdHotKey();
    keys.key(XK_Control_L, false);
    keys.key(XK_Shift_L, false);
    typeBurst(strokes("hello "));
    keys.key(XK_Control_L, true);
    keys.key(XK_Shift_L, true);
    keys.key(hotKey, false);
    const bool typed = waitForText(editor.pid(), "hello ");
    const std::optional<Rect> popup = shownPopup(editor.pid());
    screenshot(name + "-after-the-hot-key", nullptr);
    keys.key(XK_Shift_L, false);
    keys.key(XK_Control_L, false);

    EXPECT_TRUE(waitForText(editor.pid(), "hello "));
    EXPECT_TRUE(typed) << "the text did not arrive while Ctrl and Shift were down";
    EXPECT_FALSE(popup) << "a menu opened at " << describe(*popup);
    EXPECT_FALSE(platform::x11::anyKeyDown(*c, {XK_Control_L, XK_Shift_L, hotKey}))
        << "a key stayed down";
    EXPECT_TRUE(hidden(tavrel.waitForPanel(hidden, 5s)));
    // Each editor's text starts empty: the next one is another application.
  }
}

// Whoever holds the X primary selection (what a middle click pastes; GTK keeps its selection by
// it): a window id, None when nobody does.
Window primaryOwner(platform::x11::Connection& c) {
  return XGetSelectionOwner(c.display(), XA_PRIMARY);
}

// Text selected in the search field, with the keyboard or the pointer, stays the panel's own: the
// primary selection stays with mousepad, whose selected text Copy then still copies.
TEST(TavrelKeyboard, SelectingInTheSearchFieldLeavesThePrimarySelectionWithTheApplication) {
  MousepadSession session;
  [[maybe_unused]] auto& home = session.home;
  [[maybe_unused]] auto& mousepad = session.mousepad;
  [[maybe_unused]] auto& tavrel = session.tavrel;
  [[maybe_unused]] auto& keys = session.keys;
  auto c = platform::x11::Connection::open();
  ASSERT_TRUE(c);
  keys.type("hello world");
  ASSERT_TRUE(waitForText(mousepad.pid(), "hello world"));
  keys.press(XK_a, kControl);
  ASSERT_TRUE(waitUntil([&] { return selectedText(mousepad.pid()) == "hello world"; }, 5s));
  Window owner = None;
  ASSERT_TRUE(waitUntil([&] { return (owner = primaryOwner(*c)) != None; }, 5s))
      << "mousepad took no primary selection";

  ASSERT_TRUE(shown(showPanel(tavrel, keys)));
  // Each way of selecting, then text typed over the selection: the query shows that it was
  // selected.
  struct Case {
    const char* what;
    std::string before;
    std::function<void()> select;
    std::string typed;
  };
  const Case cases[] = {
      {"Ctrl+A", "undo", [&] { keys.press(XK_a, kControl); }, "redo"},
      {"Shift+Home", "paste", [&] { keys.press(XK_Home, kShift); }, "cut"},
      {"a drag over the text", "undo",
       [&] {
         const auto field = accessibleExtents(tavrel.pid(), "", "text");
         ASSERT_TRUE(field) << describe(tavrel.panel());
         drag(field->x + field->width * 3 / 4, field->centerY(), field->x + 1, field->centerY());
       },
       "copy"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    keys.press(XK_a, kControl);
    keys.type(k.before);
    ASSERT_EQ(tavrel.waitForPanel([&](const PanelView& p) { return p.query == k.before; }).query,
              k.before);
    ASSERT_NO_FATAL_FAILURE(k.select());
    // Typed once the field has the selection: on a loaded machine a drag's last motion can be
    // read after the first key, and select what that key typed.
    std::optional<std::string> selected;
    ASSERT_TRUE(waitUntil([&] { return (selected = selectedText(tavrel.pid())) == k.before; }, 5s))
        << "the field's selection is \"" << selected.value_or("(none)") << "\"";
    keys.type(k.typed);
    const PanelView panel =
        tavrel.waitForPanel([&](const PanelView& p) { return p.query == k.typed; });
    ASSERT_EQ(panel.query, k.typed) << "the text was not selected\n" << describe(panel);
    EXPECT_EQ(primaryOwner(*c), owner) << "the panel took the primary selection";
  }
  screenshot("selected-in-the-field", nullptr);

  const PanelView panel = tavrel.waitForPanel([](const PanelView& p) { return p.hasRow("Copy"); });
  ASSERT_TRUE(panel.hasRow("Copy")) << describe(panel);
  keys.press(XK_Return);
  ASSERT_TRUE(hidden(tavrel.waitForPanel(hidden, 5s)));
  ASSERT_TRUE(waitForActive(mousepad.pid(), 5s));
  keys.press(XK_End);
  keys.press(XK_v, kControl);
  EXPECT_TRUE(waitForText(mousepad.pid(), "hello worldhello world"))
      << "Copy found no selection in mousepad";
}

// The hot key typed right behind the Return that chooses a row comes after it: the Return presses
// the row and hides the panel, and the hot key shows it again. The server gives the Return to the
// panel before the hot key reaches Tavrel, but the panel may not have read it yet; a hot key
// handled first would hide the panel the Return then finds gone. Several rounds, for the race.
TEST(TavrelKeyboard, TheHotKeyTypedRightAfterReturnShowsThePanelAgainOnceThePressRan) {
  TavrelHome home;
  home.store({.clearSearchStateImmediately = true});
  auto sample = testsupport::startSampleApp();
  Tavrel tavrel(home);
  Keyboard keys;
  constexpr std::size_t kRounds = 6;
  for (std::size_t round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(activate(sample.pid()));
    ASSERT_TRUE(shown(showPanel(tavrel, keys)));
    keys.type("select all");
    PanelView panel = tavrel.waitForPanel(
        [](const PanelView& p) { return p.shown && p.hasRow("Select All") && !p.hasRow("Copy"); });
    ASSERT_TRUE(panel.hasRow("Select All")) << describe(panel);
    typeBurst({{XK_Return, 0}, hotKeyStroke()});

    const auto presses = testsupport::waitForPressRecord(sample.pressLog(), round, 10s);
    ASSERT_EQ(presses.size(), round) << "the Return pressed nothing";
    EXPECT_EQ(presses.back(), pressRecordLine({"Edit", "Select All"}));
    panel = tavrel.waitForPanel([](const PanelView& p) { return shown(p) && p.focused; }, 5s);
    if (round == 1 || !shown(panel)) screenshot("after-return-and-hot-key", &panel);
    EXPECT_TRUE(shown(panel)) << "the hot key after Return left the panel hidden\n"
                              << describe(panel);
    // Escape hides it for the next round: the hot key typed during the press left no grab
    // behind that would take the Escape.
    if (panel.shown) keys.press(XK_Escape);
    panel = tavrel.waitForPanel(hidden, 5s);
    if (!hidden(panel)) screenshot("escape-left-the-panel", &panel);
    ASSERT_TRUE(hidden(panel)) << "Escape did not hide the panel\n" << describe(panel);
  }
}

// A top-level window that says it is pid's (_NET_WM_PID), mapped now with no user time, which the
// window manager gives the keyboard as it maps it: a window an earlier press of pid's item opened,
// mapping late on a loaded machine. Destroyed with the scope.
class LateWindowOf final {
 public:
  explicit LateWindowOf(pid_t pid) : x_(platform::x11::Connection::open()) {
    if (!x_) return;
    Display* d = x_->display();
    window_ = XCreateSimpleWindow(d, x_->root(), 100, 100, 300, 200, 0, 0, 0xffffff);
    XStoreName(d, window_, "Late Window");
    const auto owner = static_cast<unsigned long>(pid);
    XChangeProperty(d, window_, x_->atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&owner), 1);
    XSelectInput(d, window_, KeyPressMask);
    XMapWindow(d, window_);
    XSync(d, False);
  }
  ~LateWindowOf() {
    if (!x_) return;
    XDestroyWindow(x_->display(), window_);
    XSync(x_->display(), False);
  }
  LateWindowOf(const LateWindowOf&) = delete;
  LateWindowOf& operator=(const LateWindowOf&) = delete;

  unsigned long window() const { return window_; }
  // The key presses that reached it so far.
  int keys() {
    if (!x_) return 0;
    while (XPending(x_->display()) > 0) {
      XEvent e;
      XNextEvent(x_->display(), &e);
      if (e.type == KeyPress) ++keys_;
    }
    return keys_;
  }

 private:
  std::unique_ptr<platform::x11::Connection> x_;
  unsigned long window_ = 0;
  int keys_ = 0;
};

// The top-level windows made from its making on, and whether the window manager gave the keyboard
// to one of them: one can have it for a moment only, before the panel takes it back, which a look
// at the active window misses on a busy machine; their focus events stay queued for the look.
class NewWindowsFocus final {
 public:
  NewWindowsFocus() : x_(platform::x11::Connection::open()) {
    if (!x_) return;
    XSelectInput(x_->display(), x_->root(), SubstructureNotifyMask);
    XSync(x_->display(), False);
  }
  NewWindowsFocus(const NewWindowsFocus&) = delete;
  NewWindowsFocus& operator=(const NewWindowsFocus&) = delete;

  // Whether one that `isNew` picks has had the keyboard so far.
  bool focused(const std::function<bool(const WindowInfo&)>& isNew) {
    if (!x_) return false;
    Display* d = x_->display();
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == CreateNotify) {
        platform::x11::ErrorTrap trap(d);  // it may be gone already
        XSelectInput(d, e.xcreatewindow.window, FocusChangeMask);
        trap.sync();
      } else if (e.type == FocusIn && e.xfocus.mode == NotifyNormal &&
                 e.xfocus.detail != NotifyPointer && !focused_) {
        const WindowInfo w{
            e.xfocus.window, platform::x11::windowPid(*x_, e.xfocus.window).value_or(0), {}};
        focused_ = isNew(w);
      }
    }
    return focused_;
  }

 private:
  std::unique_ptr<platform::x11::Connection> x_;
  bool focused_ = false;
};

// The window manager's active window, looked at again each time it names one
// (_NET_ACTIVE_WINDOW's changes on the root window, listened for from the watch's making on): a
// window active for a moment only is seen, where two looks a while apart on a busy machine could
// both miss it.
class ActiveWindowWatch final {
 public:
  ActiveWindowWatch() : x_(platform::x11::Connection::open()) {
    if (!x_) return;
    XSelectInput(x_->display(), x_->root(), PropertyChangeMask);
    XSync(x_->display(), False);
  }
  ActiveWindowWatch(const ActiveWindowWatch&) = delete;
  ActiveWindowWatch& operator=(const ActiveWindowWatch&) = delete;

  platform::x11::Connection& connection() { return *x_; }

  // Waits until `wanted` holds of the active window (none: std::nullopt), now or at a change
  // within `timeout`.
  bool waitFor(const std::function<bool(std::optional<unsigned long>)>& wanted,
               std::chrono::milliseconds timeout) {
    if (!x_) return false;
    Display* d = x_->display();
    const Atom active = x_->atom("_NET_ACTIVE_WINDOW");
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (bool changed = true;;) {
      if (changed && wanted(platform::x11::activeWindow(*x_))) return true;
      changed = false;
      while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        changed = changed || (e.type == PropertyNotify && e.xproperty.atom == active);
      }
      if (changed) continue;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd readable{ConnectionNumber(d), POLLIN, 0};
      poll(&readable, 1, static_cast<int>(left.count()) + 1);
    }
  }

 private:
  std::unique_ptr<platform::x11::Connection> x_;
};

// Waits until the window manager gives the keyboard to a window `isNew` picks among those `made`
// watches (within `mapped`: it takes it as it maps it), then until the panel shows with the
// keyboard again and that window is no longer active; `panel` is the last view read.
testing::AssertionResult keyboardTakenBack(Tavrel& tavrel, NewWindowsFocus& made,
                                           const std::function<bool(const WindowInfo&)>& isNew,
                                           std::chrono::milliseconds mapped, PanelView& panel) {
  const auto newActive = [&] {
    const auto active = activeWindow();
    return active && isNew(*active);
  };
  if (!waitUntil([&] { return made.focused(isNew) || newActive(); }, mapped, 1ms))
    return testing::AssertionFailure() << "the window manager never gave it the keyboard";
  panel = tavrel.waitForPanel(
      [&](const PanelView& p) { return shown(p) && p.focused && !newActive(); }, 10s);
  if (shown(panel) && panel.focused) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "it kept the panel's keyboard\n" << describe(panel);
}

// The person has started typing into the panel when a window of the application behind it maps and
// the window manager gives it the keyboard. It is not their choice (they asked for the panel after
// whatever opened it): the panel takes the keyboard back and stays, with its query, and the rest
// of the query reaches it.
TEST(TavrelKeyboard, AWindowThatMapsWhileThePanelIsTypedIntoTakesNeitherTheKeyboardNorTheQuery) {
  SampleSession session;
  [[maybe_unused]] auto& sample = session.sample;
  [[maybe_unused]] auto& tavrel = session.tavrel;
  [[maybe_unused]] auto& keys = session.keys;
  ASSERT_TRUE(activate(sample.pid()));
  ASSERT_TRUE(shown(showPanel(tavrel, keys)));
  keys.type("sel");
  ASSERT_EQ(tavrel.waitForPanel([](const PanelView& p) { return p.query == "sel"; }).query, "sel");

  NewWindowsFocus made;
  LateWindowOf late(sample.pid());
  ASSERT_NE(late.window(), 0u);
  // The window manager names it active as it maps it: that is what takes the panel's keyboard.
  PanelView panel;
  ASSERT_TRUE(keyboardTakenBack(
      tavrel, made, [&](const WindowInfo& w) { return w.window == late.window(); }, 10s, panel))
      << "the late window";
  screenshot("after-the-late-window", &panel);
  keys.type("ect all");
  panel = tavrel.waitForPanel([](const PanelView& p) { return p.query == "select all"; }, 5s);
  EXPECT_TRUE(shown(panel)) << describe(panel);
  EXPECT_EQ(panel.query, "select all");
  EXPECT_TRUE(panel.hasRow("Select All")) << describe(panel);
  EXPECT_EQ(late.keys(), 0) << "keys typed for the panel reached the late window";

  // The panel goes as usual, and the keyboard back to the window in front before it.
  keys.press(XK_Escape);
  EXPECT_TRUE(hidden(tavrel.waitForPanel(hidden, 5s)));
  EXPECT_TRUE(waitForActive(sample.pid()));
  EXPECT_EQ(late.keys(), 0);
}

// The person has typed into the panel over the sample when another application starts and its
// first window maps and takes the focus. They did not choose it: the panel takes the keyboard
// back and stays over the sample, with the sample's rows and the query, and Return presses in
// the sample. Once the panel has gone, the hot key over the new application shows its menus.
TEST(TavrelKeyboard, AnApplicationStartedWhileThePanelIsTypedIntoTakesNeitherItsTargetNorItsQuery) {
  TavrelHome home;
  // Each showing starts with an empty query, whatever the last one left.
  home.store({.clearSearchStateImmediately = true});
  auto sample = testsupport::startSampleApp();
  Tavrel tavrel(home);
  Keyboard keys;
  testsupport::LaunchOptions atOnce;
  atOnce.appearTimeout = 0ms;  // its window taking the focus is what is waited for
  const struct {
    const char* name;
    testsupport::AppProcess (*start)(const testsupport::LaunchOptions&);
    const char* ownRow;  // a row of its menus the sample has not
  } starts[] = {
      {"mousepad", &testsupport::startMousepad, "Document"},
      {"the GTK sample", &testsupport::startSampleAppGtk, nullptr},
  };
  std::size_t presses = 0;
  for (const auto& row : starts) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(activate(sample.pid()));
    ASSERT_TRUE(shown(showPanel(tavrel, keys)));
    keys.type("sel");
    const PanelView typed = tavrel.waitForPanel(
        [](const PanelView& p) { return p.query == "sel" && p.hasRow("Select All"); });
    ASSERT_TRUE(typed.query == "sel" && typed.hasRow("Select All")) << describe(typed);

    NewWindowsFocus made;
    auto started = row.start(atOnce);
    PanelView panel;
    ASSERT_TRUE(keyboardTakenBack(
        tavrel, made, [&](const WindowInfo& w) { return w.pid == started.pid(); }, 30s, panel))
        << "the new application's window";
    screenshot("after-the-new-window", &panel);
    EXPECT_EQ(panel.query, "sel") << describe(panel);
    EXPECT_EQ(panel.rows, typed.rows) << "the sample's results for the query are gone\n"
                                      << describe(panel);
    keys.type("ect all");
    panel = tavrel.waitForPanel(
        [](const PanelView& p) { return p.query == "select all" && p.hasRow("Select All"); }, 5s);
    ASSERT_EQ(panel.query, "select all") << describe(panel);
    keys.press(XK_Return);
    const auto record = testsupport::waitForPressRecord(sample.pressLog(), ++presses, 10s);
    ASSERT_EQ(record.size(), presses) << "the Return pressed nothing in the sample";
    EXPECT_EQ(record.back(), pressRecordLine({"Edit", "Select All"}));
    EXPECT_TRUE(testsupport::readPressRecord(started.pressLog()).empty())
        << "the Return pressed in the new application";
    ASSERT_TRUE(hidden(tavrel.waitForPanel(hidden, 5s)));
    EXPECT_TRUE(noGrabHeld());

    if (row.ownRow) {
      ASSERT_TRUE(activate(started.pid()));
      keys.hotKey();
      panel = tavrel.waitForPanel(
          [&](const PanelView& p) { return shown(p) && p.hasRow(row.ownRow); }, 10s);
      EXPECT_TRUE(panel.hasRow(row.ownRow) && !panel.hasRow("Tools")) << describe(panel);
      keys.press(XK_Escape);
      ASSERT_TRUE(hidden(tavrel.waitForPanel(hidden, 5s)));
    }
  }
}

// The panel is up over mousepad, with its document's text, when another application starts and its
// window maps and takes the focus; the panel takes the keyboard back. Return on Select All presses
// in mousepad: mousepad's window is brought back to the front for it (mousepad greys Select All
// while another window has the focus), also where the new window takes the focus again as the
// panel hides (asked for by another client in every other round, as the panel lets the focus go
// after the Return: a window manager that focuses a new window late); where it does not, the
// person is left in mousepad. A focus taken after the press has ended is no press's to undo: in
// those rounds where the person is left is told, not checked.
TEST(TavrelKeyboard, ReturnAfterAnotherApplicationsWindowMapsUnderThePanelPressesInItsTarget) {
  testsupport::NotificationService notifications;
  ASSERT_TRUE(notifications.registered());
  TavrelHome home;
  home.store({.clearSearchStateImmediately = true});
  auto mousepad = testsupport::startMousepad();
  Tavrel tavrel(home);
  Keyboard keys;
  ASSERT_TRUE(activate(mousepad.pid()));
  keys.type("under");
  ASSERT_TRUE(waitUntil([&] { return editableText(mousepad.pid()) == "under"; }, 10s));
  testsupport::LaunchOptions atOnce;
  atOnce.appearTimeout = 0ms;  // its window taking the focus is what is waited for
  constexpr int kRounds = 6;
  int wrong = 0;
  int takenAgainRounds = 0;
  for (int round = 0; round < kRounds; ++round) {
    const bool takenAgain = round % 2 == 1;
    SCOPED_TRACE("round " + std::to_string(round) + (takenAgain ? ", the focus taken again" : ""));
    ASSERT_TRUE(activate(mousepad.pid()));
    // Nothing selected: Select All running is what shows.
    keys.press(XK_End, QuorKit::Modifiers::kCarbonControl);
    ASSERT_TRUE(waitUntil([&] { return selectedText(mousepad.pid()).value_or("") == ""; }, 5s));
    ASSERT_TRUE(shown(showPanel(tavrel, keys)));
    keys.type("select all");
    PanelView panel = tavrel.waitForPanel(
        [](const PanelView& p) { return p.query == "select all" && p.hasRow("Select All"); });
    ASSERT_TRUE(panel.hasRow("Select All")) << describe(panel);

    NewWindowsFocus made;
    auto started = testsupport::startSampleAppGtk(atOnce);
    ASSERT_TRUE(keyboardTakenBack(
        tavrel, made, [&](const WindowInfo& w) { return w.pid == started.pid(); }, 30s, panel))
        << "the new application's window";
    const std::size_t notified = notifications.shown().size();
    std::optional<unsigned long> window;
    std::optional<ActiveWindowWatch> watch;
    unsigned long panelWindow = 0;
    if (takenAgain) {
      for (const auto& w : clientWindows())
        if (w.pid == started.pid()) window = w.window;
      ASSERT_TRUE(window) << "the new application has no window";
      // The window manager names the panel active again a moment after it has the keyboard back:
      // before the Return, so that the panel letting the focus go is the change looked for next.
      watch.emplace();
      ASSERT_TRUE(watch->waitFor(
          [&](std::optional<unsigned long> w) {
            if (!w || platform::x11::windowPid(watch->connection(), *w) != tavrel.pid())
              return false;
            panelWindow = *w;
            return true;
          },
          10s))
          << "the window manager never named the panel active again";
    }
    keys.press(XK_Return);
    // The new window asks for the focus the moment the panel is no longer active.
    const bool stolen =
        takenAgain &&
        watch->waitFor([&](std::optional<unsigned long> w) { return w != panelWindow; }, 15s) &&
        platform::x11::requestActivation(watch->connection(), *window);
    takenAgainRounds += stolen;
    const bool ran = waitUntil([&] { return selectedText(mousepad.pid()) == "under"; }, 10s);
    const bool inFront = stolen || waitForActive(mousepad.pid(), 5s);
    screenshot("after-return", nullptr);
    std::string told;
    for (std::size_t i = notified; i < notifications.shown().size(); ++i)
      told += "\"" + notifications.shown()[i].body + "\" ";
    EXPECT_TRUE(ran && inFront) << "Select All " << (ran ? "ran" : "did not run")
                                << " in mousepad; the person is left in "
                                << (activeWindow() ? activeWindow()->title : "nothing")
                                << "; notified " << told;
    EXPECT_TRUE(testsupport::readPressRecord(started.pressLog()).empty())
        << "the Return pressed in the new application";
    EXPECT_TRUE(noGrabHeld());
    if (stolen)
      std::fprintf(stderr, "note: the focus taken again; the person is left in %s\n",
                   activeWindow() ? activeWindow()->title.c_str() : "nothing");
    wrong += !(ran && inFront);
    started.stop();
  }
  std::fprintf(stderr,
               "note: Return after another application's window mapped: %d of %d not pressed in "
               "mousepad, the focus taken again after the Return in %d\n",
               wrong, kRounds, takenAgainRounds);
  EXPECT_GT(takenAgainRounds, 0) << "the new window never took the focus again after the Return";
}

// The application the panel was opened over quits while the person types into the panel. Its
// rows go with it, but not the panel: the application in front now is the panel's target, with
// the query typed, and the keyboard stays in the search field, so the rest of the query (a Space
// too, which on a button of the panel would open a menu) reaches it and Return presses there.
TEST(TavrelKeyboard, TheTargetQuittingUnderThePanelGivesItTheApplicationNowInFrontWithTheQuery) {
  TavrelHome home;
  home.store({.clearSearchStateImmediately = true});
  auto mousepad = testsupport::startMousepad();
  auto sample = testsupport::startSampleApp();
  Tavrel tavrel(home);
  Keyboard keys;
  ASSERT_TRUE(activate(mousepad.pid()));
  keys.type("quitting");
  ASSERT_TRUE(waitUntil([&] { return editableText(mousepad.pid()) == "quitting"; }, 10s));
  ASSERT_TRUE(activate(sample.pid()));
  ASSERT_TRUE(shown(showPanel(tavrel, keys)));
  keys.type("select");
  PanelView panel = tavrel.waitForPanel(
      [](const PanelView& p) { return p.query == "select" && p.hasRow("Select All"); });
  ASSERT_TRUE(panel.hasRow("Select All")) << describe(panel);

  sample.stop();
  ASSERT_FALSE(sample.running());
  panel = tavrel.waitForPanel(
      [](const PanelView& p) {
        return shown(p) && p.focused && p.query == "select" && p.hasRow("Select All") &&
               !p.hasLabel("No Menu Bar App");
      },
      15s);
  screenshot("after-the-target-quit", &panel);
  EXPECT_TRUE(shown(panel) && panel.focused) << describe(panel);
  EXPECT_FALSE(panel.hasLabel("No Menu Bar App")) << describe(panel);
  EXPECT_EQ(panel.query, "select") << describe(panel);
  keys.type(" all");
  panel = tavrel.waitForPanel(
      [](const PanelView& p) { return p.query == "select all" && p.hasRow("Select All"); }, 5s);
  ASSERT_EQ(panel.query, "select all") << describe(panel);
  keys.press(XK_Return);
  EXPECT_TRUE(waitUntil([&] { return selectedText(mousepad.pid()) == "quitting"; }, 10s))
      << "Select All did not run in mousepad: selected \""
      << selectedText(mousepad.pid()).value_or("(none)") << "\"";
  EXPECT_TRUE(hidden(tavrel.waitForPanel(hidden, 5s)));
  EXPECT_TRUE(noGrabHeld());
}

// The only application under the panel quits, and nothing is in front: the "No Menu Bar App"
// overlay keeps the search field with the keyboard, so letters and a Space typed then are the
// query's (a Space on the general menu button would open its menu, holding the keyboard). The
// application that comes to the front next takes the query as typed, not selected: the next key
// adds to it.
TEST(TavrelKeyboard, WithNoApplicationLeftInFrontTheQueryIsKeptForTheNextOne) {
  TavrelHome home;
  home.store({.clearSearchStateImmediately = true});
  auto sample = testsupport::startSampleApp();
  Tavrel tavrel(home);
  Keyboard keys;
  ASSERT_TRUE(activate(sample.pid()));
  ASSERT_TRUE(shown(showPanel(tavrel, keys)));
  keys.type("select");
  PanelView panel = tavrel.waitForPanel([](const PanelView& p) { return p.query == "select"; });
  ASSERT_EQ(panel.query, "select") << describe(panel);

  sample.stop();
  ASSERT_FALSE(sample.running());
  panel = tavrel.waitForPanel(
      [](const PanelView& p) { return p.hasLabel("No Menu Bar App") && p.focused; }, 15s);
  screenshot("no-application-in-front", &panel);
  ASSERT_TRUE(panel.hasLabel("No Menu Bar App")) << describe(panel);
  EXPECT_TRUE(panel.focused) << "the search field lost the keyboard: " << describe(panel);
  keys.type(" al");
  panel = tavrel.waitForPanel([](const PanelView& p) { return p.query == "select al"; }, 5s);
  EXPECT_EQ(panel.query, "select al") << describe(panel);
  EXPECT_FALSE(shownPopup(tavrel.pid()).has_value()) << "the Space opened Tavrel's menu";

  auto mousepad = testsupport::startMousepad();
  panel = tavrel.waitForPanel(
      [](const PanelView& p) {
        return shown(p) && p.focused && p.hasRow("Select All") && !p.hasLabel("No Menu Bar App");
      },
      15s);
  screenshot("mousepad-in-front", &panel);
  ASSERT_TRUE(panel.hasRow("Select All")) << describe(panel);
  EXPECT_EQ(panel.query, "select al") << describe(panel);
  keys.type("l");
  panel = tavrel.waitForPanel([](const PanelView& p) { return p.query == "select all"; }, 5s);
  EXPECT_EQ(panel.query, "select all") << "the query came back selected: " << describe(panel);
  keys.press(XK_Escape);
  EXPECT_TRUE(hidden(tavrel.waitForPanel(hidden, 5s)));
  EXPECT_EQ(editableText(mousepad.pid()).value_or(""), "") << "typing reached mousepad";
  EXPECT_TRUE(noGrabHeld());
}

// A hot key held down repeats; the panel opens once and stays, and the keyboard is the panel's
// after the release.
TEST(TavrelKeyboard, AHotKeyHeldFiveSecondsShowsThePanelOnceAndItStays) {
  MousepadSession session;
  [[maybe_unused]] auto& home = session.home;
  [[maybe_unused]] auto& mousepad = session.mousepad;
  [[maybe_unused]] auto& tavrel = session.tavrel;
  [[maybe_unused]] auto& keys = session.keys;
  ASSERT_TRUE(keys.waitUntilHotKeyIsHeld());
  keys.holdHotKey();
  const PanelView panel = tavrel.waitForPanel([](const PanelView& p) { return shown(p); });
  auto up = [](const PanelView& p) { return p.shown; };
  const bool stays = shown(panel) && tavrel.panelStays(up, 5s);
  keys.releaseHotKey();
  screenshot("after-holding-the-hot-key", &panel);
  ASSERT_TRUE(shown(panel)) << describe(panel);
  EXPECT_TRUE(stays) << "the panel went while the hot key was held";
  EXPECT_TRUE(tavrel.panelStays(up, 1s)) << "the release toggled the panel";
  keys.type("zoom");
  const PanelView typed =
      tavrel.waitForPanel([](const PanelView& p) { return p.query == "zoom"; }, 5s);
  EXPECT_EQ(typed.query, "zoom") << describe(typed);
  EXPECT_EQ(editableText(mousepad.pid()).value_or(""), "");
}

}  // namespace
