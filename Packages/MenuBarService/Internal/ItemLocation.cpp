#include "Packages/MenuBarService/Public/ItemLocation.h"

#include <optional>
#include <string_view>
#include <tuple>

#include "Packages/MenuBarService/Internal/ItemText.h"
#include "Packages/MenuBarService/Public/MenuBarError.h"
#include "Packages/MenuBarService/Public/MenuBarService.h"
#include "Platform/Dependencies/Dependencies.h"
#include "Ulmora/Public/Attributes.h"

namespace MenuBarService {

namespace {

namespace Attributes = Ulmora::Attributes;
using Ulmora::AXClientError;

// "2.  alpha.txt" without its "2.  ": the number a recent-file or window list puts before each
// of its entries, which moves on when an entry comes in above. Nothing for a title without one.
std::optional<std::string_view> withoutNumbering(std::string_view title) {
  std::size_t at = 0;
  while (at < title.size() && title[at] >= '0' && title[at] <= '9') ++at;
  if (at == 0 || at >= title.size() || title[at] != '.') return std::nullopt;
  const std::size_t dot = at++;
  while (at < title.size() && title[at] == ' ') ++at;
  if (at == dot + 1 || at == title.size()) return std::nullopt;
  return title.substr(at);
}

// A depth-first look for every item with the path; it stops at the second one found.
// `renumbered`: the item's own title may differ in its numbering alone.
class Search final {
 public:
  Search(Ulmora::AXClientProtocol& ax, const std::vector<std::string>& path, int maxDepth,
         bool renumbered)
      : ax_(ax),
        path_(path),
        maxDepth_(maxDepth),
        unnumberedItem_(renumbered ? withoutNumbering(path.back()) : std::nullopt) {}

  // `entries` are the entries of one menu (or of the menu bar); `next` the title they must show.
  void look(const std::vector<Ulmora::UIElement>& entries, std::size_t next, int depth) {
    if (depth > maxDepth_) return;
    for (const auto& entry : entries) {
      if (found.size() > 1) return;
      lookAt(entry, next, depth);
    }
  }

  std::vector<FoundItem> found;

 private:
  void lookAt(const Ulmora::UIElement& entry, std::size_t next, int depth) {
    std::optional<std::string> title;
    std::optional<std::vector<Ulmora::UIElement>> opens;
    try {
      std::tie(title, opens) =
          ax_.typedAttributeValues(entry, false, Attributes::title, Attributes::children);
    } catch (const AXClientError& error) {
      if (error.value == AXClientError::invalidUIElement) return;  // vanished meanwhile
      throw;
    }
    const std::string shown = detail::cleanTitle(title);
    const bool last = next + 1 == path_.size();
    const bool matches = shown == path_[next] ||
                         (last && unnumberedItem_ && withoutNumbering(shown) == unnumberedItem_);
    if (matches && last) {
      FoundItem item{entry, levels_, titles_};
      item.levels.push_back(entry);
      item.titles.push_back(shown);
      found.push_back(std::move(item));
      return;
    }
    if ((!matches && !shown.empty()) || !opens || opens->empty()) return;
    std::vector<Ulmora::UIElement> items;
    try {
      items = ax_.typedAttributeValue(opens->front(), Attributes::children);
    } catch (const AXClientError& error) {
      if (error.value == AXClientError::invalidUIElement) return;
      throw;
    }
    levels_.push_back(entry);
    titles_.push_back(shown);
    look(items, matches ? next + 1 : next, depth + 1);
    levels_.pop_back();
    titles_.pop_back();
  }

  Ulmora::AXClientProtocol& ax_;
  const std::vector<std::string>& path_;
  int maxDepth_;
  std::optional<std::string_view> unnumberedItem_;
  // The entries on the way to the one looked at, and the titles they show.
  std::vector<Ulmora::UIElement> levels_;
  std::vector<std::string> titles_;
};

}  // namespace

std::vector<std::string> titledPath(const std::vector<std::string>& levelTitles) {
  std::vector<std::string> path;
  for (const auto& title : levelTitles)
    if (!title.empty()) path.push_back(title);
  return path;
}

std::optional<std::vector<std::string>> readLevelTitles(
    Ulmora::AXClientProtocol& ax, const std::vector<Ulmora::UIElement>& levels) {
  std::vector<std::string> titles;
  titles.reserve(levels.size());
  for (const auto& level : levels) {
    try {
      titles.push_back(detail::cleanTitle(ax.typedAttributeValue(level, Attributes::title)));
    } catch (const AXClientError& error) {
      if (error.value == AXClientError::invalidUIElement) return std::nullopt;
      // An element without a title shows none, as the walk reads it.
      if (error.value != AXClientError::noValue &&
          error.value != AXClientError::attributeUnsupported) {
        throw;
      }
      titles.emplace_back();
    }
  }
  return titles;
}

FoundItem findItemByTitles(Ulmora::AXClientProtocol& ax, const Ulmora::UIElement& menuBar,
                           const std::vector<std::string>& path, int maxDepth) {
  if (path.empty()) throw MenuItemGoneError(MenuItemGoneError::Reason::gone, path);
  const auto entries = ax.typedAttributeValue(menuBar, Attributes::children);
  Search search(ax, path, maxDepth, false);
  search.look(entries, 0, 2);
  // Nowhere under its own title: an item whose number alone moved (a file saved since came in
  // above it) is the same item, when no other one has that title under another number.
  if (search.found.empty() && withoutNumbering(path.back())) {
    Search renumbered(ax, path, maxDepth, true);
    renumbered.look(entries, 0, 2);
    search.found = std::move(renumbered.found);
  }
  if (search.found.size() == 1) return std::move(search.found.front());
  throw MenuItemGoneError(
      search.found.empty() ? MenuItemGoneError::Reason::gone : MenuItemGoneError::Reason::ambiguous,
      path);
}

Ulmora::PressCheck showingPath(std::vector<Ulmora::UIElement> levels,
                               std::vector<std::string> path) {
  return Ulmora::PressCheck{
      .levels = std::move(levels),
      .stillNamed =
          [path = std::move(path)](const std::vector<std::string>& titles) {
            std::vector<std::string> shown;
            shown.reserve(titles.size());
            for (const auto& title : titles) shown.push_back(detail::cleanTitle(title));
            return titledPath(shown) == path;
          },
  };
}

void pressItemShowing(
    Ulmora::AXClientProtocol& ax, pid_t pid, std::optional<Ulmora::UIElement> item,
    const std::vector<Ulmora::UIElement>& levels, const std::vector<std::string>& path,
    int maxDepth,
    const std::function<void(const Ulmora::UIElement&, const Ulmora::PressCheck&)>& press) {
  Ulmora::PressCheck check = showingPath(levels, path);
  for (bool again = false;; again = true) {
    try {
      if (!item) {
        // Debug: tavrel-cli writes notices to its standard error, which scripts read.
        menuBarServiceLogger().debug(
            "the menus changed since they were read: looking for the item again");
        // The search's own reads: the menus changed after what was kept of them.
        ax.invalidateCaches(pid);
        const auto menuBar = ax.typedAttributeValue(ax.application(pid), Attributes::menuBar);
        FoundItem found = findItemByTitles(ax, menuBar, path, maxDepth);
        item = found.item;
        // As it shows now (its number may have moved): the press checks it is still so.
        check = showingPath(std::move(found.levels), titledPath(found.titles));
      }
      press(*item, check);
      return;
    } catch (const AXClientError& error) {
      if (again && (error.value == AXClientError::invalidUIElement ||
                    error.value == AXClientError::cannotComplete)) {
        // Every element of an application that quit is gone: its menus did not change.
        if (platform::dependency<PressObstacleKey>()(pid, false) ==
            platform::ax::PressObstacle::quit)
          throw MenuBarError(MenuBarError::appQuit);
        // The menus changed under the press, and the item was not found and pressed again in its
        // time (an application that answers late takes long over its whole menu bar, and over
        // the menus the press opens anew): the change is what kept it from being pressed.
        throw MenuItemGoneError(error.value == AXClientError::invalidUIElement
                                    ? MenuItemGoneError::Reason::gone
                                    : MenuItemGoneError::Reason::changing,
                                path);
      }
      if (error.value != AXClientError::invalidUIElement) throw;
      item.reset();
    }
  }
}

}  // namespace MenuBarService
