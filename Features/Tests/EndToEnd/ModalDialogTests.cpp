// Menu items that open a modal dialog, pressed through the panel and through tavrel-cli while a
// screen reader listens for accessibility events: keys typed into the dialog and Escape must leave
// the application answering, every time. (A toolkit on the ATK bridge forwards each key to the
// registry while any client listens, and deadlocks when its menu item runs inside the D-Bus
// dispatch of an action; docs/accessibility.md, "Pressing".)

#include <X11/keysym.h>
#include <dbus/dbus.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Features/Tests/EndToEnd/Harness/Desktop.h"
#include "Features/Tests/EndToEnd/Harness/Tavrel.h"
#include "Platform/X11/Connection.h"
#include "TestSupport/AtspiRef.h"

// Xlib macros break GoogleTest: last.
#include <X11/Xlib.h>

namespace {

using namespace e2e;

// The screen reader: a client that keeps one accessibility event listener registered.
class EventListener final {
 public:
  explicit EventListener(const std::filesystem::path& folder)
      : ready_(folder / "listener-ready"),
        process_(testsupport::startApplication(
            "event listener", {TAVREL_EVENT_LISTENER_PATH, ready_.string()}, noWait())) {}
  bool listening() {
    return waitUntil([&] { return std::filesystem::exists(ready_); }, 20s);
  }
  bool running() { return process_.running(); }

 private:
  static testsupport::LaunchOptions noWait() {
    testsupport::LaunchOptions options;
    options.appearTimeout = std::chrono::milliseconds(0);  // a client, not an application
    return options;
  }
  std::filesystem::path ready_;
  testsupport::AppProcess process_;
};

// A method call to the application's root: a deadlocked application never answers it.
bool answersAccessibility(pid_t pid) {
  testsupport::AtspiRef app = testsupport::findAtspiApplication(pid);
  if (!app) return false;
  atspi_accessible_clear_cache(app.get());
  atspi_set_timeout(5000, 0);
  GError* error = nullptr;
  const AtspiRole role = atspi_accessible_get_role(app.get(), &error);
  atspi_set_timeout(800, 15000);  // libatspi's defaults
  const bool answered = error == nullptr && role == ATSPI_ROLE_APPLICATION;
  g_clear_error(&error);
  return answered;
}

bool hasWindowTitled(pid_t pid, const std::string& prefix) {
  for (const auto& w : clientWindows())
    if (w.pid == pid && w.title.rfind(prefix, 0) == 0) return true;
  return false;
}

// Copies of every NotifyListenersSync on the accessibility bus: the key events a toolkit's bridge
// forwards to the registry.
class KeyForwardingMonitor final {
 public:
  KeyForwardingMonitor() {
    if (connection_ == nullptr) return;
    DBusMessage* become = dbus_message_new_method_call(
        DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, "org.freedesktop.DBus.Monitoring", "BecomeMonitor");
    const char* rule = "type='method_call',member='NotifyListenersSync'";
    const char** rules = &rule;
    dbus_uint32_t flags = 0;
    dbus_message_append_args(become, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &rules, 1, DBUS_TYPE_UINT32,
                             &flags, DBUS_TYPE_INVALID);
    DBusMessage* done =
        dbus_connection_send_with_reply_and_block(connection_, become, 5000, nullptr);
    dbus_message_unref(become);
    if (done == nullptr) {
      monitoring_ = false;
      return;
    }
    dbus_message_unref(done);
  }
  KeyForwardingMonitor(const KeyForwardingMonitor&) = delete;
  KeyForwardingMonitor& operator=(const KeyForwardingMonitor&) = delete;

  bool ready() const { return connection_ != nullptr && monitoring_; }
  // Forwarded keys seen since the last call.
  int take() {
    int seen = 0;
    while (ready() && dbus_connection_read_write(connection_, 0)) {
      DBusMessage* m = dbus_connection_pop_message(connection_);
      if (m == nullptr) break;
      if (dbus_message_is_method_call(m, "org.a11y.atspi.DeviceEventController",
                                      "NotifyListenersSync"))
        ++seen;
      dbus_message_unref(m);
    }
    return seen;
  }

 private:
  AccessibilityBus bus_;
  DBusConnection* connection_ = bus_.connection();
  bool monitoring_ = true;
};

// Whether some client holds the keyboard: an open GTK menu does. Asked with a grab of our own,
// let go at once, so that the probe makes no accessibility client of this process.
bool keyboardGrabbedElsewhere() {
  static std::unique_ptr<platform::x11::Connection> c = platform::x11::Connection::open();
  const int status =
      XGrabKeyboard(c->display(), c->root(), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (status == GrabSuccess) XUngrabKeyboard(c->display(), CurrentTime);
  XSync(c->display(), False);
  return status == AlreadyGrabbed;
}

// F10 typed into the application (GTK opens its menu bar's first menu, which grabs the keyboard),
// then Escape; the keys the application forwarded meanwhile.
int forwardedKeysOfF10(Keyboard& keys, KeyForwardingMonitor& monitor) {
  monitor.take();
  keys.press(XK_F10);
  const bool opened = waitUntil([] { return keyboardGrabbedElsewhere(); }, 10s);
  keys.press(XK_Escape);
  const bool closed = waitUntil([] { return !keyboardGrabbedElsewhere(); }, 10s);
  if (!opened || !closed) return -1;
  return monitor.take();
}

TEST(GtkAccessibilityBridge, ForwardsKeysToTheRegistryOnlyWhileAClientListensForEvents) {
  TavrelHome home;
  KeyForwardingMonitor monitor;
  ASSERT_TRUE(monitor.ready()) << "cannot monitor the accessibility bus";
  // Nothing here may be an accessibility client: the sample is found by its window.
  testsupport::LaunchOptions windowOnly;
  windowOnly.appearTimeout = std::chrono::milliseconds(0);
  auto sample = testsupport::startSampleAppGtk(windowOnly);
  ASSERT_TRUE(waitForWindowTitled(sample.pid(), "", 20s));
  ASSERT_TRUE(activate(sample.pid()));
  Keyboard keys;

  // The bridge starts with its listeners on and drops them once the registry has told it that
  // nobody listens. Each look opens and closes the menu, within 10 s each on a loaded machine:
  // the deadlines leave room for several looks.
  int forwarded = -1;
  EXPECT_TRUE(waitUntil([&] { return (forwarded = forwardedKeysOfF10(keys, monitor)) == 0; }, 60s))
      << "keys still forwarded while nobody listens (" << forwarded << ")";

  EventListener listener(home.root());
  ASSERT_TRUE(listener.listening());
  // The bridge hears of the new listener from a signal of the registry: some keys later.
  EXPECT_TRUE(waitUntil([&] { return (forwarded = forwardedKeysOfF10(keys, monitor)) > 0; }, 60s))
      << "no key forwarded while a client listens (" << forwarded << ")";
}

struct Target {
  const char* name;
  testsupport::AppProcess* app;
  std::vector<std::string> item;  // titles from the menu bar down
  std::string query;              // typed into the panel; the item is its first row
  std::string dialog;             // the dialog's title starts with this
};

enum class Via { panel, cli };

// Presses the item, types into the dialog it opens and closes it with Escape.
::testing::AssertionResult pressTypeAndEscape(const Target& t, Via via, Tavrel& tavrel,
                                              Keyboard& keys) {
  const pid_t pid = t.app->pid();
  if (!activate(pid)) return ::testing::AssertionFailure() << t.name << " did not come forward";
  if (via == Via::panel) {
    if (!shown(showPanel(tavrel, keys)))
      return ::testing::AssertionFailure() << "no panel: " << describe(tavrel.panel());
    keys.type(t.query);
    // Return before the menus are read would run the Help-menu search row.
    const PanelView panel = tavrel.waitForPanel(
        [&](const PanelView& p) { return shown(p) && firstResult(p) == t.item.back(); }, 20s);
    if (firstResult(panel) != t.item.back())
      return ::testing::AssertionFailure() << "not the first row: " << describe(panel);
    keys.press(XK_Return);
  } else {
    const auto args = selectArgs(TAVREL_CLI_PATH, t.item);
    if (!args) return ::testing::AssertionFailure() << "tavrel-cli list has no " << t.item.back();
    const CliRun select = runCli(TAVREL_CLI_PATH, *args);
    if (select.status != 0)
      return ::testing::AssertionFailure() << "tavrel-cli select ended " << select.status;
  }
  if (!waitForWindowTitled(pid, t.dialog, 20s)) {
    screenshot(std::string(t.name) + "-no-dialog");
    return ::testing::AssertionFailure()
           << "no \"" << t.dialog << "\" window; " << describe(tavrel.panel());
  }
  screenshot(std::string(t.name) + "-dialog");
  keys.type("abc");
  keys.press(XK_Escape);
  if (!waitUntil([&] { return !hasWindowTitled(pid, t.dialog); }, 15s)) {
    screenshot(std::string(t.name) + "-dialog-stays");
    return ::testing::AssertionFailure() << "Escape left the dialog open";
  }
  if (!answersAccessibility(pid))
    return ::testing::AssertionFailure() << t.name << " no longer answers";
  return ::testing::AssertionSuccess();
}

class TavrelModalDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each round types its query afresh.
    home.store({.clearSearchStateImmediately = true});
    ASSERT_TRUE(listener.listening()) << "the event listener did not register";
  }
  void TearDown() override {
    EXPECT_TRUE(listener.running());
    EXPECT_EQ(crashReports(home), std::vector<std::filesystem::path>{});
  }
  TavrelHome home;
  EventListener listener{home.root()};
};

TEST_F(TavrelModalDialogs, GtkApplicationsAnswerAfterEveryDialogThePressOpened) {
  auto mousepad = testsupport::startMousepad();
  auto sample = testsupport::startSampleAppGtk();
  Tavrel tavrel(home);
  Keyboard keys;
  const Target targets[] = {
      {"mousepad", &mousepad, {"File", "Save As..."}, "save as", "Save As"},
      {"gtk-sample", &sample, {"Tools", "Preferences\xE2\x80\xA6"}, "preferences", "Sample"},
  };
  for (int round = 0; round < 20; ++round) {
    const Target& target = targets[round % 2];
    const Via via = (round / 2) % 2 == 0 ? Via::panel : Via::cli;
    SCOPED_TRACE(std::string(target.name) + (via == Via::panel ? " through the panel" : " by CLI") +
                 ", round " + std::to_string(round));
    ASSERT_TRUE(pressTypeAndEscape(target, via, tavrel, keys));
  }
  EXPECT_TRUE(tavrel.running());
}

TEST_F(TavrelModalDialogs, QtApplicationsAnswerAfterEveryDialogThePressOpened) {
  auto qt6 = testsupport::startSampleApp();
  auto qt5 = testsupport::startSampleAppQt5();
  Tavrel tavrel(home);
  Keyboard keys;
  const Target targets[] = {
      {"qt6-sample", &qt6, {"Tools", "Preferences\xE2\x80\xA6"}, "preferences", "Sample"},
      {"qt5-sample", &qt5, {"Tools", "Preferences\xE2\x80\xA6"}, "preferences", "Sample"},
  };
  for (int round = 0; round < 4; ++round) {
    const Target& target = targets[round % 2];
    const Via via = round < 2 ? Via::panel : Via::cli;
    SCOPED_TRACE(std::string(target.name) + (via == Via::panel ? " through the panel" : " by CLI"));
    ASSERT_TRUE(pressTypeAndEscape(target, via, tavrel, keys));
  }
  EXPECT_TRUE(tavrel.running());
}

}  // namespace
