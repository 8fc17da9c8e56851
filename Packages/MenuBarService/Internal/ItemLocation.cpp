#include "Packages/MenuBarService/Public/ItemLocation.h"

#include <optional>
#include <string_view>
#include <tuple>

#include "Packages/MenuBarService/Internal/ItemText.h"
#include "Packages/MenuBarService/Public/MenuBarError.h"
#include "Packages/MenuBarService/Public/MenuBarService.h"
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
      std::optional<std::string> title;
      std::optional<std::vector<Ulmora::UIElement>> opens;
      try {
        std::tie(title, opens) =
            ax_.typedAttributeValues(entry, false, Attributes::title, Attributes::children);
      } catch (const AXClientError& error) {
        if (error.value == AXClientError::invalidUIElement) continue;  // vanished meanwhile
        throw;
      }
      const std::string shown = detail::cleanTitle(title);
      const bool last = next + 1 == path_.size();
      if (last && unnumberedItem_ && withoutNumbering(shown) == unnumberedItem_) {
        found.push_back(entry);
        continue;
      }
      const bool matches = shown == path_[next];
      if (matches && last) {
        found.push_back(entry);
        continue;
      }
      if ((!matches && !shown.empty()) || !opens || opens->empty()) continue;
      std::vector<Ulmora::UIElement> items;
      try {
        items = ax_.typedAttributeValue(opens->front(), Attributes::children);
      } catch (const AXClientError& error) {
        if (error.value == AXClientError::invalidUIElement) continue;
        throw;
      }
      look(items, matches ? next + 1 : next, depth + 1);
    }
  }

  std::vector<Ulmora::UIElement> found;

 private:
  Ulmora::AXClientProtocol& ax_;
  const std::vector<std::string>& path_;
  int maxDepth_;
  std::optional<std::string_view> unnumberedItem_;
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

Ulmora::UIElement findItemByTitles(Ulmora::AXClientProtocol& ax, const Ulmora::UIElement& menuBar,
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
  if (search.found.size() == 1) return search.found.front();
  throw MenuItemGoneError(
      search.found.empty() ? MenuItemGoneError::Reason::gone : MenuItemGoneError::Reason::ambiguous,
      path);
}

void pressItemShowing(Ulmora::AXClientProtocol& ax, pid_t pid,
                      std::optional<Ulmora::UIElement> item,
                      const std::vector<Ulmora::UIElement>& levels,
                      const std::vector<std::string>& path, int maxDepth,
                      const std::function<void(const Ulmora::UIElement&)>& press) {
  ax.invalidateCaches(pid);
  // One title read per level while the menus are as they were; only a change costs a search.
  if (item) {
    const auto shown = readLevelTitles(ax, levels);
    if (!shown || titledPath(*shown) != path) item.reset();
  }
  for (bool again = false;; again = true) {
    try {
      if (!item) {
        // Debug: tavrel-cli writes notices to its standard error, which scripts read.
        menuBarServiceLogger().debug(
            "the menus changed since they were read: looking for the item again");
        const auto menuBar = ax.typedAttributeValue(ax.application(pid), Attributes::menuBar);
        item = findItemByTitles(ax, menuBar, path, maxDepth);
      }
      press(*item);
      return;
    } catch (const AXClientError& error) {
      if (error.value != AXClientError::invalidUIElement) throw;
      if (again) throw MenuItemGoneError(MenuItemGoneError::Reason::gone, path);
      // The search's own reads may be kept; the menus changed after them.
      ax.invalidateCaches(pid);
      item.reset();
    }
  }
}

}  // namespace MenuBarService
