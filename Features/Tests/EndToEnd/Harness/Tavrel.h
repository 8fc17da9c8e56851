#pragma once
// Drives the installed-shape program `tavrel` inside the private desktop session the way a person
// does: settings written before launch, a target application brought to the front through the
// window manager, the hot key and the query typed through XTest, and the panel read back from
// Tavrel's own accessible tree. Screenshots of the root window go to a folder that CTest attaches.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <QImage>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport/AppProcess.h"
#include "TestSupport/WaitUntil.h"

namespace platform::x11 {
class Connection;
}
namespace testsupport {
class PersonKeyboard;
}

namespace e2e {

using namespace std::chrono_literals;

// What the user has stored before the first launch.
struct UserSettings {
  std::vector<std::string> excludedApps = {};  // "globalShortcutExcludedApps"
  // "menuBarRules": (description, predicate) pairs.
  std::vector<std::pair<std::string, std::string>> rules = {};
  bool clearSearchStateImmediately = false;
  bool onboarded = true;  // false: the welcome window opens at launch
};

// Tavrel's own folders (config, data, state, cache), fresh for each launch.
class TavrelHome final {
 public:
  TavrelHome();
  ~TavrelHome();
  TavrelHome(const TavrelHome&) = delete;
  TavrelHome& operator=(const TavrelHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path defaultsFile() const;
  std::filesystem::path recentsFile() const;
  // The scripts folder of one target application.
  std::filesystem::path scriptsFolder(const std::string& bundleID) const;
  std::vector<std::pair<std::string, std::string>> environment() const;

  // Shortcut 1 (the panel's hot key), onboarding done, analytics off, and `settings`.
  void store(const UserSettings& settings = {});

 private:
  std::filesystem::path root_;
};

// The panel as Tavrel's accessible tree shows it.
struct PanelView {
  bool shown = false;
  std::string query;                // the search field's text
  bool focused = false;             // the search field has the keyboard focus
  std::vector<std::string> rows;    // row titles, top to bottom
  std::vector<std::string> labels;  // every other text in Tavrel's visible windows (status
                                    // bar, the no-target overlay, which hides the rows)
  std::string dump;                 // the whole subtree, for the failure log

  bool hasRow(const std::string& title) const;
  // Index of the first row equal to title, or -1.
  int rowIndex(const std::string& title) const;
  bool hasLabel(const std::string& text) const;
};

// The running program.
class Tavrel final {
 public:
  // Starts `tavrel` (the program named by TAVREL_PROGRAM) over `home`, with `environment` added,
  // and waits until it is on the accessibility desktop. Its hot key is grabbed a moment later
  // (Keyboard::waitUntilHotKeyIsHeld).
  explicit Tavrel(TavrelHome& home,
                  std::vector<std::pair<std::string, std::string>> environment = {});
  ~Tavrel();

  pid_t pid() const { return process_.pid(); }
  bool running() { return process_.running(); }
  int stop() { return process_.stop(); }
  // The scenario ends with a menu revealed in the application on purpose, open and holding the
  // input: the end's grab check lets that one be.
  void leavesAMenuOpen() { menuLeftOpen_ = true; }

  PanelView panel();
  // Polls the panel until `condition` holds; returns the last view read.
  PanelView waitForPanel(const std::function<bool(const PanelView&)>& condition,
                         std::chrono::milliseconds timeout = 15s);
  // True when `condition` holds for the whole of `period` (the panel stays hidden, say).
  bool panelStays(const std::function<bool(const PanelView&)>& condition,
                  std::chrono::milliseconds period);

 private:
  testsupport::AppProcess process_;
  bool menuLeftOpen_ = false;
};

// The person's keyboard: an XTest keyboard of its own (TestSupport/PersonKeyboard.h), not the
// server's XTest keyboard through which Tavrel types its keys.
class Keyboard;

// The panel on screen with its rows (not the no-target overlay alone), and off screen.
bool shown(const PanelView& panel);
bool hidden(const PanelView& panel);
// The panel's group headers ("Menu Items", "Search", ...) are rows too.
bool isGroupRow(const std::string& title);
// The first row that is not a group header; empty when there is none.
std::string firstResult(const PanelView& panel);

// The crash reports Tavrel has written under `home`.
std::vector<std::filesystem::path> crashReports(const TavrelHome& home);

// Tavrel must never hold the user's input, nor leave it held: no client (Tavrel, or the
// application with a menu a press left open) holds an active grab of the pointer or the keyboard
// (a grab of each on the root window succeeds, and is let go at once). Waits up to `timeout`,
// since a program lets its grab go a moment after its popup closes. The Tavrel destructor checks
// it before stopping the program, so every scenario ends with it (Tavrel::leavesAMenuOpen excuses
// a menu revealed on purpose); call it also after each press.
testing::AssertionResult noGrabHeld(std::chrono::milliseconds timeout = 3s);

// The panel's state and tree, for a failure message.
std::string describe(const PanelView& panel);
// Tavrel grabs its hot key a moment after it starts (and once another program lets it go): a
// press before that would reach the application in front. Waits for the grab, presses the hot
// key once and waits until the panel shows its rows with the keyboard in the search field.
PanelView showPanel(Tavrel& tavrel, Keyboard& keys);

class Keyboard final {
 public:
  Keyboard();
  ~Keyboard();
  void hotKey();  // shortcut 1 as stored by TavrelHome::store
  // Shortcut 1 pressed and kept down (the keyboard repeats it) until releaseHotKey.
  void holdHotKey();
  void releaseHotKey();
  // Waits until no client holds shortcut 1's key grab (probing with a grab of its own, released
  // at once). Only for moments when Tavrel is not about to grab it.
  bool waitUntilHotKeyIsFree(std::chrono::milliseconds timeout);
  // Waits until some client (Tavrel, once it has set up its hot key and while the application in
  // front is not excluded) holds shortcut 1's key grab; a press before that reaches the
  // application in front instead.
  bool waitUntilHotKeyIsHeld(std::chrono::milliseconds timeout = 30s);
  void type(const std::string& text);  // lower-case letters, digits and spaces
  void press(unsigned long keysym, unsigned carbonModifiers = 0);
  // One key down or up, left so until the other call.
  void key(unsigned long keysym, bool down);

 private:
  std::unique_ptr<platform::x11::Connection> connection_;
  std::unique_ptr<testsupport::PersonKeyboard> person_;
};

// Where most tests start: a home with the default settings stored, the sample application, and
// Tavrel over it. Taken apart with `auto& [home, sample, tavrel, keys] = session;`.
struct SampleSession {
  SampleSession();
  TavrelHome home;
  testsupport::AppProcess sample;
  Tavrel tavrel;
  Keyboard keys;
};

// The same over mousepad (`auto& [home, mousepad, tavrel, keys] = session;`), with mousepad
// active.
struct MousepadSession {
  MousepadSession();
  TavrelHome home;
  testsupport::AppProcess mousepad;
  Tavrel tavrel;
  Keyboard keys;
};

// Window-manager views and requests.
struct WindowInfo {
  unsigned long window = 0;  // X11 window id
  pid_t pid = 0;
  std::string title;
};
std::vector<WindowInfo> clientWindows();
std::optional<WindowInfo> activeWindow();
// The process whose window has the keyboard focus; 0 when none tells.
pid_t keyboardFocusPid();
// The connections to the X server that `pid` holds now, as the X-Resource extension tells them
// (this test's own count too when `pid` is its own); -1 when the server cannot tell.
int xConnectionsOf(pid_t pid);
// Asks for a window of pid to be active until one is (again while the window manager gives the
// focus elsewhere); says which is in front and leaves a screenshot when none gets to be.
testing::AssertionResult activate(pid_t pid, std::chrono::milliseconds timeout = 30s);
// Asks for a window to be minimised (iconified).
bool minimize(unsigned long window);
// Waits until a window of pid is active; says which is and leaves a screenshot when none gets to
// be.
testing::AssertionResult waitForActive(pid_t pid, std::chrono::milliseconds timeout = 10s);
// Waits for a window of pid whose title starts with prefix.
std::optional<WindowInfo> waitForWindowTitled(pid_t pid, const std::string& prefix,
                                              std::chrono::milliseconds timeout = 10s);

// Saves the root window as <folder>/<NN>-<current test>-<name>.png (TAVREL_E2E_SHOTS) and the
// panel's tree beside it. Returns the path, or nothing when no folder is set.
std::optional<std::filesystem::path> screenshot(const std::string& name,
                                                const PanelView* panel = nullptr);

// Writes <folder>/contact-sheet.png (every screenshot of this run, see contactSheet) and index.txt.
void writeContactSheet();
// The shots side by side, two to a row: at full size while the sheet stays within 16 million
// pixels (a short run such as the demo's), else reduced smoothly to fit, never below half size.
QImage contactSheet(const std::vector<QImage>& shots);

// The tests' one wait (TestSupport/WaitUntil.h).
using testsupport::waitUntil;

}  // namespace e2e
