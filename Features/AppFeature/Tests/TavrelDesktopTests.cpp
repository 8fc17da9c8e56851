// The running program in a private desktop session: the sample application in front, the hot
// key typed through XTest, a query typed into the panel, Return, and the sample's press record.

#include <gtest/gtest.h>
#include <QImage>

#include <chrono>
#include <cstdio>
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

// Last: Xlib defines macros (Status, None, Bool) that other headers use as names.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
// clang-format on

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

// The whole screen as a PNG in $TAVREL_SCREENSHOT_DIR (when set), so a failure can be looked at:
// the root window read with XGetImage.
void saveScreenshot(x11::Connection& connection, const std::string& name) {
  const char* folder = std::getenv("TAVREL_SCREENSHOT_DIR");
  if (folder == nullptr) return;
  Display* display = connection.display();
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  XImage* image =
      XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (image == nullptr) return;
  QImage shot(image->width, image->height, QImage::Format_RGB32);
  for (int y = 0; y < image->height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(shot.scanLine(y));
    for (int x = 0; x < image->width; ++x) line[x] = 0xFF000000u | XGetPixel(image, x, y);
  }
  XDestroyImage(image);
  const std::string file = std::string(folder) + "/" + name + ".png";
  if (!shot.save(QString::fromStdString(file)))
    std::fprintf(stderr, "no screenshot %s\n", file.c_str());
}

}  // namespace

namespace {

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
  saveScreenshot(*keyboard, "panel-with-query");
  ASSERT_TRUE(x11::typeCombination(*keyboard, XK_Return, 0));

  const auto presses = testsupport::waitForPressRecord(sample.pressLog(), 1, 10s);
  saveScreenshot(*keyboard, "after-return");
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0], testsupport::sample::pressRecordLine({"Edit", "Select All"}));
  EXPECT_TRUE(tavrel.running());
}

}  // namespace
