// The panel on real applications: the front application's items, typing, Return, Recents,
// Escape, and a change of the front application between two activations.

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "Features/Tests/EndToEnd/Harness/Desktop.h"
#include "Features/Tests/EndToEnd/Harness/Tavrel.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/Ewmh.h"
#include "TestSupport/Front.h"
#include "TestSupport/NotificationService.h"
#include "TestSupport/ProcessThreads.h"
#include "TestSupport/SampleApp/SampleMenus.h"

// Last: Xlib's macros (Bool, Status, None) would change the headers above.
#include <X11/XKBlib.h>

namespace {

using namespace e2e;
using testsupport::sample::pressRecordLine;

// The hot key hides the panel in the no-target overlay too.
bool hideOverlay(Tavrel& tavrel, Keyboard& keys) {
  keys.hotKey();
  // A busy machine (the sanitizer build with every test at once) can take seconds to hide it.
  return tavrel.waitForPanel([](const PanelView& p) { return p.labels.empty(); }, 15s)
      .labels.empty();
}

auto showsRow(std::string title) {
  return [title](const PanelView& p) { return p.shown && p.hasRow(title); };
}

std::string listing(const TavrelHome& home) {
  std::string out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.root())) {
    out += "  " + entry.path().string() + "\n";
  }
  return out;
}

// The selection starts on the first result; Down moves it over the results to the row titled
// `title`. Returns the panel once the status bar shows `path`, the row's path.
PanelView selectResult(Tavrel& tavrel, Keyboard& keys, const PanelView& panel,
                       const std::string& title, const std::string& path) {
  const int row = panel.rowIndex(title);
  for (int i = 0; i < row; ++i) {
    if (!isGroupRow(panel.rows[i])) keys.press(XK_Down);
  }
  return tavrel.waitForPanel([&](const PanelView& p) { return p.hasLabel(path); }, 5s);
}

TEST(TavrelEndToEnd, TheHotKeyShowsTheFrontApplicationsItemsTypingFiltersAndEscapeHides) {
  SampleSession session;
  auto& [home, sample, tavrel, keys] = session;
  ASSERT_TRUE(activate(sample.pid()));

  PanelView panel = showPanel(tavrel, keys);
  screenshot("panel", &panel);
  ASSERT_TRUE(shown(panel)) << describe(panel);
  // No query: the sample's menus, under the menu-items group.
  for (const char* menu : {"Menu Items", "File", "Edit", "View", "Go", "Tools", "Help"}) {
    EXPECT_TRUE(panel.hasRow(menu)) << menu << "\n" << describe(panel);
  }
  EXPECT_FALSE(panel.hasRow("Document")) << "mousepad's menu in the sample's panel";
  EXPECT_TRUE(panel.query.empty());

  keys.type("zoom");
  // Until a result row is there: while the rows are replaced, the tree read over the bus can
  // hold neither the old rows nor the new ones.
  panel = tavrel.waitForPanel(
      [](const PanelView& p) { return p.shown && p.query == "zoom" && p.hasRow("Zoom In"); });
  screenshot("typed-zoom", &panel);
  EXPECT_EQ(panel.query, "zoom");
  EXPECT_TRUE(panel.hasRow("Zoom In")) << describe(panel);
  EXPECT_TRUE(panel.hasRow("Zoom Out")) << describe(panel);
  EXPECT_FALSE(panel.hasRow("Copy")) << describe(panel);
  EXPECT_FALSE(panel.hasRow("Select All")) << describe(panel);

  keys.press(XK_Escape);
  panel = tavrel.waitForPanel(hidden, 5s);
  screenshot("after-escape", &panel);
  EXPECT_FALSE(panel.shown) << describe(panel);
  EXPECT_TRUE(waitForActive(sample.pid(), 5s)) << "the sample did not get the keyboard back";
  EXPECT_TRUE(testsupport::readPressRecord(sample.pressLog()).empty());
  EXPECT_TRUE(tavrel.running());
}

// Each thread of Tavrel that speaks X keeps one connection for the run: showing the panel again
// opens no connection and starts no pointer thread, and hiding it closes none.
TEST(TavrelEndToEnd, ShowingThePanelAgainOpensNoXConnectionAndStartsNoThread) {
  SampleSession session;
  auto& [home, sample, tavrel, keys] = session;
  ASSERT_TRUE(activate(sample.pid()));

  ASSERT_TRUE(shown(showPanel(tavrel, keys)));
  const int connections = xConnectionsOf(tavrel.pid());
  const auto pointerThreads = testsupport::threadsNamed(tavrel.pid(), "raw-pointer");
  ASSERT_GT(connections, 0);
  ASSERT_EQ(pointerThreads.size(), 1u) << "no pointer monitor while the panel shows";
  RecordProperty("xConnections", connections);

  for (int showing = 2; showing <= 3; ++showing) {
    SCOPED_TRACE("showing " + std::to_string(showing));
    keys.press(XK_Escape);
    ASSERT_FALSE(tavrel.waitForPanel(hidden, 10s).shown);
    EXPECT_EQ(xConnectionsOf(tavrel.pid()), connections) << "with the panel hidden";
    const PanelView panel = showPanel(tavrel, keys);
    ASSERT_TRUE(shown(panel)) << describe(panel);
    EXPECT_EQ(xConnectionsOf(tavrel.pid()), connections);
    EXPECT_EQ(testsupport::threadsNamed(tavrel.pid(), "raw-pointer"), pointerThreads)
        << "the pointer monitor started anew";
  }
  screenshot("shown-again", nullptr);
}

TEST(TavrelEndToEnd, ReturnPressesTheItemInTheSample) {
  SampleSession session;
  auto& [home, sample, tavrel, keys] = session;
  ASSERT_TRUE(activate(sample.pid()));

  ASSERT_TRUE(shown(showPanel(tavrel, keys)));
  keys.type("select all");
  PanelView panel = tavrel.waitForPanel(
      [](const PanelView& p) { return p.shown && !p.rows.empty() && !p.hasRow("Copy"); });
  screenshot("typed-select-all", &panel);
  ASSERT_TRUE(panel.hasRow("Select All")) << describe(panel);
  keys.press(XK_Return);

  const auto presses = testsupport::waitForPressRecord(sample.pressLog(), 1, 10s);
  panel = tavrel.waitForPanel(hidden, 5s);
  screenshot("after-return", &panel);
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0], pressRecordLine({"Edit", "Select All"}));
  EXPECT_FALSE(panel.shown) << describe(panel);
  EXPECT_TRUE(waitForActive(sample.pid(), 5s));
}

// Recents need an application identifier (the desktop entry): mousepad has one, the sample none.
TEST(TavrelEndToEnd, ReturnOnNewInMousepadOpensASecondDocumentAndRecentsShowsItFirstNextTime) {
  TavrelHome home;
  home.store({.clearSearchStateImmediately = true});
  auto mousepad = testsupport::startMousepad();
  Tavrel tavrel(home);
  Keyboard keys;
  ASSERT_TRUE(activate(mousepad.pid()));
  ASSERT_TRUE(waitForWindowTitled(mousepad.pid(), "Untitled 1"));

  PanelView panel = showPanel(tavrel, keys);
  screenshot("panel", &panel);
  ASSERT_TRUE(shown(panel)) << describe(panel);
  EXPECT_TRUE(panel.hasRow("Document")) << describe(panel);
  EXPECT_FALSE(panel.hasRow("Tools")) << "the sample's menu in mousepad's panel";

  keys.type("new");
  panel = tavrel.waitForPanel([](const PanelView& p) { return p.shown && p.hasRow("New"); });
  screenshot("typed-new", &panel);
  panel = selectResult(tavrel, keys, panel, "New", "File › New");
  screenshot("selected-new", &panel);
  ASSERT_TRUE(panel.hasLabel("File › New")) << describe(panel);
  keys.press(XK_Return);

  const auto second = waitForWindowTitled(mousepad.pid(), "Untitled 2", 10s);
  panel = tavrel.waitForPanel(hidden, 5s);
  screenshot("after-return", &panel);
  EXPECT_TRUE(second.has_value()) << "no mousepad window titled \"Untitled 2\"";
  EXPECT_FALSE(panel.shown) << describe(panel);
  EXPECT_TRUE(waitForActive(mousepad.pid(), 5s));

  // Next activation, no query: the Recents group leads with the item.
  keys.hotKey();
  panel = tavrel.waitForPanel(shown, 10s);
  screenshot("recents", &panel);
  ASSERT_TRUE(shown(panel)) << describe(panel);
  EXPECT_TRUE(panel.query.empty()) << describe(panel);
  ASSERT_GE(panel.rows.size(), 2u) << describe(panel);
  EXPECT_EQ(panel.rows[0], "Recents") << describe(panel);
  EXPECT_EQ(panel.rows[1], "New") << describe(panel);
  keys.press(XK_Escape);
  EXPECT_FALSE(tavrel.waitForPanel(hidden, 5s).shown);

  // The visit is on disk: one item, visited once.
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(home.recentsFile()); }, 10s))
      << home.recentsFile() << " is missing; Tavrel's data folder holds:\n"
      << listing(home);
  nlohmann::json recents;
  ASSERT_TRUE(waitUntil(
      [&] {
        recents = nlohmann::json::parse(std::ifstream(home.recentsFile()), nullptr, false);
        return recents.is_object() && recents["items"].is_array() && recents["items"].size() == 2;
      },
      10s))
      << recents.dump();
  EXPECT_NE(recents["items"][0].get<std::string>().find("menubar://org.xfce.mousepad/"),
            std::string::npos)
      << recents.dump();
  EXPECT_EQ(recents["items"][1]["count"], 1) << recents.dump();
}

TavrelHome& stored(TavrelHome& home) {
  home.store();
  return home;
}

// Tavrel beside the sample application and mousepad, whose menus tell them apart ("Tools" and
// "Document"). Taken apart with `auto& [home, sample, mousepad, tavrel, keys] = session;`.
struct TwoApplications {
  TavrelHome home;
  testsupport::AppProcess sample = testsupport::startSampleApp();
  testsupport::AppProcess mousepad = testsupport::startMousepad();
  Tavrel tavrel{stored(home)};
  Keyboard keys;
};

TEST(TavrelEndToEnd, SwitchingTheFrontApplicationBetweenActivationsShowsTheNewOnesItems) {
  TwoApplications session;
  auto& [home, sample, mousepad, tavrel, keys] = session;

  ASSERT_TRUE(activate(sample.pid()));
  PanelView panel = showPanel(tavrel, keys);
  screenshot("sample", &panel);
  ASSERT_TRUE(panel.hasRow("Tools")) << describe(panel);
  EXPECT_FALSE(panel.hasRow("Document")) << describe(panel);
  ASSERT_TRUE(hideOverlay(tavrel, keys));

  ASSERT_TRUE(activate(mousepad.pid()));
  keys.hotKey();
  panel = tavrel.waitForPanel(showsRow("Document"), 10s);
  screenshot("mousepad", &panel);
  EXPECT_TRUE(panel.hasRow("Document")) << describe(panel);
  EXPECT_FALSE(panel.hasRow("Tools")) << describe(panel);
  keys.press(XK_Escape);
  ASSERT_FALSE(tavrel.waitForPanel(hidden, 5s).shown);
  EXPECT_TRUE(waitForActive(mousepad.pid(), 5s));

  // And back: the sample's session is still there.
  ASSERT_TRUE(activate(sample.pid()));
  keys.hotKey();
  panel = tavrel.waitForPanel(showsRow("Tools"), 10s);
  screenshot("sample-again", &panel);
  EXPECT_TRUE(panel.hasRow("Tools")) << describe(panel);
  EXPECT_FALSE(panel.hasRow("Document")) << describe(panel);
  keys.press(XK_Escape);
}

// The hot key right as the window manager names another application active: the panel is over
// that application, from its first rows on. A late follower showed the rows of the application in
// front before (Return would have pressed an item there); rounds alternate between two
// applications whose menus tell them apart.
TEST(TavrelEndToEnd, TheHotKeyRightAfterASwitchShowsOnlyTheNewFrontApplicationsItems) {
  TwoApplications session;
  auto& [home, sample, mousepad, tavrel, keys] = session;
  struct Front {
    const testsupport::AppProcess& app;
    std::string own, other;  // a menu of this application's, and one of the other's only
  };
  const Front fronts[] = {{sample, "Tools", "Document"}, {mousepad, "Document", "Tools"}};
  ASSERT_TRUE(activate(mousepad.pid()));
  ASSERT_TRUE(keys.waitUntilHotKeyIsHeld());

  for (int round = 0; round < 24; ++round) {
    const Front& front = fronts[round % 2];
    SCOPED_TRACE("round " + std::to_string(round) + " over " + front.app.name());
    // Seen in front the moment the window manager names it so, as a person who presses the hot key
    // at once: Tavrel's desktop follower, on a thread of its own, may not have looked yet.
    ASSERT_TRUE(testsupport::bringToFront(front.app.pid(), {.poll = 0ms}));
    keys.hotKey();
    // The first view that shows either application's menus: a wrong one is seen even when a
    // later word of the follower replaces it.
    const PanelView panel = tavrel.waitForPanel(
        [&](const PanelView& p) {
          return p.shown && (p.hasRow(front.own) || p.hasRow(front.other));
        },
        10s);
    const bool ofFront = panel.hasRow(front.own) && !panel.hasRow(front.other);
    if (!ofFront) screenshot("wrong-" + std::to_string(round), &panel);
    EXPECT_TRUE(ofFront) << describe(panel);
    keys.press(XK_Escape);
    ASSERT_TRUE(hidden(tavrel.waitForPanel(hidden, 5s)));
    ASSERT_TRUE(waitForActive(front.app.pid(), 5s));
  }
}

// The hot key as a newly started application's first window becomes active, or a little later,
// with mousepad in front before: the panel is over the new application. The workspace caught up
// with it at the key while a look of the desktop follower's, taken before, was still on its way to
// the interface thread; applied after, it named mousepad again and the panel showed mousepad's
// rows until Escape. Pressed later, after the follower had looked, an older focus of mousepad's
// passed for the newest when the panel came up. Rounds alternate between the GTK and the Qt
// sample, each started afresh, and go through the person's delays.
TEST(TavrelEndToEnd, TheHotKeyAsANewApplicationComesToTheFrontShowsOnlyItsItems) {
  TavrelHome home;
  home.store();
  auto mousepad = testsupport::startMousepad();
  Tavrel tavrel(home);
  Keyboard keys;
  auto c = platform::x11::Connection::open();
  ASSERT_TRUE(c);
  ASSERT_TRUE(activate(mousepad.pid()));
  ASSERT_TRUE(keys.waitUntilHotKeyIsHeld());
  testsupport::LaunchOptions atOnce;
  atOnce.appearTimeout = 0ms;  // the window manager's word is what the person waits for

  const std::chrono::milliseconds delays[] = {0ms, 50ms, 150ms, 300ms, 700ms};
  for (int round = 0; round < 20; ++round) {
    const auto delay = delays[round / 2 % std::size(delays)];
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(delay.count()) + " ms");
    ASSERT_TRUE(activate(mousepad.pid()));
    auto started =
        round % 2 ? testsupport::startSampleApp(atOnce) : testsupport::startSampleAppGtk(atOnce);
    SCOPED_TRACE(started.name());
    // As the person who presses the key when the new window shows as active, or a moment later.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
          const auto w = platform::x11::activeWindow(*c);
          return w && platform::x11::windowPid(*c, *w) == started.pid();
        },
        30s, 0ms))
        << "the window manager never named the new application active";
    // The person's own pause, part of what is tested; it waits for nothing of Tavrel's.
    std::this_thread::sleep_for(delay);
    keys.hotKey();
    // The first view with either application's menus: a wrong one is seen even when a later word
    // replaces it.
    const PanelView panel = tavrel.waitForPanel(
        [](const PanelView& p) { return p.shown && (p.hasRow("Tools") || p.hasRow("Document")); },
        20s);
    const bool ofNew = panel.hasRow("Tools") && !panel.hasRow("Document");
    if (!ofNew) screenshot("wrong-" + std::to_string(round), &panel);
    EXPECT_TRUE(ofNew) << describe(panel);
    keys.press(XK_Escape);
    ASSERT_TRUE(hidden(tavrel.waitForPanel(hidden, 5s)));
    ASSERT_TRUE(waitForActive(started.pid(), 5s));
  }
}

// Mousepad's Undo is disabled in a fresh document: brings mousepad to the front, selects Undo in
// the panel and presses Return, which reaches mousepad, which refuses.
void returnOnMousepadsUndo(Tavrel& tavrel, Keyboard& keys,
                           const testsupport::AppProcess& mousepad) {
  ASSERT_TRUE(activate(mousepad.pid()));
  ASSERT_TRUE(waitForWindowTitled(mousepad.pid(), "Untitled 1"));
  ASSERT_TRUE(shown(showPanel(tavrel, keys)));
  keys.type("undo");
  PanelView panel = tavrel.waitForPanel([](const PanelView& p) { return p.hasRow("Undo"); });
  screenshot("typed-undo", &panel);
  panel = selectResult(tavrel, keys, panel, "Undo", "Edit \u203A Undo");
  screenshot("selected-undo", &panel);
  ASSERT_TRUE(panel.hasLabel("Edit \u203A Undo")) << describe(panel);
  keys.press(XK_Return);
}

// The refusal shows as a notification; the item does not enter Recents.
TEST(TavrelEndToEnd, ReturnOnADisabledItemNotifiesTheRefusalAndRecordsNoVisit) {
  testsupport::NotificationService notifications;
  ASSERT_TRUE(notifications.registered());

  TavrelHome home;
  home.store({.clearSearchStateImmediately = true});
  auto mousepad = testsupport::startMousepad();
  Tavrel tavrel(home);
  Keyboard keys;
  ASSERT_NO_FATAL_FAILURE(returnOnMousepadsUndo(tavrel, keys, mousepad));

  ASSERT_TRUE(waitUntil([&] { return !notifications.shown().empty(); }, 10s))
      << "the refusal passed silently";
  PanelView panel = tavrel.waitForPanel(hidden, 5s);
  screenshot("after-return", &panel);
  const auto shownNotification = notifications.shown().front();
  EXPECT_EQ(shownNotification.summary, "Error");
  EXPECT_EQ(shownNotification.body,
            "Failed to click this menu item because it\u2019s disabled. Please try again later.");

  // The next activation lists no Recents: nothing was visited.
  keys.hotKey();
  panel = tavrel.waitForPanel(shown, 10s);
  screenshot("no-recents", &panel);
  ASSERT_TRUE(shown(panel)) << describe(panel);
  EXPECT_FALSE(panel.hasRow("Recents")) << describe(panel);
  keys.press(XK_Escape);
  EXPECT_FALSE(tavrel.waitForPanel(hidden, 5s).shown);
}

// The bell as another client of the X server hears it: XKB tells every client that asks of each
// ring, whether or not a sound is played.
class BellListener {
 public:
  BellListener() : display_(XOpenDisplay(nullptr)) {
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (display_ == nullptr ||
        !XkbQueryExtension(display_, &opcode, &event_, &error, &major, &minor)) {
      return;
    }
    selected_ = XkbSelectEvents(display_, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
    XSync(display_, 0);
  }
  ~BellListener() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  BellListener(const BellListener&) = delete;
  BellListener& operator=(const BellListener&) = delete;

  bool listening() const { return selected_; }
  // The rings heard so far.
  int rings() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == event_ &&
          reinterpret_cast<XkbEvent*>(&event)->any.xkb_type == XkbBellNotify)
        ++rings_;
    }
    return rings_;
  }

 private:
  Display* display_;
  int event_ = 0;
  bool selected_ = false;
  int rings_ = 0;
};

// On a desktop without a notification service a refused command is still seen: its message shows
// in a window of Tavrel's own that leaves the keyboard with the application, and the bell rings.
TEST(TavrelEndToEnd, WithoutANotificationServiceAFailureIsShownAndRingsTheBell) {
  BellListener bell;
  ASSERT_TRUE(bell.listening());
  TavrelHome home;
  home.store({.clearSearchStateImmediately = true});
  auto mousepad = testsupport::startMousepad();
  Tavrel tavrel(home);
  Keyboard keys;
  const int ringsBefore = bell.rings();
  ASSERT_NO_FATAL_FAILURE(returnOnMousepadsUndo(tavrel, keys, mousepad));

  const auto message = waitForShownWindow(tavrel.pid(), "Error", 15s);
  screenshot("message-window", nullptr);
  ASSERT_TRUE(message) << "the refusal passed unseen\n" << tavrel.panel().dump;
  EXPECT_FALSE(message->active) << describe(*message);
  const auto labels = accessibleNames(tavrel.pid(), "label");
  EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](const std::string& l) {
    return l.find("because it\u2019s disabled") != std::string::npos;
  })) << "the window does not say why";
  EXPECT_TRUE(waitUntil([&] { return bell.rings() > ringsBefore; }, 10s)) << "no bell";
  // The keyboard stays with mousepad.
  EXPECT_TRUE(waitForActive(mousepad.pid(), 5s));
  // A click dismisses it.
  click(message->frame.x + 10, message->frame.y + 10);
  EXPECT_TRUE(waitUntil([&] { return !shownWindow(tavrel.pid(), "Error").has_value(); }, 5s))
      << "the message does not close";
}

// xmessage (Xaw) never joins the accessibility bus: its read fails as an unreachable target, and
// the error row that says so stays on screen while the user types.
TEST(TavrelEndToEnd, AnUnreachableTargetsErrorRowStaysWhileTheUserTypes) {
  TavrelHome home;
  home.store();
  testsupport::LaunchOptions options;
  options.appearTimeout = 0ms;
  auto xmessage = testsupport::startApplication(
      "xmessage", {"/usr/bin/xmessage", "-center", "An application off the bus"}, options);
  Tavrel tavrel(home);
  Keyboard keys;
  ASSERT_TRUE(waitForWindowTitled(xmessage.pid(), "xmessage"));
  ASSERT_TRUE(activate(xmessage.pid()));

  PanelView panel = showPanel(tavrel, keys);
  panel = tavrel.waitForPanel([](const PanelView& p) { return p.rows.size() == 2; }, 10s);
  screenshot("error-row", &panel);
  ASSERT_EQ(panel.rows.size(), 2u) << describe(panel);
  EXPECT_EQ(panel.rows[0], "Menu Items") << describe(panel);
  const std::string errorRow = panel.rows[1];

  keys.type("zz");
  // The rows follow the query a moment later.
  panel = tavrel.waitForPanel(
      [](const PanelView& p) {
        return p.query == "zz" && !p.rows.empty() && p.rows.front() == "Search";
      },
      5s);
  screenshot("typed", &panel);
  EXPECT_EQ(panel.rows, (std::vector<std::string>{"Search", errorRow})) << describe(panel);
  keys.press(XK_Escape);
  EXPECT_FALSE(tavrel.waitForPanel(hidden, 5s).shown);
}

// With mousepad minimised nothing is in front but the desktop: no application owns the menu bar,
// and the panel says so instead of showing mousepad's menus and query.
// tavrel-cli run while the panel is shown lists the application the panel shows: the panel in
// front is Tavrel's own window, never the target.
TEST(TavrelEndToEnd, TavrelCliListWhileThePanelIsShownListsTheApplicationBehindIt) {
  SampleSession session;
  auto& [home, sample, tavrel, keys] = session;
  ASSERT_TRUE(activate(sample.pid()));
  PanelView panel = showPanel(tavrel, keys);
  ASSERT_TRUE(panel.hasRow("Tools")) << describe(panel);
  std::string output;
  FILE* cli = ::popen(TAVREL_CLI_PATH " list 2>&1", "r");
  ASSERT_TRUE(cli);
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, cli)) output += buffer;
  const int status = ::pclose(cli);
  EXPECT_EQ(status, 0) << output.substr(0, 400);
  EXPECT_NE(output.find("\"path\":[\"Tools\""), std::string::npos) << output.substr(0, 400);
  keys.press(XK_Escape);
  EXPECT_FALSE(tavrel.waitForPanel(hidden, 5s).shown);
}

TEST(TavrelEndToEnd, WithTheDesktopInFrontThePanelHasNoTarget) {
  TavrelHome home;
  home.store();
  auto mousepad = testsupport::startMousepad();
  Tavrel tavrel(home);
  Keyboard keys;
  ASSERT_TRUE(activate(mousepad.pid()));
  PanelView panel = showPanel(tavrel, keys);
  ASSERT_TRUE(panel.hasRow("Document")) << describe(panel);
  keys.type("new");
  ASSERT_TRUE(tavrel.waitForPanel([](const PanelView& p) { return p.query == "new"; }).shown);
  keys.press(XK_Escape);
  ASSERT_FALSE(tavrel.waitForPanel(hidden, 5s).shown);

  ASSERT_TRUE(waitForActive(mousepad.pid(), 5s));
  ASSERT_TRUE(minimize(activeWindow()->window));
  ASSERT_TRUE(waitUntil([] { return !activeWindow().has_value(); }, 5s))
      << "something is still in front: " << activeWindow()->title;
  keys.hotKey();
  panel =
      tavrel.waitForPanel([](const PanelView& p) { return p.hasLabel("No Menu Bar App"); }, 10s);
  screenshot("desktop", &panel);
  EXPECT_TRUE(panel.hasLabel("No Menu Bar App")) << describe(panel);
  // Nothing is unavailable or unresponsive: no application is in front, and the panel says so.
  EXPECT_TRUE(std::any_of(panel.labels.begin(), panel.labels.end(), [](const std::string& label) {
    return label.find("No application is in front.") != std::string::npos;
  })) << describe(panel);
  EXPECT_FALSE(panel.hasRow("Document")) << describe(panel);
  EXPECT_TRUE(panel.query.empty()) << describe(panel);
  // Escape closes the overlay as it closes the panel everywhere else.
  keys.press(XK_Escape);
  panel = tavrel.waitForPanel([](const PanelView& p) { return !p.shown && p.labels.empty(); }, 5s);
  ASSERT_TRUE(panel.labels.empty()) << "Escape left the overlay on screen: " << describe(panel);

  // Back in front within the minute, mousepad's session comes back with its query.
  ASSERT_TRUE(activate(mousepad.pid()));
  keys.hotKey();
  panel = tavrel.waitForPanel(showsRow("New Window"), 10s);
  screenshot("mousepad-again", &panel);
  EXPECT_TRUE(panel.hasRow("New Window")) << describe(panel);
  EXPECT_EQ(panel.query, "new");
  keys.press(XK_Escape);
}

// A GTK menu bar of ten thousand items takes seconds to read: the panel shows its rows once the
// read ends, down to the last group, rather than a spinner that never ends.
TEST(TavrelEndToEnd, AGtkMenuBarOfTenThousandItemsIsShown) {
  TavrelHome home;
  home.store();
  testsupport::LaunchOptions options;
  options.arguments = {"--generated-items", "10000"};
  testsupport::AppProcess sample = testsupport::startSampleAppGtk(options);
  Tavrel tavrel(home);
  Keyboard keys;
  ASSERT_TRUE(activate(sample.pid()));
  ASSERT_TRUE(keys.waitUntilHotKeyIsHeld());
  keys.hotKey();
  // Generous: a loaded machine reads the whole menu bar in tens of seconds.
  PanelView panel = tavrel.waitForPanel(
      [](const PanelView& p) { return shown(p) && p.focused && p.hasRow("Generated"); }, 240s);
  screenshot("panel", &panel);
  ASSERT_TRUE(panel.hasRow("Generated")) << describe(panel);
  // The status bar shows the selected result's whole path.
  const std::string path = "Generated › Group 400 › Generated Item 9996";
  keys.type("9996");
  // Each typed letter ranks ten thousand rows again: slow under the sanitizers.
  panel =
      tavrel.waitForPanel([&](const PanelView& p) { return p.shown && p.hasLabel(path); }, 180s);
  screenshot("typed-last-group", &panel);
  EXPECT_TRUE(panel.hasLabel(path)) << describe(panel);
  keys.press(XK_Escape);
  EXPECT_TRUE(tavrel.waitForPanel(hidden, 10s).shown == false);
  EXPECT_TRUE(sample.running());
}

}  // namespace
