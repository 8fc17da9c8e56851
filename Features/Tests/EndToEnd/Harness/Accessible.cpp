/*
 * Reads a process's accessible tree through libatspi and acts on what it finds there. walkShowing
 * looks up the application by pid, drops the cached tree and hands the showing objects to a
 * visitor. The finders and name lists are such visitors: they answer true to stop at a match, or
 * false to go through the whole tree. A GError is cleared before the next call reuses its
 * variable, and the state sets and interfaces obtained here are released here.
 */
#include "Features/Tests/EndToEnd/Harness/Accessible.h"

#include <X11/keysym.h>

#include <algorithm>

#include "Features/Tests/EndToEnd/Harness/Tavrel.h"
#include "TestSupport/AppProcess.h"

namespace e2e {

std::string nameOf(AtspiAccessible* node) {
  GError* error = nullptr;
  std::string name = testsupport::takeString(atspi_accessible_get_name(node, &error));
  g_clear_error(&error);
  return name;
}

std::string roleOf(AtspiAccessible* node) {
  GError* error = nullptr;
  std::string role = testsupport::takeString(atspi_accessible_get_role_name(node, &error));
  g_clear_error(&error);
  return role;
}

bool hasState(AtspiAccessible* node, AtspiStateType state) {
  AtspiStateSet* set = atspi_accessible_get_state_set(node);
  if (set == nullptr) return false;
  const bool has = atspi_state_set_contains(set, state);
  g_object_unref(set);
  return has;
}

// One budget serves the whole walk, while the depth is counted along each branch. A huge tree, or
// one that leads back into itself, thus ends after 20000 nodes or below level 40, with the same
// false as a walk without a match.
bool walkShowingUnder(AtspiAccessible* root, const std::function<bool(AtspiAccessible*)>& visit) {
  int budget = 20000;
  const std::function<bool(AtspiAccessible*, int)> recurse = [&](AtspiAccessible* node, int depth) {
    if (--budget < 0 || depth > 40) return false;
    // An object that is not showing takes everything below it out of the walk. The root is neither
    // tested nor visited, so an application object without this state does not end the walk at
    // once.
    if (depth > 0 && !hasState(node, ATSPI_STATE_SHOWING)) return false;
    if (depth > 0 && visit(node)) return true;
    GError* error = nullptr;
    const int count = atspi_accessible_get_child_count(node, &error);
    g_clear_error(&error);
    // A failed count is -1, which gives no turn of the loop.
    for (int i = 0; i < count; ++i) {
      testsupport::AtspiRef child(atspi_accessible_get_child_at_index(node, i, &error));
      g_clear_error(&error);
      if (child && recurse(child.get(), depth + 1)) return true;
    }
    return false;
  };
  return recurse(root, 0);
}

void walkShowing(pid_t pid, const std::function<bool(AtspiAccessible*)>& visit) {
  testsupport::AtspiRef app = testsupport::findAtspiApplication(pid);
  if (!app) return;
  // Without this a caller that polls could be given the same cached tree again and again.
  atspi_accessible_clear_cache(app.get());
  walkShowingUnder(app.get(), visit);
}

testsupport::AtspiRef findShowing(pid_t pid, const std::function<bool(AtspiAccessible*)>& match) {
  testsupport::AtspiRef found;
  walkShowing(pid, [&](AtspiAccessible* node) {
    if (!match(node)) return false;
    // The walk lets go of its own reference when it moves on, so the result needs one that
    // outlives it.
    found.reset(static_cast<AtspiAccessible*>(g_object_ref(node)));
    return true;
  });
  return found;
}

testsupport::AtspiRef findShowing(pid_t pid, const std::string& name, const std::string& role) {
  return findShowing(
      pid, [&](AtspiAccessible* node) { return nameOf(node) == name && roleOf(node) == role; });
}

std::string showingNames(pid_t pid, const std::string& role) {
  std::string out;
  walkShowing(pid, [&](AtspiAccessible* node) {
    if (roleOf(node) == role) out += " \"" + nameOf(node) + "\"";
    return false;
  });
  return out.empty() ? " none" : out;
}

std::vector<std::string> actionNames(AtspiAccessible* node) {
  std::vector<std::string> names;
  AtspiAction* action = atspi_accessible_get_action_iface(node);
  if (action == nullptr) return names;
  GError* error = nullptr;
  const int count = atspi_action_get_n_actions(action, &error);
  g_clear_error(&error);
  for (int i = 0; i < count; ++i) {
    names.push_back(testsupport::takeString(atspi_action_get_action_name(action, i, &error)));
    g_clear_error(&error);
  }
  g_object_unref(action);
  return names;
}

// libatspi runs an action by its index, so the name is looked up first: with "Press" and
// "SetFocus" listed, "SetFocus" runs action 1. Of two actions with the same name the first is run.
testing::AssertionResult doAction(AtspiAccessible* node, const std::string& name) {
  const auto names = actionNames(node);
  const auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) {
    return testing::AssertionFailure() << "\"" << nameOf(node) << "\" has no action " << name
                                       << ", only " << testing::PrintToString(names);
  }
  AtspiAction* action = atspi_accessible_get_action_iface(node);
  GError* error = nullptr;
  const bool done =
      atspi_action_do_action(action, static_cast<int>(it - names.begin()), &error) != FALSE;
  // The text is copied because g_clear_error frees the message.
  const std::string why = error != nullptr ? error->message : "";
  g_clear_error(&error);
  g_object_unref(action);
  if (done) return testing::AssertionSuccess();
  return testing::AssertionFailure() << name << " on \"" << nameOf(node) << "\" failed: " << why;
}

std::string focusedControl(pid_t pid) {
  const testsupport::AtspiRef focused = findShowing(pid, [](AtspiAccessible* node) {
    return hasState(node, ATSPI_STATE_FOCUSED) && roleOf(node) != "table cell";
  });
  return focused ? roleOf(focused.get()) + " \"" + nameOf(focused.get()) + "\"" : std::string();
}

// Waits after each Tab until the focus has moved, up to 5 seconds, so that the next press does not
// overtake the last. When the control has the focus already, no key is pressed.
testing::AssertionResult tabUntilFocused(pid_t pid, Keyboard& keys, const std::string& control,
                                         int most) {
  std::string focused = focusedControl(pid);
  std::string visited = focused;
  for (int i = 0; i < most && focused != control; ++i) {
    const std::string before = focused;
    keys.press(XK_Tab);
    waitUntil([&] { return (focused = focusedControl(pid)) != before; }, 5s);
    visited += ", " + focused;
  }
  if (focused == control) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "Tab went through " << visited;
}

}  // namespace e2e
