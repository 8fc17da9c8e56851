/*
 * Reads, switches and watches the core keyboard's XKB groups on the X server, and gets layout data
 * from the installed xkb rules. readKeyboard joins two sources by group number: the root window
 * property gives layout and variant codes, and the server's group names give the names to show.
 * Single requests run through the request-connection helpers, while watchKeyboard has an event
 * thread whose callbacks share one Watch. compileKeymap and typesLatinLetters work on libxkbcommon
 * keymaps and need no X connection.
 */
#include "QuorKit/Dependencies/TextInputSourcesClient/XkbLayouts.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <xkbcommon/xkbcommon.h>

#include <fstream>
#include <sstream>
#include <utility>

#include "Platform/X11/Connection.h"
#include "Platform/X11/EventThread.h"
#include "QuorKit/Dependencies/UnicodeUtilitiesClient.h"
#include "QuorKit/Dependencies/X11Requests.h"

namespace QuorKit::xkb {

namespace x11 = platform::x11;

namespace {

constexpr const char* kRulesNamesProperty = "_XKB_RULES_NAMES";
constexpr const char* kLayoutList = "/usr/share/X11/xkb/rules/evdev.lst";

// Keeps empty fields, because a field's position is its group number: ",nodeadkeys" gives "" and
// "nodeadkeys".
std::vector<std::string> splitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, ',')) parts.push_back(part);
  // getline reports no empty field after a final comma, so it is added here: "us," gives "us" and
  // "". Empty text gives no fields.
  if (!text.empty() && text.back() == ',') parts.emplace_back();
  return parts;
}

bool hasXkb(Display* display) {
  int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  // The versions go in as the ones compiled against. Xlib also needs this query before other Xkb
  // calls on the display.
  return XkbQueryExtension(display, &opcode, &event, &error, &major, &minor);
}

// The index in the result is the group number, which readKeyboard relies on.
std::vector<std::string> groupNames(Display* display) {
  std::vector<std::string> names;
  XkbDescPtr description = XkbAllocKeyboard();
  if (!description) return names;
  if (XkbGetNames(display, XkbGroupNamesMask, description) == Success && description->names) {
    for (int group = 0; group < XkbNumKbdGroups; ++group) {
      const Atom atom = description->names->groups[group];
      // Stopping at the first unset group leaves no gaps, so the indexes stay equal to the group
      // numbers.
      if (atom == None) break;
      char* text = XGetAtomName(display, atom);
      // An unreadable name still takes its place as "", otherwise later names would move to the
      // wrong group.
      names.emplace_back(text ? text : "");
      if (text) XFree(text);
    }
  }
  // True frees the whole description, including the names that XkbGetNames attached to it.
  XkbFreeKeyboard(description, 0, True);
  return names;
}

}  // namespace

// Name and group are left out, so an enabled layout and the same layout from installedLayouts get
// equal ids.
std::string sourceId(const Layout& layout) {
  return "xkb:" + layout.layout + (layout.variant.empty() ? "" : "+" + layout.variant);
}

std::vector<Layout> splitRulesNames(const std::string& layouts, const std::string& variants) {
  std::vector<Layout> out;
  const auto names = splitCommas(layouts);
  const auto variantNames = splitCommas(variants);
  // XKB has at most four groups (XkbNumKbdGroups); further codes in the property cannot be one.
  for (std::size_t i = 0; i < names.size() && i < XkbNumKbdGroups; ++i) {
    // Skips the entry but still counts its position: "us,,de" gives us as group 0 and de as group
    // 2.
    if (names[i].empty()) continue;
    // The variants list may be shorter than the layouts list. The code stands in as the name until
    // readKeyboard finds a better one.
    out.push_back(Layout{names[i], i < variantNames.size() ? variantNames[i] : "", names[i],
                         static_cast<int>(i)});
  }
  return out;
}

std::optional<Keyboard> readKeyboard() {
  return withRequestConnectionOr<std::optional<Keyboard>>(
      std::nullopt, [](x11::Connection& c) -> std::optional<Keyboard> {
        if (!hasXkb(c.display())) return std::nullopt;
        Keyboard keyboard;
        const auto fields = x11::stringListProperty(c, c.root(), kRulesNamesProperty);
        // The property holds rules, model, layouts, variants and options in that order. With fewer
        // than three fields the layouts stay empty, but a Keyboard is still returned.
        if (fields && fields->size() >= 3) {
          keyboard.layouts = splitRulesNames((*fields)[2], fields->size() > 3 ? (*fields)[3] : "");
        }
        const auto names = groupNames(c.display());
        for (auto& layout : keyboard.layouts) {
          // A group the server has no name for keeps its layout code as its name.
          if (layout.group < static_cast<int>(names.size()) && !names[layout.group].empty()) {
            layout.name = names[layout.group];
          }
        }
        XkbStateRec state{};
        if (XkbGetState(c.display(), XkbUseCoreKbd, &state) == Success) {
          // The locked group is the lasting choice; a group that is only latched or held down does
          // not count. Compare it with Layout::group, not with an index into layouts, since empty
          // entries are skipped there. It stays 0 if the state cannot be read.
          keyboard.currentGroup = state.locked_group;
        }
        return keyboard;
      });
}

bool lockGroup(int group) {
  return withRequestConnection([group](x11::Connection& c) {
    if (!hasXkb(c.display())) return false;
    const bool sent = XkbLockGroup(c.display(), XkbUseCoreKbd, static_cast<unsigned>(group));
    // XkbLockGroup only queues the request. The sync sends it and waits until the server has
    // handled it.
    XSync(c.display(), False);
    return sent;
  });
}

// Without the list file the loop never runs and the result is empty.
std::vector<Layout> installedLayouts() {
  std::vector<Layout> out;
  std::ifstream in(kLayoutList);
  std::string line;
  bool inLayouts = false;
  while (std::getline(in, line)) {
    if (line.rfind("! ", 0) == 0) {
      // Each "! " heading starts a section, so any heading other than "! layout" ends the layouts.
      inLayouts = line == "! layout";
      continue;
    }
    if (!inLayouts) continue;
    std::istringstream fields(line);
    Layout layout;
    if (!(fields >> layout.layout)) continue;
    // The rest of the line is the name, spaces included: "us  English (US)" gives "us" and
    // "English (US)".
    std::getline(fields >> std::ws, layout.name);
    out.push_back(std::move(layout));
  }
  return out;
}

std::shared_ptr<xkb_keymap> compileKeymap(const Layout& layout) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!context) return nullptr;
  const xkb_rule_names names{"evdev", "pc105", layout.layout.c_str(), layout.variant.c_str(),
                             nullptr};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  xkb_context_unref(context);  // the keymap keeps its own reference
  if (!keymap) return nullptr;
  // The pointer takes over the one reference from xkb_keymap_new_from_names and gives it back
  // through xkb_keymap_unref.
  return std::shared_ptr<xkb_keymap>(keymap, xkb_keymap_unref);
}

bool typesLatinLetters(xkb_keymap* keymap, std::uint32_t group) {
  if (!keymap || group >= xkb_keymap_num_layouts(keymap)) return false;
  std::uint32_t letters = 0;  // bit n: letter 'a' + n seen
  // Virtual key codes of the main block and keypad; the positions without a key answer none.
  for (std::int64_t key = 0; key < 0x80; ++key) {
    const auto text = keyTranslation::translate(keymap, group, key);
    if (text && text->size() == 1 && (*text)[0] >= 'a' && (*text)[0] <= 'z') {
      // 'c' sets bit 2. A letter found on several keys sets the same bit again, which changes
      // nothing.
      letters |= 1u << ((*text)[0] - 'a');
    }
  }
  // All 26 low bits must be set, so a single missing letter gives false.
  return letters == (1u << 26) - 1;
}

namespace {

// State shared by the callbacks of watchKeyboard. The event base starts at -1, which no X event
// type equals.
struct Watch {
  int xkbEventBase = -1;
  Atom rulesNames = None;
  bool enabledChanged = false;
  bool selectedChanged = false;
  std::function<void(bool, bool)> changed;
  std::unique_ptr<x11::EventThread> thread;
};

}  // namespace

std::shared_ptr<void> watchKeyboard(std::function<void(bool, bool)> changed) {
  auto watch = std::make_shared<Watch>();
  watch->changed = std::move(changed);
  Watch* raw = watch.get();  // the thread ends before the watch is freed
  watch->thread = x11::EventThread::start(
      "keyboard-layout",
      [raw](x11::Connection& c, const XEvent& event) {
        // All XKB events arrive under this one event type; xkb_type tells them apart.
        if (event.type == raw->xkbEventBase) {
          const auto& xkbEvent = reinterpret_cast<const XkbEvent&>(event);
          switch (xkbEvent.any.xkb_type) {
            case XkbNewKeyboardNotify:
            case XkbNamesNotify:
              raw->enabledChanged = true;
              break;
            case XkbStateNotify:
              raw->selectedChanged = true;
              break;
            default:
              break;
          }
        } else if (event.type == PropertyNotify && event.xproperty.atom == raw->rulesNames) {
          raw->enabledChanged = true;
        }
        (void)c;
      },
      [raw](x11::Connection& c) {
        Display* display = c.display();
        int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (!XkbQueryExtension(display, &opcode, &raw->xkbEventBase, &error, &major, &minor))
          return;
        raw->rulesNames = c.atom(kRulesNamesProperty);
        XkbSelectEvents(display, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbNamesNotifyMask,
                        XkbNewKeyboardNotifyMask | XkbNamesNotifyMask);
        // Selecting only the group lock detail keeps ordinary modifier presses from raising state
        // events.
        XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbGroupLockMask,
                              XkbGroupLockMask);
        XSelectInput(display, c.root(), PropertyChangeMask);
        XSync(display, False);
      },
      [raw](x11::Connection&) {
        if (!raw->enabledChanged && !raw->selectedChanged) return;
        // The flags are cleared before the call, so several events noted since the last call
        // become one call: two name changes give changed(true, false).
        const bool enabled = std::exchange(raw->enabledChanged, false);
        const bool selected = std::exchange(raw->selectedChanged, false);
        raw->changed(enabled, selected);
      });
  if (!watch->thread) return nullptr;
  // A change made once this returns must be seen: the selection above has reached the server.
  watch->thread->call([](x11::Connection&) {});
  // Destroying the handle joins the thread first (member order would free `changed` first).
  return std::shared_ptr<void>(watch.get(), [watch](void*) mutable { watch->thread.reset(); });
}

}  // namespace QuorKit::xkb
