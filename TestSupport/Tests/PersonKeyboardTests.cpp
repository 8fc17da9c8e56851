// The person's keyboard of the desktop tests: its keys reach the focused window as typing does,
// and a device grab of it holds them while the server's XTest keyboard types on.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "Platform/X11/Connection.h"
#include "Platform/X11/Keyboard.h"
#include "TestSupport/AppProcess.h"
#include "TestSupport/PersonKeyboard.h"
#include "TestSupport/WaitUntil.h"

// Xlib's macros last.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace {

namespace ts = testsupport;
using namespace std::chrono_literals;

struct Document {
  std::string text;
  bool focused = false;
};

// pid's first editable text (mousepad's document).
std::optional<Document> document(pid_t pid) {
  ts::AtspiRef app = ts::findAtspiApplication(pid);
  if (!app) return std::nullopt;
  atspi_accessible_clear_cache(app.get());
  std::optional<Document> found;
  auto visit = [&](auto&& self, AtspiAccessible* node, int depth) -> void {
    if (found || depth > 30) return;
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    const bool editable =
        states != nullptr && atspi_state_set_contains(states, ATSPI_STATE_EDITABLE);
    const bool focused = states != nullptr && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
    if (states != nullptr) g_object_unref(states);
    GError* error = nullptr;
    if (editable && atspi_accessible_get_role(node, &error) == ATSPI_ROLE_TEXT) {
      if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
        found = Document{ts::takeString(atspi_text_get_text(text, 0, -1, &error)), focused};
        g_object_unref(text);
      }
      g_clear_error(&error);
      return;
    }
    g_clear_error(&error);
    const int count = atspi_accessible_get_child_count(node, &error);
    g_clear_error(&error);
    for (int i = 0; i < count && !found; ++i) {
      ts::AtspiRef child(atspi_accessible_get_child_at_index(node, i, &error));
      g_clear_error(&error);
      if (child) self(self, child.get(), depth + 1);
    }
  };
  visit(visit, app.get(), 0);
  return found;
}

std::optional<std::string> documentText(pid_t pid) {
  auto found = document(pid);
  return found ? std::optional<std::string>(found->text) : std::nullopt;
}

bool typed(ts::PersonKeyboard& person, const std::string& letters) {
  bool ok = true;
  for (char c : letters) ok = person.typeCombination(static_cast<KeySym>(c), 0) && ok;
  return ok;
}

// Key presses the grabbing connection has received so far.
int keyPressesReceived(Display* d) {
  int presses = 0;
  XSync(d, False);
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.xcookie.type == GenericEvent && XGetEventData(d, &event.xcookie)) {
      if (event.xcookie.evtype == XI_KeyPress) ++presses;
      XFreeEventData(d, &event.xcookie);
    }
  }
  return presses;
}

TEST(PersonKeyboard, ItsKeysReachTheFocusedWindowAndADeviceGrabHoldsThemAlone) {
  auto c = platform::x11::Connection::open();
  ASSERT_TRUE(c);
  ts::AppProcess mousepad = ts::startMousepad();
  ts::PersonKeyboard person(*c);
  // On the desktop is not yet typed into: the window manager gives the new window the focus
  // a moment later.
  ASSERT_TRUE(ts::waitUntil(
      [&] {
        auto found = document(mousepad.pid());
        return found && found->focused;
      },
      10s))
      << "mousepad's document never took the keyboard focus";

  ASSERT_TRUE(typed(person, "ab"));
  std::optional<std::string> text;
  ASSERT_TRUE(ts::waitUntil([&] { return (text = documentText(mousepad.pid())) == "ab"; }, 10s))
      << "mousepad reads \"" << text.value_or("(no text)") << "\"";

  // Another client grabs the person's keyboard, as a program holding the person's typing does.
  auto grabber = platform::x11::Connection::open();
  ASSERT_TRUE(grabber);
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_KeyPress);
  XISetMask(bits, XI_KeyRelease);
  XIEventMask mask{person.id(), sizeof bits, bits};
  ASSERT_EQ(XIGrabDevice(grabber->display(), person.id(), grabber->root(), CurrentTime, 0,
                         XIGrabModeAsync, XIGrabModeAsync, False, &mask),
            GrabSuccess);
  ASSERT_TRUE(typed(person, "cd"));
  // The server's XTest keyboard is not held: its key arrives, and the person's do not.
  ASSERT_TRUE(platform::x11::typeCombination(*c, XK_x, 0));
  EXPECT_TRUE(ts::waitUntil([&] { return (text = documentText(mousepad.pid())) == "abx"; }, 10s))
      << "mousepad reads \"" << text.value_or("(no text)") << "\"";
  int presses = 0;
  EXPECT_TRUE(
      ts::waitUntil([&] { return (presses += keyPressesReceived(grabber->display())) >= 2; }, 10s))
      << "the grabbing client received " << presses << " key presses";
  XIUngrabDevice(grabber->display(), person.id(), CurrentTime);
  XSync(grabber->display(), False);

  ASSERT_TRUE(typed(person, "e"));
  EXPECT_TRUE(ts::waitUntil([&] { return (text = documentText(mousepad.pid())) == "abxe"; }, 10s))
      << "after the grab mousepad reads \"" << text.value_or("(no text)") << "\"";
}

}  // namespace
