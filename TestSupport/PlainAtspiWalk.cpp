/*
 * Walks an application's menu bar over AT-SPI, one call at a time, and counts the entries, calls
 * and errors. plainAtspiWalkOfPid finds the application, findMenuBar searches its frames for the
 * bar, and plainAtspiWalk visits what lies below it. A failed call in the walk is tallied and the
 * walk goes on, while a missing application or bar makes plainAtspiWalkOfPid throw.
 */
#include "TestSupport/PlainAtspiWalk.h"

#include <deque>
#include <stdexcept>
#include <vector>

#include "TestSupport/AppProcess.h"

namespace testsupport {
namespace {

// How deep below a frame the menu bar may sit (GTK nests it in boxes).
constexpr int kMenuBarSearchDepth = 6;

class Reader final {
 public:
  explicit Reader(PlainWalkResult& result) : result_(result) {}

  // Counts one call and swallows its error, which the walk only tallies.
  bool done(GError*& error) {
    ++result_.calls;
    if (error == nullptr) return true;
    ++result_.errors;
    // Also sets the caller's pointer back to null, as GLib requires before it is passed to another
    // call.
    g_clear_error(&error);
    return false;
  }

 private:
  PlainWalkResult& result_;
};

// The values read are freed at once, since only the number of calls and errors is kept. Children
// are appended, so the caller must pass an empty list.
void readEntry(AtspiAccessible* element, Reader& reader, std::vector<AtspiRef>& children) {
  GError* error = nullptr;
  g_free(atspi_accessible_get_name(element, &error));
  reader.done(error);
  atspi_accessible_get_role(element, &error);
  reader.done(error);
  // This call takes no error argument, so done() counts it but has no error to add.
  if (AtspiStateSet* states = atspi_accessible_get_state_set(element)) g_object_unref(states);
  reader.done(error);
  const int count = atspi_accessible_get_child_count(element, &error);
  if (reader.done(error)) {
    for (int i = 0; i < count; ++i) {
      AtspiRef child(atspi_accessible_get_child_at_index(element, i, &error));
      if (reader.done(error) && child) children.push_back(std::move(child));
    }
  }
  // An element without the action interface ends here; this lookup is not counted as a call.
  AtspiAction* action = atspi_accessible_get_action_iface(element);
  if (action == nullptr) return;
  const int actions = atspi_action_get_n_actions(action, &error);
  if (reader.done(error) && actions > 0) {
    g_free(atspi_action_get_action_name(action, 0, &error));
    reader.done(error);
    g_free(atspi_action_get_key_binding(action, 0, &error));
    reader.done(error);
  }
  g_object_unref(action);
}

// Searches breadth first, so the bar nearest the root wins.
AtspiRef findMenuBarBelow(AtspiAccessible* root) {
  std::deque<std::pair<AtspiRef, int>> queue;
  // The caller keeps its own reference to the root, so the queue takes another.
  queue.emplace_back(AtspiRef(static_cast<AtspiAccessible*>(g_object_ref(root))), 0);
  while (!queue.empty()) {
    auto [element, depth] = std::move(queue.front());
    queue.pop_front();
    GError* error = nullptr;
    if (atspi_accessible_get_role(element.get(), &error) == ATSPI_ROLE_MENU_BAR)
      return std::move(element);
    g_clear_error(&error);
    // The root has depth 0; elements at depth 6 are still checked, but their children are not
    // queued.
    if (depth >= kMenuBarSearchDepth) continue;
    const int count = atspi_accessible_get_child_count(element.get(), &error);
    g_clear_error(&error);
    for (int i = 0; i < count; ++i) {
      AtspiRef child(atspi_accessible_get_child_at_index(element.get(), i, &error));
      g_clear_error(&error);
      if (child) queue.emplace_back(std::move(child), depth + 1);
    }
  }
  return nullptr;
}

bool isActive(AtspiAccessible* frame) {
  AtspiStateSet* states = atspi_accessible_get_state_set(frame);
  if (states == nullptr) return false;
  const bool active = atspi_state_set_contains(states, ATSPI_STATE_ACTIVE);
  g_object_unref(states);
  return active;
}

}  // namespace

AtspiRef findMenuBar(AtspiAccessible* application) {
  GError* error = nullptr;
  const int count = atspi_accessible_get_child_count(application, &error);
  if (error != nullptr) {
    g_clear_error(&error);
    return nullptr;
  }
  std::vector<AtspiRef> frames;
  for (int i = 0; i < count; ++i) {
    AtspiRef child(atspi_accessible_get_child_at_index(application, i, &error));
    g_clear_error(&error);
    if (!child) continue;
    if (isActive(child.get())) {
      // Active frames go to the front: A, active B and C are searched as B, A, C.
      frames.insert(frames.begin(), std::move(child));
    } else {
      frames.push_back(std::move(child));
    }
  }
  for (const AtspiRef& frame : frames) {
    if (AtspiRef bar = findMenuBarBelow(frame.get())) return bar;
  }
  return nullptr;
}

// Null means either no such application or no menu bar in it.
AtspiRef findMenuBarOfPid(pid_t pid) {
  AtspiRef application = findAtspiApplication(pid);
  return application ? findMenuBar(application.get()) : nullptr;
}

PlainWalkResult plainAtspiWalk(AtspiAccessible* menuBar) {
  PlainWalkResult result;
  Reader reader(result);
  // Drops what libatspi has cached for the bar, so that the walk asks the application again.
  atspi_accessible_clear_cache(menuBar);
  // Explicit stack, depth first in menu order: deep menus need no recursion.
  std::vector<AtspiRef> stack;
  std::vector<AtspiRef> children;
  GError* error = nullptr;
  const int count = atspi_accessible_get_child_count(menuBar, &error);
  if (reader.done(error)) {
    // Pushed last to first, because the stack gives back the newest: with File, Edit and View,
    // File is popped first.
    for (int i = count - 1; i >= 0; --i) {
      AtspiRef child(atspi_accessible_get_child_at_index(menuBar, i, &error));
      if (reader.done(error) && child) stack.push_back(std::move(child));
    }
  }
  while (!stack.empty()) {
    AtspiRef element = std::move(stack.back());
    stack.pop_back();
    ++result.entries;
    children.clear();
    readEntry(element.get(), reader, children);
    // Reversed again, and placed above the element's siblings, so everything under File is read
    // before Edit.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
  }
  return result;
}

PlainWalkResult plainAtspiWalkOfPid(pid_t pid) {
  // AT-SPI has to be initialised before the application is looked up.
  initAtspi();
  AtspiRef app = findAtspiApplication(pid);
  if (!app) throw std::runtime_error("no AT-SPI application with pid " + std::to_string(pid));
  AtspiRef bar = findMenuBar(app.get());
  if (!bar)
    throw std::runtime_error("the application with pid " + std::to_string(pid) +
                             " has no menu bar");
  return plainAtspiWalk(bar.get());
}

}  // namespace testsupport
