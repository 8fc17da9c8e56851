// Desktop tests of the test session itself: the target applications start, show up on the AT-SPI
// desktop with the menus the other desktop tests rely on, record their presses and stop cleanly.
// Qt's shape is menu bar > menu item > popup menu > items; GTK's is menu bar > menu > items.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "TestSupport/AppProcess.h"
#include "TestSupport/PlainAtspiWalk.h"
#include "TestSupport/SampleApp/SampleMenus.h"
#include "TestSupport/WaitUntil.h"

namespace {

namespace ts = testsupport;
namespace sample = testsupport::sample;
using namespace std::chrono_literals;

// clang-format off
struct Limits {
  std::chrono::milliseconds record;     // for a press to reach the record
  std::chrono::milliseconds exit;       // for an application to end after Quit
  std::chrono::milliseconds gone;       // for an application to leave the desktop
  int busyMs;                           // how long Busy blocks in the busy test
  int callTimeoutMs;                    // libatspi's timeout for one call in the busy test
  int defaultCallTimeoutMs;             // libatspi's own defaults, restored after it
  int defaultStartupMs;
};
// The busy test needs both of its calls to run out within the block: 500 ms for the press and 500
// ms for the role, well under the 4000 ms of Busy.
constexpr Limits kLimits = {
  .record        = 10000ms,
  .exit          = 10000ms,
  .gone          = 10000ms,
  .busyMs        = 4000,
  .callTimeoutMs = 500,
  .defaultCallTimeoutMs = 800,
  .defaultStartupMs = 15000,
};
// clang-format on

std::vector<ts::AtspiRef> children(AtspiAccessible* element) {
  std::vector<ts::AtspiRef> out;
  GError* error = nullptr;
  const int count = atspi_accessible_get_child_count(element, &error);
  g_clear_error(&error);
  for (int i = 0; i < count; ++i) {
    // A child that cannot be read stays in the list as an empty reference, so a position here is
    // still the toolkit's index; compareEntry() reports such a child as missing.
    out.emplace_back(atspi_accessible_get_child_at_index(element, i, &error));
    // GLib wants the error to be null at the start of a call, so it is cleared in every round.
    g_clear_error(&error);
  }
  return out;
}

std::string nameOf(AtspiAccessible* element) {
  GError* error = nullptr;
  std::string name = ts::takeString(atspi_accessible_get_name(element, &error));
  g_clear_error(&error);
  return name;
}

AtspiRole roleOf(AtspiAccessible* element) {
  GError* error = nullptr;
  const AtspiRole role = atspi_accessible_get_role(element, &error);
  g_clear_error(&error);
  return role;
}

// An element whose state set cannot be read counts as not having the state, so a false result
// alone does not prove that the element answered.
bool hasState(AtspiAccessible* element, AtspiStateType state) {
  AtspiStateSet* states = atspi_accessible_get_state_set(element);
  const bool has = states != nullptr && atspi_state_set_contains(states, state);
  if (states != nullptr) g_object_unref(states);
  return has;
}

// Reads the binding of action 0, the one that press() performs. An element without the action
// interface gives an empty string, the same as an entry without a shortcut.
std::string firstKeyBinding(AtspiAccessible* element) {
  AtspiAction* action = atspi_accessible_get_action_iface(element);
  if (action == nullptr) return "";
  GError* error = nullptr;
  std::string binding = ts::takeString(atspi_action_get_key_binding(action, 0, &error));
  g_clear_error(&error);
  g_object_unref(action);
  return binding;
}

// Performs action 0. The error text of a failed call goes to `why`; an element without the action
// interface gives false and leaves `why` alone.
bool press(AtspiAccessible* element, std::string* why = nullptr) {
  AtspiAction* action = atspi_accessible_get_action_iface(element);
  if (action == nullptr) return false;
  GError* error = nullptr;
  const bool done = atspi_action_do_action(action, 0, &error);
  if (error != nullptr && why != nullptr) *why = error->message;
  g_clear_error(&error);
  g_object_unref(action);
  return done;
}

// Qt writes modifiers in its own order ("Meta+Ctrl+Alt+Shift+M" for "Ctrl+Alt+Shift+Meta+M"), so
// shortcuts are compared as a set of modifiers and a key.
std::pair<std::set<std::string>, std::string> splitShortcut(std::string text) {
  std::string key;
  // A key that is itself a plus would be lost to rfind(): "Ctrl++" has to become "Ctrl" and the
  // key "+". Otherwise the last plus ends the modifiers: "Ctrl+Shift+S" gives {Ctrl, Shift} and
  // "S", and "F5" gives no modifiers.
  if (text.size() >= 2 && text.ends_with("++")) {
    key = "+";
    text.resize(text.size() - 2);
  } else {
    const auto plus = text.rfind('+');
    key = plus == std::string::npos ? text : text.substr(plus + 1);
    text = plus == std::string::npos ? "" : text.substr(0, plus);
  }
  std::set<std::string> modifiers;
  for (std::size_t start = 0; start < text.size();) {
    const auto plus = text.find('+', start);
    // Without a further plus the count is npos minus start, still far beyond the end, and substr()
    // cuts it to what is left.
    modifiers.insert(text.substr(start, plus - start));
    start = plus == std::string::npos ? text.size() : plus + 1;
  }
  return {modifiers, key};
}

// Walks a menu and its part of the table side by side, position by position, and collects what
// differs instead of stopping, so that one run shows every difference it can reach. compare()
// takes one popup menu, compareEntry() one item, and a submenu leads back to compare() with the
// item's own table index as parent. `where` grows on the way, as in "Edit[3] Find[1]".
class SampleMenuComparer final {
 public:
  std::vector<std::string> mismatches;

  // popup: the Qt popup menu whose items are the table's children of parent.
  void compare(AtspiAccessible* popup, int parent, const std::string& where) {
    // The raw tree: hidden entries are there too, as the toolkit keeps them.
    const std::vector<std::size_t> expected = sample::allChildIndices(parent);
    const std::vector<ts::AtspiRef> actual = children(popup);
    if (actual.size() != expected.size()) {
      // With different counts the positions no longer match, and going on would mostly report
      // errors that follow from this one.
      note(where, "has " + std::to_string(actual.size()) + " children, the table " +
                      std::to_string(expected.size()));
      return;
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
      compareEntry(actual[i].get(), expected[i], where + "[" + std::to_string(i) + "]");
    }
  }

 private:
  void note(const std::string& where, const std::string& what) {
    mismatches.push_back(where + ": " + what);
  }

  void compareEntry(AtspiAccessible* element, std::size_t index, const std::string& where) {
    const sample::MenuEntry& entry = sample::kMenus[index];
    if (element == nullptr) return note(where, "missing");
    const AtspiRole role = roleOf(element);
    if (entry.kind == sample::EntryKind::separator) {
      if (role != ATSPI_ROLE_SEPARATOR) note(where, "not a separator");
      return;
    }
    const std::string title = sample::displayTitle(entry.title);
    if (role != ATSPI_ROLE_MENU_ITEM) note(where, "role is not menu item");
    if (nameOf(element) != title)
      note(where, "name '" + nameOf(element) + "', table '" + title + "'");
    // Qt gives a hidden action no enabled state.
    if (hasState(element, ATSPI_STATE_ENABLED) != (entry.enabled && entry.visible))
      note(where, "enabled state");
    if (hasState(element, ATSPI_STATE_CHECKED) != entry.checked) note(where, "checked state");
    const std::vector<ts::AtspiRef> kids = children(element);
    switch (entry.kind) {
      case sample::EntryKind::submenu:
        if (kids.size() != 1 || roleOf(kids[0].get()) != ATSPI_ROLE_POPUP_MENU) {
          return note(where, "no popup menu below the submenu item");
        }
        return compare(kids[0].get(), static_cast<int>(index), where + " " + title);
      case sample::EntryKind::searchField:
        if (kids.size() != 1 || roleOf(kids[0].get()) != ATSPI_ROLE_TEXT ||
            !ATSPI_IS_EDITABLE_TEXT(kids[0].get())) {
          note(where, "no editable text field below the search item");
        }
        return;
      default:
        if (!kids.empty()) note(where, "an item with children");
        if (splitShortcut(firstKeyBinding(element)) != splitShortcut(std::string(entry.shortcut))) {
          note(where, "key binding '" + firstKeyBinding(element) + "', table '" +
                          std::string(entry.shortcut) + "'");
        }
    }
  }
};

ts::AtspiRef menuBarOf(const ts::AppProcess& app) {
  return ts::findMenuBarOfPid(app.pid());
}

// The Qt element of a path of display titles.
ts::AtspiRef qtItemAt(AtspiAccessible* menuBar, const std::vector<std::string>& path) {
  // Takes a reference of its own, so that container can later be replaced by a popup menu without
  // giving up the caller's reference to the menu bar.
  ts::AtspiRef container(static_cast<AtspiAccessible*>(g_object_ref(menuBar)));
  ts::AtspiRef found;
  for (const std::string& title : path) {
    if (found) {  // step from the item that opens a submenu into its popup menu
      std::vector<ts::AtspiRef> popup = children(found.get());
      if (popup.size() != 1) return nullptr;
      container = std::move(popup[0]);
    }
    // For {"File", "New"} the first round finds File among the bar's children, and the second
    // enters its popup menu and looks for New. The first child with the title wins, and a title
    // that is not found ends the walk with an empty result.
    found.reset();
    for (ts::AtspiRef& child : children(container.get())) {
      if (child && nameOf(child.get()) == title) {
        found = std::move(child);
        break;
      }
    }
    if (!found) return nullptr;
  }
  return found;
}

void collectPaddedNames(AtspiAccessible* element, std::vector<std::string>& out) {
  for (const ts::AtspiRef& child : children(element)) {
    if (!child) continue;
    const std::string name = nameOf(child.get());
    if (!name.empty() && (name.front() == ' ' || name.back() == ' ')) out.push_back(name);
    collectPaddedNames(child.get(), out);
  }
}

// An application can stay listed for a moment after its process has ended, so the desktop is
// polled. Running the main context in between lets libatspi handle the messages that tell it of
// the removal; FALSE keeps this from blocking when none is waiting.
bool leavesDesktop(pid_t pid, std::chrono::milliseconds timeout) {
  return ts::waitUntil([&] { return !ts::findAtspiApplication(pid); }, timeout,
                       [] {
                         while (g_main_context_iteration(nullptr, FALSE)) {
                         }
                       },
                       100ms);
}

TEST(DesktopSession, MousepadAndTheSampleAppAppearWithMenuBarsAndGoWhenStopped) {
  ts::AppProcess mousepad = ts::startMousepad();
  ts::AppProcess sampleApp = ts::startSampleApp();

  ts::AtspiRef mousepadBar = menuBarOf(mousepad);
  ts::AtspiRef sampleBar = menuBarOf(sampleApp);
  ASSERT_TRUE(mousepadBar) << "mousepad has no menu bar on the AT-SPI desktop";
  ASSERT_TRUE(sampleBar) << "the sample app has no menu bar on the AT-SPI desktop";

  std::vector<std::string> mousepadMenus;
  for (const ts::AtspiRef& menu : children(mousepadBar.get()))
    mousepadMenus.push_back(nameOf(menu.get()));
  EXPECT_EQ(mousepadMenus,
            (std::vector<std::string>{"File", "Edit", "Search", "View", "Document", "Help"}));
  // With its old-style-menu preference on, mousepad pads every label with spaces.
  std::vector<std::string> padded;
  collectPaddedNames(mousepadBar.get(), padded);
  // GoogleTest evaluates the streamed message only when the check fails, so front() is reached
  // only when there is a label.
  EXPECT_TRUE(padded.empty()) << padded.size() << " padded labels, the first '" << padded.front()
                              << "'";

  std::vector<std::string> sampleMenus;
  for (const ts::AtspiRef& menu : children(sampleBar.get()))
    sampleMenus.push_back(nameOf(menu.get()));
  EXPECT_EQ(sampleMenus, (std::vector<std::string>{"File", "Edit", "View", "Go", "Tools", "Help"}));

  // Read while both applications run, since the desktop is searched by pid after stop().
  const pid_t mousepadPid = mousepad.pid();
  const pid_t samplePid = sampleApp.pid();
  mousepad.stop();
  sampleApp.stop();
  EXPECT_FALSE(mousepad.running());
  EXPECT_FALSE(sampleApp.running());
  EXPECT_TRUE(leavesDesktop(mousepadPid, kLimits.gone));
  EXPECT_TRUE(leavesDesktop(samplePid, kLimits.gone));
}

TEST(DesktopSession, EveryApplicationGetsAFreshHomeThatIsRemovedWithIt) {
  ts::AppProcess first = ts::startSampleApp();
  ts::AppProcess second = ts::startSampleApp();
  ASSERT_NE(first.home(), second.home());
  EXPECT_TRUE(std::filesystem::is_directory(first.home() / "home"));
  EXPECT_TRUE(std::filesystem::is_directory(second.home() / "config"));
  EXPECT_TRUE(ts::findAtspiApplication(first.pid()));
  EXPECT_TRUE(ts::findAtspiApplication(second.pid()));

  // Copied before the move, since the home then belongs to `gone`, which is destroyed at the
  // closing brace. The second application's folder has to survive that.
  const std::filesystem::path home = first.home();
  { ts::AppProcess gone = std::move(first); }
  EXPECT_FALSE(std::filesystem::exists(home));
  EXPECT_TRUE(std::filesystem::exists(second.home()));
}

TEST(SampleApp, MenuBarOverAtspiIsTheTable) {
  ts::AppProcess app = ts::startSampleApp();
  ts::AtspiRef bar = menuBarOf(app);
  ASSERT_TRUE(bar);

  const std::vector<std::size_t> menus = sample::childIndices(-1);
  const std::vector<ts::AtspiRef> entries = children(bar.get());
  ASSERT_EQ(entries.size(), menus.size());
  SampleMenuComparer comparer;
  for (std::size_t i = 0; i < menus.size(); ++i) {
    const std::string title = sample::displayTitle(sample::kMenus[menus[i]].title);
    EXPECT_EQ(nameOf(entries[i].get()), title);
    const std::vector<ts::AtspiRef> popup = children(entries[i].get());
    ASSERT_EQ(popup.size(), 1u) << title;
    EXPECT_EQ(roleOf(popup[0].get()), ATSPI_ROLE_POPUP_MENU) << title;
    comparer.compare(popup[0].get(), static_cast<int>(menus[i]), title);
  }
  for (const std::string& m : comparer.mismatches) ADD_FAILURE() << m;
}

TEST(SampleApp, EveryPressAppendsThePathOfTheItemToThePressRecord) {
  // Each path is pressed once, which matters for the last checks: a second press on Status Bar
  // would take its check away again. The titles also cover a line break, an ampersand, a title of
  // nothing but spaces and a radio item nested in submenus.
  const std::vector<std::vector<std::string>> presses = {
      {"File", "New"},
      {"File", "Open\nRecent", "Clear Menu"},
      {"Edit", "\xEF\xBF\xBC Insert Object"},
      {"Edit", "Copy & Paste Special"},
      {"Edit", "Find", "Options", "Scope", "All Documents"},
      {"Tools", "   ", "Child of Untitled"},
      {"View", "Status Bar"},
  };
  ts::AppProcess app = ts::startSampleApp();
  ts::AtspiRef bar = menuBarOf(app);
  ASSERT_TRUE(bar);

  std::vector<std::string> expected;
  for (const auto& path : presses) {
    ts::AtspiRef item = qtItemAt(bar.get(), path);
    ASSERT_TRUE(item) << sample::pressRecordLine(path);
    ASSERT_TRUE(press(item.get())) << sample::pressRecordLine(path);
    expected.push_back(sample::pressRecordLine(path));
  }
  EXPECT_EQ(ts::waitForPressRecord(app.pressLog(), expected.size(), kLimits.record), expected);
  // The expected lines come from pressRecordLine(), which the sample application uses as well;
  // this literal pins down the format itself, with the line break written as a backslash and an n.
  EXPECT_EQ(expected[1], "File > Open\\nRecent > Clear Menu");

  // The radio group moved its check; the checkable item took one.
  atspi_accessible_clear_cache(bar.get());
  const std::vector<std::string> scope = {"Edit", "Find", "Options", "Scope"};
  // Takes the path by value, so that adding the last title leaves `scope` unchanged for the next
  // lookup.
  auto at = [&](std::vector<std::string> path, const std::string& last) {
    path.push_back(last);
    return qtItemAt(bar.get(), path);
  };
  // Choosing All Documents must have cleared Current Document, which shows that both are in one
  // exclusive group. libatspi can answer from its cache, so without the clearing above, states
  // from before the presses could come back.
  EXPECT_TRUE(hasState(at(scope, "All Documents").get(), ATSPI_STATE_CHECKED));
  EXPECT_FALSE(hasState(at(scope, "Current Document").get(), ATSPI_STATE_CHECKED));
  EXPECT_TRUE(hasState(at({"View"}, "Status Bar").get(), ATSPI_STATE_CHECKED));
}

// Checks the accessible factory from the outside: the field can be reached here only because the
// factory gives the menu item a child.
TEST(SampleApp, HelpSearchFieldIsTheFirstHelpItemsChildAndRecordsItsText) {
  ts::AppProcess app = ts::startSampleApp();
  ts::AtspiRef bar = menuBarOf(app);
  ASSERT_TRUE(bar);
  std::vector<ts::AtspiRef> menus = children(bar.get());
  ASSERT_FALSE(menus.empty());
  ts::AtspiRef help = std::move(menus.back());
  ASSERT_EQ(nameOf(help.get()), "Help");

  std::vector<ts::AtspiRef> popup = children(help.get());
  ASSERT_EQ(popup.size(), 1u);
  std::vector<ts::AtspiRef> items = children(popup[0].get());
  ASSERT_FALSE(items.empty());
  std::vector<ts::AtspiRef> field = children(items[0].get());
  ASSERT_EQ(field.size(), 1u);
  AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(field[0].get());
  ASSERT_NE(editable, nullptr);
  GError* error = nullptr;
  // Sets the whole text in one call. The field records each change of its text, so entering it
  // letter by letter would append a line for each letter.
  EXPECT_TRUE(atspi_editable_text_set_text_contents(editable, "line feed", &error));
  g_clear_error(&error);
  g_object_unref(editable);

  EXPECT_EQ(ts::waitForPressRecord(app.pressLog(), 1, kLimits.record),
            std::vector<std::string>{"Help > Search Help = line feed"});
}

TEST(SampleApp, BusyItemBlocksTheApplicationSoThatCallsTimeOut) {
  ts::AppProcess app = ts::startSampleApp({}, kLimits.busyMs);
  ts::AtspiRef bar = menuBarOf(app);
  ASSERT_TRUE(bar);
  // Both items are looked up before the press, because a lookup while the application is blocked
  // would run into the timeout as well.
  ts::AtspiRef busy = qtItemAt(bar.get(), {"Tools", "Busy"});
  ts::AtspiRef copy = qtItemAt(bar.get(), {"Edit", "Copy"});
  ASSERT_TRUE(busy && copy);

  // libatspi enforces no timeout on an application in its first 15 s unless told otherwise.
  atspi_set_timeout(kLimits.callTimeoutMs, 0);
  // Qt runs the handler inside DoAction, so the press itself times out; the record line shows
  // that the handler has started.
  std::string pressError;
  press(busy.get(), &pressError);
  // This wait follows the press log, not the bus, so it works while the application is blocked.
  const std::vector<std::string> record = ts::waitForPressRecord(app.pressLog(), 1, kLimits.record);

  // A timed-out property read (the name) comes back empty with no error set; a method call such
  // as GetRole reports the timeout.
  GError* error = nullptr;
  atspi_accessible_get_role(copy.get(), &error);
  // The timeouts hold for the whole process. They are restored before the next ASSERT, which could
  // leave the test early and pass the short values on to later tests.
  atspi_set_timeout(kLimits.defaultCallTimeoutMs, kLimits.defaultStartupMs);
  EXPECT_EQ(record, std::vector<std::string>{"Tools > Busy"});
  ASSERT_NE(error, nullptr) << "a call during Busy answered";
  // Copied because g_clear_error() frees the message.
  const std::string message = error->message;
  g_clear_error(&error);
  EXPECT_NE(message.find("Did not receive a reply"), std::string::npos) << message;
  EXPECT_NE(pressError.find("Did not receive a reply"), std::string::npos) << pressError;
}

TEST(SampleApp, QuitItemEndsTheProcessWithStatusZero) {
  ts::AppProcess app = ts::startSampleApp();
  ts::AtspiRef bar = menuBarOf(app);
  ASSERT_TRUE(bar);
  ts::AtspiRef quit = qtItemAt(bar.get(), {"File", "Quit"});
  ASSERT_TRUE(quit);
  // The press gets its reply because the application quits from its event loop, after the handler
  // has returned; quitting inside the handler could lose it.
  ASSERT_TRUE(press(quit.get()));
  EXPECT_EQ(app.waitForExit(kLimits.exit), std::optional<int>(0));
  // Read without a wait: the application appends the line before it schedules the quit, and its
  // exit has been waited for.
  EXPECT_EQ(ts::readPressRecord(app.pressLog()), std::vector<std::string>{"File > Quit"});
}

TEST(PlainAtspiWalk, CountsEveryEntryOfTheSampleMenuBar) {
  ts::AppProcess app = ts::startSampleApp();
  ts::AtspiRef bar = menuBarOf(app);
  ASSERT_TRUE(bar);
  // Qt adds one popup menu below every menu and submenu item; the search item has its field.
  std::size_t expected = 0;
  for (std::size_t i = 0; i < sample::kMenuCount; ++i) {
    // Hidden entries count too, as they do in SampleMenuComparer. An entry of kind submenu with
    // two plain items gives 4: itself, its popup menu and the two items.
    expected += 1;
    if (sample::kMenus[i].kind == sample::EntryKind::submenu) expected += 1;
    if (sample::kMenus[i].kind == sample::EntryKind::searchField) expected += 1;
  }
  const ts::PlainWalkResult result = ts::plainAtspiWalk(bar.get());
  EXPECT_EQ(static_cast<std::size_t>(result.entries), expected);
  EXPECT_EQ(result.errors, 0);
  EXPECT_GE(result.calls, 6 * result.entries);
}

}  // namespace
