#include "Packages/MenuBarService/Public/ItemLocation.h"

#include <tuple>

#include "Packages/MenuBarService/Internal/ItemText.h"
#include "Packages/MenuBarService/Public/MenuBarError.h"
#include "Packages/MenuBarService/Public/MenuBarService.h"
#include "Ulmora/Public/Attributes.h"

namespace MenuBarService {

namespace {

namespace Attributes = Ulmora::Attributes;
using Ulmora::AXClientError;

// A depth-first look for every item with the path; it stops at the second one found.
class Search final {
 public:
  Search(Ulmora::AXClientProtocol& ax, const std::vector<std::string>& path, int maxDepth)
      : ax_(ax), path_(path), maxDepth_(maxDepth) {}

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
      const bool matches = shown == path_[next];
      if (matches && next + 1 == path_.size()) {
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
  Search search(ax, path, maxDepth);
  search.look(ax.typedAttributeValue(menuBar, Attributes::children), 0, 2);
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
