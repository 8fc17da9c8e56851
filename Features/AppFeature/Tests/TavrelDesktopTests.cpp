// The running program in a private desktop session: the sample application in front, the hot
// key typed through XTest, a query typed into the panel, Return, and the sample's press record.

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "Platform/Defaults/DefaultsStore.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/Keyboard.h"
#include "QuorKit/Features/HotKeyManager/HotKeyManager.h"
#include "QuorKit/Features/HotKeyManager/Modifiers.h"
#include "TestSupport/AppProcess.h"
#include "TestSupport/SampleApp/SampleMenus.h"

namespace {

using namespace std::chrono_literals;
namespace x11 = platform::x11;
using platform::DefaultsValue;

constexpr unsigned kHotKeyModifiers =
    QuorKit::Modifiers::kCarbonControl | QuorKit::Modifiers::kCarbonShift;

// What the user has before the first launch: the panel's shortcut (Ctrl+Shift+F9) stored as
// shortcut 1, and onboarding done (its window would take the focus from the target).
void storeUserDefaults() {
  auto defaults = platform::DefaultsStore::standard();
  DefaultsValue::Dictionary entry{{"keyCode", DefaultsValue(QuorKit::rawValue(QuorKit::Key::f9))},
                                  {"modifiers", DefaultsValue(std::int64_t{kHotKeyModifiers})}};
  defaults->set(QuorKit::kShortcutsDefaultsKey,
                DefaultsValue(DefaultsValue::Dictionary{{"1", DefaultsValue(entry)}}));
  defaults->set("didOnboard", DefaultsValue(true));
  defaults->flush();
}

// Tavrel reads the defaults written above: it shares this process's folders.
std::vector<std::pair<std::string, std::string>> sharedFolders() {
  std::vector<std::pair<std::string, std::string>> vars;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
    if (const char* value = std::getenv(name)) vars.emplace_back(name, value);
  }
  return vars;
}

void type(x11::Connection& keyboard, const std::string& text) {
  for (char c : text) {
    ASSERT_TRUE(x11::typeCombination(keyboard, static_cast<KeySym>(c), 0));
    std::this_thread::sleep_for(30ms);
  }
}

void saveScreenshot(const std::string& name) {
  const char* folder = std::getenv("TAVREL_SCREENSHOT_DIR");
  if (folder == nullptr) return;
  const std::string command =
      "convert x:root '" + std::string(folder) + "/" + name + ".png' 2>/dev/null";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "no screenshot %s\n", name.c_str());
}

TEST(TavrelDesktop, TheHotKeyShowsThePanelOverTheSampleAndReturnPressesTheChosenItem) {
  storeUserDefaults();
  auto sample = testsupport::startSampleApp();
  testsupport::LaunchOptions options;
  options.environment = sharedFolders();
  options.appearTimeout = 0ms;
  auto tavrel = testsupport::startApplication("tavrel", {TAVREL_PROGRAM}, options);

  auto keyboard = x11::Connection::open();
  ASSERT_TRUE(keyboard && x11::xtestAvailable(*keyboard));
  // The hot key is grabbed once Tavrel has launched; the sample keeps the focus meanwhile.
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(tavrel.running());
  ASSERT_TRUE(x11::typeCombination(*keyboard, XK_F9, kHotKeyModifiers));
  // The panel reads the sample's menu bar over AT-SPI, then takes what is typed.
  std::this_thread::sleep_for(1500ms);
  type(*keyboard, "select");
  std::this_thread::sleep_for(500ms);
  saveScreenshot("panel-with-query");
  ASSERT_TRUE(x11::typeCombination(*keyboard, XK_Return, 0));

  const auto presses = testsupport::waitForPressRecord(sample.pressLog(), 1, 10s);
  saveScreenshot("after-return");
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0], testsupport::sample::pressRecordLine({"Edit", "Select All"}));
  EXPECT_TRUE(tavrel.running());
}

}  // namespace
