/*
 * Runs Tavrel as a process with folders of its own, drives it with synthesized keys and reads back
 * what it shows through the accessible tree and the X server. The settings have to be on disk
 * before the launch, so a session stores them, starts the target application and only then starts
 * Tavrel. A look at the panel turns the accessible tree into a PanelView, and the waiting
 * functions repeat that look until a condition holds. Stopping Tavrel also checks that neither its
 * X connection nor an input grab outlasts the scenario. Screenshots are noted in one list for the
 * whole process, from which a contact sheet is made as the test program ends.
 */
#include "Features/Tests/EndToEnd/Harness/Tavrel.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "Features/Tests/EndToEnd/Harness/Accessible.h"
#include "Packages/TavrelSettings/Public/MenuBarRule.h"
#include "Packages/TavrelSettings/Public/Settings.h"
#include "Platform/Defaults/DefaultsStore.h"
#include "Platform/Defaults/SharedCodecs.h"
#include "Platform/Foundation/BundleIdentity.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/Ewmh.h"
#include "Platform/X11/KeyCodes.h"
#include "Platform/X11/Keyboard.h"
#include "QuorKit/Features/HotKeyManager/HotKeyManager.h"
#include "QuorKit/Features/HotKeyManager/Key.h"
#include "QuorKit/Features/HotKeyManager/Modifiers.h"
#include "TestSupport/Front.h"
#include "TestSupport/PersonKeyboard.h"
#include "TestSupport/Pointer.h"
#include "TestSupport/WaitUntil.h"

// Xlib's macros (None, Bool, Status) break Qt and GoogleTest headers: last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/keysym.h>
#include <atspi/atspi.h>

namespace e2e {
namespace {

namespace fs = std::filesystem;
namespace x11 = platform::x11;
using platform::DefaultsValue;

// clang-format off
// The panel's shortcut in every run: Ctrl+Shift+F9, which neither openbox nor the targets use.
inline constexpr QuorKit::Key  kHotKey            = QuorKit::Key::f9;
// The key and modifiers are used in three places that must agree: store() writes them to the
// settings, Keyboard presses them and hotKeyIsHeld() probes them. holdHotKey() and releaseHotKey()
// name Control and Shift themselves, so a change here needs one there.
inline constexpr unsigned      kHotKeyModifiers   = QuorKit::Modifiers::kCarbonControl |
                                                    QuorKit::Modifiers::kCarbonShift;
inline constexpr auto          kPanelPoll         = 100ms;  // a look at the panel walks its tree
inline constexpr int           kMaxTreeDepth      = 40;
inline constexpr const char*   kPanelTitle        = "Tavrel";  // the program's display name
// Counted afresh for each window, as each has a Walk of its own. With the depth limit it bounds
// how long one look at a very large or changing tree can take.
inline constexpr int           kMaxTreeNodes      = 20000;
inline constexpr int           kSheetColumns      = 2;
// The sheet's size, in pixels, that its tiles fill before they are reduced, and their smallest
// scale: a short run's shots (the demo's four) stay at full size, where the panel's text reads.
inline constexpr double        kSheetPixels       = 16e6;
inline constexpr double        kSheetMinScale     = 0.5;
// clang-format on

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what);
}

// An unset variable and an empty one read the same, so callers test for empty alone.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Random digits with a hyphen before digits 8, 12, 16 and 20, counted from 0, which gives groups
// of 8, 4, 4, 4 and 12.
std::string uuid() {
  std::random_device device;
  std::mt19937_64 random(device());
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    out += kHex[random() % 16];
  }
  return out;
}

// --- the accessible tree -------------------------------------------------------------------

using testsupport::AtspiRef;
using testsupport::takeString;

// Either state is enough: an object can be visible without showing, for instance when it is
// scrolled out of view.
bool isVisible(AtspiAccessible* node) {
  return hasState(node, ATSPI_STATE_VISIBLE) || hasState(node, ATSPI_STATE_SHOWING);
}

// Objects can vanish while the tree is walked, so a failed call drops its error and the walk goes
// on.
AtspiRole roleIdOf(AtspiAccessible* node) {
  GError* error = nullptr;
  const AtspiRole role = atspi_accessible_get_role(node, &error);
  g_clear_error(&error);
  return role;
}

// An object without a text interface gives its name instead. The end offset -1 asks for the text
// to its end, and the interface is a reference of our own that has to be released.
std::string textOf(AtspiAccessible* node) {
  AtspiText* text = atspi_accessible_get_text_iface(node);
  if (text == nullptr) return nameOf(node);
  GError* error = nullptr;
  std::string out = takeString(atspi_text_get_text(text, 0, -1, &error));
  g_clear_error(&error);
  g_object_unref(text);
  return out;
}

std::vector<AtspiRef> childrenOf(AtspiAccessible* node) {
  std::vector<AtspiRef> out;
  GError* error = nullptr;
  const int count = atspi_accessible_get_child_count(node, &error);
  // GLib wants the error pointer null at the start of each call, so it is cleared after every
  // failure. A failed count yields no children, while a failed child is skipped and its siblings
  // are still read.
  if (error != nullptr) {
    g_clear_error(&error);
    return out;
  }
  for (int i = 0; i < count; ++i) {
    AtspiRef child(atspi_accessible_get_child_at_index(node, i, &error));
    if (error != nullptr) {
      g_clear_error(&error);
      continue;
    }
    if (child) out.push_back(std::move(child));
  }
  return out;
}

bool isRowContainer(AtspiRole role) {
  return role == ATSPI_ROLE_TREE_TABLE || role == ATSPI_ROLE_TREE || role == ATSPI_ROLE_TABLE ||
         role == ATSPI_ROLE_LIST || role == ATSPI_ROLE_LIST_BOX;
}

bool isRow(AtspiRole role) {
  return role == ATSPI_ROLE_TABLE_CELL || role == ATSPI_ROLE_TREE_ITEM ||
         role == ATSPI_ROLE_LIST_ITEM;
}

bool isEntry(AtspiRole role) {
  return role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT;
}

// One depth-first pass over one window. The findings, the node count and the dump pile up in it,
// so each window needs a new Walk.
struct Walk {
  PanelView view;
  bool sawEntry = false;
  bool sawRows = false;
  int nodes = 0;
  std::ostringstream dump;

  void visit(AtspiAccessible* node, int depth, bool inRows) {
    if (depth > kMaxTreeDepth || ++nodes > kMaxTreeNodes) return;
    const AtspiRole role = roleIdOf(node);
    const bool visible = isVisible(node);
    const std::string name = nameOf(node);
    // Written before any of the early returns below, so the dump also names hidden objects whose
    // children are not visited.
    dump << std::string(depth * 2, ' ') << takeString(atspi_role_get_name(role)) << " \"" << name
         << "\"" << (visible ? "" : " (hidden)") << "\n";
    // Rows are taken whether visible or not, and only as direct children of a row container: a
    // cell with another object in between does not count. What is inside a row is not visited, so
    // its labels stay out of view.labels.
    if (inRows && isRow(role)) {
      view.rows.push_back(name);
      return;
    }
    // When a window has several visible entries, the last in tree order sets the query and the
    // focus.
    if (isEntry(role) && visible) {
      sawEntry = true;
      view.query = textOf(node);
      view.focused = hasState(node, ATSPI_STATE_FOCUSED);
      dump << std::string(depth * 2 + 2, ' ') << "text: \"" << view.query << "\"\n";
      return;
    }
    if (role == ATSPI_ROLE_LABEL && visible && !name.empty()) view.labels.push_back(name);
    // A hidden object hides what is below it. The window itself, at depth 0, is exempt, as the
    // caller has already decided to walk it.
    if (!visible && depth > 0) return;
    const bool rows = isRowContainer(role);
    // An empty container counts as well, so a panel whose search matches nothing can still be
    // recognized.
    if (rows) sawRows = true;
    for (const AtspiRef& child : childrenOf(node)) visit(child.get(), depth + 1, rows);
  }
};

// --- X11 -------------------------------------------------------------------------------------

std::unique_ptr<x11::Connection> openDisplay() {
  auto c = x11::Connection::open();
  if (!c) fail("no X display");
  return c;
}

// Whether another client holds shortcut 1's key grab: a grab of our own is refused then. The grab
// and its release go in one request batch, which the server handles in one go: a Tavrel grabbing
// the key at that moment never finds it taken by the probe (it would say so and open Settings).
bool hotKeyIsHeld(x11::Connection& c) {
  const auto masks = x11::readModifierMasks(c);
  const unsigned mask = x11::xMaskForCarbon(kHotKeyModifiers, masks);
  const KeyCode code = XKeysymToKeycode(c.display(), *QuorKit::keysym(kHotKey));
  // Xlib's default handler ends the process on an X error, and a refused grab is one. The trap
  // catches it, and sync() waits until the server has answered both requests before the code is
  // compared.
  x11::ErrorTrap trap(c.display());
  XGrabKey(c.display(), code, mask, c.root(), False, GrabModeAsync, GrabModeAsync);
  // Sent even if the grab was refused: ungrabbing affects only this client's own grabs, so the
  // real holder keeps its one.
  XUngrabKey(c.display(), code, mask, c.root());
  return trap.sync() == BadAccess;
}

// Whether the X server still has a connection of process `pid`.
bool hasXClient(x11::Connection& c, pid_t pid) {
  const auto pids = x11::clientPids(c);
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

QImage grabRoot(x11::Connection& c) {
  const auto [width, height] = x11::rootSize(c);
  XImage* image = XGetImage(c.display(), c.root(), 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  QImage out(width, height, QImage::Format_RGB32);
  // With 32 bits a pixel the rows can be copied whole, but still one by one, because the two
  // images may pad their lines differently. Otherwise each pixel is fetched alone, its low 24 bits
  // taken as the colour and its alpha set to opaque.
  if (image->bits_per_pixel == 32) {
    for (int y = 0; y < height; ++y) {
      std::memcpy(out.scanLine(y),
                  image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line,
                  static_cast<std::size_t>(width) * 4);
    }
  } else {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        out.setPixel(x, y, 0xff000000u | static_cast<unsigned>(p & 0xffffff));
      }
    }
  }
  XDestroyImage(image);
  return out;
}

fs::path shotsFolder() {
  return env("TAVREL_E2E_SHOTS");
}

// The shots written so far, in order. The length gives the next file its number, and the contact
// sheet follows the same order.
std::vector<fs::path>& shotsTaken() {
  static std::vector<fs::path> shots;
  return shots;
}

// Outside a running test, as in the setup of a global environment, GoogleTest has no current test
// and the name is "run".
std::string currentTestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info != nullptr ? std::string(info->name()) : std::string("run");
  // A parameterised test's name ends in "/<parameter>": one file name all the same.
  std::replace(name.begin(), name.end(), '/', '-');
  return name;
}

}  // namespace

// --- settings and folders --------------------------------------------------------------------

TavrelHome::TavrelHome() {
  const std::string tmp = env("TMPDIR").empty() ? "/tmp" : env("TMPDIR");
  std::string pattern = (fs::path(tmp) / "tavrel-e2e.XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so the pattern holds the folder's real name
  // only after the call.
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp " + pattern);
  root_ = pattern;
  // These names must match the ones environment() and the path functions below build on.
  for (const char* sub : {"home", "config", "data", "state", "cache"}) {
    fs::create_directories(root_ / sub);
  }
}

TavrelHome::~TavrelHome() {
  // A destructor must not throw, so a file that cannot be removed is left behind without a word.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::filesystem::path TavrelHome::defaultsFile() const {
  return root_ / "config" / std::string(platform::kTavrelBundleIdentifier) / "defaults.json";
}

std::filesystem::path TavrelHome::recentsFile() const {
  return root_ / "data" / std::string(platform::kTavrelBundleIdentifier) / "recents.json";
}

std::filesystem::path TavrelHome::scriptsFolder(const std::string& bundleID) const {
  return root_ / "data" / std::string(platform::kTavrelBundleIdentifier) / "Scripts" / bundleID;
}

// Points the home folder and the XDG base folders into root_, so a program started with these
// variables and going by them keeps its files here and out of the person's real home.
std::vector<std::pair<std::string, std::string>> TavrelHome::environment() const {
  return {{"HOME", (root_ / "home").string()},
          {"XDG_CONFIG_HOME", (root_ / "config").string()},
          {"XDG_DATA_HOME", (root_ / "data").string()},
          {"XDG_STATE_HOME", (root_ / "state").string()},
          {"XDG_CACHE_HOME", (root_ / "cache").string()}};
}

// The optional keys are written only when asked for; in a fresh home the others stay absent. Call
// it before Tavrel starts, as the sessions do.
void TavrelHome::store(const UserSettings& settings) {
  fs::create_directories(defaultsFile().parent_path());
  auto defaults = platform::DefaultsStore::atPath(defaultsFile());
  const DefaultsValue::Dictionary shortcut{
      {"keyCode", DefaultsValue(QuorKit::rawValue(kHotKey))},
      {"modifiers", DefaultsValue(QuorKit::Modifiers::fromCarbon(kHotKeyModifiers).carbon())}};
  defaults->set(QuorKit::kShortcutsDefaultsKey,
                DefaultsValue(DefaultsValue::Dictionary{{"1", DefaultsValue(shortcut)}}));
  // Onboarding would open a window of its own and take the keyboard from the target.
  defaults->set("didOnboard", DefaultsValue(settings.onboarded));
  defaults->set("analyticsDisabled", DefaultsValue(true));
  if (settings.clearSearchStateImmediately) {
    defaults->set(TavrelSettings::keys::clearSearchStateImmediately, DefaultsValue(true));
  }
  if (!settings.excludedApps.empty()) {
    defaults->set(
        TavrelSettings::keys::globalShortcutExcludedApps,
        *platform::DefaultsCodec<std::vector<std::string>>::encode(settings.excludedApps));
  }
  if (!settings.rules.empty()) {
    std::vector<TavrelSettings::MenuBarRule> rules;
    for (const auto& [description, predicate] : settings.rules) {
      // Each rule gets a new id. The description and predicate must be ones that make() accepts,
      // since its result is used directly.
      rules.push_back(*TavrelSettings::MenuBarRule::make(uuid(), description, predicate));
    }
    defaults->set(TavrelSettings::keys::menuBarRules,
                  *platform::JsonDataCodec<TavrelSettings::RuleDictionaries>::encode(
                      TavrelSettings::dictionariesFromRules(rules)));
  }
  // The reader is another process, so the settings have to be in the file before this returns.
  defaults->flush();
}

// --- the panel -------------------------------------------------------------------------------

bool PanelView::hasRow(const std::string& title) const {
  return rowIndex(title) >= 0;
}

// Counts from 0 with group headings included, and gives the first of equal titles. For rows "Menu
// Items", "Copy", "Paste" the index of "Paste" is 2; a title that is not there gives -1.
int PanelView::rowIndex(const std::string& title) const {
  const auto it = std::find(rows.begin(), rows.end(), title);
  return it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
}

bool PanelView::hasLabel(const std::string& text) const {
  return std::find(labels.begin(), labels.end(), text) != labels.end();
}

// Not the opposite of hidden(): a panel that is up with no rows yet is neither, so waiting for one
// state never passes on the half-drawn panel.
bool shown(const PanelView& panel) {
  return panel.shown && !panel.rows.empty();
}

bool hidden(const PanelView& panel) {
  return !panel.shown;
}

std::string describe(const PanelView& panel) {
  return "panel " + std::string(panel.shown ? "shown" : "hidden") + ", query \"" + panel.query +
         "\", tree:\n" + panel.dump;
}

PanelView showPanel(Tavrel& tavrel, Keyboard& keys) {
  // A key pressed before the grab exists would go to the focused window instead of Tavrel. EXPECT
  // records the failure and goes on, so the caller still gets a view to describe.
  EXPECT_TRUE(keys.waitUntilHotKeyIsHeld()) << "nobody grabbed the hot key";
  keys.hotKey();
  // Waits for focus as well as rows, since text typed earlier could miss the search field. A panel
  // that shows but never gets focus is returned all the same, so a caller that depends on it
  // checks focused.
  PanelView view = tavrel.waitForPanel([](const PanelView& p) { return shown(p) && p.focused; });
  if (!shown(view)) screenshot("no-panel-after-hot-key", nullptr);
  return view;
}

Tavrel::Tavrel(TavrelHome& home, std::vector<std::pair<std::string, std::string>> environment)
    : process_([&] {
        const std::string program = env("TAVREL_PROGRAM");
        if (program.empty()) fail("TAVREL_PROGRAM is not set; the test properties set it");
        testsupport::LaunchOptions options;
        options.environment = home.environment();
        options.environment.insert(options.environment.end(), environment.begin(),
                                   environment.end());
        options.appearTimeout = 30s;
        return testsupport::startApplication("tavrel", {program}, options);
      }()) {}

// Polls until no client holds the input or the time is up. An empty answer from the wait means
// free; otherwise it names what is held, which goes into the failure message.
testing::AssertionResult noGrabHeld(std::chrono::milliseconds timeout) {
  auto c = openDisplay();
  const std::string held = testsupport::waitUntilInputIsFree(*c, timeout);
  if (held.empty()) return testing::AssertionSuccess();
  screenshot("grab-held", nullptr);
  return testing::AssertionFailure()
         << "a client holds the " << held << " (" << std::chrono::milliseconds(timeout).count()
         << " ms after the step)";
}

Tavrel::~Tavrel() {
  // Kept from before stop(), because the wait for the X connection needs it when the process is
  // gone.
  const pid_t pid = process_.pid();
  // Has to be looked at while Tavrel still runs: stopping it releases its own grabs and would hide
  // them. A process that has already ended is not checked.
  const auto grab = process_.running() ? noGrabHeld() : testing::AssertionSuccess();
  process_.stop();
  // A busy X server closes the connection of a process that has exited a moment later, and lets
  // its hot-key grab go only then: the Tavrel of the next test would find the hot key taken.
  auto c = openDisplay();
  if (!waitUntil([&] { return !hasXClient(*c, pid); }, 10s, kPanelPoll))
    ADD_FAILURE() << "the X server still serves Tavrel " << pid << " 10 s after it exited";
  if (!grab) {
    // Any client's grab fails the scenario (a menu the press left open in the application holds
    // the person's input as surely as Tavrel would), but for a menu the scenario revealed on
    // purpose: that one is the application's, and closes as its menus do.
    const std::string left = testsupport::heldGrabs(*c);
    // A second look tells whose grab it was. If nothing is held now, the grab went with Tavrel and
    // was Tavrel's own; if something is, another client has it.
    if (left.empty()) {
      ADD_FAILURE() << "Tavrel " << pid
                    << " held the input as the scenario ended: " << grab.message()
                    << "; the grab went with it";
    } else if (!menuLeftOpen_) {
      ADD_FAILURE() << "the input is held as the scenario ends: " << grab.message() << "; the "
                    << left << " stayed held after Tavrel stopped";
    } else {
      std::fprintf(stderr, "note: the %s stays held by the menu the scenario revealed\n",
                   left.c_str());
    }
  }
}

// Members are built in the order of their declaration, and this relies on home coming first and
// tavrel last. Storing the settings inside the sample's initializer puts them on disk before
// tavrel's constructor starts the program.
SampleSession::SampleSession()
    : sample([this] {
        home.store();
        return testsupport::startSampleApp();
      }()),
      tavrel(home) {}

// The same order as in SampleSession. The window is brought to the front only after Tavrel has
// started, and if that fails the throw still destroys the members already built, so Tavrel is
// stopped.
MousepadSession::MousepadSession()
    : mousepad([this] {
        home.store();
        return testsupport::startMousepad();
      }()),
      tavrel(home) {
  if (!activate(mousepad.pid())) fail("mousepad never became active");
}

PanelView Tavrel::panel() {
  PanelView view;
  AtspiRef app = testsupport::findAtspiApplication(process_.pid());
  // Before the application has joined the accessible tree the view comes back untouched, and a
  // polling caller simply looks again.
  if (!app) return view;
  // libatspi keeps states and children it has read; without this a poll could see the panel as it
  // was at an earlier look.
  atspi_accessible_clear_cache(app.get());
  // The panel is the window titled with the program's name, preferably as it shows its search
  // field. Settings, About and the other windows carry titles of their own; Settings has tables
  // too, and must not pass for the panel while the panel is still on its way.
  int best = 0;
  for (const AtspiRef& window : childrenOf(app.get())) {
    if (!isVisible(window.get())) continue;
    Walk walk;
    walk.visit(window.get(), 0, false);
    // The dump and the labels come from every visible window, before the title is checked, so a
    // failure message also shows a Settings window or a dialog that is in the way.
    view.dump += walk.dump.str();
    // The no-target overlay hides the search field and the rows: only its labels show.
    view.labels.insert(view.labels.end(), walk.view.labels.begin(), walk.view.labels.end());
    if (nameOf(window.get()) != kPanelTitle) continue;
    // A search field ranks 2, rows alone 1, neither 0. If one window titled Tavrel has only rows
    // and another has the field, the second wins in whichever order they come; of two with equal
    // rank the later one wins.
    const int rank = walk.sawEntry ? 2 : walk.sawRows ? 1 : 0;
    if (rank > 0 && rank >= best) {
      best = rank;
      view.shown = true;
      view.query = walk.view.query;
      view.focused = walk.view.focused;
      view.rows = std::move(walk.view.rows);
    }
  }
  return view;
}

// Returns the last view seen, whether or not the condition was met in time, so the caller has to
// check it again. That view's dump can then explain a failure.
PanelView Tavrel::waitForPanel(const std::function<bool(const PanelView&)>& condition,
                               std::chrono::milliseconds timeout) {
  PanelView view;
  waitUntil(
      [&] {
        view = panel();
        return condition(view);
      },
      timeout, kPanelPoll);
  return view;
}

// Takes a fresh look at the panel for each check, about every kPanelPoll, so a change shorter than
// that can pass unseen.
bool Tavrel::panelStays(const std::function<bool(const PanelView&)>& condition,
                        std::chrono::milliseconds period) {
  return testsupport::holdsFor([&] { return condition(panel()); }, period, {}, kPanelPoll);
}

// --- keyboard --------------------------------------------------------------------------------

Keyboard::Keyboard()
    : connection_(openDisplay()),
      person_(std::make_unique<testsupport::PersonKeyboard>(*connection_)) {
  // All the keys go through XTest, so a server without it is reported here and not at the first
  // key press.
  if (!x11::xtestAvailable(*connection_)) fail("the X server has no XTest");
}

// Defined here because deleting through the unique_ptr needs PersonKeyboard to be a complete type.
Keyboard::~Keyboard() = default;

void Keyboard::hotKey() {
  press(*QuorKit::keysym(kHotKey), kHotKeyModifiers);
}

// The modifiers go down first, so that the key arrives with both of them held. The call stands
// before "&& ok" so that each key is sent even when an earlier one failed. Everything stays down
// until releaseHotKey().
void Keyboard::holdHotKey() {
  bool ok = person_->key(XK_Control_L, true);
  ok = person_->key(XK_Shift_L, true) && ok;
  ok = person_->key(*QuorKit::keysym(kHotKey), true) && ok;
  if (!ok) fail("XTest could not press the hot key");
}

// Lets go in the reverse order, and tries all three keys before it fails, so that one error does
// not leave the others pressed for the steps that follow.
void Keyboard::releaseHotKey() {
  bool ok = person_->key(*QuorKit::keysym(kHotKey), false);
  ok = person_->key(XK_Shift_L, false) && ok;
  ok = person_->key(XK_Control_L, false) && ok;
  if (!ok) fail("XTest could not let the hot key go");
}

bool Keyboard::waitUntilHotKeyIsFree(std::chrono::milliseconds timeout) {
  return waitUntil([&] { return !hotKeyIsHeld(*connection_); }, timeout, kPanelPoll);
}

// Tells only that some other client has the combination, not that it is Tavrel; the probe cannot
// see whose grab refused it.
bool Keyboard::waitUntilHotKeyIsHeld(std::chrono::milliseconds timeout) {
  return waitUntil([&] { return hotKeyIsHeld(*connection_); }, timeout, kPanelPoll);
}

// For Latin-1 characters the keysym equals the character code, so 'a' is 0x61. The cast to
// unsigned char keeps a byte above 127 from turning negative and widening into a huge number. Each
// byte is one key, so the text should be plain ASCII.
void Keyboard::type(const std::string& text) {
  for (char c : text) {
    press(c == ' ' ? XK_space : static_cast<unsigned long>(static_cast<unsigned char>(c)));
  }
}

// The server has queued the key for the focused window once this returns (each key waits for
// its answer); the caller waits for what the key does.
void Keyboard::press(unsigned long keysym, unsigned carbonModifiers) {
  if (!person_->typeCombination(static_cast<KeySym>(keysym), carbonModifiers))
    fail("XTest could not type keysym " + std::to_string(keysym));
}

// Moves the key one way only: whoever presses it must also release it, or it stays down for the
// whole X session.
void Keyboard::key(unsigned long keysym, bool down) {
  if (!person_->key(static_cast<KeySym>(keysym), down))
    fail("XTest could not move keysym " + std::to_string(keysym));
}

// --- windows ---------------------------------------------------------------------------------

std::vector<WindowInfo> clientWindows() {
  auto c = openDisplay();
  std::vector<WindowInfo> out;
  for (Window w : x11::clientList(*c)) {
    if (auto traits = x11::readWindowTraits(*c, w)) out.push_back({w, traits->pid, traits->title});
  }
  return out;
}

// Counts the server's clients that report this pid, so a process with two open displays gives 2.
// -1 means the server could not be asked, which differs from 0, a process with no connection.
int xConnectionsOf(pid_t pid) {
  auto c = openDisplay();
  int eventBase = 0, errorBase = 0;
  if (!XResQueryExtension(c->display(), &eventBase, &errorBase)) return -1;
  // Client 0 (None) with the pid mask: the pid of every client that has one.
  XResClientIdSpec every{0, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  if (XResQueryClientIds(c->display(), 1, &every, &count, &values) != Success) return -1;
  int held = 0;
  for (long i = 0; i < count; ++i) {
    if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID &&
        XResGetClientPid(&values[i]) == pid)
      ++held;
  }
  XResClientIdsDestroy(count, values);
  return held;
}

std::optional<WindowInfo> activeWindow() {
  auto c = openDisplay();
  // Nothing is returned when no window is active, and also when the active one is gone before its
  // traits are read.
  auto w = x11::activeWindow(*c);
  if (!w) return std::nullopt;
  auto traits = x11::readWindowTraits(*c, *w);
  if (!traits) return std::nullopt;
  return WindowInfo{*w, traits->pid, traits->title};
}

pid_t keyboardFocusPid() {
  auto c = openDisplay();
  return x11::keyboardFocusPid(*c);
}

testing::AssertionResult waitForActive(pid_t pid, std::chrono::milliseconds timeout) {
  // Declared outside the poll so that the failure message can name the window that was in front at
  // the last look.
  std::optional<WindowInfo> active;
  if (waitUntil(
          [&] {
            active = activeWindow();
            return active && active->pid == pid;
          },
          timeout))
    return testing::AssertionSuccess();
  screenshot("not-in-front", nullptr);
  return testing::AssertionFailure()
         << "process " << pid << " is not in front, "
         << (active ? "\"" + active->title + "\" of process " + std::to_string(active->pid)
                    : std::string("no window"))
         << " is";
}

// Brings the process to the front itself, where waitForActive() only watches for it to get there.
testing::AssertionResult activate(pid_t pid, std::chrono::milliseconds timeout) {
  auto result = testsupport::bringToFront(pid, {.timeout = timeout});
  if (!result) screenshot("not-in-front", nullptr);
  return result;
}

bool minimize(unsigned long window) {
  auto c = openDisplay();
  return x11::requestMinimize(*c, window);
}

// The tree gives group headings as rows like any other. They are told apart by their whole title,
// so "Search" is a heading but "Search Files" is a result.
bool isGroupRow(const std::string& title) {
  for (const char* group : {"Recents", "Menu Items", "Scripts", "Search", "Filtering"}) {
    if (title == group) return true;
  }
  return false;
}

// Rows "Recents", "Copy", "Paste" give "Copy"; a panel with headings alone, or with no rows, gives
// an empty string.
std::string firstResult(const PanelView& panel) {
  for (const auto& row : panel.rows)
    if (!isGroupRow(row)) return row;
  return {};
}

std::vector<fs::path> crashReports(const TavrelHome& home) {
  std::vector<fs::path> reports;
  std::error_code error;
  // With an error code passed in, a state folder that cannot be opened gives no entries instead of
  // an exception, which reads as no reports.
  for (const auto& entry : fs::recursive_directory_iterator(
           home.root() / "state", fs::directory_options::skip_permission_denied, error))
    if (entry.path().extension() == ".ips") reports.push_back(entry.path());
  return reports;
}

std::optional<WindowInfo> waitForWindowTitled(pid_t pid, const std::string& prefix,
                                              std::chrono::milliseconds timeout) {
  std::optional<WindowInfo> found;
  waitUntil(
      [&] {
        for (const auto& w : clientWindows()) {
          // rfind from position 0 matches only at the start of the title. If several windows
          // match, the last one in the list is kept.
          if (w.pid == pid && w.title.rfind(prefix, 0) == 0) found = w;
        }
        return found.has_value();
      },
      timeout);
  return found;
}

// --- screenshots -----------------------------------------------------------------------------

std::optional<std::filesystem::path> screenshot(const std::string& name, const PanelView* panel) {
  const fs::path folder = shotsFolder();
  // Without a folder in the environment screenshots are off, so callers can ask for one on any
  // failure without checking first.
  if (folder.empty()) return std::nullopt;
  fs::create_directories(folder);
  auto& shots = shotsTaken();
  char number[8];
  // With three shots on record the next file starts with "04", so sorting by name gives the order
  // in which they were taken. The number is used up only when the file has been written.
  std::snprintf(number, sizeof number, "%02zu", shots.size() + 1);
  const fs::path file =
      folder / (std::string(number) + "-" + currentTestName() + "-" + name + ".png");
  auto c = openDisplay();
  const QImage image = grabRoot(*c);
  if (image.isNull() || !image.save(QString::fromStdString(file.string()), "PNG")) {
    std::fprintf(stderr, "screenshot %s could not be written\n", file.c_str());
    return std::nullopt;
  }
  // The panel's tree goes beside the picture under the same name, with .txt in place of .png.
  if (panel != nullptr) {
    std::ofstream(fs::path(file).replace_extension(".txt")) << panel->dump;
  }
  shots.push_back(file);
  std::fprintf(stderr, "screenshot: %s\n", file.c_str());
  return file;
}

QImage contactSheet(const std::vector<QImage>& shots) {
  double pixels = 0;
  int widest = 0;
  for (const QImage& shot : shots) {
    pixels += static_cast<double>(shot.width()) * shot.height();
    widest = std::max(widest, shot.width());
  }
  // Has to come before the division below: no shots, or shots without any width, would make pixels
  // zero.
  if (shots.empty() || widest == 0) return {};
  // The square root is there because the scale shrinks both width and height. Four shots of
  // 1920x1080 have 8.3 million pixels, which would allow 1.39 and is capped at 1. Twenty have 41.5
  // million and give 0.62, so tiles 1193 wide. Forty would give 0.44 and are held at 0.5, so the
  // sheet then grows past kSheetPixels.
  const double scale = std::clamp(std::sqrt(kSheetPixels / pixels), kSheetMinScale, 1.0);
  const int tileWidth = static_cast<int>(std::lround(widest * scale));
  std::vector<QImage> tiles;
  int tileHeight = 0;
  for (const QImage& shot : shots) {
    // Smoothly: a reduced shot's text sampled pixel by pixel cannot be read.
    tiles.push_back(
        shot.width() == tileWidth ? shot : shot.scaledToWidth(tileWidth, Qt::SmoothTransformation));
    // Every row is as high as the tallest tile; a shorter one leaves black below it.
    tileHeight = std::max(tileHeight, tiles.back().height());
  }
  const int columns = std::min(kSheetColumns, static_cast<int>(tiles.size()));
  // Rounds up, so five tiles in two columns take (5 + 1) / 2 = 3 rows. A single shot gets a single
  // column, with no empty half beside it.
  const int rows = (static_cast<int>(tiles.size()) + columns - 1) / columns;
  QImage sheet(columns * tileWidth, rows * tileHeight, QImage::Format_RGB32);
  sheet.fill(Qt::black);
  QPainter painter(&sheet);
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    // Fills row by row: tile 3, counted from 0, goes to column 1 of row 1, which matches the
    // reading order the index file states.
    const int col = static_cast<int>(i) % columns;
    const int row = static_cast<int>(i) / columns;
    painter.drawImage(col * tileWidth, row * tileHeight, tiles[i]);
  }
  return sheet;
}

void writeContactSheet() {
  const fs::path folder = shotsFolder();
  const auto& shots = shotsTaken();
  if (folder.empty() || shots.empty()) return;
  std::vector<QImage> images;
  for (const auto& shot : shots) {
    // The shots are read back from their files, so the run does not keep full-size images in
    // memory. One that can no longer be read is left out of the sheet.
    QImage image(QString::fromStdString(shot.string()));
    if (!image.isNull()) images.push_back(std::move(image));
  }
  const QImage sheet = contactSheet(images);
  if (sheet.isNull()) return;
  sheet.save(QString::fromStdString((folder / "contact-sheet.png").string()), "PNG");
  std::ofstream index(folder / "index.txt");
  index << "contact-sheet.png, left to right, top to bottom:\n";
  for (const auto& shot : shots) index << shot.filename().string() << "\n";
}

}  // namespace e2e

namespace e2e {
namespace {

// Every test program of the harness ends by gathering its screenshots into one attachment.
class ContactSheetEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    const fs::path folder = shotsFolder();
    if (folder.empty()) return;
    std::error_code ignored;
    // Clears what an earlier run left, since the numbers start at 01 again and old files would mix
    // with new ones. The whole folder is removed, so it must hold nothing else.
    fs::remove_all(folder, ignored);
    fs::create_directories(folder);
  }
  void TearDown() override { writeContactSheet(); }
};

// The initializer registers the environment before main() runs the tests; the variable exists only
// for that. GoogleTest takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] const auto* const kContactSheet =
    ::testing::AddGlobalTestEnvironment(new ContactSheetEnvironment);

}  // namespace
}  // namespace e2e
