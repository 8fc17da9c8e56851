/*
 * Turns menu items, scripts, errors and the panel's fixed entries into rows of one type, and
 * decides from an ID whether a row can be selected. The menu tree is converted recursively, from
 * the role, path and validity of each item. The builders set no colours or text sizes, which
 * styleOutlineItem fills in. The hashes at the end build on one another, from the error or path up
 * through the ID to the whole row.
 */
#include "Features/Global/OutlineItem.h"

#include <algorithm>
#include <cstdio>

#include "Packages/MenuBarService/Public/MenuBar.h"
#include "Packages/MenuBarService/Public/MenuItem.h"
#include "Packages/UserScriptService/UserScript.h"
#include "Platform/Foundation/Hashing.h"
#include "QuorKit/Features/HotKeyManager/ShortcutText.h"

namespace Tavrel {

namespace {

// clang-format off
constexpr std::string_view kGroupTitles[] = {"Recents", "Menu Items", "Scripts", "Search", "Filtering"};
constexpr double           kGroupRowHeight = 16.0;
constexpr std::string_view kHelpMenuSearchTitle = "Search Help Menu";
constexpr std::string_view kScriptsPathComponent = "Scripts";
// The badge shows Tavrel's own command key: Ctrl.
constexpr std::string_view kQuickSelectModifier = "\u2303";
// clang-format on

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  // A count past the end joins all the parts; a count of 0 gives an empty string.
  for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
    if (i > 0) out += kPathSeparator;
    out += parts[i];
  }
  return out;
}

struct RoleLook {
  bool isLeaf;
  std::optional<ImageID> image;
};

RoleLook lookOf(const std::optional<MenuBarService::MenuItem::Role>& role) {
  using Role = MenuBarService::MenuItem::Role;
  // An item that reports no role is shown as a leaf without an image.
  if (!role) return {true, std::nullopt};
  switch (*role) {
    case Role::app:
    case Role::menuBar:
      return {false, std::nullopt};
    case Role::menuBarItem:
      return {false, ImageID::menuBarItem};
    case Role::subMenu:
      return {false, ImageID::subMenu};
    case Role::menuItem:
      return {true, ImageID::menuItem};
  }
  return {true, std::nullopt};
}

}  // namespace

std::string joinedPath(const std::vector<std::string>& components) {
  return joined(components, components.size());
}

// Only the ID counts, so a disabled row can still be selected.
bool isSelectable(const OutlineItem& row) {
  return isSelectable(row.id);
}

bool isSelectable(const OutlineItem::ID& id) {
  using Case = OutlineItem::ID::Case;
  switch (id.kind()) {
    case Case::menuItem:
    case Case::script:
    case Case::recent:
    case Case::fallback:
      return true;
    case Case::error: {
      // Of all the errors, only a menu-bar error with the value apiDisabled can be selected;
      // script errors, unreachable targets and unknown errors give a null pointer here and so
      // false.
      const auto* error = id.errorValue()->menuBarError();
      return error != nullptr && error->value == MenuBarService::MenuBarError::apiDisabled;
    }
    case Case::groupRow:
    case Case::notice:
      return false;
  }
  return false;
}

// Tags count from 0 and labels from 1: tag 0 gets the label "⌃1". The text is that label put
// through linuxShortcutText.
QuickSelectionData QuickSelectionData::numbered(int tag) {
  std::string label = std::string(kQuickSelectModifier) + std::to_string(tag + 1);
  std::string text = QuorKit::linuxShortcutText(label);
  return QuickSelectionData{tag, std::move(label), false, std::move(text)};
}

// Null for a recent too, whose path sits inside its own Recent value. The pointer leads into this
// ID, so it is good only while the ID lives unchanged.
const IndexPath* OutlineItem::ID::menuItemPath() const {
  const auto* m = std::get_if<MenuItem>(&value);
  return m ? &m->indexPath : nullptr;
}

const FileURL* OutlineItem::ID::scriptURL() const {
  const auto* s = std::get_if<Script>(&value);
  return s ? &s->url : nullptr;
}

// The enum value is the index, so kGroupTitles has to follow the order of GroupRow.
std::string_view title(GroupRow group) {
  return kGroupTitles[static_cast<int>(group)];
}

OutlineItem makeMenuItemOutlineItems(const MenuBarService::MenuItem& item) {
  OutlineItem row;
  row.id = OutlineItem::ID::menuItem(item.id);
  // Rows keep the titles the menu bar reports: this desktop has no logo menu at the start of
  // every menu bar and no logo glyph to stand for it.
  row.title = item.title.value_or("");
  row.searchTitle = row.title;
  row.pathComponents = item.path;
  // The path without its last component: File, Export, PNG gives "File › Export".
  row.subtitle = joined(item.path, item.path.empty() ? 0 : item.path.size() - 1);
  row.isEnabled = item.isEnabled;
  row.depth = item.depth;
  row.url = item.url;
  row.commandLabel = item.commandLabel.value_or("");
  row.commandText = QuorKit::linuxShortcutText(row.commandLabel);
  row.mark = item.mark.value_or("");
  const RoleLook look = lookOf(item.role);
  row.isLeaf = look.isLeaf;
  row.imageID = look.image;
  // An invalid item still becomes a row here. Styling returns false for it, and listRowOf leaves
  // it out of the child count.
  row.isValid = item.validity.isValid();
  row.children.reserve(item.children.size());
  for (const auto& child : item.children) row.children.push_back(makeMenuItemOutlineItems(child));
  return row;
}

OutlineItem makeErrorOutlineItem(const AppError& error) {
  OutlineItem row;
  // The error is part of the ID, so two different errors are two different rows.
  row.id = OutlineItem::ID::error(error);
  row.title = std::string(error.message());
  row.searchTitle = row.title;
  row.imageID = ImageID::error;
  return row;
}

OutlineItem makeCutNoticeOutlineItem(const MenuBarService::MenuBarCut& cut) {
  OutlineItem row;
  // The ID carries no value, so two notices with different messages have equal IDs.
  row.id = OutlineItem::ID::notice();
  row.title = cut.message();
  row.imageID = ImageID::error;  // no search title: a query never finds it
  return row;
}

OutlineItem makeScriptOutlineItems(const UserScriptService::UserScript& script) {
  OutlineItem row;
  row.id = OutlineItem::ID::script(script.url);
  row.url = fileURLString(script.url);
  row.title = script.title;
  row.searchTitle = script.title;
  row.subtitle = std::string(kScriptsPathComponent);
  // Two components are never enough for contextualTitle to split, so a flat entry shows the
  // script's title with "Scripts" as its subtitle, at any depth.
  row.pathComponents = {std::string(kScriptsPathComponent), script.title};
  row.imageID = ImageID::script;
  return row;
}

OutlineItem makeGroupRowItem(GroupRow group) {
  OutlineItem row;
  row.id = OutlineItem::ID::groupRow(group);
  row.title = std::string(title(group));
  row.searchTitle = row.title;
  row.isEnabled = false;
  // Set here because styleOutlineItem returns early for group rows and gives them no height.
  row.rowHeight = kGroupRowHeight;
  return row;
}

// Built on the first call and shared from then on, as are the four group rows below; the language
// runs the initialisation once even with several threads. A caller that wants to change the row
// needs a copy.
const OutlineItem& recentsGroupRowItem() {
  static const OutlineItem row = makeGroupRowItem(GroupRow::recents);
  return row;
}
const OutlineItem& menuItemsGroupRowItem() {
  static const OutlineItem row = makeGroupRowItem(GroupRow::menuItems);
  return row;
}
const OutlineItem& scriptsGroupRowItem() {
  static const OutlineItem row = makeGroupRowItem(GroupRow::scripts);
  return row;
}
const OutlineItem& searchGroupRowItem() {
  static const OutlineItem row = makeGroupRowItem(GroupRow::search);
  return row;
}
const OutlineItem& filteringGroupRowItem() {
  static const OutlineItem row = makeGroupRowItem(GroupRow::filtering);
  return row;
}

const OutlineItem& makeHelpMenuSearchItem() {
  static const OutlineItem row = [] {
    OutlineItem r;
    r.id = OutlineItem::ID::fallback();
    r.title = std::string(kHelpMenuSearchTitle);
    r.imageID = ImageID::placeholder;  // no search title: it never matches a query by itself
    return r;
  }();
  return row;
}

// All other members keep their defaults, so the row is of use only where the ID alone is read.
OutlineItem makeIDOnlyOutlineItem(OutlineItem::ID id) {
  OutlineItem row;
  row.id = std::move(id);
  return row;
}

OutlineItem listRowOf(const OutlineItem& row) {
  // Every member but the children (kept in step with the members, as the hash below is).
  OutlineItem copy;
  copy.id = row.id;
  copy.title = row.title;
  copy.subtitle = row.subtitle;
  copy.pathComponents = row.pathComponents;
  copy.searchTitle = row.searchTitle;
  copy.isEnabled = row.isEnabled;
  copy.commandLabel = row.commandLabel;
  copy.commandText = row.commandText;
  copy.mark = row.mark;
  copy.depth = row.depth;
  copy.url = row.url;
  copy.imageID = row.imageID;
  copy.fuzzyRank = row.fuzzyRank;
  copy.matchRanges = row.matchRanges;
  copy.frecencyScore = row.frecencyScore;
  copy.isLeaf = row.isLeaf;
  copy.isExpandable = row.isExpandable;
  copy.quickSelectData = row.quickSelectData;
  // The children are dropped, so the valid ones are added to the count. A row with three children,
  // one of them invalid, goes from 0 to 2; a copy of that copy has no children left to count and
  // stays at 2.
  copy.hiddenChildCount =
      row.hiddenChildCount + static_cast<std::size_t>(std::count_if(
                                 row.children.begin(), row.children.end(),
                                 [](const OutlineItem& child) { return child.isValid; }));
  copy.isValid = row.isValid;
  copy.isCountBadgeHidden = row.isCountBadgeHidden;
  copy.isSubtitleHidden = row.isSubtitleHidden;
  copy.lineHeight = row.lineHeight;
  copy.rowHeight = row.rowHeight;
  copy.textSize = row.textSize;
  copy.textColor = row.textColor;
  copy.secondaryTextColor = row.secondaryTextColor;
  copy.selectedContentColor = row.selectedContentColor;
  copy.selectedContentBackgroundColor = row.selectedContentBackgroundColor;
  copy.selectionColor = row.selectionColor;
  copy.accentColor = row.accentColor;
  return copy;
}

std::string fileURLString(const FileURL& path) {
  // RFC 3986 unreserved characters and "/" stay; every other byte is percent-encoded.
  std::string out = "file://";
  for (unsigned char c : path.string()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "%%%02X", c);
      out += buffer;
    }
  }
  return out;
}

}  // namespace Tavrel

namespace {

void hashPath(std::size_t& seed, const Tavrel::IndexPath& path) {
  platform::hashCombine(seed, path.size());
  for (int i : path) platform::hashCombine(seed, i);
}

void hashColor(std::size_t& seed, const Tavrel::ThemeColor& color) {
  platform::hashCombine(seed, TavrelSettings::hashValue(color));
}

}  // namespace

std::size_t std::hash<Tavrel::OutlineItem::ID>::operator()(
    const Tavrel::OutlineItem::ID& id) const {
  using ID = Tavrel::OutlineItem::ID;
  std::size_t seed = 0;
  // The case goes in first, so that a menu item and a recent with the same path feed the hash
  // differently. Fallback and notice rows have nothing more to add and hash by their case alone.
  platform::hashCombine(seed, id.value.index());
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, ID::GroupRow>) {
          platform::hashCombine(seed, static_cast<int>(c));
        } else if constexpr (std::is_same_v<C, ID::MenuItem>) {
          hashPath(seed, c.indexPath);
        } else if constexpr (std::is_same_v<C, ID::Script>) {
          platform::hashCombine(seed, std::filesystem::hash_value(c.url));
        } else if constexpr (std::is_same_v<C, ID::Recent>) {
          platform::hashCombine(seed, c.value.index());
          if (const auto* m = std::get_if<ID::Recent::MenuItem>(&c.value))
            hashPath(seed, m->indexPath);
          if (const auto* s = std::get_if<ID::Recent::Script>(&c.value)) {
            platform::hashCombine(seed, std::filesystem::hash_value(s->url));
          }
        } else if constexpr (std::is_same_v<C, Tavrel::AppError>) {
          platform::hashCombine(seed, c);
        }
      },
      id.value);
  return seed;
}

std::size_t std::hash<Tavrel::QuickSelectionData>::operator()(
    const Tavrel::QuickSelectionData& q) const {
  std::size_t seed = 0;
  // The text is left out, as numbered() derives it from the label; data that compares equal still
  // hashes equal.
  platform::hashCombine(seed, q.tag);
  platform::hashCombine(seed, q.label);
  platform::hashCombine(seed, q.isHidden);
  return seed;
}

std::size_t std::hash<Tavrel::OutlineItem>::operator()(const Tavrel::OutlineItem& item) const {
  // Hashing a row walks its whole subtree, so the cost grows with the menu below it. commandText
  // is left out: for menu items it follows from commandLabel. A field missing here can only add
  // collisions, whereas one that is hashed but not compared by equality would break lookups.
  std::size_t seed = 0;
  platform::hashCombine(seed, item.id);
  platform::hashCombine(seed, item.title);
  platform::hashCombine(seed, item.subtitle);
  for (const auto& p : item.pathComponents) platform::hashCombine(seed, p);
  platform::hashCombine(seed, item.searchTitle);
  platform::hashCombine(seed, item.isEnabled);
  platform::hashCombine(seed, item.commandLabel);
  platform::hashCombine(seed, item.mark);
  platform::hashCombine(seed, item.depth);
  // A row without a URL and one with an empty URL hash alike.
  platform::hashCombine(seed, item.url.value_or(""));
  platform::hashCombine(seed, item.imageID ? static_cast<int>(*item.imageID) : -1);
  platform::hashCombine(seed, item.fuzzyRank);
  for (const auto& r : item.matchRanges) {
    platform::hashCombine(seed, r.start);
    platform::hashCombine(seed, r.end);
  }
  platform::hashCombine(seed, item.frecencyScore);
  platform::hashCombine(seed, item.isLeaf);
  platform::hashCombine(seed, item.isExpandable);
  platform::hashCombine(seed, item.quickSelectData);
  for (const auto& child : item.children) platform::hashCombine(seed, child);
  platform::hashCombine(seed, item.hiddenChildCount);
  platform::hashCombine(seed, item.isValid);
  platform::hashCombine(seed, item.isCountBadgeHidden);
  platform::hashCombine(seed, item.isSubtitleHidden);
  platform::hashCombine(seed, item.lineHeight);
  platform::hashCombine(seed, item.rowHeight);
  platform::hashCombine(seed, item.textSize);
  hashColor(seed, item.textColor);
  hashColor(seed, item.secondaryTextColor);
  hashColor(seed, item.selectedContentColor);
  hashColor(seed, item.selectedContentBackgroundColor);
  hashColor(seed, item.selectionColor);
  hashColor(seed, item.accentColor);
  return seed;
}
