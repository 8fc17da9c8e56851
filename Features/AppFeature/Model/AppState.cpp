#include <algorithm>

#include "Features/AppFeature/AppFeature.h"
#include "Features/Global/Constants.h"

namespace Tavrel {
namespace {

const OutlineItem* findByID(const std::vector<OutlineItem>& rows, const OutlineItem::ID& id) {
  auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.id == id; });
  return it == rows.end() ? nullptr : &*it;
}

// Whether `row` is the menu item of the first `length` indexes of `path`.
bool isMenuRowOf(const OutlineItem& row, const IndexPath& path, std::size_t length) {
  const IndexPath* own = row.id.menuItemPath();
  return own != nullptr && own->size() == length &&
         std::equal(own->begin(), own->end(), path.begin());
}

// The menu item of the first `length` indexes of `path` among `rows`. A menu's rows stand in
// menu order, their last index growing, and mostly at their own index; else a binary search
// finds one among a menu of thousands (once per ranked result); a level in another order is
// searched through.
const OutlineItem* findMenuRow(const std::vector<OutlineItem>& rows, const IndexPath& path,
                               std::size_t length) {
  const int wanted = path[length - 1];
  if (wanted >= 0 && static_cast<std::size_t>(wanted) < rows.size() &&
      isMenuRowOf(rows[wanted], path, length)) {
    return &rows[wanted];
  }
  const auto it = std::partition_point(rows.begin(), rows.end(), [&](const OutlineItem& row) {
    const IndexPath* own = row.id.menuItemPath();
    return own != nullptr && own->size() == length && own->back() < wanted;
  });
  if (it != rows.end() && isMenuRowOf(*it, path, length)) return &*it;
  const auto found = std::find_if(rows.begin(), rows.end(), [&](const OutlineItem& row) {
    return isMenuRowOf(row, path, length);
  });
  return found == rows.end() ? nullptr : &*found;
}

}  // namespace

std::optional<AppFeature::PID> AppFeature::State::targetPID() const {
  if (!targetApp) return std::nullopt;
  return targetApp->processIdentifier;
}

TavrelSettings::Theme AppFeature::State::currentTheme() const {
  const auto appearance =
      isLightMode ? TavrelSettings::Appearance::light : TavrelSettings::Appearance::dark;
  const auto selected = isLightMode ? selectedLightTheme.get() : selectedDarkTheme.get();
  return TavrelSettings::resolveTheme(selected, appearance, customThemes.get());
}

const AppSession* AppFeature::State::lookUpSession(std::optional<PID> pid) const {
  if (!pid) return nullptr;
  auto it = sessions.find(*pid);
  return it == sessions.end() ? nullptr : &it->second;
}

AppSession* AppFeature::State::lookUpSession(std::optional<PID> pid) {
  return const_cast<AppSession*>(std::as_const(*this).lookUpSession(pid));
}

const std::vector<OutlineItem>& AppFeature::State::currentRootItems() const {
  static const std::vector<OutlineItem> none;
  const AppSession* session = lookUpSession(targetPID());
  return session ? session->rootItems.get() : none;
}

const OutlineItem* OutlineRowFinder::find(const OutlineItem::ID& id) {
  const IndexPath* path = id.menuItemPath();
  if (path == nullptr) return findByID(roots_, id);
  // [0] is the menu bar itself, which is never a row: rows start at the menu-bar items.
  if (path->size() < 2) return nullptr;
  std::size_t kept = 0;
  if (!known_.empty() && known_[0] == (*path)[0]) {
    while (kept < chain_.size() && kept + 1 < path->size() &&
           known_[kept + 1] == (*path)[kept + 1]) {
      ++kept;
    }
  }
  chain_.resize(kept);
  known_.assign(path->begin(), path->begin() + static_cast<std::ptrdiff_t>(kept + 1));
  for (std::size_t length = kept + 2; length <= path->size(); ++length) {
    const OutlineItem* found =
        findMenuRow(chain_.empty() ? roots_ : chain_.back()->children, *path, length);
    if (found == nullptr) return nullptr;
    chain_.push_back(found);
    known_.push_back((*path)[length - 1]);
  }
  return chain_[path->size() - 2];
}

const OutlineItem* AppFeature::State::findOutlineItem(const OutlineItem::ID& id,
                                                      std::optional<PID> pid) const {
  const AppSession* session = lookUpSession(pid ? pid : targetPID());
  return session ? OutlineRowFinder(session->rootItems).find(id) : nullptr;
}

std::string AppFeature::State::toggleMenuItemTitle() const {
  return std::string(window.isVisible ? "Hide" : "Show") + " " + applicationName();
}

}  // namespace Tavrel
