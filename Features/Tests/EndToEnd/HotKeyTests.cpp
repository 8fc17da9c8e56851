// A keyboard shortcut that another program holds: Tavrel says so (on the desktop, in its log and
// in the General pane), its recorder says why a refused shortcut cannot be saved and keeps the
// one the user has, and the shortcut starts working once the other program lets it go.

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Features/Tests/EndToEnd/Harness/Desktop.h"
#include "Features/Tests/EndToEnd/Harness/Tavrel.h"
#include "QuorKit/Features/HotKeyManager/Modifiers.h"
#include "TestSupport/NotificationService.h"

namespace {

using namespace e2e;

constexpr const char* kInUse = "This keyboard shortcut is already in use by another application.";

// Tavrel's showing texts and images (the row's issue icon) by accessible name, one a line.
std::string shownTexts(pid_t pid) {
  std::string out;
  for (const char* role : {"label", "image"}) {
    for (const auto& name : accessibleNames(pid, role))
      out += std::string(role) + ": " + name + "\n";
  }
  return out;
}

// A text or an image of Tavrel's whose accessible name holds `part`.
bool showsLabel(pid_t pid, const std::string& part) {
  return shownTexts(pid).find(part) != std::string::npos;
}

TEST(TavrelHotKey, AShortcutAnotherProgramHoldsIsReportedKeptAndTakenOnceFree) {
  testsupport::NotificationService notifications;
  ASSERT_TRUE(notifications.registered());
  TavrelHome home;
  home.store();  // the panel's shortcut, Ctrl+Shift+F9
  HeldKey held(hotKeyStroke());
  auto mousepad = testsupport::startMousepad();
  ASSERT_TRUE(activate(mousepad.pid()));
  Keyboard keys;

  const auto log = home.root() / "tavrel.log";
  std::optional<Tavrel> tavrel;
  {
    StandardErrorTo capture(log);
    tavrel.emplace(home);
  }
  const pid_t pid = tavrel->pid();

  // Said on the desktop and in the log, naming the key...
  ASSERT_TRUE(waitUntil([&] { return !notifications.shown().empty(); }, 10s))
      << "no notification; the log:\n"
      << fileText(log);
  const auto shown = notifications.shown().front();
  EXPECT_NE(shown.body.find("F9"), std::string::npos) << shown.summary << ": " << shown.body;
  EXPECT_NE(shown.body.find(kInUse), std::string::npos) << shown.body;
  EXPECT_TRUE(waitUntil(
      [&] {
        const std::string text = fileText(log);
        return text.find("F9") != std::string::npos && text.find(kInUse) != std::string::npos;
      },
      5s))
      << fileText(log);
  // ...and in the General pane, which opens because nothing else leads to Tavrel now.
  auto settings = waitInFront(pid, "General");
  ASSERT_TRUE(settings && inFrontAndOnScreen(*settings))
      << (settings ? describe(*settings) : "no Settings window") << "; the log:\n"
      << fileText(log);
  EXPECT_TRUE(waitUntil([&] { return showsLabel(pid, kInUse); }, 5s)) << tavrel->panel().dump;
  screenshot("held-elsewhere", nullptr);

  // Another shortcut that is held too is refused: the editor says why OK is now disabled, and
  // Cancel leaves the user's shortcut in the row.
  HeldKey alsoHeld({XK_F10, hotKeyStroke().modifiers});
  ASSERT_TRUE(clickAccessible(pid, "Edit shortcut", "push button"));
  ASSERT_TRUE(waitForShownWindow(pid, "Keyboard Shortcut"));
  // The key list (Qt names a combo box by its choice) opens; typing picks F10.
  ASSERT_TRUE(waitUntil([&] { return clickAccessible(pid, "F9", "combo box"); }, 5s))
      << tavrel->panel().dump;
  ASSERT_TRUE(waitUntil([&] { return shownPopup(pid).has_value(); }, 5s));
  keys.type("f10");
  keys.press(XK_Return);
  const std::string why = std::string(kInUse) + " Change the key";
  ASSERT_TRUE(waitUntil([&] { return !showsLabel(pid, why); }, 5s)) << "OK is not enabled for F10\n"
                                                                    << tavrel->panel().dump;
  ASSERT_TRUE(clickAccessible(pid, "OK", "push button"));
  EXPECT_TRUE(waitUntil([&] { return showsLabel(pid, why); }, 5s))
      << "the editor does not say why OK is disabled\n"
      << tavrel->panel().dump;
  screenshot("refused", nullptr);
  ASSERT_TRUE(clickAccessible(pid, "Cancel", "push button"));
  ASSERT_TRUE(waitUntil([&] { return !shownWindow(pid, "Keyboard Shortcut"); }, 5s));
  EXPECT_TRUE(showsLabel(pid, "F9"));
  EXPECT_FALSE(showsLabel(pid, "F10")) << "the row shows the refused shortcut";

  // Once the other program lets the shortcut go, it opens the panel.
  held.release();
  keys.press(XK_Escape);
  ASSERT_TRUE(waitUntil([&] { return !shownWindow(pid, "General"); }, 5s));
  ASSERT_TRUE(activate(mousepad.pid()));
  const PanelView panel = showPanel(*tavrel, keys);
  screenshot("free-again", &panel);
  ASSERT_TRUE(panel.shown && !panel.rows.empty()) << describe(panel);

  // Settings now shows it without the error.
  ASSERT_TRUE(chooseFromGeneralMenu(*tavrel, keys, "Settings\u2026"));
  settings = waitInFront(pid, "General");
  ASSERT_TRUE(settings) << "no Settings window";
  // Which text still says what, and when the manager took the key (its log line), if it did.
  EXPECT_TRUE(waitUntil([&] { return showsLabel(pid, "F9") && !showsLabel(pid, kInUse); }, 5s))
      << shownTexts(pid) << "the log:\n"
      << fileText(log);
}

}  // namespace
