// tavrel-cli as a person runs it: against the sample application and mousepad in the private
// desktop session, one whole process per command.
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CliProcess.h"
#include "Packages/MenuBarService/Public/MenuBarService.h"
#include "Platform/Accessibility/Answering.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/Ewmh.h"
#include "Platform/X11/HandOffTiming.h"
#include "Platform/X11/Keyboard.h"
#include "TestSupport/AppProcess.h"
#include "TestSupport/KeyboardHolder.h"
#include "TestSupport/PersonKeyboard.h"
#include "TestSupport/Pointer.h"
#include "TestSupport/Sanitizers.h"
#include "TestSupport/WaitUntil.h"
#include "TestSupport/WindowPing.h"

// Xlib macros break GoogleTest: last.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using namespace clitest;

std::vector<std::string> indicesArgs(const nlohmann::json& item) {
  std::vector<std::string> args{"select"};
  for (int i : item.at("indices").get<std::vector<int>>()) args.push_back(std::to_string(i));
  return args;
}

constexpr const char* kMenu = " names a menu, not a menu item: select one of its items.\n";

// Runs first: nothing is on screen yet.
TEST(TavrelCLIDesktop, WithoutAnApplicationEveryCommandFailsCleanly) {
  for (auto args :
       {std::vector<std::string>{"list"}, std::vector<std::string>{"select", "0", "0"}}) {
    Result r = cli(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: Failed to get the menu bar owning application.\n");
  }
  Result help = cli({});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("select"), std::string::npos);
}

TEST(TavrelCLIDesktop, SampleApplicationListAndSelectAgree) {
  testsupport::AppProcess app = testsupport::startSampleApp();
  nlohmann::json list = items(cli({"list"}));

  const nlohmann::json* saveAs = findByPath(list, {"File", "Save As\xE2\x80\xA6"});
  ASSERT_NE(saveAs, nullptr) << list.dump();
  EXPECT_EQ(saveAs->value("shortcut", ""), "\xE2\x8C\x83\xE2\x87\xA7S");
  EXPECT_FALSE(saveAs->contains("mark"));
  // Disabled items and submenu entries are not listed; the items of a submenu are.
  EXPECT_EQ(findByPath(list, {"File", "Print\xE2\x80\xA6"}), nullptr);
  EXPECT_NE(findByPath(list, {"File", "Open \xE2\x80\xA2 Recent", "todo.md"}), nullptr);
  EXPECT_EQ(findByPath(list, {"File", "Open \xE2\x80\xA2 Recent"}), nullptr);
  // A line feed in a title is shown as a bullet between the lines.

  // Pressing an item by the indices list printed reaches the application.
  const nlohmann::json* newItem = findByPath(list, {"File", "New"});
  ASSERT_NE(newItem, nullptr);
  Result pressed = cli(indicesArgs(*newItem));
  EXPECT_EQ(pressed.status, 0) << pressed.err;
  EXPECT_EQ(pressed.out, "");
  EXPECT_EQ(testsupport::waitForPressRecord(app.pressLog(), 1, std::chrono::seconds(5)),
            std::vector<std::string>{"File > New"});

  // The item after Save As… is the disabled Print….
  auto printArgs = indicesArgs(*saveAs);
  printArgs.back() = std::to_string(std::stoi(printArgs.back()) + 1);
  Result disabled = cli(printArgs);
  EXPECT_EQ(disabled.status, 1);
  EXPECT_EQ(disabled.err,
            "Error: Failed to click this menu item because it\xE2\x80\x99s disabled. Please try "
            "again later.\n");

  for (auto args : {std::vector<std::string>{"select", "0", "99", "0"},
                    std::vector<std::string>{"select", "0", "0", "0", "0"},
                    std::vector<std::string>{"select", "0", "0", "-1"},
                    std::vector<std::string>{"select", "0", "0", "99"}}) {
    Result r = cli(args);
    std::string spelled;
    for (std::size_t k = 1; k < args.size(); ++k) spelled += (k > 1 ? " " : "") + args[k];
    EXPECT_EQ(r.status, 1) << spelled;
    EXPECT_EQ(r.err, "Error: No menu item at " + spelled + ".\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(testsupport::readPressRecord(app.pressLog()).size(), 1u) << "nothing else pressed";
}

TEST(TavrelCLIDesktop, PredicatesExcludeItemsAndMalformedOnesAreRefused) {
  testsupport::AppProcess app = testsupport::startSampleApp();
  nlohmann::json all = items(cli({"list"}));
  nlohmann::json withoutEdit = items(cli({"list", "-p", "path BEGINSWITH \"Edit\""}));
  EXPECT_NE(findByPath(all, {"Edit", "Undo"}), nullptr);
  EXPECT_EQ(findByPath(withoutEdit, {"Edit", "Undo"}), nullptr);
  EXPECT_NE(findByPath(withoutEdit, {"File", "New"}), nullptr);
  EXPECT_LT(withoutEdit.size(), all.size());

  Result everything = cli({"list", "--predicate", "depth == 0"});
  EXPECT_EQ(everything.status, 1);
  EXPECT_EQ(everything.err,
            "Error: Menu items found but all have been excluded because of your rules. Consider "
            "relaxing them.\n");

  for (const char* bad :
       {"title ==", "title CONTAINS[x] \"a\"", "foo == 1", "(((", "title == 'a"}) {
    Result r = cli({"list", "-p", bad});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_EQ(r.out, "") << bad;
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
  }
}

TEST(TavrelCLIDesktop, WithoutTheAccessibilityBusTheErrorSaysSo) {
  testsupport::AppProcess app = testsupport::startSampleApp();
  const std::vector<std::pair<std::string, std::string>> noBus = {
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavrel-test-bus"},
      {"AT_SPI_BUS_ADDRESS", ""}};
  Result list = cli({"list"}, noBus);
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.err,
            "Error: The accessibility bus is missing or switched off. Switch on your "
            "desktop\xE2\x80\x99s accessibility (assistive technologies) or start the "
            "accessibility bus (at-spi-bus-launcher --a11y=1).\n");
  Result select = cli({"select", "0", "0", "0"}, noBus);
  EXPECT_EQ(select.status, 1);
  EXPECT_EQ(select.err, list.err);
  EXPECT_TRUE(testsupport::readPressRecord(app.pressLog()).empty());
}

TEST(TavrelCLIDesktop, MousepadListsItsMenusWithShortcutsAndMarks) {
  testsupport::AppProcess app = testsupport::startMousepad();
  nlohmann::json list = items(cli({"list"}));
  EXPECT_GT(list.size(), 100u);
  bool anyMark = false;
  for (const auto& item : list) {
    EXPECT_EQ(item.value("bundle_id", ""), "org.xfce.mousepad");
    anyMark |= item.contains("mark");
  }
  EXPECT_TRUE(anyMark) << "mousepad has checked items (e.g. View options)";
  const nlohmann::json* newWindow = findByPath(list, {"File", "New"});
  ASSERT_NE(newWindow, nullptr);
  EXPECT_EQ(newWindow->value("shortcut", ""), "\xE2\x8C\x83N");
  EXPECT_EQ(cli(indicesArgs(*newWindow)).status, 0);
}

// What answers a read cannot use may add to the command's peak resident memory: the answers one
// read may take (64 MiB) and libdbus's reading ahead of them.
constexpr long kUnusableAnswersPeakKiB = 192L * 1024;

// Started the way such applications are started on a desktop whose accessibility is on: the
// bus is enabled, and no Qt variable is set.
TEST(TavrelCLIDesktop, Qt5ApplicationsAreListedAndPressed) {
  testsupport::LaunchOptions options;
  options.removedEnvironment = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"};
  testsupport::AppProcess app = testsupport::startSampleAppQt5(options);
  nlohmann::json list = items(listOnceInFront());

  const nlohmann::json* newItem = findByPath(list, {"File", "New"});
  ASSERT_NE(newItem, nullptr) << list.dump();
  EXPECT_EQ(newItem->value("shortcut", ""), "\xE2\x8C\x83N");
  EXPECT_EQ(findByPath(list, {"File", "Print\xE2\x80\xA6"}), nullptr) << "disabled";
  EXPECT_NE(findByPath(list, {"File", "Open \xE2\x80\xA2 Recent", "todo.md"}), nullptr);
  const nlohmann::json* toolbar = findByPath(list, {"View", "Toolbar"});
  ASSERT_NE(toolbar, nullptr);
  EXPECT_EQ(toolbar->value("mark", ""), "\xE2\x9C\x93");
  EXPECT_FALSE(findByPath(list, {"View", "Status Bar"})->contains("mark"));

  Result pressed = cli(indicesArgs(*newItem));
  EXPECT_EQ(pressed.status, 0) << pressed.err;
  const nlohmann::json* recent = findByPath(list, {"File", "Open \xE2\x80\xA2 Recent", "todo.md"});
  EXPECT_EQ(cli(indicesArgs(*recent)).status, 0);
  EXPECT_EQ(testsupport::waitForPressRecord(app.pressLog(), 2, std::chrono::seconds(5)),
            (std::vector<std::string>{"File > New", "File > Open\\nRecent > todo.md"}));
}

// GTK 3, with one group of the generated menu: check and radio items carry their marks, disabled
// and hidden items are not listed, accelerators become shortcuts.
TEST(TavrelCLIDesktop, GtkApplicationsAreListedAndPressed) {
  testsupport::LaunchOptions options;
  options.arguments = {"--generated-items", "25"};
  testsupport::AppProcess app = testsupport::startSampleAppGtk(options);
  nlohmann::json list = items(listOnceInFront());

  struct Case {
    std::vector<std::string> path;
    bool listed;
    std::string shortcut = "";
    std::string mark = "";
  };
  const std::string checked = "\xE2\x9C\x93";
  // clang-format off
  const Case cases[] = {
    {{"File", "New"},                                          true,  "\xE2\x8C\x83N"},
    {{"File", "Save As\xE2\x80\xA6"},                         true,  "\xE2\x8C\x83\xE2\x87\xA7S"},
    {{"File", "Print\xE2\x80\xA6"},                           false},  // disabled
    {{"File", "Open \xE2\x80\xA2 Recent", "todo.md"},          true},
    {{"Edit", "Copy & Paste Special"},                         true},
    {{"View", "Zoom In"},                                      true,  "\xE2\x8C\x83+"},
    {{"View", "Toolbar"},                                      true,  "", checked},
    {{"View", "Status Bar"},                                   true},
    {{"View", "System"},                                       true,  "", checked},
    {{"Edit", "Find", "Options", "Scope", "Selection"},        false},  // disabled radio item
    {{"Tools", "Everything"},                                  true,  "\xE2\x8C\x83\xE2\x8C\xA5\xE2\x87\xA7\xE2\x8C\x98M"},
    {{"Tools", "Child of Untitled"},                           true},
    {{"Generated", "Group 1", "Generated Item 1"},             true,  "\xE2\x8C\x83\xE2\x8C\xA5\xE2\x87\xA7" "F1"},
    {{"Generated", "Group 1", "Generated Item 18"},            false},  // disabled
    {{"Generated", "Group 1", "Generated Item 20"},            false},  // hidden
    {{"Generated", "Group 1", "Generated Item 22"},            true,  "", checked},
    {{"Generated", "Group 1", "Generated Item 23"},            true},
    {{"Generated", "Group 1", "Generated Item 24"},            true,  "", checked},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.back());
    const nlohmann::json* item = findByPath(list, c.path);
    ASSERT_EQ(item != nullptr, c.listed) << list.dump();
    if (item == nullptr) continue;
    EXPECT_EQ(item->value("shortcut", ""), c.shortcut);
    EXPECT_EQ(item->value("mark", ""), c.mark);
  }

  for (const auto& path : {std::vector<std::string>{"File", "New"},
                           std::vector<std::string>{"Generated", "Group 1", "Generated Item 23"},
                           std::vector<std::string>{"View", "Status Bar"}}) {
    Result pressed = cli(indicesArgs(*findByPath(list, path)));
    EXPECT_EQ(pressed.status, 0) << pressed.err;
  }
  EXPECT_EQ(testsupport::waitForPressRecord(app.pressLog(), 3, std::chrono::seconds(5)),
            (std::vector<std::string>{"File > New", "Generated > Group 1 > Generated Item 23",
                                      "View > Status Bar"}));
  // The radio item pressed took the check mark from its partner.
  nlohmann::json after = items(cli({"list"}));
  EXPECT_EQ(findByPath(after, {"Generated", "Group 1", "Generated Item 23"})->value("mark", ""),
            checked);
  EXPECT_EQ(findByPath(after, {"Generated", "Group 1", "Generated Item 22"})->value("mark", ""),
            "");
  EXPECT_EQ(findByPath(after, {"View", "Status Bar"})->value("mark", ""), checked);
}

// `list`'s "path" as --title options before the indices.
std::vector<std::string> checkedSelectArgs(const nlohmann::json& item) {
  std::vector<std::string> args{"select"};
  for (const auto& title : item.at("path")) {
    args.push_back("--title");
    args.push_back(title.get<std::string>());
  }
  for (int i : item.at("indices").get<std::vector<int>>()) args.push_back(std::to_string(i));
  return args;
}

// Waits until `list` shows the item at `path` (or, with `shown` false, no longer shows it).
bool waitForListing(const std::vector<std::string>& path, bool shown) {
  return testsupport::waitUntil(
      [&] {
        Result r = cli({"list"});
        if (r.status != 0) return false;
        return (findByPath(nlohmann::json::parse(r.out).at("items"), path) != nullptr) == shown;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(100));
}

// A recent-file list that changes after `list` (another program saved a file): `select` with
// the indices and titles `list` printed presses the listed item where it now is, or nothing,
// never the item that took its place.
TEST(TavrelCLIDesktop, ASelectAfterTheMenuChangedPressesTheListedItemOrNothing) {
  testsupport::LaunchOptions options;
  options.arguments = {"--recent-on-signal"};
  testsupport::AppProcess app = testsupport::startSampleAppGtk(options);
  const std::string recent = "Open \xE2\x80\xA2 Recent";
  nlohmann::json list = items(listOnceInFront());
  const nlohmann::json* listed = findByPath(list, {"File", recent, "notes.txt"});
  ASSERT_NE(listed, nullptr) << list.dump();
  const nlohmann::json notes = *listed;

  // A new file goes first: notes.txt is one item down, its old place shows new-1.txt.
  ASSERT_EQ(::kill(app.pid(), SIGUSR1), 0);
  ASSERT_TRUE(waitForListing({"File", recent, "new-1.txt"}, true));
  Result moved = cli(checkedSelectArgs(notes));
  EXPECT_EQ(moved.status, 0) << moved.err;
  EXPECT_EQ(testsupport::waitForPressRecord(app.pressLog(), 1, std::chrono::seconds(5)),
            std::vector<std::string>{"File > Open\\nRecent > notes.txt"});

  // Two files leave the list: notes.txt is gone and todo.md stands at its old place. A title its
  // menu never had would read the same: the titles are said not to be there, no change claimed.
  ASSERT_EQ(::kill(app.pid(), SIGUSR2), 0);
  ASSERT_TRUE(waitForListing({"File", recent, "new-1.txt"}, false));
  ASSERT_EQ(::kill(app.pid(), SIGUSR2), 0);
  ASSERT_TRUE(waitForListing({"File", recent, "notes.txt"}, false));
  std::string at;
  for (int i : notes.at("indices").get<std::vector<int>>())
    at += (at.empty() ? "" : " ") + std::to_string(i);
  Result gone = cli(checkedSelectArgs(notes));
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.out, "");
  EXPECT_EQ(gone.err, "Error: No menu item at " + at + " has the titles \xE2\x80\x9C" +
                          "File \xE2\x80\xBA " + recent +
                          " \xE2\x80\xBA notes.txt\xE2\x80\x9D. Nothing was clicked.\n");
  EXPECT_EQ(testsupport::readPressRecord(app.pressLog()).size(), 1u) << "nothing else pressed";
}

// An item is pressed through every submenu on the way; one deeper than its menus open in within
// the hold of the person's keys (GTK shows a submenu 225 ms after its entry is selected: Leaf 60
// would take 15 s) is refused as out of time, its menus closed, and a path deeper than `list`
// shows is refused with the reason.
TEST(TavrelCLIDesktop, DeepGtkItemsArePressedWithinTheHoldAndAsDeepAsTheyAreListed) {
  testsupport::LaunchOptions options;
  options.arguments = {"--deep-menu", "70"};
  testsupport::AppProcess app = testsupport::startSampleAppGtk(options);
  // The listing says on standard error that it stops short of the deepest leaves.
  const Result listed = listOnceInFront();
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.err.find("over 62 levels deep"), std::string::npos) << listed.err;
  const nlohmann::json list = nlohmann::json::parse(listed.out).at("items");
  const nlohmann::json* deepest = findByPath(list, deepLeaf(62));
  ASSERT_NE(deepest, nullptr) << "Leaf 62 is not listed";
  EXPECT_EQ(findByPath(list, deepLeaf(63)), nullptr);

  const nlohmann::json* leaf12 = findByPath(list, deepLeaf(12));
  ASSERT_NE(leaf12, nullptr);
  Result pressed = cli(indicesArgs(*leaf12));
  EXPECT_EQ(pressed.status, 0) << pressed.err;
  EXPECT_EQ(pressed.err, "");
  EXPECT_EQ(testsupport::waitForPressRecord(app.pressLog(), 1, std::chrono::seconds(10)),
            (std::vector<std::string>{"Deep > Leaf 12"}));
  const nlohmann::json* leaf60 = findByPath(list, deepLeaf(60));
  ASSERT_NE(leaf60, nullptr);
  Result outOfTime = cli(indicesArgs(*leaf60));
  EXPECT_EQ(outOfTime.status, 1);
  EXPECT_TRUE(outOfTime.err.ends_with(
      "Error: Failed to click this menu item because its menus did not open within 6 seconds. "
      "Nothing was clicked.\n"))
      << outOfTime.err;

  // Leaf 63: Leaf 62's path with one more "Level" step (index 1) before the leaf.
  std::vector<std::string> deeper = indicesArgs(*deepest);
  deeper.insert(deeper.end() - 1, "1");
  Result refused = cli(deeper);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "Error: Failed to click this menu item because it\xE2\x80\x99s more than 62 submenus "
            "deep.\n");
  EXPECT_EQ(testsupport::readPressRecord(app.pressLog()).size(), 1u);
}

// A key the person types while a press has the item's menus open is held until the press is done:
// it neither stops the press nor reaches those menus (where a letter runs another item and Escape
// closes one), and it reaches the application after the item ran. The input is free at the end.
TEST(TavrelCLIDesktop, AKeyTypedWhileThePressHasItsMenusOpenFollowsThePress) {
  testsupport::LaunchOptions options;
  options.arguments = {"--deep-menu", "12"};
  testsupport::AppProcess app = testsupport::startSampleAppGtk(options);
  const nlohmann::json list = items(listOnceInFront());
  const nlohmann::json* leaf = findByPath(list, deepLeaf(12));
  ASSERT_NE(leaf, nullptr) << list.dump();
  auto x = platform::x11::Connection::open();
  ASSERT_TRUE(x);
  testsupport::PersonKeyboard person(*x);
  const std::size_t before = testsupport::popupsShown(*x);

  Running press = startCli(indicesArgs(*leaf));
  // Twelve submenus open a quarter of a second apart each: with two shown, the press is on its way.
  const bool underWay =
      testsupport::waitUntil([&] { return testsupport::popupsShown(*x) >= before + 2; },
                             std::chrono::seconds(30), std::chrono::milliseconds(5));
  EXPECT_TRUE(underWay) << "the press opened no menus";
  // Escape is the sample's shortcut of Go > Dismiss: it shows where and when the key arrived.
  ASSERT_TRUE(person.key(XK_Escape, true));
  ASSERT_TRUE(person.key(XK_Escape, false));
  const Result r = finish(press);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testsupport::waitForPressRecord(app.pressLog(), 2, std::chrono::seconds(10)),
            (std::vector<std::string>{"Deep > Leaf 12", "Go > Dismiss"}));
  EXPECT_EQ(testsupport::waitUntilInputIsFree(*x, std::chrono::seconds(10)), "");
  EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::popupsShown(*x) == before; },
                                     std::chrono::seconds(10)))
      << "menus left open";
}

// A handler that opens a modal dialog answers the press only once the dialog closes: the press
// worked and is not reported as failed.
TEST(TavrelCLIDesktop, AnItemThatOpensAModalDialogIsPressed) {
  for (bool qt5 : {false, true}) {
    SCOPED_TRACE(qt5 ? "Qt 5" : "Qt 6");
    testsupport::AppProcess app =
        qt5 ? testsupport::startSampleAppQt5() : testsupport::startSampleApp();
    nlohmann::json list = items(listOnceInFront());
    const nlohmann::json* preferences = findByPath(list, {"Tools", "Preferences\xE2\x80\xA6"});
    ASSERT_NE(preferences, nullptr) << list.dump();
    Result pressed = cli(indicesArgs(*preferences));
    EXPECT_EQ(pressed.status, 0) << pressed.err;
    EXPECT_EQ(pressed.err, "");
    EXPECT_EQ(testsupport::waitForPressRecord(app.pressLog(), 1, std::chrono::seconds(10)),
              (std::vector<std::string>{"Tools > Preferences\xE2\x80\xA6"}));
  }
}

// Over a modal dialog of the application a press does not go through, and the error says that a
// dialog is open rather than blaming the item.
TEST(TavrelCLIDesktop, APressOverAModalDialogSaysTheDialogIsOpen) {
  auto x = platform::x11::Connection::open();
  ASSERT_TRUE(x);
  for (bool gtk : {false, true}) {
    SCOPED_TRACE(gtk ? "GTK" : "Qt");
    testsupport::AppProcess app =
        gtk ? testsupport::startSampleAppGtk() : testsupport::startSampleApp();
    nlohmann::json list = items(listOnceInFront());
    const nlohmann::json* preferences = findByPath(list, {"Tools", "Preferences\xE2\x80\xA6"});
    const nlohmann::json* newItem = findByPath(list, {"File", "New"});
    ASSERT_NE(preferences, nullptr) << list.dump();
    ASSERT_NE(newItem, nullptr) << list.dump();
    ASSERT_EQ(cli(indicesArgs(*preferences)).status, 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return platform::x11::hasModalWindow(*x, app.pid()); },
                                       std::chrono::seconds(10)))
        << "no dialog";

    Result r = cli(indicesArgs(*newItem));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Error: Failed to click this menu item because the app has a dialog open. Close the "
              "dialog and try again.\n");
    EXPECT_EQ(testsupport::readPressRecord(app.pressLog()),
              (std::vector<std::string>{"Tools > Preferences\xE2\x80\xA6"}));
  }
}

// A GTK menu is pressed from the keyboard, which must be free: while another program holds it the
// press says so (the application itself is idle), and goes through once it is let go.
TEST(TavrelCLIDesktop, APressWhileAnotherProgramHoldsTheKeyboardSaysSo) {
  testsupport::AppProcess app = testsupport::startSampleAppGtk();
  nlohmann::json list = items(listOnceInFront());
  const nlohmann::json* newItem = findByPath(list, {"File", "New"});
  ASSERT_NE(newItem, nullptr) << list.dump();
  testsupport::KeyboardHolder keyboard;
  ASSERT_TRUE(keyboard.take());
  Result r = cli(indicesArgs(*newItem));
  keyboard.release();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: Failed to click this menu item because another program holds the keyboard. "
            "Try again once it lets go.\n");
  EXPECT_TRUE(testsupport::readPressRecord(app.pressLog()).empty());

  Result again = cli(indicesArgs(*newItem));
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(testsupport::waitForPressRecord(app.pressLog(), 1, std::chrono::seconds(10)),
            std::vector<std::string>{"File > New"});
}

// Removes the accessibility bus's address from the root window for the test's length.
class RootWindowWithoutBusAddress final {
 public:
  RootWindowWithoutBusAddress() : x_(platform::x11::Connection::open()) {
    saved_ = platform::x11::stringProperty(*x_, x_->root(), "AT_SPI_BUS");
    XDeleteProperty(x_->display(), x_->root(), x_->atom("AT_SPI_BUS"));
    XSync(x_->display(), False);
  }
  ~RootWindowWithoutBusAddress() {
    if (saved_) platform::x11::setStringProperty(*x_, x_->root(), "AT_SPI_BUS", *saved_);
  }
  std::optional<std::string> now() {
    return platform::x11::stringProperty(*x_, x_->root(), "AT_SPI_BUS");
  }

 private:
  std::unique_ptr<platform::x11::Connection> x_;
  std::optional<std::string> saved_;
};

// Qt 5 registers on the accessibility bus only when it finds the bus's address on the root
// window; a session whose bus launcher did not publish it there leaves every Qt 5 application
// unreachable. The first run of tavrel-cli publishes the address the launcher gave it.
TEST(TavrelCLIDesktop, Qt5ApplicationsAreReachableInASessionWithoutTheRootWindowAddress) {
  RootWindowWithoutBusAddress root;
  ASSERT_EQ(root.now(), std::nullopt);
  {
    testsupport::AppProcess gtk = testsupport::startMousepad();
    listOnceInFront();
  }
  EXPECT_NE(root.now(), std::nullopt) << "the address was not published";

  testsupport::AppProcess app = testsupport::startSampleAppQt5();
  nlohmann::json list = items(listOnceInFront());
  EXPECT_NE(findByPath(list, {"File", "New"}), nullptr) << list.dump();
}

TEST(TavrelCLIDesktop, AnApplicationOffTheAccessibilityBusIsToldApartQuickly) {
  testsupport::LaunchOptions options;
  options.environment = {{"NO_AT_BRIDGE", "1"}};
  options.appearTimeout = std::chrono::milliseconds(0);
  testsupport::AppProcess app = testsupport::startMousepad(options);
  // Past the time a starting application is given to register: the tool's rule is about the
  // application's age, so this wait is part of what is tested.
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));
  listOnceInFront();

  for (auto args :
       {std::vector<std::string>{"list"}, std::vector<std::string>{"select", "0", "0", "0"}}) {
    const auto start = std::chrono::steady_clock::now();
    Result r = cli(args);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Error: This app is not on the accessibility bus, so its menus cannot be read: it "
              "was started with NO_AT_BRIDGE=1, which switches its accessibility off. Start it "
              "again without NO_AT_BRIDGE.\n");
    // Told apart from the answer the bus gives at once, not from a call that ran into the 6 s
    // messaging timeout: the bound sits between the two, far from either on a loaded machine.
    EXPECT_LT(took, std::chrono::seconds(4)) << args.front();
  }
}

// `err` without the notice that `application` kept a call unanswered for a whole timeout, when it
// is there: a loaded machine can keep a sanitizer build that long over one large answer, and the
// command then rightly names the application while its retry reads on.
std::string withoutNotAnsweringNotice(std::string err, const std::string& application) {
  const std::string line = " is not answering; waiting up to 2 minutes for it\xE2\x80\xA6\n";
  const auto end = err.find('\n');
  if (end != std::string::npos && err.rfind(application + " (process ", 0) == 0 &&
      err.substr(0, end + 1).ends_with(line))
    err.erase(0, end + 1);
  return err;
}

// `list` of the fake application of the tests (TestSupport/HostileApp) run with `arguments`,
// once it is in front and on the accessibility bus.
Result listHostileApp(const std::vector<std::string>& arguments) {
  const char* program = std::getenv("TAVREL_HOSTILE_APP");
  if (!program) throw std::runtime_error("TAVREL_HOSTILE_APP is not set");
  testsupport::LaunchOptions options;
  options.appearTimeout = std::chrono::milliseconds(0);
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  testsupport::AppProcess app = testsupport::startApplication("hostile-app", argv, options);
  Result r;
  testsupport::waitUntil(
      [&] {
        r = listOnceInFront();
        return r.err.find("not on the accessibility bus") == std::string::npos;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(200));
  // One that quit is in front of nothing: said as such, not as what `list` says of the desktop.
  if (!app.running())
    throw std::runtime_error("hostile-app exited (status " + std::to_string(app.stop()) +
                             ") before it was listed");
  return r;
}

// Answers that come but cannot be used are a menu bar the tool cannot read, said as such, not an
// empty list: an application answering every name with 31 MiB (just under the limit of one
// message, and more than one read takes), or with the name wrapped in 20 variants. What such
// answers cost the command is bounded: a few times what it may take, where it took gigabytes.
TEST(TavrelCLIDesktop, AnApplicationWhoseAnswersCannotBeUsedIsANonStandardMenuBar) {
  // File holds 31 items: each name read whole would cost 31 MiB more.
  const Result plain = listHostileApp({"--items", "30"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  for (const char* mode : {"--near-limit", "--nested"}) {
    SCOPED_TRACE(mode);
    const Result r = listHostileApp({mode, "--items", "30"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(withoutNotAnsweringNotice(r.err, "tavrel-test-hos"),
              "Error: This app has no menu bar, or a non\u2013standard one.\n");
    std::printf("%s: peak resident memory %ld MiB, %ld MiB for a plain listing\n", mode,
                r.peakKiB / 1024, plain.peakKiB / 1024);
    if (!testsupport::kSanitizerAllocator) {
      EXPECT_LT(r.peakKiB, plain.peakKiB + kUnusableAnswersPeakKiB);
    }
  }
}

// An answer larger than a message may hold closes the application's own socket; the calls it left
// unanswered are asked again over the bus, where the application answers as it should: the
// listing is whole, never "busy". The socket is ready in time for a listing's calls in most runs,
// not all: three runs.
TEST(TavrelCLIDesktop, CallsLeftByASocketClosedOverAnOversizedAnswerAreAnsweredOverTheBus) {
  const Result plain = listHostileApp({"--items", "30"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  int listed = 0;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    const Result r = listHostileApp({"--oversized", "--items", "30"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(withoutNotAnsweringNotice(r.err, "tavrel-test-hos"), "");
    if (r.status == 0) ++listed;
  }
  std::printf("oversized answers on the socket: listed in %d of 3 runs\n", listed);
}

// Titles as long as an application may send them are listed cut to what a menu shows, and
// marked; a list whose answers went past what one read takes lists the items it read and says
// that the menu has more, as a list cut at its count of items does, rather than pass for the whole
// menu.
TEST(TavrelCLIDesktop, LongTitlesAreCutAndAListCutByWhatItsAnswersCostSaysSo) {
  constexpr std::size_t kKeptTitleBytes = 1024;
  const std::string cutNotice =
      " menu items: this menu has more, but its items hold more text than one read takes.\n";
  struct Case {
    int items;
    const char* titleBytes;
    bool cut;  // 2,000 titles of 63 KiB are more than one read takes (64 MiB)
  };
  for (const auto& [count, titleBytes, cut] :
       {Case{20, "3000", false}, Case{2000, "64000", true}}) {
    SCOPED_TRACE(count);
    const Result r =
        listHostileApp({"--items", std::to_string(count), "--title-bytes", titleBytes});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json list = nlohmann::json::parse(r.out).at("items");
    std::size_t listed = 0;
    for (const auto& item : list) {
      const auto path = item.at("path").get<std::vector<std::string>>();
      if (path.front() != "File" || path.back() == "Quit") continue;
      ++listed;
      const std::string& title = path.back();
      EXPECT_EQ(title.size(), kKeptTitleBytes);
      EXPECT_TRUE(title.starts_with("Item " + std::to_string(listed) + " xxx")) << listed;
      EXPECT_TRUE(title.ends_with("xxx\u2026")) << listed;
    }
    if (cut) {
      EXPECT_GT(listed, 0u);
      EXPECT_LT(listed, static_cast<std::size_t>(count));
      const std::string lead = "Showing the first ";
      ASSERT_TRUE(r.err.starts_with(lead) && r.err.ends_with(cutNotice)) << r.err;
      std::string shown = r.err.substr(lead.size(), r.err.size() - lead.size() - cutNotice.size());
      std::erase(shown, ',');
      EXPECT_EQ(shown, std::to_string(list.size())) << "the notice counts the items listed";
    } else {
      EXPECT_EQ(listed, static_cast<std::size_t>(count));
      EXPECT_EQ(r.err, "");
    }
    std::printf("%d titles of %s bytes: %zu listed, peak resident memory %ld MiB\n", count,
                titleBytes, listed, r.peakKiB / 1024);
  }
}

TEST(TavrelCLIDesktop, OnlyPressableItemsArePressed) {
  testsupport::AppProcess app = testsupport::startSampleApp();
  listOnceInFront();
  // File: New, Open…, Open Recent (a submenu), a separator, Save ...
  const std::pair<std::vector<std::string>, std::string> rows[] = {
      {{"select", "0"}, "Error: No menu item at 0.\n"},
      {{"select", "0", "0"}, std::string("Error: 0 0") + kMenu},
      {{"select", "0", "0", "2"}, std::string("Error: 0 0 2") + kMenu},
      {{"select", "0", "0", "3"}, "Error: No menu item at 0 0 3.\n"},
  };
  for (const auto& [args, err] : rows) {
    Result r = cli(args);
    EXPECT_EQ(r.status, 1) << err;
    EXPECT_EQ(r.err, err);
  }
  // Nothing was opened: the next press reaches its item and is the only one.
  EXPECT_EQ(cli({"select", "0", "0", "0"}).status, 0);
  EXPECT_EQ(testsupport::waitForPressRecord(app.pressLog(), 1, std::chrono::seconds(5)),
            std::vector<std::string>{"File > New"});
}

TEST(TavrelCLIDesktop, AResultThatCannotBeWrittenFailsLoudly) {
  testsupport::AppProcess app = testsupport::startSampleApp();
  listOnceInFront();
  // A closed standard output must not let the JSON go into the X or D-Bus socket.
  Result closed = cli({"list"}, {}, Output::closed);
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.err,
            "Error: Failed to write the result to standard output: Bad file descriptor.\n");
  Result full = cli({"list"}, {}, Output::full);
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err,
            "Error: Failed to write the result to standard output: No space left on device.\n");
  EXPECT_EQ(cli({"--help"}, {}, Output::full).status, 1);
}

TEST(TavrelCLIDesktop, AnApplicationThatQuitsDuringListIsNeverAnEmptySuccess) {
  for (int delayMs : {0, 30, 100, 250}) {
    SCOPED_TRACE(delayMs);
    testsupport::LaunchOptions options;
    options.arguments = {"--generated-items", "3000"};
    testsupport::AppProcess app = testsupport::startSampleApp(options);
    const std::size_t whole = items(listOnceInFront()).size();
    ASSERT_GT(whole, 2500u);
    Running running = startCli({"list"});
    // The moment of the kill is what the table varies.
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    ::kill(app.pid(), SIGKILL);
    Result r = finish(running);
    if (r.status == 0) {
      EXPECT_EQ(items(r).size(), whole) << "a success is the whole menu bar";
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind("Error: ", 0), 0u);
    }
  }
}

// A menu made anew 10 ms after each making loses entries before they are read: a list that leaves
// any of them out says so, as a cut read does, with the number of items it lists, and lists the
// rest. (A read quick enough lists all 20 of one making.) It is tried for a bounded time only:
// reading every entry once gone, then the whole menu bar again, took 3-17 s. What the bound does
// not cover is the sample's late answers (it is busy making the menu) to the reads before the one
// that meets the change. So the margin is measured: twice the slowest list so far that leaves the
// menu out by a rule (one is made before each list: the time the sample takes to answer varies
// tenfold between lists), plus 3 s for the call in flight and the one that asks whether the sample
// is still there. Pinned to two cores beside four stress-ng workers, the lists took 0.5-2.4 s;
// 9.6-22 s, with calls left unanswered past the messaging timeout, while the sample's timer was
// due again at every turn of its main loop (TestSupport/SampleApp/GtkMain.cpp).
TEST(TavrelCLIDesktop, AMenuThatChangesFasterThanItIsReadIsNeverLeftOutSilently) {
  constexpr std::size_t kChangingItems = 20;  // the sample makes the menu with as many
  testsupport::LaunchOptions options;
  options.arguments = {"--changing-menu", "10"};
  testsupport::AppProcess app = testsupport::startSampleAppGtk(options);
  ASSERT_EQ(listOnceInFront().status, 0) << "in front, and listed";
  const auto timedList = [](std::vector<std::string> args) {
    const auto started = std::chrono::steady_clock::now();
    Result r = cli(std::move(args));
    return std::pair{std::move(r), std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - started)};
  };
  int leftOut = 0;
  std::chrono::milliseconds slowestAnswers{0};
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    const auto [withoutIt, answers] = timedList({"list", "-p", "path BEGINSWITH \"Changing\""});
    ASSERT_EQ(withoutIt.status, 0) << withoutIt.err;
    slowestAnswers = std::max(slowestAnswers, answers);
    const auto [r, took] = timedList({"list"});
    std::printf("list %d: %lld ms; with the changing menu left out by a rule: %lld ms\n", attempt,
                static_cast<long long>(took.count()), static_cast<long long>(answers.count()));
    EXPECT_LT(took, MenuBarService::kChangingMenuReadLimit + std::chrono::seconds(3) +
                        2 * slowestAnswers);
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json list = nlohmann::json::parse(r.out).at("items");
    EXPECT_NE(findByPath(list, {"File", "New"}), nullptr) << "the other menus are listed";
    std::size_t changing = 0;
    for (const auto& item : list)
      changing += item.at("path").front().get<std::string>() == "Changing" ? 1 : 0;
    if (changing == kChangingItems) continue;
    ++leftOut;
    // The notice counts what is listed: menu items, not the menus and separators read.
    std::string shown = std::to_string(list.size());
    if (shown.size() > 3) shown.insert(shown.size() - 3, ",");
    EXPECT_EQ(r.err, "Showing " + shown +
                         " menu items: Changing kept changing while it was read, so its items "
                         "that were gone before they could be read are left out.\n")
        << changing << " of its items listed";
  }
  std::printf("lists that left the changing menu out: %d of 3\n", leftOut);
  EXPECT_GT(leftOut, 0) << "a menu made anew every 10 ms is not read whole three times running";
  EXPECT_TRUE(app.running());
}

// Keeps an application stopped (SIGSTOP: every call to it times out) until destroyed.
class Stopped final {
 public:
  explicit Stopped(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
  ~Stopped() { ::kill(pid_, SIGCONT); }
  Stopped(const Stopped&) = delete;
  Stopped& operator=(const Stopped&) = delete;

 private:
  pid_t pid_;
};

// What the command writes to `fd` until a line holds `wanted` or `deadline` passes.
std::string readUntil(int fd, const std::string& wanted,
                      std::chrono::steady_clock::time_point deadline) {
  std::string seen;
  while (seen.find(wanted) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return seen;
}

// `list` over a stopped application keeps the engine's two-minute retry, and says so on standard
// error a moment into it, naming the application; on a terminal, with how to stop the wait.
// Ctrl-C then ends the command at once.
TEST(TavrelCLIDesktop, AListOverAStoppedApplicationSaysWhichOneAndHowLongItWaits) {
  testsupport::AppProcess app = testsupport::startSampleAppGtk();
  listOnceInFront();
  Stopped stopped(app.pid());
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal);
    Running running = startCli({"list"}, {}, Output::pipe, terminal);
    const std::string notice = " (process " + std::to_string(app.pid()) +
                               ") is not answering; waiting up to 2 minutes for it\xE2\x80\xA6" +
                               (terminal ? " Press Ctrl-C to stop waiting." : "");
    // Said once a call has gone unanswered for a messaging timeout (6 s), long before the retry
    // gives up (2 minutes).
    const std::string seen =
        readUntil(running.err, "\n", std::chrono::steady_clock::now() + std::chrono::seconds(30));
    // A terminal ends the line with a carriage return too.
    const auto at = seen.find(notice + (terminal ? "\r\n" : "\n"));
    EXPECT_NE(at, std::string::npos) << seen;
    EXPECT_GT(at, 0u) << "the application is named: " << seen;
    ::kill(running.pid, SIGINT);
    Result r = finish(running);
    EXPECT_EQ(r.status, 128 + SIGINT);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "") << "said once";
  }
}

// `select` presses without the engine's retry: over a stopped application it fails as busy once
// a call has gone unanswered for a messaging timeout (6 s), not after two minutes, and says only
// that: no notice of a wait that ends as it is given.
TEST(TavrelCLIDesktop, ASelectIntoAStoppedApplicationFailsAsBusyAtOnce) {
  testsupport::AppProcess app = testsupport::startSampleAppGtk();
  const nlohmann::json list = items(listOnceInFront());
  const nlohmann::json* newItem = findByPath(list, {"File", "New"});
  ASSERT_NE(newItem, nullptr) << list.dump();
  Stopped stopped(app.pid());
  const auto start = std::chrono::steady_clock::now();
  Running running = startCli(indicesArgs(*newItem));
  const std::string busy = "Error: This app is busy or unresponsive. Please try again later.\n";
  // Far below the retry's two minutes, and above what a loaded machine adds to the timeout.
  const std::string seen = readUntil(running.err, busy, start + std::chrono::seconds(30));
  const auto took = std::chrono::steady_clock::now() - start;
  if (seen.find(busy) == std::string::npos) ::kill(running.pid, SIGKILL);
  Result r = finish(running);
  r.err = seen + r.err;
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, busy);
  // One timeout and the command's start, even on a loaded machine; two timeouts would not fit.
  EXPECT_LT(took, std::chrono::seconds(11));
  std::printf(
      "select into a stopped application failed after %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

// An application that stops while `select` opens its menus, and runs again only after the command
// has exited as busy: what it then does with the calls the press left queued (the menus it was
// asked to open, which hold the keyboard and the pointer) is closed once it answers, by a process
// the command left behind for that. No menu and no grab of it stays: another client can grab the
// keyboard and the pointer again, and no pop-up is up, within the close's own limits after the
// resume (half a second for the menus to settle, then up to 2 s for each of two Escapes; a loaded
// machine adds to the application's own work), and that lasts. The time it took is printed: under a
// second on a quiet machine.
TEST(TavrelCLIDesktop, MenusAPressLeftInAStoppedApplicationAreClosedAfterTheCommandExited) {
  testsupport::LaunchOptions options;
  options.arguments = {"--deep-menu", "30"};
  testsupport::AppProcess app = testsupport::startSampleAppGtk(options);
  const nlohmann::json list = items(listOnceInFront());
  const nlohmann::json* leaf = findByPath(list, deepLeaf(30));
  ASSERT_NE(leaf, nullptr) << list.dump();
  auto x = platform::x11::Connection::open();
  ASSERT_TRUE(x);
  const std::size_t before = testsupport::popupsShown(*x);

  Running press = startCli(indicesArgs(*leaf));
  ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::popupsShown(*x) > before; },
                                     std::chrono::seconds(30), std::chrono::milliseconds(5)))
      << "the press opened no menu";
  std::optional<Stopped> stopped(std::in_place, app.pid());
  const Result r = finish(press);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(r.err.ends_with("Error: This app is busy or unresponsive. Please try again later.\n"))
      << r.err;
  const auto resumed = std::chrono::steady_clock::now();
  stopped.reset();
  const auto free = [&] {
    return testsupport::popupsShown(*x) == before &&
           testsupport::waitUntilInputIsFree(*x, std::chrono::milliseconds(0)).empty();
  };
  const bool closed = testsupport::waitUntil(free, std::chrono::seconds(15));
  std::printf("after the resume, no menu or grab left: %s (%lld ms)\n", closed ? "yes" : "no",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - resumed)
                                         .count()));
  EXPECT_TRUE(closed) << testsupport::popupsShown(*x) - before << " menus up, held: "
                      << testsupport::waitUntilInputIsFree(*x, std::chrono::milliseconds(0));
  EXPECT_TRUE(testsupport::holdsFor(free, std::chrono::seconds(2))) << "menus opened again";
  EXPECT_TRUE(testsupport::readPressRecord(app.pressLog()).empty()) << "an item ran";
}

// An application that starts answering every call 2 s late (under the 6 s timeout each) once a
// press through thirty of its submenus has opened the first would keep the press going far longer
// than a messaging timeout. The press is given up as the hold of the person's keys reaches its
// limit (one timeout), and the keys stay held while it closes its menus, for one more at most;
// what they typed meanwhile is not typed into the application (Escape, the sample's shortcut of
// Go > Dismiss, would also close a menu the press has open), and the command says so. The
// application answered: the command says the menus did not open in time, not that it is busy. It
// runs nothing, and the menus the press opened are closed, with no grab of the application's left
// behind once the command has exited.
TEST(TavrelCLIDesktop, ASelectIntoAnApplicationThatAnswersLateEndsAtTheHoldsLimit) {
  std::vector<std::string> select;
  {
    testsupport::LaunchOptions prompt;
    prompt.arguments = {"--deep-menu", "30"};
    testsupport::AppProcess listed = testsupport::startSampleAppGtk(prompt);
    const nlohmann::json list = items(listOnceInFront());
    const nlohmann::json* leaf = findByPath(list, deepLeaf(30));
    ASSERT_NE(leaf, nullptr) << list.dump();
    select = indicesArgs(*leaf);
  }
  testsupport::LaunchOptions options;
  options.arguments = {"--deep-menu", "30", "--answer-delay-ms", "2000", "--answer-delay-on-hup"};
  testsupport::AppProcess app = testsupport::startSampleAppGtk(options);
  auto x = platform::x11::Connection::open();
  ASSERT_TRUE(x);
  testsupport::PersonKeyboard person(*x);
  auto held = [&] { return testsupport::personKeyboardHeld(*x, person.id()); };
  const std::size_t popupsBefore = testsupport::popupsShown(*x);

  const auto start = std::chrono::steady_clock::now();
  Running press = startCli(select);
  ASSERT_TRUE(testsupport::waitUntil(held, std::chrono::seconds(60), std::chrono::milliseconds(5)))
      << "the press never held the keyboard";
  const auto heldAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::popupsShown(*x) > popupsBefore; },
                                     std::chrono::seconds(30), std::chrono::milliseconds(5)))
      << "the press opened no menu";
  // Late from now on: the press has a menu open.
  ASSERT_EQ(::kill(app.pid(), SIGHUP), 0);
  ASSERT_TRUE(person.key(XK_Escape, true));
  ASSERT_TRUE(person.key(XK_Escape, false));
  EXPECT_TRUE(testsupport::waitUntil([&] { return !held(); }, std::chrono::seconds(120),
                                     std::chrono::milliseconds(5)));
  const auto heldFor = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - heldAt);
  // The bound: the press's one deadline, from the command's start (its menus closed by then too);
  // a loaded machine adds to it.
  const auto bound = platform::pressDeadline(start, 30) - heldAt;
  const bool ended = exitsWithin(press, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            bound + std::chrono::seconds(3) - heldFor));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - heldAt);
  if (!ended) ::kill(press.pid, SIGINT);
  const Result r = finish(press);
  std::printf(
      "the keyboard was held %lld ms of a select that ended %lld ms after the hold began "
      "(%lld ms in all)\n",
      static_cast<long long>(heldFor.count()), static_cast<long long>(took.count()),
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count()));
  EXPECT_LT(heldFor, platform::x11::handoff::kPressHoldLimit +
                         platform::x11::handoff::kRanOutCloseLimit + std::chrono::seconds(3));
  EXPECT_TRUE(ended) << "the press still ran " << took.count() << " ms after the hold began";
  EXPECT_EQ(r.status, 1) << r.err;
  // After what the keyboard's hold logs, with nowhere else to log to.
  EXPECT_TRUE(
      r.err.ends_with("Error: Failed to click this menu item because its menus did not open "
                      "within 6 seconds. Nothing was clicked. Keys typed after Return were not "
                      "delivered.\n"))
      << r.err;
  EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::popupsShown(*x) == popupsBefore; },
                                     std::chrono::seconds(90)))
      << "the menus the press opened stay open";
  EXPECT_TRUE(
      testsupport::holdsFor([&] { return testsupport::readPressRecord(app.pressLog()).empty(); },
                            std::chrono::seconds(2)))
      << "the press that was given up ran an item, or the Escape typed during it reached the "
         "application";
  EXPECT_EQ(testsupport::waitUntilInputIsFree(*x, std::chrono::seconds(30)), "");
}

// A GTK menu bar over the cap of 50,000 entries (2,004 submenus of 25 under one menu) is read up
// to the cap and printed the way the Qt sample's is, and the application is left idle: right
// after, it answers the window manager's ping, an X event of its own, rather than working through
// calls nobody waits for any more.
TEST(TavrelCLIDesktopLargeMenu, AGtkMenuOverTheCapIsCutLikeQtsAndLeavesTheApplicationIdle) {
  testsupport::LaunchOptions options;
  options.arguments = {"--generated-items", "50100"};
  options.appearTimeout = std::chrono::minutes(10);  // 50,000 GTK menu items take long to make
  Result qt;
  {
    testsupport::AppProcess app = testsupport::startSampleApp(options);
    qt = listOnceInFront();
  }
  // Cut at the cap of entries; the notice counts the items printed, as `list` prints them (the
  // two samples' other menus differ, so the counts may too).
  const auto cutNotice = [](const Result& r) {
    std::string printed = std::to_string(nlohmann::json::parse(r.out).at("items").size());
    for (auto at = static_cast<std::ptrdiff_t>(printed.size()) - 3; at > 0; at -= 3)
      printed.insert(static_cast<std::size_t>(at), ",");
    return "Showing the first " + printed + " menu items: this menu has more.\n";
  };
  ASSERT_EQ(qt.status, 0) << qt.err;
  ASSERT_EQ(qt.err, cutNotice(qt));
  testsupport::AppProcess app = testsupport::startSampleAppGtk(options);
  testsupport::WindowPing ping(app.pid(), std::chrono::seconds(60));
  ASSERT_TRUE(ping.found());
  Result gtk = listOnceInFront();
  ASSERT_EQ(gtk.status, 0) << gtk.err;
  // A sanitizer build of the sample can leave one call of so large a read unanswered for a whole
  // timeout; the retry reads on, and the command rightly names the application while it waits.
  EXPECT_EQ(withoutNotAnsweringNotice(gtk.err, "Tavrel-sample-app-gtk"), cutNotice(gtk));
  EXPECT_GT(nlohmann::json::parse(gtk.out).at("items").size(), 45000u);

  // Each ping is given a second; the application is idle when one is answered.
  EXPECT_TRUE(testsupport::waitUntil([&] { return ping.answers(); }, std::chrono::seconds(10)))
      << "the application is still busy after the read";
}

}  // namespace
