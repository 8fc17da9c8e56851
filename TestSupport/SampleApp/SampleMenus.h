#pragma once
// The menu bar of tavrel-sample-app, as data. The application builds its menus from this table and
// tests compare what they read over AT-SPI against it, so the two cannot drift apart.
//
// The table is in pre-order: an entry belongs to the nearest entry above it whose depth is one
// less. Depth 0 entries are the menus of the menu bar. Consecutive radio entries under one parent
// form one exclusive group. Titles are Qt texts: '&' marks a mnemonic and "&&" is a literal '&';
// `displayTitle` gives the title as AT-SPI shows it.
//
// Press record: every triggered item appends one line to the file given by --press-log, the
// display titles of its path joined by " > ", with '\' written as "\\" and a line feed as "\n"
// so that every press stays one line (`pressRecordLine`). Text set into the Help search field is
// recorded as "Help > Search Help = <text>".
//
// objectName is set on the actions, but Qt 6.4 exposes no accessible id over AT-SPI, so it is not
// visible to a reader there.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport::sample {

enum class EntryKind { action, submenu, separator, checkable, radio, searchField };

// What a triggered item does besides writing its press record. `modal` opens a modal dialog
// (kDialogTitle) from the handler, which returns only when the dialog closes; `window` opens a
// window that is not modal (kNoteWindowTitle) with a text field that has the keyboard (named
// kNoteFieldName, closed by Escape), and returns at once.
enum class Behaviour { none, busy, quit, modal, window };

struct MenuEntry {
  int depth = 0;
  EntryKind kind = EntryKind::action;
  std::string_view title = {};
  std::string_view shortcut = {};  // QKeySequence portable text
  bool enabled = true;
  bool checked = false;
  std::string_view objectName = {};
  Behaviour behaviour = Behaviour::none;
  bool visible = true;  // false: in the menu but hidden, as toolkits keep actions for later
};

// How long the busy item blocks the main loop unless TAVREL_SAMPLE_BUSY_MS or --busy-ms says
// otherwise: long enough that an AT-SPI call made meanwhile times out.
inline constexpr int kDefaultBusyMilliseconds = 5000;

inline constexpr std::string_view kWindowTitle = "Tavrel Sample";
// --generated-items N appends this menu, of submenus holding kGeneratedGroupSize items each.
inline constexpr std::string_view kGeneratedMenuTitle = "Generated";
inline constexpr int kGeneratedGroupSize = 25;
inline constexpr std::string_view kSearchFieldName = "Search Help";
inline constexpr std::string_view kDialogTitle = "Sample Preferences";
inline constexpr std::string_view kNoteWindowTitle = "Sample Note";
inline constexpr std::string_view kNoteFieldName = "Note";

namespace detail {
using K = EntryKind;
using B = Behaviour;
}  // namespace detail

// clang-format off
inline constexpr MenuEntry kMenus[] = {
  {.depth = 0, .kind = detail::K::submenu, .title = "&File"},
  {.depth = 1, .title = "New", .shortcut = "Ctrl+N", .objectName = "file.new"},
  {.depth = 1, .title = "Open\xE2\x80\xA6", .shortcut = "Ctrl+O", .objectName = "file.open"},
  {.depth = 1, .kind = detail::K::submenu, .title = "Open\nRecent", .objectName = "file.recent"},
  {.depth = 2, .title = "notes.txt"},
  {.depth = 2, .title = "todo.md"},
  {.depth = 2, .kind = detail::K::separator},
  {.depth = 2, .title = "Clear Menu"},
  {.depth = 1, .kind = detail::K::separator},
  {.depth = 1, .title = "Save", .shortcut = "Ctrl+S", .objectName = "file.save"},
  {.depth = 1, .title = "Save As\xE2\x80\xA6", .shortcut = "Ctrl+Shift+S"},
  {.depth = 1, .title = "Print\xE2\x80\xA6", .shortcut = "Ctrl+P", .enabled = false},
  {.depth = 1, .title = "Print Preview", .visible = false},
  {.depth = 1, .kind = detail::K::separator},
  {.depth = 1, .title = "Quit", .shortcut = "Ctrl+Q", .objectName = "file.quit", .behaviour = detail::B::quit},

  {.depth = 0, .kind = detail::K::submenu, .title = "&Edit"},
  {.depth = 1, .title = "Undo", .shortcut = "Ctrl+Z"},
  {.depth = 1, .title = "Redo", .shortcut = "Ctrl+Shift+Z"},
  {.depth = 1, .kind = detail::K::separator},
  {.depth = 1, .title = "Cut", .shortcut = "Ctrl+X"},
  {.depth = 1, .title = "Copy", .shortcut = "Ctrl+C"},
  {.depth = 1, .title = "Paste", .shortcut = "Ctrl+V", .enabled = false},
  {.depth = 1, .title = "Delete", .shortcut = "Del"},
  {.depth = 1, .title = "Select All", .shortcut = "Ctrl+A"},
  {.depth = 1, .title = "\xEF\xBF\xBC Insert Object"},
  {.depth = 1, .title = "Copy && Paste Special"},
  {.depth = 1, .kind = detail::K::separator},
  {.depth = 1, .kind = detail::K::submenu, .title = "Find", .objectName = "edit.find"},
  {.depth = 2, .title = "Find\xE2\x80\xA6", .shortcut = "Ctrl+F"},
  {.depth = 2, .title = "Find Next", .shortcut = "F3"},
  {.depth = 2, .title = "Find Previous", .shortcut = "Shift+F3"},
  {.depth = 2, .kind = detail::K::submenu, .title = "Options"},
  {.depth = 3, .kind = detail::K::checkable, .title = "Match Case", .shortcut = "Alt+C"},
  {.depth = 3, .kind = detail::K::checkable, .title = "Whole Words", .shortcut = "Alt+W", .checked = true},
  {.depth = 3, .kind = detail::K::submenu, .title = "Scope"},
  {.depth = 4, .kind = detail::K::radio, .title = "Current Document", .checked = true, .objectName = "edit.find.scope.document"},
  {.depth = 4, .kind = detail::K::radio, .title = "All Documents"},
  {.depth = 4, .kind = detail::K::radio, .title = "Selection", .enabled = false},

  {.depth = 0, .kind = detail::K::submenu, .title = "&View"},
  {.depth = 1, .title = "Zoom In", .shortcut = "Ctrl++"},
  {.depth = 1, .title = "Zoom Out", .shortcut = "Ctrl+-"},
  {.depth = 1, .title = "Actual Size", .shortcut = "Ctrl+0"},
  {.depth = 1, .kind = detail::K::separator},
  {.depth = 1, .kind = detail::K::checkable, .title = "Toolbar", .checked = true, .objectName = "view.toolbar"},
  {.depth = 1, .kind = detail::K::checkable, .title = "Status Bar"},
  {.depth = 1, .kind = detail::K::checkable, .title = "Line Numbers", .enabled = false},
  {.depth = 1, .kind = detail::K::separator},
  {.depth = 1, .kind = detail::K::radio, .title = "Light"},
  {.depth = 1, .kind = detail::K::radio, .title = "Dark"},
  {.depth = 1, .kind = detail::K::radio, .title = "System", .checked = true},
  {.depth = 1, .kind = detail::K::separator},
  {.depth = 1, .title = "Full Screen", .shortcut = "F11"},

  {.depth = 0, .kind = detail::K::submenu, .title = "&Go"},
  {.depth = 1, .title = "Back", .shortcut = "Alt+Left"},
  {.depth = 1, .title = "Forward", .shortcut = "Alt+Right"},
  {.depth = 1, .title = "Parent Folder", .shortcut = "Alt+Up"},
  {.depth = 1, .title = "Child Folder", .shortcut = "Alt+Down"},
  {.depth = 1, .title = "Line Start", .shortcut = "Home"},
  {.depth = 1, .title = "Line End", .shortcut = "End"},
  {.depth = 1, .title = "Page Up", .shortcut = "PgUp"},
  {.depth = 1, .title = "Page Down", .shortcut = "PgDown"},
  {.depth = 1, .title = "Document Start", .shortcut = "Ctrl+Home"},
  {.depth = 1, .title = "Document End", .shortcut = "Ctrl+End"},
  {.depth = 1, .title = "Next Field", .shortcut = "Tab"},
  {.depth = 1, .title = "Previous Field", .shortcut = "Shift+Tab"},
  {.depth = 1, .title = "Confirm", .shortcut = "Return"},
  {.depth = 1, .title = "Dismiss", .shortcut = "Esc"},
  {.depth = 1, .title = "Delete Backward", .shortcut = "Backspace"},
  {.depth = 1, .title = "Delete Word Backward", .shortcut = "Ctrl+Backspace"},

  {.depth = 0, .kind = detail::K::submenu, .title = "&Tools"},
  {.depth = 1, .title = "Terminal", .shortcut = "Ctrl+Alt+T"},
  {.depth = 1, .title = "Command Palette", .shortcut = "Meta+K"},
  {.depth = 1, .title = "Window Switcher", .shortcut = "Meta+Shift+K"},
  {.depth = 1, .title = "Everything", .shortcut = "Ctrl+Alt+Shift+Meta+M"},
  {.depth = 1, .title = "Rebuild", .shortcut = "Alt+Shift+F7"},
  {.depth = 1, .title = "Refresh", .shortcut = "F5"},
  {.depth = 1, .title = "Developer Tools", .shortcut = "F12"},
  {.depth = 1, .title = "Context Menu", .shortcut = "Shift+F10"},
  {.depth = 1, .kind = detail::K::separator},
  {.depth = 1, .title = "Busy", .shortcut = "Ctrl+Alt+B", .objectName = "tools.busy", .behaviour = detail::B::busy},
  {.depth = 1, .title = "Preferences\xE2\x80\xA6", .objectName = "tools.preferences", .behaviour = detail::B::modal},
  {.depth = 1, .kind = detail::K::submenu, .title = "   "},
  {.depth = 2, .title = "Child of Untitled"},
  {.depth = 1, .kind = detail::K::submenu, .title = "Empty"},
  {.depth = 1, .title = "Sticky Note", .objectName = "tools.note", .behaviour = detail::B::window},

  // The Help menu stays last and its search field first, where a Help-menu search looks.
  {.depth = 0, .kind = detail::K::submenu, .title = "&Help"},
  {.depth = 1, .kind = detail::K::searchField, .title = kSearchFieldName, .objectName = "help.search"},
  {.depth = 1, .kind = detail::K::separator},
  {.depth = 1, .title = "Sample Help", .shortcut = "F1"},
  {.depth = 1, .title = "About Tavrel Sample"},
};
// clang-format on

inline constexpr std::size_t kMenuCount = std::size(kMenus);

// The title as AT-SPI shows it: mnemonic markers removed, "&&" kept as one '&'.
std::string displayTitle(std::string_view title);

// Index in kMenus of the parent of entry i, or -1 for a menu of the menu bar.
int parentIndex(std::size_t i);

// Indices in kMenus of the children of entry parent (-1: the menus of the menu bar), in order:
// the visible ones, as a reader of the menus sees them, or all of them, as the application
// builds them.
std::vector<std::size_t> childIndices(int parent);
std::vector<std::size_t> allChildIndices(int parent);

// Display titles from the menu of the menu bar down to entry i.
std::vector<std::string> titlePath(std::size_t i);

// Index of the entry whose display-title path is path; -1 when there is none.
int findEntry(const std::vector<std::string>& path);

// The press-record line for a path of display titles.
std::string pressRecordLine(const std::vector<std::string>& path);

// Items of the GTK sample whose shortcut a press types, each a way that typing it can go wrong:
// a key on the keymap's second level ('+' of Ctrl++, typed with Shift on a US layout), and a
// shortcut whose turn comes after the hold of the person's keys has let the keyboard go (the sample
// started with `arguments` and sent SIGHUP as the press starts, when `late`: every call is then
// answered 700 ms late).
struct ShortcutPress {
  const char* name;
  std::vector<std::string> arguments;
  std::vector<std::string> path;
  bool late;
};
std::vector<ShortcutPress> shortcutPresses();

// Item k (from 0) of the generated menu, the same in every sample: "Group g" holds items
// (g - 1) * kGeneratedGroupSize and on. Every fifth item has a shortcut; each group also holds a
// disabled item, a hidden one, a pair of radio items and a check item.
struct GeneratedItem {
  std::string group;  // the title of its submenu
  std::string title;
  std::string shortcut;                // QKeySequence portable text, or empty
  EntryKind kind = EntryKind::action;  // action, checkable or radio
  bool enabled = true;
  bool checked = false;
  bool visible = true;  // false: in the menu but hidden
  // Its press-record line.
  std::string pressRecord() const;
};
GeneratedItem generatedItem(int k);

// The files of File > Open Recent (its items before the separator) in a sample run with
// --recent-on-signal, where they change while the program runs, as a recent-file list does when
// another program saves a file: SIGUSR1 puts another file ("new-1.txt", "new-2.txt", ...) first,
// SIGUSR2 takes the first one out. The samples keep the items and relabel them (one added or
// removed at the end), as applications with a fixed set of recent-file items do: an item keeps
// its accessible object while its title changes.
class RecentFiles final {
 public:
  // The files the table lists, in order, as the sample builds the menu.
  void add(std::string file) { files_.push_back(std::move(file)); }
  void putNewFirst() { files_.insert(files_.begin(), "new-" + std::to_string(++added_) + ".txt"); }
  void removeFirst() {
    if (!files_.empty()) files_.erase(files_.begin());
  }
  const std::vector<std::string>& files() const { return files_; }
  std::size_t size() const { return files_.size(); }

 private:
  std::vector<std::string> files_;
  int added_ = 0;
};

// The lines of a --relabel-log, one per change of File > Open Recent: whether one of its files
// was highlighted in its shown menu as the change was made. Only then can a press's last look at
// the highlighted file come before the change and its Return after it.
constexpr std::string_view kRelabelledHighlighted = "relabelled with a file highlighted";
constexpr std::string_view kRelabelledQuiet = "relabelled with no file highlighted";

// A recent file as a list that numbers them shows it: "2.  notes.txt" (two spaces, as editors
// align their numbers).
std::string numberedRecentTitle(std::size_t number, std::string_view file);

// How long the Busy item blocks: the --busy-ms value when it is a number of at least 0, else
// TAVREL_SAMPLE_BUSY_MS, else kDefaultBusyMilliseconds.
int busyMilliseconds(std::string_view option);

}  // namespace testsupport::sample
