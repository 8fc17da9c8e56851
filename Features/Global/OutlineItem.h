#pragma once

// The one record of every row the panel can show, its identifier and the builders that make rows
// from menu items, scripts and errors.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Branchwise/TreeNode.h"
#include "Features/Global/AppError.h"
#include "Features/Global/ThemeColor.h"
#include "QuorKit/Features/FuzzyKit/TextRange.h"

namespace MenuBarService {
struct MenuItem;
struct MenuBarCut;
}  // namespace MenuBarService
namespace UserScriptService {
struct UserScript;
}

namespace Tavrel {

using IndexPath = Branchwise::IndexPath;

// Joins path components in subtitles and contextual titles: a space, U+203A, a space.
inline constexpr std::string_view kPathSeparator = " \u203A ";
// The components joined with kPathSeparator ("File › Export › PDF").
std::string joinedPath(const std::vector<std::string>& components);
// A script's file, an absolute path (the file clients' URL).
using FileURL = std::filesystem::path;

// How many selectable rows get a Ctrl-number badge (Ctrl+1 to Ctrl+9).
inline constexpr int kQuickSelectCount = 9;

// The Ctrl-number badge of a row: tags 0 to 8 for the first nine selectable rows, -1 otherwise.
struct QuickSelectionData {
  int tag = -1;
  std::string label;
  bool isHidden = true;
  std::string text;  // `label` as the row shows it: "Ctrl+1"

  static QuickSelectionData none() { return {}; }
  // The badge of the numbered row `tag` (0...8): "⌃1" to "⌃9".
  static QuickSelectionData numbered(int tag);

  friend bool operator==(const QuickSelectionData&, const QuickSelectionData&) = default;
};

// Row icons; one shared image per case is made by the row cells.
enum class ImageID { menuBarItem, menuItem, subMenu, script, placeholder, error };

struct OutlineItem {
  struct ID {
    enum class GroupRow { recents, menuItems, scripts, search, filtering };

    // The Recents copy of a menu item or a script: same target, other identity.
    struct Recent {
      struct MenuItem {
        IndexPath indexPath;
        friend bool operator==(const MenuItem&, const MenuItem&) = default;
      };
      struct Script {
        FileURL url;
        friend bool operator==(const Script&, const Script&) = default;
      };
      std::variant<MenuItem, Script> value;

      static Recent menuItem(IndexPath path) { return Recent{MenuItem{std::move(path)}}; }
      static Recent script(FileURL url) { return Recent{Script{std::move(url)}}; }
      friend bool operator==(const Recent&, const Recent&) = default;
    };

    struct MenuItem {
      IndexPath indexPath;
      friend bool operator==(const MenuItem&, const MenuItem&) = default;
    };
    struct Script {
      FileURL url;
      friend bool operator==(const Script&, const Script&) = default;
    };
    struct Fallback {
      friend bool operator==(const Fallback&, const Fallback&) = default;
    };
    // The line that says a read of the menu bar was cut short (the tree has one at most).
    struct Notice {
      friend bool operator==(const Notice&, const Notice&) = default;
    };

    // Cases in declaration order; the hash mixes the case's position first.
    using Value = std::variant<GroupRow, MenuItem, Script, Recent, Fallback, AppError, Notice>;
    enum class Case { groupRow, menuItem, script, recent, fallback, error, notice };

    Value value = Fallback{};

    static ID groupRow(GroupRow g) { return ID{g}; }
    static ID menuItem(IndexPath path) { return ID{MenuItem{std::move(path)}}; }
    static ID script(FileURL url) { return ID{Script{std::move(url)}}; }
    static ID recent(Recent r) { return ID{std::move(r)}; }
    static ID fallback() { return ID{Fallback{}}; }
    static ID error(AppError e) { return ID{std::move(e)}; }
    static ID notice() { return ID{Notice{}}; }

    Case kind() const { return static_cast<Case>(value.index()); }
    const GroupRow* groupRowValue() const { return std::get_if<GroupRow>(&value); }
    const IndexPath* menuItemPath() const;
    const FileURL* scriptURL() const;
    const Recent* recentValue() const { return std::get_if<Recent>(&value); }
    const AppError* errorValue() const { return std::get_if<AppError>(&value); }

    friend bool operator==(const ID&, const ID&) = default;
  };

  ID id;
  std::string title;
  std::string subtitle;
  std::vector<std::string> pathComponents;
  std::string searchTitle;
  bool isEnabled = true;
  std::string commandLabel;
  std::string commandText;  // `commandLabel` as the row shows it: "Ctrl+Shift+S"
  std::string mark;
  int depth = 0;
  // The frecency key: the menu item's URL or the script's file URL, as absolute URL text.
  std::optional<std::string> url;
  std::optional<ImageID> imageID;
  double fuzzyRank = 0;
  // Byte ranges of `title` (UTF-8) to draw as matched.
  std::vector<QuorKit::TextRange> matchRanges;
  double frecencyScore = 0;
  bool isLeaf = true;
  bool isExpandable = false;
  QuickSelectionData quickSelectData;
  // Unique by `id` by construction (index paths, file URLs).
  std::vector<OutlineItem> children;
  // Sub-items a row of the flat list stands for without carrying them (the list shows only
  // their number, and a big menu's rows would carry the whole tree through every copy of the
  // update): counted with `children` in the badge.
  std::size_t hiddenChildCount = 0;
  bool isValid = true;
  bool isCountBadgeHidden = true;
  bool isSubtitleHidden = true;
  double lineHeight = 0;
  double rowHeight = 0;
  double textSize = 0;
  ThemeColor textColor = initialTheme().text;
  ThemeColor secondaryTextColor = initialTheme().secondaryText;
  ThemeColor selectedContentColor = initialTheme().selectedContent;
  ThemeColor selectedContentBackgroundColor = initialTheme().selectedContentBackground;
  ThemeColor selectionColor = initialTheme().selection;
  ThemeColor accentColor = initialTheme().accent;

  friend bool operator==(const OutlineItem&, const OutlineItem&) = default;
};

using GroupRow = OutlineItem::ID::GroupRow;

// Whether the selection can rest on the row (keyboard moves skip the others, and only these
// get a Ctrl-number badge): not group rows, and of the error rows only the missing Accessibility
// permission, which leads somewhere (it asks for the permission).
bool isSelectable(const OutlineItem& row);
// The same, from the row's identifier alone.
bool isSelectable(const OutlineItem::ID& id);

// "Recents", "Menu Items", "Scripts", "Search", "Filtering".
std::string_view title(GroupRow group);

// The row of a menu item with the rows of its whole submenu below it.
OutlineItem makeMenuItemOutlineItems(const MenuBarService::MenuItem& item);
OutlineItem makeErrorOutlineItem(const AppError& error);
// The row that says the menu bar was read only up to a cap, with the cut's own message.
OutlineItem makeCutNoticeOutlineItem(const MenuBarService::MenuBarCut& cut);
OutlineItem makeScriptOutlineItems(const UserScriptService::UserScript& script);
OutlineItem makeGroupRowItem(GroupRow group);
// Shared rows, made once on first use.
const OutlineItem& recentsGroupRowItem();
const OutlineItem& menuItemsGroupRowItem();
const OutlineItem& scriptsGroupRowItem();
const OutlineItem& searchGroupRowItem();
const OutlineItem& filteringGroupRowItem();
const OutlineItem& makeHelpMenuSearchItem();
// The row as the flat list shows it: a copy without its children (a row can hold a whole menu),
// whose valid ones it counts in `hiddenChildCount`.
OutlineItem listRowOf(const OutlineItem& row);
// A row that carries only `id`: finds the shown row of an identifier, equals no real row.
OutlineItem makeIDOnlyOutlineItem(OutlineItem::ID id);

// "file:///home/me/My%20Script.sh": the frecency key of a script.
std::string fileURLString(const FileURL& path);

}  // namespace Tavrel

template <>
struct std::hash<Tavrel::OutlineItem::ID> {
  std::size_t operator()(const Tavrel::OutlineItem::ID& id) const;
};
template <>
struct std::hash<Tavrel::QuickSelectionData> {
  std::size_t operator()(const Tavrel::QuickSelectionData& q) const;
};
template <>
struct std::hash<Tavrel::OutlineItem> {
  std::size_t operator()(const Tavrel::OutlineItem& item) const;
};
