#pragma once
// What a person does with the pointer and with a fast hand on the keyboard, and what they see of
// the windows on the screen: geometry, stacking and focus as the X server and the window manager
// report them, and the stored settings a gesture writes.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Features/Tests/EndToEnd/Harness/Tavrel.h"

struct DBusConnection;

namespace e2e {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  int centerX() const { return x + width / 2; }
  int centerY() const { return y + height / 2; }
  bool contains(const Rect& other) const {
    return other.x >= x && other.y >= y && other.x + other.width <= x + width &&
           other.y + other.height <= y + height;
  }
};
std::string describe(const Rect& r);

// One key of a burst: a keysym with Carbon modifier bits.
struct Stroke {
  unsigned long keysym = 0;
  unsigned modifiers = 0;
};
// Strokes for lower-case letters, digits and spaces.
std::vector<Stroke> strokes(const std::string& text);
// The panel's hot key (shortcut 1 as TavrelHome::store writes it).
Stroke hotKeyStroke();
// Types every stroke through the person's keyboard with no pause between them, the way a fast
// typist (or `xdotool type --delay 0`) does.
void typeBurst(const std::vector<Stroke>& burst);

// A combination another program holds with a passive grab of its own (as window managers and
// hot-key tools hold theirs), from construction until release() or the end of the scope.
class HeldKey final {
 public:
  explicit HeldKey(Stroke combination);
  ~HeldKey();
  HeldKey(const HeldKey&) = delete;
  HeldKey& operator=(const HeldKey&) = delete;
  void release();

 private:
  struct Grab;
  std::unique_ptr<Grab> grab_;
};

// While it lives, what this process and the programs it starts write to standard error goes to
// `file` (Tavrel's log goes there too: TAVREL_LOG_STDERR keeps it off the journal).
class StandardErrorTo final {
 public:
  explicit StandardErrorTo(const std::filesystem::path& file);
  ~StandardErrorTo();
  StandardErrorTo(const StandardErrorTo&) = delete;
  StandardErrorTo& operator=(const StandardErrorTo&) = delete;

 private:
  int saved_ = -1;
};
// The text of a file; empty when it cannot be read.
std::string fileText(const std::filesystem::path& file);

// The pointer, through XTest.
void click(int x, int y);
void drag(int fromX, int fromY, int toX, int toY);

// A client window of pid as the window manager frames it.
struct ShownWindow {
  unsigned long window = 0;
  std::string title;
  Rect frame;  // the client area in root coordinates
  Rect outer;  // with the window manager's decorations (its title bar)
  bool active = false;
  bool topmost = false;  // above every other client window of the stacking order
};
std::optional<ShownWindow> shownWindow(pid_t pid, const std::string& titlePrefix);
std::optional<ShownWindow> waitForShownWindow(pid_t pid, const std::string& titlePrefix,
                                              std::chrono::milliseconds timeout = 10s);
// The root window's size.
Rect screenRect();
// Whether the window is where a person can use it: active, above every other client window and
// wholly on the screen, title bar included.
bool inFrontAndOnScreen(const ShownWindow& w);
std::string describe(const ShownWindow& w);
// Waits for a window of pid whose title starts with `title` to be in front and on screen; returns
// the last one seen.
std::optional<ShownWindow> waitInFront(pid_t pid, const std::string& title);
// A popup window of pid (a menu) that is shown now.
std::optional<Rect> shownPopup(pid_t pid);

// Opens the panel's general menu with the pointer and chooses `item` in it with the arrow keys
// and Return, as someone who reads the menu on the screen does.
// False when the menu did not open or has no such item.
bool chooseFromGeneralMenu(Tavrel& tavrel, Keyboard& keys, const std::string& item);
// Opens the menu of pid's push button `button` with the pointer and moves to an item with the
// arrow keys, `steps` Down presses from the top (or -steps Up presses from the bottom), then
// Return. False when the menu did not open or close.
bool chooseFromButtonMenu(pid_t pid, Keyboard& keys, const std::string& button, int steps);
// Clicks the centre of pid's showing accessible object of that name and role; false when there is
// none.
bool clickAccessible(pid_t pid, const std::string& name, const std::string& role);

// Where an accessible object of Tavrel's named `name` (and of `role`, when given, as AT-SPI
// names it: "push button", "table cell", ...) is on the screen.
std::optional<Rect> accessibleExtents(pid_t pid, const std::string& name,
                                      const std::string& role = {});
// The accessible names of pid's showing objects of `role` ("alert", "dialog", "label", ...).
std::vector<std::string> accessibleNames(pid_t pid, const std::string& role);

// The text of pid's first showing editable text (mousepad's document, the sample's editor);
// nothing when it has none.
std::optional<std::string> editableText(pid_t pid);
// The texts of pid's showing editable texts, in tree order (a document, then a dialog's name
// field), at most `most` of them.
std::vector<std::string> editableTexts(pid_t pid, std::size_t most = 64);

// The selected text of pid's first showing editable text ("" when nothing is selected); nothing
// when it has none.
std::optional<std::string> selectedText(pid_t pid);
// Whether pid's menu item at `path` (titles from the menu of the menu bar down) is checked, and
// whether it is sensitive (the toolkit runs it); nothing when there is no such item.
std::optional<bool> menuItemChecked(pid_t pid, const std::vector<std::string>& path);
std::optional<bool> menuItemSensitive(pid_t pid, const std::vector<std::string>& path);

// A private connection of this process to the accessibility bus, made with libdbus alone: it
// registers nothing with the registry and makes this process no accessibility client.
class AccessibilityBus final {
 public:
  AccessibilityBus();
  ~AccessibilityBus();
  AccessibilityBus(const AccessibilityBus&) = delete;
  AccessibilityBus& operator=(const AccessibilityBus&) = delete;

  // Null when the bus could not be reached.
  DBusConnection* connection() const { return connection_; }
  // Whether pid has a connection to the bus (Tavrel has one while it reads anything).
  bool hasConnectionOf(pid_t pid);
  // The event types ("object:state-changed", ...) the registry holds for listeners on pid's
  // connections: every accessible application sends events of these types while it does.
  // Nothing when the registry cannot be asked.
  std::optional<std::vector<std::string>> registeredEventsOf(pid_t pid);

 private:
  std::optional<pid_t> pidOf(const std::string& name);
  DBusConnection* connection_ = nullptr;
};

// The command-line tool `cli` (tavrel-cli) run with `args`: its exit status (-1 when it did not
// run or end normally) and what it wrote to standard output and standard error.
struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};
CliRun runCli(const std::string& cli, const std::vector<std::string>& args);
// An item of `cli list` (which lists the enabled items of the application in front).
struct ListedItem {
  std::vector<std::string> path;  // titles from the menu of the menu bar down
  std::vector<int> indices;       // what `cli select` takes
};
// Nothing when the tool failed or wrote no list.
std::optional<std::vector<ListedItem>> listedItems(const std::string& cli);
// `cli select` and the indices of the item at titlePath; nothing when the list lacks it.
std::optional<std::vector<std::string>> selectArgs(const std::string& cli,
                                                   const std::vector<std::string>& titlePath);

// One stored setting of the defaults file, as JSON text; empty when absent.
std::string storedSetting(const TavrelHome& home, const std::string& key);

}  // namespace e2e
