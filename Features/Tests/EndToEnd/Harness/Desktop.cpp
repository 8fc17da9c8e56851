/*
 * Drives a desktop session from outside the program under test: keys and pointer through XTest,
 * windows through the X server, controls through the accessibility bus, and the command line tool
 * as a child process. The helpers that talk to X open a connection for the one call, except
 * HeldKey, which keeps its own as long as it holds the key. Windows, popups and controls are read
 * anew at each call, so waiting means calling again through waitUntil. What is not found comes
 * back as an empty optional, an empty string or false; a missing X display or a failed XTest step
 * throws.
 */
#include "Features/Tests/EndToEnd/Harness/Desktop.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Features/Tests/EndToEnd/Harness/Accessible.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/Ewmh.h"
#include "Platform/X11/KeyCodes.h"
#include "Platform/X11/Keyboard.h"
#include "QuorKit/Features/HotKeyManager/Key.h"
#include "QuorKit/Features/HotKeyManager/Modifiers.h"
#include "TestSupport/AppProcess.h"
#include "TestSupport/PersonKeyboard.h"
#include "TestSupport/PlainAtspiWalk.h"
#include "TestSupport/Pointer.h"
#include "TestSupport/WaitUntil.h"

// Xlib's macros (None, Bool, Status) break other headers: last.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <atspi/atspi.h>

extern char** environ;

namespace e2e {
namespace {

namespace x11 = platform::x11;

// Throws instead of returning null, so callers use the connection without a check.
std::unique_ptr<x11::Connection> display() {
  auto c = x11::Connection::open();
  if (!c) throw std::runtime_error("no X display");
  return c;
}

// Throws at the step that failed; otherwise a click that never happened would only show later, as
// a wait that times out.
void requirePointerStep(bool done) {
  if (!done) throw std::runtime_error("XTest could not move or press the pointer");
}

// The text interface of an editable text (a caller's reference); null for anything else.
AtspiText* editableTextOf(AtspiAccessible* node) {
  // Labels and other read-only objects can offer the text interface too, so the editable state
  // decides.
  AtspiStateSet* set = atspi_accessible_get_state_set(node);
  const bool editable = set != nullptr && atspi_state_set_contains(set, ATSPI_STATE_EDITABLE);
  if (set != nullptr) g_object_unref(set);
  return editable ? atspi_accessible_get_text_iface(node) : nullptr;
}

}  // namespace

// Size first, then position, as X writes a geometry: x 40, y 60, width 800 and height 600 read
// "800x600+40+60".
std::string describe(const Rect& r) {
  return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) +
         "+" + std::to_string(r.y);
}

// One stroke per byte. The keysyms of Latin-1 characters equal their codes, so 'a' becomes 0x61.
// The cast through unsigned char keeps a byte above 127 from being sign-extended into a huge
// keysym.
std::vector<Stroke> strokes(const std::string& text) {
  std::vector<Stroke> out;
  for (char c : text) {
    out.push_back(
        {c == ' ' ? XK_space : static_cast<unsigned long>(static_cast<unsigned char>(c))});
  }
  return out;
}

// The modifiers are Carbon bits, not X masks; HeldKey translates them before it grabs.
Stroke hotKeyStroke() {
  return {*QuorKit::keysym(QuorKit::Key::f9),
          QuorKit::Modifiers::kCarbonControl | QuorKit::Modifiers::kCarbonShift};
}

void typeBurst(const std::vector<Stroke>& burst) {
  auto c = display();
  // A press Tavrel ran last may still hold the person's keyboard (a device grab detaches it from
  // the core keyboard) while it waits for a window the item opened: a new burst starts once it is
  // back, as a person's next keys would reach the press otherwise.
  testsupport::waitUntil([&] { return testsupport::personKeyboardId(*c) >= 0; },
                         std::chrono::seconds(5));
  testsupport::PersonKeyboard person(*c);
  for (const Stroke& s : burst) {
    // The strokes before the one that fails have been typed already when this throws.
    if (!person.typeCombination(static_cast<KeySym>(s.keysym), s.modifiers)) {
      throw std::runtime_error("XTest could not type keysym " + std::to_string(s.keysym));
    }
  }
}

// What is needed to give the key back: an X grab belongs to the connection that made it, and
// ungrabKey takes the same modifier masks again.
struct HeldKey::Grab {
  std::unique_ptr<x11::Connection> connection;
  x11::ModifierMasks masks;
  x11::KeyGrab grab;
};

// Any error of grabKey is reported as a key held already. The destructor does not run after a
// throw here, but the member grab_ is still destroyed and closes the connection with it.
HeldKey::HeldKey(Stroke combination) : grab_(std::make_unique<Grab>()) {
  grab_->connection = display();
  grab_->masks = x11::readModifierMasks(*grab_->connection);
  const auto result =
      x11::grabKey(*grab_->connection, static_cast<KeySym>(combination.keysym),
                   x11::xMaskForCarbon(combination.modifiers, grab_->masks), grab_->masks);
  if (result.error != x11::GrabError::none) throw std::runtime_error("the key is held already");
  grab_->grab = result.grab;
}

HeldKey::~HeldKey() {
  release();
}

// Can be called early and more than once: the reset makes later calls, the destructor's included,
// return at the first line. XSync waits until the server has handled the ungrab, so another client
// can take the key as soon as this returns.
void HeldKey::release() {
  if (!grab_) return;
  x11::ungrabKey(*grab_->connection, grab_->grab, grab_->masks);
  XSync(grab_->connection->display(), False);
  grab_.reset();
}

// Switches the file descriptor rather than the C stream, so programs started in the meantime write
// into the file too. Text still buffered is flushed first, as it belongs to the old target.
StandardErrorTo::StandardErrorTo(const std::filesystem::path& file) {
  ::setenv("TAVREL_LOG_STDERR", "1", 1);
  std::fflush(stderr);
  // Close-on-exec applies to this descriptor only; the copy that dup2 makes does not have it and
  // passes to child processes. Appending keeps several writers from overwriting each other.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open " + file.string());
  saved_ = ::dup(STDERR_FILENO);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

StandardErrorTo::~StandardErrorTo() {
  // What is still buffered belongs in the file, so it goes out before the old stderr returns.
  std::fflush(stderr);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
}

// A file that cannot be opened reads as empty, so callers can poll for one that is yet to be
// written.
std::string fileText(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void click(int x, int y) {
  auto c = display();
  requirePointerStep(testsupport::clickAt(*c, x, y));
}

void drag(int fromX, int fromY, int toX, int toY) {
  auto c = display();
  requirePointerStep(testsupport::fakeMotion(*c, fromX, fromY));
  requirePointerStep(testsupport::fakeButton(*c, 1, true));
  // Several steps: a toolkit starts a drag only after the pointer has moved some distance.
  constexpr int kSteps = 10;
  // Multiplies before it divides, so short distances are not rounded away and the last step lands
  // on the target: from 100 to 205 the pointer goes to 110, 121 and so on up to 205.
  for (int i = 1; i <= kSteps; ++i) {
    requirePointerStep(testsupport::fakeMotion(*c, fromX + (toX - fromX) * i / kSteps,
                                               fromY + (toY - fromY) * i / kSteps));
  }
  requirePointerStep(testsupport::fakeButton(*c, 1, false));
}

// Of several windows that match, the topmost mapped one is returned.
std::optional<ShownWindow> shownWindow(pid_t pid, const std::string& titlePrefix) {
  auto c = display();
  const auto active = x11::activeWindow(*c);
  const auto windows = x11::listWindowsTopFirst(*c);
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const auto& w = windows[i];
    // rfind from position 0 can match only at the start, which makes this a prefix test; an empty
    // prefix accepts every title.
    if (w.traits.pid != pid || w.traits.title.rfind(titlePrefix, 0) != 0) continue;
    if (!w.geometry.mapped) continue;
    ShownWindow out;
    out.window = w.traits.window;
    out.title = w.traits.title;
    out.frame = {w.geometry.x, w.geometry.y, static_cast<int>(w.geometry.width),
                 static_cast<int>(w.geometry.height)};
    // `frame` is the window itself, `outer` adds the window manager's decoration. A window of
    // 800x600 at 100,100 with 4 pixels left, right and below and 30 above has an outer of 808x634
    // at 96,70.
    const auto extents = x11::frameExtents(*c, w.traits.window).value_or(x11::FrameExtents{});
    out.outer = {out.frame.x - int(extents.left), out.frame.y - int(extents.top),
                 out.frame.width + int(extents.left + extents.right),
                 out.frame.height + int(extents.top + extents.bottom)};
    out.active = active && *active == w.traits.window;
    // The index counts the windows of all programs, so another program's window above this one
    // makes it false.
    out.topmost = i == 0;
    return out;
  }
  return std::nullopt;
}

std::optional<ShownWindow> waitForShownWindow(pid_t pid, const std::string& titlePrefix,
                                              std::chrono::milliseconds timeout) {
  std::optional<ShownWindow> found;
  waitUntil(
      [&] {
        found = shownWindow(pid, titlePrefix);
        return found.has_value();
      },
      timeout);
  return found;
}

Rect screenRect() {
  auto c = display();
  const auto [width, height] = x11::rootSize(*c);
  return {0, 0, width, height};
}

// Tests the outer rectangle: a title bar beyond the edge counts as off the screen even when the
// contents are fully visible.
bool inFrontAndOnScreen(const ShownWindow& w) {
  return w.active && w.topmost && screenRect().contains(w.outer);
}

std::string describe(const ShownWindow& w) {
  return "\"" + w.title + "\" at " + describe(w.outer) + (w.active ? ", active" : ", not active") +
         (w.topmost ? ", topmost" : ", not topmost");
}

// When the 10 seconds run out, the window is returned as last seen, perhaps behind another one. A
// caller has to test inFrontAndOnScreen again, and can describe the window in its failure message.
std::optional<ShownWindow> waitInFront(pid_t pid, const std::string& title) {
  std::optional<ShownWindow> window;
  waitUntil(
      [&] {
        window = shownWindow(pid, title);
        return window && inFrontAndOnScreen(*window);
      },
      10s);
  return window;
}

// Menus and similar popups bypass the window manager (override-redirect), so they are looked for
// among the root's direct children. XQueryTree lists these from the bottom up, so of several open
// popups the lowest is returned.
std::optional<Rect> shownPopup(pid_t pid) {
  auto c = display();
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(c->display(), c->root(), &root, &parent, &children, &count)) return std::nullopt;
  std::optional<Rect> out;
  // A hit ends the loop through its condition, not through a return, so that the list is freed
  // below.
  for (unsigned i = 0; i < count && !out; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(c->display(), children[i], &a)) continue;
    if (!a.override_redirect || a.map_state != IsViewable || a.width < 8 || a.height < 8) continue;
    if (x11::windowPid(*c, children[i]) != pid) continue;
    out = Rect{a.x, a.y, a.width, a.height};
  }
  if (children != nullptr) XFree(children);
  return out;
}

// True says that the click was sent to the middle of the control, not that the control reacted to
// it.
bool clickAccessible(pid_t pid, const std::string& name, const std::string& role) {
  const auto target = accessibleExtents(pid, name, role);
  if (!target) return false;
  click(target->centerX(), target->centerY());
  return true;
}

bool chooseFromGeneralMenu(Tavrel& tavrel, Keyboard& keys, const std::string& item) {
  // The menu's items as it lists them, each reached from the top with Down or from the bottom
  // with Up.
  struct Entry {
    const char* title;
    int down;  // > 0: Down presses from the top; < 0: Up presses from the bottom
  };
  // "Show Tavrel" and "Hide Tavrel" both stand for the first item, so either title chooses it.
  static constexpr Entry kMenu[] = {
      {"Show Tavrel", 1},
      {"Hide Tavrel", 1},
      {"Move Focus to Search Field", 2},
      {"View", 3},
      {"Reset Window Position", 4},
      {"About Tavrel", 5},
      {"Settings\u2026", 6},
      {"Check for Updates\u2026", 7},
      {"Tavrel Help", -2},
      {"Quit Tavrel", -1},
  };
  const Entry* entry = nullptr;
  for (const Entry& e : kMenu) {
    if (item == e.title) entry = &e;
  }
  // A title that is not in the table gives false before anything is clicked.
  return entry != nullptr && chooseFromButtonMenu(tavrel.pid(), keys, "General Menu", entry->down);
}

// Positive steps press Down and negative ones Up: 6 presses Down six times, -2 presses Up twice
// and so reaches the last item but one.
bool chooseFromButtonMenu(pid_t pid, Keyboard& keys, const std::string& button, int steps) {
  if (!clickAccessible(pid, button, "push button")) return false;
  // Keys sent before the popup is up would go to the window below it.
  if (!waitUntil([&] { return shownPopup(pid).has_value(); }, 5s)) return false;
  for (int i = 0; i < std::abs(steps); ++i) keys.press(steps > 0 ? XK_Down : XK_Up);
  keys.press(XK_Return);
  // The popup going away is the sign that Return was taken.
  return waitUntil([&] { return !shownPopup(pid).has_value(); }, 5s);
}

// An empty role accepts any role.
std::optional<Rect> accessibleExtents(pid_t pid, const std::string& name, const std::string& role) {
  std::optional<Rect> out;
  walkShowing(pid, [&](AtspiAccessible* node) {
    if (nameOf(node) != name || (!role.empty() && roleOf(node) != role)) return false;
    AtspiComponent* component = atspi_accessible_get_component_iface(node);
    if (component == nullptr) return false;
    GError* error = nullptr;
    AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
    g_clear_error(&error);
    g_object_unref(component);
    if (r == nullptr) return false;
    out = Rect{r->x, r->y, r->width, r->height};
    g_free(r);
    // A match without an area does not end the walk, so a later one of the same name can replace
    // it.
    return out->width > 0 && out->height > 0;
  });
  return out;
}

std::vector<std::string> accessibleNames(pid_t pid, const std::string& role) {
  std::vector<std::string> out;
  walkShowing(pid, [&](AtspiAccessible* node) {
    if (roleOf(node) == role) out.push_back(nameOf(node));
    return false;
  });
  return out;
}

// Collects in the order of the walk and stops once it has `most` texts; the end offset -1 reads
// each text to its end.
std::vector<std::string> editableTexts(pid_t pid, std::size_t most) {
  std::vector<std::string> out;
  walkShowing(pid, [&](AtspiAccessible* node) {
    AtspiText* text = editableTextOf(node);
    if (text == nullptr) return false;
    GError* error = nullptr;
    out.push_back(testsupport::takeString(atspi_text_get_text(text, 0, -1, &error)));
    g_clear_error(&error);
    g_object_unref(text);
    return out.size() >= most;
  });
  return out;
}

std::optional<std::string> editableText(pid_t pid) {
  // An empty text field gives an empty string, while nothing means that no editable text is
  // showing.
  auto texts = editableTexts(pid, 1);
  if (texts.empty()) return std::nullopt;
  return std::move(texts.front());
}

std::optional<std::string> selectedText(pid_t pid) {
  std::optional<std::string> out;
  walkShowing(pid, [&](AtspiAccessible* node) {
    AtspiText* text = editableTextOf(node);
    if (text == nullptr) return false;
    GError* error = nullptr;
    // Filled before the selection is read, so an editable text with nothing selected gives an
    // empty string rather than nothing. Only the first editable text of the walk, and its first
    // selection, count.
    out.emplace();
    if (atspi_text_get_n_selections(text, &error) > 0) {
      AtspiRange* range = atspi_text_get_selection(text, 0, &error);
      if (range != nullptr) {
        *out = testsupport::takeString(
            atspi_text_get_text(text, range->start_offset, range->end_offset, &error));
        g_free(range);
      }
    }
    g_clear_error(&error);
    g_object_unref(text);
    return true;
  });
  return out;
}

namespace {

// One state bit of pid's menu item at `path`, read live; nothing when there is no such item.
std::optional<bool> menuItemStateBit(pid_t pid, const std::vector<std::string>& path,
                                     AtspiStateType state) {
  // Starts at the menu bar and does not ask for the showing state, so the items of a closed menu
  // are found too.
  testsupport::AtspiRef node = testsupport::findMenuBarOfPid(pid);
  // Qt puts an unnamed popup menu between a menu and its items; GTK does not.
  auto child = [](AtspiAccessible* parent, const std::string& name) {
    // Searches the children and, below an unnamed child, one level more; depth 1 goes no further.
    // With the path "File", "New" the second step finds "New" directly under "File" or inside its
    // unnamed popup. The lambda receives itself as `self` because it cannot name itself.
    auto look = [&](auto&& self, AtspiAccessible* under, int depth) -> testsupport::AtspiRef {
      GError* error = nullptr;
      const int count = atspi_accessible_get_child_count(under, &error);
      g_clear_error(&error);
      for (int i = 0; i < count; ++i) {
        testsupport::AtspiRef c(atspi_accessible_get_child_at_index(under, i, &error));
        g_clear_error(&error);
        if (!c) continue;
        const std::string n = nameOf(c.get());
        if (n == name) return c;
        if (n.empty() && depth == 0)
          if (auto found = self(self, c.get(), 1)) return found;
      }
      return {};
    };
    return look(look, parent, 0);
  };
  // A title that is not found leaves `node` null, which is caught at the next turn or, for the
  // last title, after the loop.
  for (const std::string& title : path) {
    if (!node) return std::nullopt;
    node = child(node.get(), title);
  }
  if (!node) return std::nullopt;
  AtspiStateSet* set = atspi_accessible_get_state_set(node.get());
  if (set == nullptr) return std::nullopt;
  const bool on = atspi_state_set_contains(set, state);
  g_object_unref(set);
  return on;
}

}  // namespace

// Nothing means that the item was not found, false that it is there unchecked.
std::optional<bool> menuItemChecked(pid_t pid, const std::vector<std::string>& path) {
  return menuItemStateBit(pid, path, ATSPI_STATE_CHECKED);
}

std::optional<bool> menuItemSensitive(pid_t pid, const std::vector<std::string>& path) {
  return menuItemStateBit(pid, path, ATSPI_STATE_SENSITIVE);
}

CliRun runCli(const std::string& cli, const std::vector<std::string>& args) {
  std::vector<std::string> all{cli};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `all`, which must stay unchanged until the spawn.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2], err[2];
  // Close-on-exec keeps the pipes' own descriptors out of the child, which is left with the copies
  // at stdout and stderr. A write end left open elsewhere would keep the reader from seeing the
  // end of the stream.
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so `cli` has to be a path to the program.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // With the parent's write ends closed, a read returns 0 once the child has closed its own. After
  // a failed spawn nobody holds them, and the loop below ends at once.
  CliRun run;
  // Both streams at once: a tool that fills one pipe while nobody reads it would wait forever.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&run.out, &run.err};
  int open = 2;
  while (open > 0 && ::poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      // A hang-up is reported in revents although only POLLIN was asked for; the read then gets
      // the remaining bytes or 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll ignores negative descriptors, so the finished stream drops out while the other is
        // still read.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Finds something to close only when poll itself failed and ended the loop early.
  for (const pollfd& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  if (spawned != 0) return run;
  // The child is waited for after its streams have been drained: blocked on a full pipe, it would
  // never exit.
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status and reads as -1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::optional<std::vector<ListedItem>> listedItems(const std::string& cli) {
  const CliRun list = runCli(cli, {"list"});
  if (list.status != 0) return std::nullopt;
  // The false turns off parse exceptions; bad input gives a discarded value, which the next line
  // tests.
  const auto json = nlohmann::json::parse(list.out, nullptr, false);
  if (json.is_discarded() || !json.contains("items")) return std::nullopt;
  std::vector<ListedItem> items;
  for (const auto& item : json.at("items")) {
    items.push_back({item.at("path").get<std::vector<std::string>>(),
                     item.at("indices").get<std::vector<int>>()});
  }
  return items;
}

// Translates titles into the tool's index arguments: an item with the path "Tools", "Sort" and the
// indices 3 and 0 gives "select", "3", "0". The whole path has to match, and the first of several
// equal paths is taken.
std::optional<std::vector<std::string>> selectArgs(const std::string& cli,
                                                   const std::vector<std::string>& titlePath) {
  const auto items = listedItems(cli);
  if (!items) return std::nullopt;
  for (const ListedItem& item : *items) {
    if (item.path != titlePath) continue;
    std::vector<std::string> args{"select"};
    for (int i : item.indices) args.push_back(std::to_string(i));
    return args;
  }
  return std::nullopt;
}

// Returns the value as JSON text, so a stored string keeps its quotes and a list its brackets. A
// missing file, broken JSON and an absent key all read as empty, which lets callers poll.
std::string storedSetting(const TavrelHome& home, const std::string& key) {
  std::ifstream in(home.defaultsFile());
  if (!in) return {};
  const auto json = nlohmann::json::parse(in, nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains(key)) return {};
  return json.at(key).dump();
}

AccessibilityBus::AccessibilityBus() {
  DBusError error;
  dbus_error_init(&error);
  // libdbus allows only private connections to be closed, and this one is closed once the address
  // is used.
  DBusConnection* session = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  if (session == nullptr) {
    dbus_error_free(&error);
    return;
  }
  DBusMessage* ask =
      dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(session, ask, 5000, &error);
  dbus_message_unref(ask);
  const char* address = nullptr;
  if (reply != nullptr &&
      dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID)) {
    // `address` points into the reply, which therefore is released only after this call.
    connection_ = dbus_connection_open_private(address, &error);
    // A connection opened by address has not introduced itself to the bus yet; until it is
    // registered the bus accepts no other calls from it.
    if (connection_ != nullptr && !dbus_bus_register(connection_, &error)) {
      dbus_connection_close(connection_);
      dbus_connection_unref(connection_);
      connection_ = nullptr;
    }
  }
  if (reply != nullptr) dbus_message_unref(reply);
  dbus_connection_close(session);
  dbus_connection_unref(session);
  dbus_error_free(&error);
}

AccessibilityBus::~AccessibilityBus() {
  if (connection_ == nullptr) return;
  dbus_connection_close(connection_);
  dbus_connection_unref(connection_);
}

// Asks the bus itself which process owns the name. An owner that has left in the meantime gives
// nothing.
std::optional<pid_t> AccessibilityBus::pidOf(const std::string& name) {
  if (connection_ == nullptr) return std::nullopt;
  DBusMessage* ask = dbus_message_new_method_call(
      DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetConnectionUnixProcessID");
  const char* text = name.c_str();
  // libdbus takes the address of the string pointer here, not the string.
  dbus_message_append_args(ask, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection_, ask, 5000, &error);
  dbus_message_unref(ask);
  dbus_uint32_t pid = 0;
  const bool known = reply != nullptr && dbus_message_get_args(reply, &error, DBUS_TYPE_UINT32,
                                                               &pid, DBUS_TYPE_INVALID);
  if (reply != nullptr) dbus_message_unref(reply);
  dbus_error_free(&error);
  if (!known) return std::nullopt;
  return static_cast<pid_t>(pid);
}

bool AccessibilityBus::hasConnectionOf(pid_t pid) {
  if (connection_ == nullptr) return false;
  DBusMessage* ask = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                  DBUS_INTERFACE_DBUS, "ListNames");
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection_, ask, 5000, nullptr);
  dbus_message_unref(ask);
  if (reply == nullptr) return false;
  std::vector<std::string> names;
  DBusMessageIter all, each;
  dbus_message_iter_init(reply, &all);
  if (dbus_message_iter_get_arg_type(&all) == DBUS_TYPE_ARRAY) {
    dbus_message_iter_recurse(&all, &each);
    while (dbus_message_iter_get_arg_type(&each) == DBUS_TYPE_STRING) {
      const char* name = nullptr;
      dbus_message_iter_get_basic(&each, &name);
      // Every connection has one unique name, which begins with a colon; well-known names would
      // only lead to the same processes again. The names are copied because the reply is released
      // before they are looked up.
      if (name[0] == ':') names.emplace_back(name);
      dbus_message_iter_next(&each);
    }
  }
  dbus_message_unref(reply);
  for (const auto& name : names)
    if (pidOf(name) == pid) return true;
  return false;
}

// An empty list means that the registry answered and pid listens to nothing; no list means that it
// could not be asked.
std::optional<std::vector<std::string>> AccessibilityBus::registeredEventsOf(pid_t pid) {
  if (connection_ == nullptr) return std::nullopt;
  DBusMessage* ask =
      dbus_message_new_method_call("org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                   "org.a11y.atspi.Registry", "GetRegisteredEvents");
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection_, ask, 5000, nullptr);
  dbus_message_unref(ask);
  if (reply == nullptr) return std::nullopt;
  // a(ss): the listener's bus name and the event type.
  std::vector<std::pair<std::string, std::string>> listeners;
  DBusMessageIter all, each, pair;
  dbus_message_iter_init(reply, &all);
  if (dbus_message_iter_get_arg_type(&all) == DBUS_TYPE_ARRAY) {
    dbus_message_iter_recurse(&all, &each);
    while (dbus_message_iter_get_arg_type(&each) == DBUS_TYPE_STRUCT) {
      // Each entry gets its own iterator, so reading its two fields does not move `each`. An entry
      // without two strings is left out.
      dbus_message_iter_recurse(&each, &pair);
      const char* name = nullptr;
      const char* type = nullptr;
      if (dbus_message_iter_get_arg_type(&pair) == DBUS_TYPE_STRING)
        dbus_message_iter_get_basic(&pair, &name);
      dbus_message_iter_next(&pair);
      if (dbus_message_iter_get_arg_type(&pair) == DBUS_TYPE_STRING)
        dbus_message_iter_get_basic(&pair, &type);
      if (name != nullptr && type != nullptr) listeners.emplace_back(name, type);
      dbus_message_iter_next(&each);
    }
  }
  dbus_message_unref(reply);
  // The registry knows listeners by bus name only, so the bus is asked for the process behind
  // each. An event type registered twice by pid is listed twice.
  std::vector<std::string> types;
  for (const auto& [name, type] : listeners)
    if (pidOf(name) == pid) types.push_back(type);
  return types;
}

}  // namespace e2e
