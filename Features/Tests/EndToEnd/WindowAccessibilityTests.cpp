// Tavrel's windows as a screen reader or voice control drives them: every control of the settings
// window (each pane), the first-run window and the windows their buttons open, through each of its
// accessible actions, must show what it did on the accessible side as a click does. A control
// added later is walked with the others. And the settings window's panes from the keyboard alone.

#include <X11/keysym.h>
#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Features/Tests/EndToEnd/Harness/Accessible.h"
#include "Features/Tests/EndToEnd/Harness/Desktop.h"
#include "Features/Tests/EndToEnd/Harness/Tavrel.h"
#include "Platform/X11/KeyCodes.h"
#include "TestSupport/AtspiRef.h"

namespace {

using namespace e2e;
using testsupport::AtspiRef;

constexpr unsigned kCtrl = platform::x11::kCarbonControlKey;
constexpr unsigned kShift = platform::x11::kCarbonShiftKey;

const std::vector<std::string> kPanes = {"General", "Appearance", "Rules", "Scripts"};

// Controls the walk leaves alone, and why.
const std::map<std::string, std::string> kNotWalked = {
    {"Quit Tavrel", "ends the run"},
    // The first-run window's last step closes it and opens Settings: FirstRunTests follows it.
    {"Start using Tavrel", "closes the first-run window, which FirstRunTests covers"},
};
// Boxes of the settings and first-run windows that store elsewhere than defaults.json: the file
// (under Tavrel's home) that they add and remove; none when nothing is stored, by a click either.
const std::map<std::string, std::string> kStoredElsewhere = {
    {"Launch at login", "config/autostart/com.quenmoss.Tavrel.desktop"},
    // The tray icon shows or hides for this session.
    {"Show tray icon", ""},
};
// What closes a window the walk opened, in the order tried.
const std::vector<std::string> kClosers = {"Cancel", "Close", "Done", "OK"};

std::string textOf(AtspiAccessible* node) {
  AtspiText* text = atspi_accessible_get_text_iface(node);
  if (text == nullptr) return {};
  GError* error = nullptr;
  std::string out = testsupport::takeString(atspi_text_get_text(text, 0, 200, &error));
  g_clear_error(&error);
  g_object_unref(text);
  return out;
}

std::optional<double> valueOf(AtspiAccessible* node) {
  AtspiValue* value = atspi_accessible_get_value_iface(node);
  if (value == nullptr) return std::nullopt;
  GError* error = nullptr;
  const double current = atspi_value_get_current_value(value, &error);
  const bool ok = error == nullptr;
  g_clear_error(&error);
  g_object_unref(value);
  return ok ? std::optional<double>(current) : std::nullopt;
}

// One showing object as a person sees it change: role, name, the states a control shows, value
// and text. The focus is left out: it is not what an action on a control is for.
std::string seen(AtspiAccessible* node) {
  std::string out = roleOf(node) + " \"" + nameOf(node) + "\"";
  static const std::pair<AtspiStateType, const char*> kStates[] = {
      {ATSPI_STATE_CHECKED, "checked"},   {ATSPI_STATE_SELECTED, "selected"},
      {ATSPI_STATE_EXPANDED, "expanded"}, {ATSPI_STATE_PRESSED, "pressed"},
      {ATSPI_STATE_SENSITIVE, "enabled"}, {ATSPI_STATE_INDETERMINATE, "mixed"},
  };
  for (const auto& [state, name] : kStates) {
    if (hasState(node, state)) out += std::string(" ") + name;
  }
  if (const auto value = valueOf(node)) out += " =" + std::to_string(*value);
  const std::string text = textOf(node);
  if (!text.empty()) out += " '" + text + "'";
  return out;
}

// Tavrel's shown windows (and popups) with what they show, and the stored settings.
struct Snapshot {
  std::vector<std::string> windows;  // role and name of each showing top-level object
  std::string tree;
  std::string defaults;
  bool operator==(const Snapshot& o) const {
    return windows == o.windows && tree == o.tree && defaults == o.defaults;
  }
};

// Tavrel's showing top-level objects (frames, dialogs, alerts), read afresh.
std::vector<AtspiRef> shownWindows(pid_t pid) {
  std::vector<AtspiRef> out;
  AtspiRef app = testsupport::findAtspiApplication(pid);
  if (!app) return out;
  atspi_accessible_clear_cache(app.get());
  GError* error = nullptr;
  const int count = atspi_accessible_get_child_count(app.get(), &error);
  g_clear_error(&error);
  for (int i = 0; i < count; ++i) {
    AtspiRef window(atspi_accessible_get_child_at_index(app.get(), i, &error));
    g_clear_error(&error);
    if (window && hasState(window.get(), ATSPI_STATE_SHOWING)) out.push_back(std::move(window));
  }
  return out;
}

Snapshot snapshot(pid_t pid, const TavrelHome& home) {
  Snapshot out;
  out.defaults = fileText(home.defaultsFile());
  for (const AtspiRef& window : shownWindows(pid)) {
    out.windows.push_back(roleOf(window.get()) + " \"" + nameOf(window.get()) + "\"");
    walkShowingUnder(window.get(), [&](AtspiAccessible* node) {
      out.tree += seen(node) + "\n";
      return false;
    });
  }
  return out;
}

// Tavrel's showing top-level object named `title`.
AtspiRef windowNamed(pid_t pid, const std::string& title) {
  for (AtspiRef& window : shownWindows(pid)) {
    if (nameOf(window.get()) == title) return std::move(window);
  }
  return nullptr;
}

// A control of a window: found again by role, name and rank among its namesakes, since the
// objects behind it come and go with the window's contents.
struct Control {
  std::string role;
  std::string name;
  int rank = 0;
  std::vector<std::string> actions;  // "SetValue" for a value a person can set
  std::string label() const {
    return role + " \"" + name + "\"" + (rank > 0 ? " #" + std::to_string(rank + 1) : "");
  }
};

bool settable(AtspiAccessible* node) {
  AtspiValue* value = atspi_accessible_get_value_iface(node);
  if (value == nullptr) return false;
  GError* error = nullptr;
  const double low = atspi_value_get_minimum_value(value, &error);
  const double high = atspi_value_get_maximum_value(value, &error);
  g_clear_error(&error);
  g_object_unref(value);
  return high > low;
}

std::vector<Control> controlsOf(AtspiAccessible* window) {
  std::vector<Control> out;
  std::map<std::string, int> seenBefore;
  walkShowingUnder(window, [&](AtspiAccessible* node) {
    Control c{roleOf(node), nameOf(node), 0, actionNames(node)};
    if (settable(node)) c.actions.push_back("SetValue");
    if (c.actions.empty()) return false;
    c.rank = seenBefore[c.role + "\n" + c.name]++;
    out.push_back(c);
    return false;
  });
  return out;
}

AtspiRef findControl(AtspiAccessible* window, const Control& c) {
  AtspiRef found;
  int rank = 0;
  walkShowingUnder(window, [&](AtspiAccessible* node) {
    if (roleOf(node) != c.role || nameOf(node) != c.name || rank++ != c.rank) return false;
    found.reset(static_cast<AtspiAccessible*>(g_object_ref(node)));
    return true;
  });
  return found;
}

testing::AssertionResult setValue(AtspiAccessible* node, double& to) {
  AtspiValue* value = atspi_accessible_get_value_iface(node);
  GError* error = nullptr;
  const double low = atspi_value_get_minimum_value(value, &error);
  const double high = atspi_value_get_maximum_value(value, &error);
  const double current = atspi_value_get_current_value(value, &error);
  to = current < (low + high) / 2 ? high : low;
  const bool done = atspi_value_set_current_value(value, to, &error) != FALSE;
  const std::string why = error != nullptr ? error->message : "";
  g_clear_error(&error);
  g_object_unref(value);
  if (done) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "SetValue failed: " << why;
}

// A tab of the settings window: a check box of its tool bar.
bool isTab(AtspiAccessible* node) {
  if (roleOf(node) != "check box") return false;
  AtspiRef parent(atspi_accessible_get_parent(node, nullptr));
  return parent && roleOf(parent.get()) == "tool bar";
}

testing::AssertionResult settingsShow(pid_t pid, const std::string& pane) {
  const bool shown = waitUntil(
      [&] {
        AtspiRef window = windowNamed(pid, pane);
        AtspiRef tab = findShowing(pid, pane, "check box");
        return window && tab && hasState(tab.get(), ATSPI_STATE_CHECKED);
      },
      5s);
  if (shown) return testing::AssertionSuccess();
  std::vector<std::string> windows, checked;
  for (const AtspiRef& window : shownWindows(pid)) windows.push_back(nameOf(window.get()));
  walkShowing(pid, [&](AtspiAccessible* node) {
    if (isTab(node) && hasState(node, ATSPI_STATE_CHECKED)) checked.push_back(nameOf(node));
    return false;
  });
  return testing::AssertionFailure()
         << "the settings window does not show " << pane << "; windows "
         << testing::PrintToString(windows) << ", checked tabs " << testing::PrintToString(checked);
}

// Shows a settings pane with a click on its tab, the pointer's way.
testing::AssertionResult showPane(pid_t pid, const std::string& pane) {
  if (!clickAccessible(pid, pane, "check box")) {
    return testing::AssertionFailure()
           << "no tab " << pane << "; tabs:" << showingNames(pid, "check box");
  }
  return settingsShow(pid, pane);
}

// Walks the controls of the window titled `title` (and, `nested` deep, of the windows they open),
// running each action and waiting for what it shows; then puts things back as they were for the
// next control.
class Walk {
 public:
  // The walk's calls go to Tavrel, which answers an action once it has run it: the rules editor's
  // rows, rebuilt by each "+" item, took Tavrel's answer to 0.8 s in a sanitizer build on a loaded
  // machine, libatspi's default limit for a call, after which the call (and with it a window's
  // look-up) fails as if nothing were there. Tavrel is never stopped here: its calls may take 10 s.
  Walk(Tavrel& tavrel, TavrelHome& home, Keyboard& keys)
      : home_(home), keys_(keys), pid_(tavrel.pid()) {
    atspi_set_timeout(10000, 15000);
  }
  ~Walk() { atspi_set_timeout(800, 15000); }  // libatspi's defaults
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // The actions run, as "window: control action", for the log.
  std::vector<std::string> ran;

  void window(const std::string& title, int nested) {
    SCOPED_TRACE("window \"" + title + "\"");
    AtspiRef window = windowNamed(pid_, title);
    ASSERT_TRUE(window) << "no window \"" << title << "\"; windows "
                        << testing::PrintToString(snapshot(pid_, home_).windows);
    const std::vector<Control> controls = controlsOf(window.get());
    EXPECT_FALSE(controls.empty()) << "\"" << title << "\" has no control with an action";
    for (const Control& c : controls) {
      if (const auto skip = kNotWalked.find(c.name); skip != kNotWalked.end()) {
        ran.push_back(title + ": " + c.label() + " left alone: " + skip->second);
        continue;
      }
      // A window's closers close it; the walk ends each window it opened with one of them.
      if (nested > 0 && std::find(kClosers.begin(), kClosers.end(), c.name) != kClosers.end())
        continue;
      for (const std::string& action : c.actions) {
        SCOPED_TRACE(c.label() + " " + action);
        act(title, c, action, nested);
        if (testing::Test::HasFatalFailure()) return;
      }
    }
  }

  void setDepth(int depth) { depth_ = depth; }

 private:
  void act(const std::string& title, const Control& c, const std::string& action, int nested) {
    AtspiRef window = windowNamed(pid_, title);
    ASSERT_TRUE(window) << "\"" << title << "\" is gone";
    AtspiRef node = findControl(window.get(), c);
    if (!node) {
      // An earlier action took it away (a row removed, a button disabled): nothing to run.
      ran.push_back(title + ": " + c.label() + " " + action + " gone");
      return;
    }
    if (!hasState(node.get(), ATSPI_STATE_SENSITIVE)) {
      ran.push_back(title + ": " + c.label() + " " + action + " disabled");
      return;
    }
    ran.push_back(title + ": " + c.label() + " " + action);
    const Snapshot before = snapshot(pid_, home_);
    const bool tab = isTab(node.get());
    const bool box = !tab && c.role == "check box";
    const bool wasChecked = hasState(node.get(), ATSPI_STATE_CHECKED);
    const auto elsewhere = kStoredElsewhere.find(c.name);
    const std::filesystem::path storedIn =
        elsewhere == kStoredElsewhere.end() || elsewhere->second.empty()
            ? std::filesystem::path()
            : home_.root() / elsewhere->second;
    const bool storedBefore = !storedIn.empty() && std::filesystem::exists(storedIn);

    if (action == "SetValue") {
      double to = 0;
      ASSERT_TRUE(setValue(node.get(), to));
      EXPECT_TRUE(waitUntil([&] { return valueOf(node.get()) == to; }, 5s))
          << c.label() << " reads " << valueOf(node.get()).value_or(-1) << ", set to " << to;
      return;
    }
    if (action == "Increase" || action == "Decrease") {
      // At its end a slider or a scroll bar has nowhere to go, as under the pointer.
      const auto value = valueOf(node.get());
      AtspiValue* range = atspi_accessible_get_value_iface(node.get());
      const double end = range == nullptr       ? 0
                         : action == "Increase" ? atspi_value_get_maximum_value(range, nullptr)
                                                : atspi_value_get_minimum_value(range, nullptr);
      if (range != nullptr) g_object_unref(range);
      if (value && *value == end) {
        ran.back() += " (at its end)";
        return;
      }
    }
    const bool selectedCell = c.role == "table cell" && hasState(node.get(), ATSPI_STATE_SELECTED);
    ASSERT_TRUE(doAction(node.get(), action));
    // Qt's Press is an animated click: the button shows pressed at once and clicks 100 ms later.
    // Read as the outcome, the pressed look let the walk go on before the window the click opens
    // (the Permissions sheet, modal, with the focus on its "Info") was there to be closed. A menu
    // button stays pressed while its menu is open.
    EXPECT_TRUE(waitUntil(
        [&] {
          atspi_accessible_clear_cache(node.get());
          return !hasState(node.get(), ATSPI_STATE_PRESSED) || shownPopup(pid_).has_value();
        },
        5s))
        << c.label() << " stays pressed after " << action;
    if (selectedCell) {
      // The selected row of a list that keeps one selected stays so, as under a click.
      EXPECT_FALSE(waitUntil([&] { return !hasState(node.get(), ATSPI_STATE_SELECTED); }, 1s))
          << action << " unselected " << c.label();
      return;
    }
    if (action == "SetFocus") {
      EXPECT_TRUE(waitUntil([&] { return hasState(node.get(), ATSPI_STATE_FOCUSED); }, 5s))
          << "the focus is with " << focusedControl(pid_);
      return;
    }
    if (tab) {
      // Its pane shows, named in the title, however the tab was checked.
      EXPECT_TRUE(waitUntil(
          [&] {
            AtspiRef shown = windowNamed(pid_, c.name);
            AtspiRef again = shown ? findControl(shown.get(), c) : nullptr;
            return again && hasState(again.get(), ATSPI_STATE_CHECKED);
          },
          5s))
          << "after " << action << " on tab " << c.name << ": windows "
          << testing::PrintToString(snapshot(pid_, home_).windows);
      if (c.name != title) selectPane(title);
      return;
    }
    std::optional<Snapshot> after;
    const bool changed = waitUntil(
        [&] {
          after = snapshot(pid_, home_);
          return !(*after == before) || shownPopup(pid_).has_value();
        },
        5s);
    EXPECT_TRUE(changed) << action << " on " << c.label() << " showed nothing; it reads "
                         << seen(node.get()) << "\nTavrel shows:\n"
                         << after->tree;
    if (shownPopup(pid_) && listsRun_.insert(title + c.label()).second) {
      if (c.role == "combo box") {
        chooseFromList(title, c, action, node.get(), before, nested);
      } else {
        runMenu(title, c, action);
      }
      if (testing::Test::HasFatalFailure()) return;
    }
    if (box) {
      EXPECT_TRUE(
          waitUntil([&] { return hasState(node.get(), ATSPI_STATE_CHECKED) != wasChecked; }, 5s))
          << action << " did not flip " << c.label();
      // The settings and first-run windows store every box at once (an editor they open stores
      // what it edits when it is saved).
      // The file is written by a thread of its own, after the box shows its new state.
      if (nested == 0 && elsewhere == kStoredElsewhere.end()) {
        EXPECT_TRUE(
            waitUntil([&] { return fileText(home_.defaultsFile()) != before.defaults; }, 5s))
            << action << " on " << c.label() << " stored nothing";
      } else if (nested == 0 && !storedIn.empty()) {
        EXPECT_TRUE(
            waitUntil([&] { return std::filesystem::exists(storedIn) != storedBefore; }, 5s))
            << action << " on " << c.label() << " did not " << (storedBefore ? "remove " : "add ")
            << storedIn;
      }
    }
    putBack(title, c, action, before, nested, box && changed);
  }

  // The list a combo box's action opened: another of its items, chosen through its own action,
  // closes the list and sets the box as a click does, and the settings and first-run windows
  // store it at once; then the item the box showed, chosen the same way, puts it back.
  void chooseFromList(const std::string& title, const Control& c, const std::string& action,
                      AtspiAccessible* box, const Snapshot& before, int nested) {
    const std::vector<AtspiRef> items = listItems(box);
    ASSERT_FALSE(items.empty()) << c.label() << " opened a list with no item";
    if (items.size() == 1) {
      // Nothing else to choose (one input source: "None").
      ran.push_back(title + ": " + c.label() + " lists one item");
      return;
    }
    std::size_t was = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (hasState(items[i].get(), ATSPI_STATE_SELECTED)) was = i;
    }
    const std::string wasName = nameOf(items[was].get());
    AtspiAccessible* other = items[(was + 1) % items.size()].get();
    const std::string otherName = nameOf(other);
    const std::vector<std::string> itemActions = actionNames(other);
    ASSERT_FALSE(itemActions.empty()) << "item \"" << otherName << "\" of " << c.label();
    const std::string itemAction = itemActions.front();
    SCOPED_TRACE("item \"" + otherName + "\" " + itemAction);
    ran.push_back(title + ": " + c.label() + " item \"" + otherName + "\" " + itemAction);
    ASSERT_TRUE(doAction(other, itemAction));
    EXPECT_TRUE(waitUntil([&] { return !shownPopup(pid_).has_value(); }, 5s))
        << itemAction << " on item \"" << otherName << "\" left the list of " << c.label()
        << " open";
    if (nested == 0) {
      EXPECT_TRUE(waitUntil([&] { return fileText(home_.defaultsFile()) != before.defaults; }, 5s))
          << itemAction << " on item \"" << otherName << "\" of " << c.label() << " stored nothing";
    }
    if (!hasState(box, ATSPI_STATE_SHOWING)) {
      // The choice rebuilt the rows it is in (a condition's key): the editor is cancelled.
      ran.back() += " (rebuilt its rows)";
      return;
    }
    EXPECT_EQ(listedChoice(box, action), otherName) << c.label() << " after " << itemAction;
    // Back to what it showed, the same way.
    AtspiRef back = listItemNamed(box, wasName);
    ASSERT_TRUE(back) << "no item \"" << wasName << "\" in " << c.label();
    ASSERT_TRUE(doAction(back.get(), itemAction));
    EXPECT_TRUE(waitUntil([&] { return !shownPopup(pid_).has_value(); }, 5s))
        << itemAction << " on item \"" << wasName << "\" left the list of " << c.label() << " open";
    EXPECT_EQ(listedChoice(box, action), wasName) << c.label() << " was not put back";
  }

  // The menu a button's action opened: each of its items through its own action closes the whole
  // menu and does what it says (a rule's "+" adds a row); a window it opens is closed again.
  void runMenu(const std::string& title, const Control& c, const std::string& action) {
    const auto items = [&](AtspiAccessible* button) {
      std::vector<AtspiRef> out;
      walkShowingUnder(button, [&](AtspiAccessible* node) {
        if (roleOf(node) == "menu item" && !nameOf(node).empty())
          out.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(node)));
        return false;
      });
      return out;
    };
    AtspiRef window = windowNamed(pid_, title);
    AtspiRef button = window ? findControl(window.get(), c) : nullptr;
    ASSERT_TRUE(button) << c.label() << " is gone";
    std::vector<std::string> names;
    for (const AtspiRef& item : items(button.get())) names.push_back(nameOf(item.get()));
    for (const std::string& name : names) {
      SCOPED_TRACE("menu item \"" + name + "\"");
      if (const auto skip = kNotWalked.find(name); skip != kNotWalked.end()) {
        ran.push_back(title + ": " + c.label() + " item \"" + name + "\" left alone");
        continue;
      }
      // The rows an item adds are made anew, the button with them: found again each time.
      window = windowNamed(pid_, title);
      button = window ? findControl(window.get(), c) : nullptr;
      ASSERT_TRUE(button) << c.label() << " is gone";
      // From the window as it is with the menu shut, to tell what the item did.
      for (int i = 0; i < 3 && shownPopup(pid_); ++i) {
        keys_.press(XK_Escape);
        waitUntil([&] { return !shownPopup(pid_).has_value(); }, 3s);
      }
      ASSERT_FALSE(shownPopup(pid_)) << "the menu of " << c.label() << " does not close";
      const Snapshot shut = snapshot(pid_, home_);
      ASSERT_TRUE(doAction(button.get(), action));
      ASSERT_TRUE(waitUntil([&] { return shownPopup(pid_).has_value(); }, 5s))
          << action << " on " << c.label() << " opened no menu";
      AtspiRef item;
      for (AtspiRef& candidate : items(button.get())) {
        if (nameOf(candidate.get()) == name) item = std::move(candidate);
      }
      ASSERT_TRUE(item) << "no item \"" << name << "\" in the menu of " << c.label();
      if (!hasState(item.get(), ATSPI_STATE_SENSITIVE)) {
        ran.push_back(title + ": " + c.label() + " item \"" + name + "\" disabled");
        continue;
      }
      const std::vector<std::string> itemActions = actionNames(item.get());
      ASSERT_FALSE(itemActions.empty());
      ran.push_back(title + ": " + c.label() + " item \"" + name + "\" " + itemActions.front());
      ASSERT_TRUE(doAction(item.get(), itemActions.front()));
      EXPECT_TRUE(waitUntil([&] { return !shownPopup(pid_).has_value(); }, 5s))
          << itemActions.front() << " on \"" << name << "\" left the menu of " << c.label()
          << " open";
      std::optional<Snapshot> after;
      EXPECT_TRUE(waitUntil(
          [&] {
            after = snapshot(pid_, home_);
            return !(*after == shut);
          },
          5s))
          << itemActions.front() << " on \"" << name << "\" of " << c.label() << " showed nothing";
      for (const std::string& w : after->windows) {
        if (std::find(shut.windows.begin(), shut.windows.end(), w) != shut.windows.end()) continue;
        const std::string quoted = w.substr(w.find('"') + 1);
        ASSERT_TRUE(close(quoted.substr(0, quoted.size() - 1)))
            << "\"" << name << "\" opened " << w;
      }
    }
  }

  // The showing items of a combo box's open list.
  static std::vector<AtspiRef> listItems(AtspiAccessible* box) {
    std::vector<AtspiRef> out;
    walkShowingUnder(box, [&](AtspiAccessible* node) {
      if (roleOf(node) == "list item")
        out.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(node)));
      return false;
    });
    return out;
  }

  static AtspiRef listItemNamed(AtspiAccessible* box, const std::string& name) {
    for (AtspiRef& item : listItems(box)) {
      if (nameOf(item.get()) == name) return std::move(item);
    }
    return nullptr;
  }

  // The item a combo box's list shows as chosen once it opens afresh, with the list left open.
  std::string listedChoice(AtspiAccessible* box, const std::string& action) {
    if (shownPopup(pid_)) {
      keys_.press(XK_Escape);
      if (!waitUntil([&] { return !shownPopup(pid_).has_value(); }, 3s)) return "(list stays)";
    }
    if (!doAction(box, action)) return "(" + action + " failed)";
    if (!waitUntil([&] { return shownPopup(pid_).has_value(); }, 5s)) return "(no list)";
    std::string chosen = "(none selected)";
    waitUntil(
        [&] {
          for (const AtspiRef& item : listItems(box)) {
            if (hasState(item.get(), ATSPI_STATE_SELECTED)) chosen = nameOf(item.get());
          }
          return chosen != "(none selected)";
        },
        3s);
    return chosen;
  }

  // Closes what the action opened and undoes a box, so that the next control starts from the
  // window as it was.
  void putBack(const std::string& title, const Control& c, const std::string& action,
               const Snapshot& before, int nested, bool undoBox) {
    // A menu or a list that opened: Escape, only while it is open (Escape closes the window).
    for (int i = 0; i < 3 && shownPopup(pid_); ++i) {
      keys_.press(XK_Escape);
      waitUntil([&] { return !shownPopup(pid_).has_value(); }, 3s);
    }
    ASSERT_FALSE(shownPopup(pid_)) << "the popup of " << c.label() << " does not close";
    // Windows it opened: walked when the walk goes that deep, then closed with their Cancel.
    for (int round = 0; round < 3; ++round) {
      const Snapshot now = snapshot(pid_, home_);
      std::vector<std::string> opened;
      for (const std::string& w : now.windows) {
        if (std::find(before.windows.begin(), before.windows.end(), w) == before.windows.end())
          opened.push_back(w);
      }
      if (opened.empty()) break;
      const std::string name = opened.front().substr(opened.front().find('"') + 1);
      const std::string openedTitle = name.substr(0, name.size() - 1);
      if (round == 0 && nested < depth_) {
        window(openedTitle, nested + 1);
        if (testing::Test::HasFatalFailure()) return;
      }
      ASSERT_TRUE(close(openedTitle)) << c.label() << " " << action << " opened " << opened.front()
                                      << ", which the walk cannot close";
    }
    if (undoBox) {
      AtspiRef window = windowNamed(pid_, title);
      AtspiRef node = window ? findControl(window.get(), c) : nullptr;
      ASSERT_TRUE(node) << c.label() << " is gone";
      const bool checked = hasState(node.get(), ATSPI_STATE_CHECKED);
      ASSERT_TRUE(doAction(node.get(), action));
      EXPECT_TRUE(
          waitUntil([&] { return hasState(node.get(), ATSPI_STATE_CHECKED) != checked; }, 5s))
          << action << " again did not flip " << c.label() << " back";
    }
  }

  // Presses the window's Cancel (or Close, Done, OK) and waits for it to go.
  testing::AssertionResult close(const std::string& title) {
    AtspiRef window = windowNamed(pid_, title);
    if (!window) return testing::AssertionSuccess();
    for (const std::string& closer : kClosers) {
      AtspiRef button;
      walkShowingUnder(window.get(), [&](AtspiAccessible* node) {
        if (nameOf(node) != closer || roleOf(node) != "push button") return false;
        button.reset(static_cast<AtspiAccessible*>(g_object_ref(node)));
        return true;
      });
      if (!button) continue;
      ran.push_back(title + ": closed with " + closer);
      if (!doAction(button.get(), "Press")) continue;
      if (waitUntil([&] { return !windowNamed(pid_, title); }, 5s))
        return testing::AssertionSuccess();
      return testing::AssertionFailure() << closer << " did not close \"" << title << "\"";
    }
    return testing::AssertionFailure() << "\"" << title << "\" has none of "
                                       << testing::PrintToString(kClosers) << "; it shows\n"
                                       << snapshot(pid_, home_).tree;
  }

  // Back to a pane with a click on its tab.
  void selectPane(const std::string& pane) { ASSERT_TRUE(showPane(pid_, pane)); }

  TavrelHome& home_;
  Keyboard& keys_;
  pid_t pid_;
  int depth_ = 1;
  std::set<std::string> listsRun_;  // combo boxes whose list was run, once each
};

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += "  " + line + "\n";
  return out;
}

// Settings from the panel's general menu, over the sample, at its first pane.
testing::AssertionResult openSettings(SampleSession& session) {
  if (auto active = activate(session.sample.pid()); !active) return active;
  if (!shown(showPanel(session.tavrel, session.keys)))
    return testing::AssertionFailure() << "no panel: " << describe(session.tavrel.panel());
  if (!chooseFromGeneralMenu(session.tavrel, session.keys, "Settings\u2026"))
    return testing::AssertionFailure() << "the general menu did not open";
  return settingsShow(session.tavrel.pid(), "General");
}

// --- every control through its actions ------------------------------------------------------

TEST(TavrelWindowAccessibility, EveryControlOfEachSettingsPaneActsThroughEachOfItsActions) {
  SampleSession session;
  auto& home = session.home;
  auto& tavrel = session.tavrel;
  auto& keys = session.keys;
  const pid_t pid = tavrel.pid();
  ASSERT_TRUE(openSettings(session));

  Walk walk(tavrel, home, keys);
  for (const std::string& pane : kPanes) {
    SCOPED_TRACE(pane);
    ASSERT_TRUE(showPane(pid, pane));
    screenshot("pane-" + pane, nullptr);
    walk.window(pane, 0);
    if (HasFatalFailure()) break;
  }
  std::cout << "The walk ran:\n" << joined(walk.ran);
  EXPECT_TRUE(tavrel.running());
}

TEST(TavrelWindowAccessibility, EveryControlOfTheFirstRunWindowActsThroughEachOfItsActions) {
  TavrelHome home;
  home.store({.onboarded = false});
  auto sample = testsupport::startSampleApp();
  ASSERT_TRUE(activate(sample.pid()));
  Tavrel tavrel(home);
  Keyboard keys;
  const pid_t pid = tavrel.pid();
  ASSERT_TRUE(waitInFront(pid, "Welcome to Tavrel"));
  screenshot("first-run", nullptr);

  Walk walk(tavrel, home, keys);
  walk.window("Welcome to Tavrel", 0);
  std::cout << "The walk ran:\n" << joined(walk.ran);
  EXPECT_TRUE(tavrel.running());
}

// --- the settings window from the keyboard ---------------------------------------------------

TEST(TavrelWindowAccessibility, TheSettingsPanesFollowCtrlTabCtrlPageKeysTheTabKeyAndToggle) {
  SampleSession session;
  auto& tavrel = session.tavrel;
  auto& keys = session.keys;
  const pid_t pid = tavrel.pid();
  ASSERT_TRUE(openSettings(session));
  ASSERT_TRUE(waitInFront(pid, "General"));
  // It opens with the keyboard on the selected pane's tab, which shows its focus frame.
  EXPECT_TRUE(waitUntil([&] { return focusedControl(pid) == "check box \"General\""; }, 5s))
      << "the focus is with " << focusedControl(pid);
  screenshot("opened", nullptr);

  // Next and previous, wrapping at either end.
  struct Step {
    unsigned long key;
    unsigned modifiers;
    const char* name;
    const char* pane;
  };
  const Step steps[] = {
      {XK_Tab, kCtrl, "Ctrl+Tab", "Appearance"},
      {XK_Next, kCtrl, "Ctrl+Page Down", "Rules"},
      {XK_Next, kCtrl, "Ctrl+Page Down", "Scripts"},
      {XK_Tab, kCtrl, "Ctrl+Tab", "General"},
      {XK_Prior, kCtrl, "Ctrl+Page Up", "Scripts"},
      {XK_Tab, kCtrl | kShift, "Ctrl+Shift+Tab", "Rules"},
      {XK_Prior, kCtrl, "Ctrl+Page Up", "Appearance"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    keys.press(s.key, s.modifiers);
    EXPECT_TRUE(settingsShow(pid, s.pane));
  }
  screenshot("after-keys", nullptr);

  // A screen reader's Toggle on a tab shows its pane.
  for (const char* pane : {"Scripts", "General"}) {
    SCOPED_TRACE(std::string("Toggle ") + pane);
    AtspiRef tab = findShowing(pid, pane, "check box");
    ASSERT_TRUE(tab);
    ASSERT_TRUE(doAction(tab.get(), "Toggle"));
    EXPECT_TRUE(settingsShow(pid, pane));
    for (const std::string& other : kPanes) {
      AtspiRef otherTab = findShowing(pid, other, "check box");
      ASSERT_TRUE(otherTab);
      EXPECT_EQ(hasState(otherTab.get(), ATSPI_STATE_CHECKED), other == pane) << other;
    }
  }

  // Tab reaches the tabs as it reaches the pane's controls; Space and Return press the one it is
  // on.
  constexpr int kMostTabs = 30;
  ASSERT_TRUE(tabUntilFocused(pid, keys, "check box \"Rules\"", kMostTabs));
  keys.press(XK_space);
  EXPECT_TRUE(settingsShow(pid, "Rules"));
  ASSERT_TRUE(tabUntilFocused(pid, keys, "check box \"Scripts\"", kMostTabs));
  keys.press(XK_Return);
  EXPECT_TRUE(settingsShow(pid, "Scripts"));
  screenshot("tab-pressed", nullptr);
  // Still open: Return on a tab is no default button's.
  EXPECT_TRUE(shownWindow(pid, "Scripts"));
  // The keypad's Enter as Return.
  ASSERT_TRUE(tabUntilFocused(pid, keys, "check box \"Appearance\"", kMostTabs));
  keys.press(XK_KP_Enter);
  EXPECT_TRUE(settingsShow(pid, "Appearance"));
  // Ctrl+Tab from a tab takes the keyboard to the next pane's tab.
  keys.press(XK_Tab, kCtrl);
  EXPECT_TRUE(settingsShow(pid, "Rules"));
  EXPECT_TRUE(waitUntil([&] { return focusedControl(pid) == "check box \"Rules\""; }, 5s))
      << "the focus is with " << focusedControl(pid);
  screenshot("ctrl-tab-from-a-tab", nullptr);
}

// A condition's key chosen from the keyboard rebuilds the condition's rows: the keyboard stays on
// that combo box, and Down twice is two steps.
TEST(TavrelWindowAccessibility, TheKeyboardStaysOnAConditionsKeyAsTheRowsAreRebuilt) {
  SampleSession session;
  auto& keys = session.keys;
  const pid_t pid = session.tavrel.pid();
  ASSERT_TRUE(openSettings(session));
  ASSERT_TRUE(showPane(pid, "Rules"));
  AtspiRef add = findShowing(pid, "Add", "push button");
  ASSERT_TRUE(add);
  ASSERT_TRUE(doAction(add.get(), "Press"));
  ASSERT_TRUE(waitUntil([&] { return windowNamed(pid, "Rule") != nullptr; }, 5s));
  constexpr int kMostTabs = 12;
  ASSERT_TRUE(tabUntilFocused(pid, keys, "combo box \"Application\u2019s name\"", kMostTabs));
  keys.press(XK_Down);
  EXPECT_TRUE(waitUntil(
      [&] { return focusedControl(pid) == "combo box \"Application\u2019s bundle identifier\""; },
      5s))
      << "after one Down the focus is with " << focusedControl(pid);
  keys.press(XK_Down);
  EXPECT_TRUE(
      waitUntil([&] { return focusedControl(pid) == "combo box \"Menu Item\u2019s title\""; }, 5s))
      << "after two the focus is with " << focusedControl(pid);
  screenshot("rule-key-by-keyboard", nullptr);
  AtspiRef cancel = findShowing(pid, "Cancel", "push button");
  ASSERT_TRUE(cancel);
  ASSERT_TRUE(doAction(cancel.get(), "Press"));
  EXPECT_TRUE(waitUntil([&] { return !windowNamed(pid, "Rule"); }, 5s));
}

// --- the panel from the keyboard ------------------------------------------------------------

// The picker is one stop of the Tab order, on its checked segment, as a group of radio buttons
// is; the arrow keys check the other segment.
TEST(TavrelWindowAccessibility, TabReachesThePanelsBrowsingModePickerAndTheArrowsSetTheMode) {
  SampleSession session;
  auto& keys = session.keys;
  const pid_t pid = session.tavrel.pid();
  ASSERT_TRUE(activate(session.sample.pid()));
  ASSERT_TRUE(shown(showPanel(session.tavrel, keys)));
  constexpr int kMostTabs = 8;
  ASSERT_TRUE(tabUntilFocused(pid, keys, "check box \"as List\"", kMostTabs))
      << "\n"
      << describe(session.tavrel.panel());
  struct Step {
    unsigned long key;
    const char* focused;
    const char* stored;
  };
  for (const Step& s : {Step{XK_Right, "as Outline", "1"}, Step{XK_Left, "as List", "0"}}) {
    SCOPED_TRACE(s.focused);
    keys.press(s.key);
    EXPECT_TRUE(
        waitUntil([&] { return storedSetting(session.home, "browsingMode") == s.stored; }, 5s))
        << "browsingMode is " << storedSetting(session.home, "browsingMode");
    EXPECT_TRUE(waitUntil(
        [&] { return focusedControl(pid) == std::string("check box \"") + s.focused + "\""; }, 5s))
        << "the focus is with " << focusedControl(pid);
  }
  screenshot("picker-by-keyboard", nullptr);
}

}  // namespace
