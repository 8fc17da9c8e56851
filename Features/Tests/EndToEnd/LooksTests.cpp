// How Tavrel looks: the panel over mousepad and over the sample application in every built-in
// theme and in a custom theme without glass over a see-through background, without and with a
// compositing manager (xcompmgr; picom for the default theme), and the windows (Settings with
// every pane, About, the welcome window, the crash report). Checked by sampled pixels of
// screenshots of the running program: the panel's surface is opaque and is the theme's, the
// selected row stands out from it, text stands out from what is behind it (a disabled row's a
// little less), and every Settings tab has an icon. The themes are switched the way a person does
// it, in the Appearance pane of the running program, so each compositor setting costs one launch.

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Features/Tests/EndToEnd/Harness/Desktop.h"
#include "Features/Tests/EndToEnd/Harness/Tavrel.h"
#include "Packages/TavrelSettings/Public/Settings.h"
#include "Packages/TavrelSettings/Public/Theme.h"
#include "Packages/TavrelSettings/Public/ThemeSurface.h"
#include "Platform/Defaults/DefaultsStore.h"
#include "Platform/Foundation/BundleIdentity.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/Ewmh.h"
#include "QuorKitPrivate/QuorUILib/ReadableColor.h"
#include "TestSupport/Front.h"

// Xlib's macros break Qt and GoogleTest headers: last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <atspi/atspi.h>

namespace {

using namespace e2e;
namespace fs = std::filesystem;
using QuorKitPrivate::contrastRatio;
using TavrelSettings::Theme;

// clang-format off
constexpr double kTextContrast      = QuorKitPrivate::kMinimumTextContrast;
constexpr double kDisabledContrast  = QuorKitPrivate::kMinimumDisabledTextContrast;
constexpr double kSelectionContrast = QuorKitPrivate::kMinimumSelectionContrast;
constexpr double kControlContrast   = 3.0;  // WCAG 2 for the parts of controls that are not text
constexpr int    kSurfaceTolerance  = 6;    // per channel: antialiased edges, dithering
constexpr int    kMaxSearchDepth    = 30;
// clang-format on

// --- the accessible tree of Tavrel --------------------------------------------------------------

struct Found {
  testsupport::AtspiRef node;
  QRect extents;
};

std::string accessibleName(AtspiAccessible* node) {
  GError* error = nullptr;
  std::string name = testsupport::takeString(atspi_accessible_get_name(node, &error));
  g_clear_error(&error);
  return name;
}

QRect extentsOf(AtspiAccessible* node) {
  AtspiComponent* component = atspi_accessible_get_component_iface(node);
  if (component == nullptr) return {};
  GError* error = nullptr;
  AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
  g_clear_error(&error);
  g_object_unref(component);
  if (r == nullptr) return {};
  const QRect out(r->x, r->y, r->width, r->height);
  g_free(r);
  return out;
}

bool hasState(AtspiAccessible* node, AtspiStateType state) {
  AtspiStateSet* set = atspi_accessible_get_state_set(node);
  if (set == nullptr) return false;
  const bool out = atspi_state_set_contains(set, state);
  g_object_unref(set);
  return out;
}

bool showing(AtspiAccessible* node) {
  return hasState(node, ATSPI_STATE_SHOWING);
}

// Every showing node of pid's tree with one of `roles` and, when given, that name.
void collect(AtspiAccessible* node, const std::vector<AtspiRole>& roles, const std::string& name,
             int depth, std::vector<Found>& out) {
  if (depth > kMaxSearchDepth) return;
  GError* error = nullptr;
  const AtspiRole role = atspi_accessible_get_role(node, &error);
  g_clear_error(&error);
  if (depth > 0 && !showing(node)) return;
  if (std::find(roles.begin(), roles.end(), role) != roles.end() &&
      (name.empty() || accessibleName(node) == name)) {
    out.push_back({testsupport::AtspiRef(static_cast<AtspiAccessible*>(g_object_ref(node))),
                   extentsOf(node)});
  }
  const int count = atspi_accessible_get_child_count(node, &error);
  g_clear_error(&error);
  for (int i = 0; i < count; ++i) {
    testsupport::AtspiRef child(atspi_accessible_get_child_at_index(node, i, &error));
    g_clear_error(&error);
    if (child) collect(child.get(), roles, name, depth + 1, out);
  }
}

std::vector<Found> findAll(pid_t pid, const std::vector<AtspiRole>& roles,
                           const std::string& name = {}) {
  std::vector<Found> out;
  testsupport::AtspiRef app = testsupport::findAtspiApplication(pid);
  if (!app) return out;
  atspi_accessible_clear_cache(app.get());
  collect(app.get(), roles, name, 0, out);
  return out;
}

// The entries of a picker's list, while it is open.
std::vector<Found> listEntries(AtspiAccessible* picker) {
  atspi_accessible_clear_cache(picker);
  std::vector<Found> out;
  collect(picker, {ATSPI_ROLE_LIST_ITEM}, {}, 0, out);
  return out;
}

bool hasKeyboard(const std::vector<Found>& entries) {
  return std::any_of(entries.begin(), entries.end(),
                     [](const Found& e) { return hasState(e.node.get(), ATSPI_STATE_FOCUSED); });
}

// Settings may stay open while the panel comes and goes: the panel is the window with a query.
bool panelClosed(pid_t tavrel) {
  return waitUntil(
      [&] {
        return findAll(tavrel, {ATSPI_ROLE_ENTRY, ATSPI_ROLE_TEXT}).empty();
      },
      5s);
}

std::optional<Found> waitForAccessible(pid_t pid, const std::vector<AtspiRole>& roles,
                                       const std::string& name,
                                       std::chrono::milliseconds timeout = 10s) {
  std::optional<Found> found;
  waitUntil(
      [&] {
        auto all = findAll(pid, roles, name);
        if (!all.empty() && !all.front().extents.isEmpty()) found = std::move(all.front());
        return found.has_value();
      },
      timeout, 100ms);
  return found;
}

// --- the pointer --------------------------------------------------------------------------------

void click(const QPoint& at) {
  e2e::click(at.x(), at.y());
}

// Mapped top-level windows that bypass the window manager: menus and tooltips.
int popupCount() {
  auto c = platform::x11::Connection::open();
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(c->display(), c->root(), &root, &parent, &children, &count)) return 0;
  int popups = 0;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(c->display(), children[i], &attributes) &&
        attributes.override_redirect && attributes.map_state == IsViewable) {
      ++popups;
    }
  }
  if (children != nullptr) XFree(children);
  return popups;
}

// The Settings window grows or shrinks to each pane, then fixes its size (equal least and greatest
// size hints): a window whose hints say so has reached its size.
bool sizeSettled(const WindowInfo& w) {
  auto c = platform::x11::Connection::open();
  XSizeHints hints{};
  long supplied = 0;
  XWindowAttributes attributes{};
  if (!XGetWMNormalHints(c->display(), w.window, &hints, &supplied) ||
      !XGetWindowAttributes(c->display(), w.window, &attributes)) {
    return false;
  }
  const long fixed = PMinSize | PMaxSize;
  return (hints.flags & fixed) == fixed && hints.min_width == hints.max_width &&
         hints.min_height == hints.max_height && attributes.width == hints.min_width &&
         attributes.height == hints.min_height;
}

// --- pixels -------------------------------------------------------------------------------------

QImage shoot(const std::string& name, const PanelView* panel = nullptr) {
  const auto file = screenshot(name, panel);
  if (!file) return {};
  return QImage(QString::fromStdString(file->string())).convertToFormat(QImage::Format_RGB32);
}

// The most frequent colour of `area`: the surface behind whatever is drawn there.
QColor dominantColor(const QImage& image, const QRect& area) {
  std::map<QRgb, int> counts;
  const QRect r = area.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
  }
  QRgb best = 0;
  int most = -1;
  for (const auto& [rgb, count] : counts) {
    if (count > most) best = rgb, most = count;
  }
  return QColor::fromRgb(best);
}

// How far the most distinct pixel of `area` stands out from its dominant colour: for text, the
// contrast of its strokes' cores on its background.
double strongestContrast(const QImage& image, const QRect& area) {
  const QColor surface = dominantColor(image, area);
  const QRect r = area.intersected(image.rect());
  double best = 1;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      best = std::max(best, contrastRatio(QColor::fromRgb(image.pixel(x, y)), surface));
    }
  }
  return best;
}

bool near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) <= kSurfaceTolerance &&
         std::abs(a.green() - b.green()) <= kSurfaceTolerance &&
         std::abs(a.blue() - b.blue()) <= kSurfaceTolerance;
}

std::string rgb(const QColor& c) {
  return std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue());
}

// --- the panel in a theme -----------------------------------------------------------------------

struct PanelParts {
  QRect frame;  // the panel window
  QRect query;  // the search field
  std::map<std::string, QRect> rows;
};

// The top-level window that holds `node`: the ancestor whose parent is the application.
QRect windowAround(AtspiAccessible* node) {
  testsupport::AtspiRef current(static_cast<AtspiAccessible*>(g_object_ref(node)));
  for (int depth = 0; depth < kMaxSearchDepth; ++depth) {
    GError* error = nullptr;
    testsupport::AtspiRef parent(atspi_accessible_get_parent(current.get(), &error));
    g_clear_error(&error);
    if (!parent) return {};
    const AtspiRole role = atspi_accessible_get_role(parent.get(), &error);
    g_clear_error(&error);
    if (role == ATSPI_ROLE_APPLICATION) return extentsOf(current.get());
    current = std::move(parent);
  }
  return {};
}

PanelParts panelParts(pid_t tavrel) {
  PanelParts parts;
  // The panel's window is the one around the search field; Settings, open behind it, may cover
  // the same place on the screen.
  for (const auto& entry : findAll(tavrel, {ATSPI_ROLE_ENTRY, ATSPI_ROLE_TEXT})) {
    parts.query = entry.extents;
    parts.frame = windowAround(entry.node.get());
  }
  for (const auto& cell :
       findAll(tavrel, {ATSPI_ROLE_TABLE_CELL, ATSPI_ROLE_TREE_ITEM, ATSPI_ROLE_LIST_ITEM})) {
    parts.rows[accessibleName(cell.node.get())] = cell.extents;
  }
  return parts;
}

// A row of the panel whose title must stand out from what is behind it by `minimum`; a selected
// row's selection must stand out from the surface around it too.
struct RowCheck {
  std::string name;
  double minimum = kTextContrast;
  bool selected = false;
};

// Checks one screenshot of the panel in `theme`: `rows` are on screen, `queryShown` tells whether
// the search field holds text.
void checkPanel(const QImage& shot, const PanelParts& parts, const Theme& theme,
                const std::vector<RowCheck>& rows, bool queryShown, const std::string& where) {
  SCOPED_TRACE(where);
  ASSERT_FALSE(shot.isNull());
  ASSERT_FALSE(parts.frame.isEmpty());
  // Opaque: the panel's own surface fills it, whatever window is behind.
  const QColor expected = TavrelSettings::panelSurface(theme);
  const QColor surface = dominantColor(shot, parts.frame.adjusted(16, 16, -16, -16));
  EXPECT_TRUE(near(surface, expected))
      << "panel surface " << rgb(surface) << ", the theme's is " << rgb(expected);

  if (queryShown) {
    EXPECT_GE(strongestContrast(shot, parts.query), kTextContrast) << "the typed query";
  }
  for (const RowCheck& row : rows) {
    ASSERT_TRUE(parts.rows.count(row.name)) << row.name;
    // The title sits in the left part of its row; the badges have their own colours.
    const QRect cell = parts.rows.at(row.name);
    const QRect title = cell.adjusted(0, 0, -cell.width() / 2, 0);
    EXPECT_GE(strongestContrast(shot, title), row.minimum) << row.name;
    if (row.selected) {
      const QColor selection = dominantColor(shot, title);
      EXPECT_GE(contrastRatio(selection, surface), kSelectionContrast)
          << "the selection " << rgb(selection) << " of " << row.name << " on " << rgb(surface);
    }
  }
  // The browsing-mode picker and the menu button, right of the search field.
  const QRect buttons(parts.query.right() + 1, parts.query.top(),
                      parts.frame.right() - parts.query.right() - 8, parts.query.height());
  EXPECT_GE(strongestContrast(shot, buttons), kControlContrast) << "the header's buttons";
}

// The stored "selectedLightTheme", or its default while none is stored.
std::string storedLightTheme(const TavrelHome& home) {
  std::ifstream in(home.defaultsFile());
  const auto json = nlohmann::json::parse(in, nullptr, false);
  if (!json.is_object() || !json.contains("selectedLightTheme")) {
    return std::string(TavrelSettings::kDefaultLightThemeID);
  }
  const auto& value = json["selectedLightTheme"];
  return value.is_string() ? value.get<std::string>()
         : value.is_object() && value.contains("value") && value["value"].is_string()
             ? value["value"].get<std::string>()
             : value.dump();
}

// The entries of the panel's menu button, top to bottom, as the arrow keys reach them.
enum class GeneralMenuEntry { hide = 1, focusSearchField, view, resetPosition, about, settings };

// Opens the panel's menu button with the pointer, the panel shown over `target`, and chooses
// `entry` with the keyboard.
// `ratio`: Qt reports positions to the accessibility bus in its scaled (logical) pixels.
bool chooseFromGeneralMenu(Tavrel& tavrel, Keyboard& keys, pid_t target, GeneralMenuEntry entry,
                           double ratio = 1) {
  if (const auto active = activate(target); !active) {
    ADD_FAILURE() << active.message();
    return false;
  }
  if (const PanelView panel = showPanel(tavrel, keys); !shown(panel)) {
    shoot("no-panel");
    ADD_FAILURE() << "no panel: " << describe(panel);
    return false;
  }
  const auto button = waitForAccessible(tavrel.pid(), {ATSPI_ROLE_PUSH_BUTTON}, "General Menu");
  if (!button) {
    ADD_FAILURE() << "no General Menu button: " << describe(tavrel.panel());
    return false;
  }
  const int before = popupCount();
  click(button->extents.center() * ratio);
  if (!waitUntil([&] { return popupCount() > before; }, 5s)) {
    shoot("no-general-menu");
    ADD_FAILURE() << "the General Menu did not open";
    return false;
  }
  for (int i = 0; i < static_cast<int>(entry); ++i) keys.press(XK_Down);
  keys.press(XK_Return);
  return true;
}

// Starts a compositing manager and waits until it owns the compositing selection.
testsupport::AppProcess startCompositor(const std::vector<std::string>& argv) {
  testsupport::LaunchOptions options;
  options.appearTimeout = 0ms;
  auto compositor = testsupport::startApplication(argv.front(), argv, options);
  EXPECT_TRUE(waitUntil(
      [] {
        auto c = platform::x11::Connection::open();
        const Atom atom = XInternAtom(c->display(), "_NET_WM_CM_S0", False);
        return XGetSelectionOwner(c->display(), atom) != 0;
      },
      10s))
      << argv.front() << " did not take the compositing selection";
  return compositor;
}

// The panel over mousepad, without a query: its surface and the group header in `theme`.
// Mousepad reports the menus of its menu bar as disabled, which text contrast rules leave out; the
// sample's items stand for the rows.
void checkPanelOverMousepad(Tavrel& tavrel, Keyboard& keys, pid_t mousepad, const Theme& theme,
                            const std::string& shot) {
  ASSERT_TRUE(activate(mousepad));
  ASSERT_TRUE(shown(showPanel(tavrel, keys))) << describe(tavrel.panel());
  const PanelView panel =
      tavrel.waitForPanel([](const PanelView& p) { return p.shown && p.hasRow("Menu Items"); });
  ASSERT_TRUE(panel.hasRow("Menu Items")) << describe(panel);
  checkPanel(shoot(shot, &panel), panelParts(tavrel.pid()), theme, {{"Menu Items"}}, false,
             "over mousepad");
  keys.press(XK_Escape);
  ASSERT_TRUE(panelClosed(tavrel.pid()));
}

// A copy of System Light with the glass effect turned off, as the theme editor makes it: its
// background is fully transparent.
Theme systemLightWithoutGlass() {
  Theme theme = TavrelSettings::systemLightTheme();
  theme.id = "6c1f7e9a-3b0d-4a53-9e57-2f4b8d0c1a21";
  theme.kind = Theme::Kind::custom;
  theme.name = "System Light Without Glass";
  theme.isGlassEffectEnabled = false;
  return theme;
}

// The panel after typing `query` over the sample, once the status bar shows `path`: the path of
// the first result, which is selected.
PanelView typeOverTheSample(Tavrel& tavrel, Keyboard& keys, pid_t sample, const std::string& query,
                            const std::string& path) {
  EXPECT_TRUE(activate(sample));
  if (!shown(showPanel(tavrel, keys)) ||
      !tavrel.waitForPanel([](const PanelView& p) { return p.hasRow("Tools"); }).hasRow("Tools")) {
    return tavrel.panel();  // the caller finds no path, and says what is on screen
  }
  keys.type(query);
  return tavrel.waitForPanel(
      [&](const PanelView& p) { return p.query == query && p.hasLabel(path); });
}

void everyThemeOverMousepadAndTheSample(bool composited) {
  const std::string setting = composited ? "composited" : "plain";
  std::optional<testsupport::AppProcess> compositor;
  if (composited) compositor = startCompositor({"xcompmgr"});
  TavrelHome home;
  home.store({.clearSearchStateImmediately = true});
  auto themes = TavrelSettings::builtInThemes();
  themes.push_back(systemLightWithoutGlass());
  {
    auto defaults = platform::DefaultsStore::atPath(home.defaultsFile());
    defaults->set(TavrelSettings::keys::customThemes,
                  *TavrelSettings::CustomThemesCodec::encode({themes.back()}));
    defaults->flush();
  }
  auto sample = testsupport::startSampleApp();
  auto mousepad = testsupport::startMousepad();
  Tavrel tavrel(home);
  Keyboard keys;
  ASSERT_TRUE(chooseFromGeneralMenu(tavrel, keys, mousepad.pid(), GeneralMenuEntry::settings))
      << describe(tavrel.panel());
  const auto appearance = waitForAccessible(
      tavrel.pid(), {ATSPI_ROLE_PUSH_BUTTON, ATSPI_ROLE_TOGGLE_BUTTON, ATSPI_ROLE_CHECK_BOX},
      "Appearance");
  ASSERT_TRUE(appearance) << "no Settings window with an Appearance tab";
  click(appearance->extents.center());
  // Qt names a combo box by its current text: the Light picker is the upper of the two.
  std::optional<Found> light;
  waitUntil(
      [&] {
        for (auto& combo : findAll(tavrel.pid(), {ATSPI_ROLE_COMBO_BOX})) {
          if (!light || combo.extents.top() < light->extents.top()) light = std::move(combo);
        }
        return light.has_value();
      },
      10s);
  ASSERT_TRUE(light) << "no Light theme picker";

  for (std::size_t i = 0; i < themes.size(); ++i) {
    const Theme& theme = themes[i];
    SCOPED_TRACE(setting + " " + theme.name);
    // The next theme in the Light picker: its list opened and the theme's entry clicked with the
    // pointer. The first theme is the default. The entry is looked for in the picker's own list
    // (the theme table holds the same names), once the list has the keyboard: a key or a click
    // sent the moment the list maps can reach the window below it.
    if (i > 0) {
      // The Settings window itself, found by its title: the panel that has just hidden is Tavrel's
      // too, and the window manager may still list it, and name it active, for a moment; a click
      // sent then lands on the window in front of Settings.
      const auto settings = waitForWindowTitled(tavrel.pid(), "Appearance");
      ASSERT_TRUE(settings) << "no Settings window";
      {
        auto c = platform::x11::Connection::open();
        ASSERT_TRUE(c && testsupport::bringToFront(*c, settings->window));
      }
      const auto front = waitInFront(tavrel.pid(), "Appearance");
      ASSERT_TRUE(front && inFrontAndOnScreen(*front))
          << (front ? describe(*front) : std::string("no Settings window"));
      const int before = popupCount();
      click(extentsOf(light->node.get()).center());
      std::optional<Found> entry;
      const bool listed = waitUntil(
          [&] {
            entry.reset();
            for (auto& item : listEntries(light->node.get())) {
              if (accessibleName(item.node.get()) == theme.name) entry = std::move(item);
            }
            return popupCount() > before && entry && !entry->extents.isEmpty() &&
                   hasKeyboard(listEntries(light->node.get()));
          },
          5s);
      if (!listed) shoot("no-theme-list");
      ASSERT_TRUE(listed) << "no theme list with " << theme.name;
      click(entry->extents.center());
    }
    ASSERT_TRUE(waitUntil([&] { return storedLightTheme(home) == theme.id; }, 10s))
        << "selectedLightTheme is " << storedLightTheme(home);

    checkPanelOverMousepad(tavrel, keys, mousepad.pid(), theme,
                           setting + "-" + theme.id + "-mousepad");

    // The first result is selected: an enabled row over another one, then a disabled row (the
    // sample's "Print…" is disabled).
    struct Typed {
      std::string query, path;
      std::vector<RowCheck> rows;
    };
    for (const Typed& typed :
         {Typed{"zoom", "View \u203a Zoom In", {{"Zoom In", kTextContrast, true}, {"Zoom Out"}}},
          Typed{"print", "File \u203a Print\u2026", {{"Print\u2026", kDisabledContrast, true}}}}) {
      const PanelView panel =
          typeOverTheSample(tavrel, keys, sample.pid(), typed.query, typed.path);
      ASSERT_TRUE(panel.hasLabel(typed.path)) << describe(panel);
      checkPanel(shoot(setting + "-" + theme.id + "-sample-" + typed.query, &panel),
                 panelParts(tavrel.pid()), theme, typed.rows, true,
                 "over the sample: " + typed.query);
      keys.press(XK_Escape);
      ASSERT_TRUE(panelClosed(tavrel.pid()));
    }
  }
  EXPECT_TRUE(tavrel.running());
}

// The contact sheet a run attaches: a short run's screenshots (the demo's four) at full size, where
// the panel's text reads; a long run's reduced, to half size at the least.
TEST(TavrelLooks, TheContactSheetKeepsAShortRunsScreenshotsReadable) {
  const Rect screen = screenRect();
  std::vector<QImage> shots;
  for (int i = 0; i < 4; ++i) {
    QImage shot(screen.width, screen.height, QImage::Format_RGB32);
    shot.fill(QColor::fromHsv(i * 60, 128, 200));
    shot.setPixel(i, i, 0xff000000u);  // a detail only full size keeps
    shots.push_back(shot);
  }
  const QImage sheet = contactSheet(shots);
  ASSERT_FALSE(sheet.isNull());
  for (int i = 0; i < 4; ++i) {
    const QRect tile((i % 2) * screen.width, (i / 2) * screen.height, screen.width, screen.height);
    EXPECT_EQ(sheet.copy(tile), shots[static_cast<std::size_t>(i)])
        << "shot " << i << " is not whole in the " << sheet.width() << "x" << sheet.height()
        << " sheet";
  }
  const std::vector<QImage> longRun(60, shots.front());
  const QImage reduced = contactSheet(longRun);
  EXPECT_GE(reduced.width(), screen.width) << "two tiles of a row below half size";
}

TEST(TavrelLooks, EveryThemeWithoutACompositor) {
  everyThemeOverMousepadAndTheSample(false);
}

TEST(TavrelLooks, EveryThemeUnderXcompmgr) {
  everyThemeOverMousepadAndTheSample(true);
}

// The other compositing manager that desktops run: the default theme, whose glass is painted as
// an opaque material, hides the window behind the panel there too. (Its render backend: the test
// session has no OpenGL.)
TEST(TavrelLooks, DefaultThemeUnderPicom) {
  auto compositor = startCompositor({"picom", "--backend", "xrender", "--config", "/dev/null"});
  TavrelHome home;
  home.store({.clearSearchStateImmediately = true});
  auto mousepad = testsupport::startMousepad();
  Tavrel tavrel(home);
  Keyboard keys;
  checkPanelOverMousepad(tavrel, keys, mousepad.pid(), TavrelSettings::systemLightTheme(),
                         "picom-default-light-mousepad");
  EXPECT_TRUE(tavrel.running());
}

// The windows besides the panel, at device-pixel ratios 1 and 2: the welcome window and the crash
// report that a first launch after a crash shows, About, and Settings with every pane.
void windowsAtScale(const std::string& scale) {
  SCOPED_TRACE("QT_SCALE_FACTOR=" + scale);
  const double ratio = std::stod(scale);
  // Accessible extents are in Qt's scaled pixels; the screen is in device pixels.
  auto onScreen = [ratio](const QRect& r) {
    return QRect((QPointF(r.topLeft()) * ratio).toPoint(), (QSizeF(r.size()) * ratio).toSize());
  };
  TavrelHome home;
  home.store({.clearSearchStateImmediately = true, .onboarded = false});
  const fs::path reports =
      home.root() / "state" / std::string(platform::kTavrelBundleIdentifier) / "DiagnosticReports";
  fs::create_directories(reports);
  std::ofstream(reports / "Tavrel-2026-01-02-030405.ips")
      << "Process: tavrel\nException Type: SIGSEGV\n\nThread 0 Crashed:\n0 tavrel 0x1234\n";
  auto mousepad = testsupport::startMousepad();
  Tavrel tavrel(home, {{"QT_SCALE_FACTOR", scale}});
  Keyboard keys;

  auto close = [](const WindowInfo& w) {
    auto c = platform::x11::Connection::open();
    platform::x11::requestClose(*c, w.window);
    XFlush(c->display());
  };
  auto closed = [&](const WindowInfo& w) {
    return waitUntil(
        [&] {
          for (const auto& other : clientWindows()) {
            if (other.window == w.window) return false;
          }
          return true;
        },
        10s);
  };
  // The crash report comes first, then the welcome window.
  const auto report = waitForWindowTitled(tavrel.pid(), "Tavrel");
  ASSERT_TRUE(report) << "no crash report window";
  shoot("x" + scale + "-crash-report");
  const auto closeButton = waitForAccessible(tavrel.pid(), {ATSPI_ROLE_PUSH_BUTTON}, "Close");
  ASSERT_TRUE(closeButton) << "the crash report has no Close button";
  click(onScreen(closeButton->extents).center());
  ASSERT_TRUE(closed(*report));
  const auto welcome = waitForWindowTitled(tavrel.pid(), "Welcome to Tavrel");
  ASSERT_TRUE(welcome) << "no welcome window";
  shoot("x" + scale + "-welcome");
  const auto start =
      waitForAccessible(tavrel.pid(), {ATSPI_ROLE_PUSH_BUTTON}, "Start using Tavrel");
  ASSERT_TRUE(start) << "the welcome window has no Start button";
  click(onScreen(start->extents).center());
  ASSERT_TRUE(closed(*welcome));

  ASSERT_TRUE(chooseFromGeneralMenu(tavrel, keys, mousepad.pid(), GeneralMenuEntry::about, ratio));
  const auto about = waitForWindowTitled(tavrel.pid(), "About Tavrel");
  ASSERT_TRUE(about) << "no About window";
  EXPECT_TRUE(waitUntil(
      [&] {
        const auto active = activeWindow();
        return active && active->window == about->window;
      },
      5s))
      << "the About window did not come to the front; the active window is \""
      << (activeWindow() ? activeWindow()->title : std::string("none")) << "\"";
  shoot("x" + scale + "-about");
  close(*about);
  ASSERT_TRUE(closed(*about));

  ASSERT_TRUE(
      chooseFromGeneralMenu(tavrel, keys, mousepad.pid(), GeneralMenuEntry::settings, ratio));
  const std::vector<AtspiRole> tabRoles = {ATSPI_ROLE_PUSH_BUTTON, ATSPI_ROLE_TOGGLE_BUTTON,
                                           ATSPI_ROLE_CHECK_BOX};
  ASSERT_TRUE(waitForAccessible(tavrel.pid(), tabRoles, "Appearance")) << "no Settings window";
  for (const char* pane : {"General", "Appearance", "Rules", "Scripts"}) {
    const auto tab = waitForAccessible(tavrel.pid(), tabRoles, pane);
    ASSERT_TRUE(tab) << pane;
    click(onScreen(tab->extents).center());
    const auto window = waitForWindowTitled(tavrel.pid(), pane);
    ASSERT_TRUE(window) << "the " << pane << " pane";
    EXPECT_TRUE(waitUntil([&] { return sizeSettled(*window); }, 10s))
        << "the Settings window did not settle at the " << pane << " pane's size";
    const QImage shot = shoot("x" + scale + "-settings-" + pane);
    // The tab's icon sits above its label: the middle of the tab's top part is not blank.
    const QRect box = onScreen(tab->extents);
    const int side = std::max(8, box.height() / 3);
    const QRect icon(box.center().x() - side / 2, box.top() + 2, side, side);
    EXPECT_GE(strongestContrast(shot, icon), kControlContrast) << "the " << pane << " tab's icon";
  }
  EXPECT_TRUE(tavrel.running());
}

TEST(TavrelLooks, WindowsAtDevicePixelRatioOne) {
  windowsAtScale("1");
}

TEST(TavrelLooks, WindowsAtDevicePixelRatioTwo) {
  windowsAtScale("2");
}

}  // namespace
