#include <algorithm>

#include "Features/AppFeature/AppFeature.h"
#include "Features/Global/Constants.h"

namespace Tavrel {
namespace {

const OutlineItem* findByID(const std::vector<OutlineItem>& rows, const OutlineItem::ID& id) {
  auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.id == id; });
  return it == rows.end() ? nullptr : &*it;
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
  return session ? session->rootItems : none;
}

const OutlineItem* AppFeature::State::findOutlineItem(const OutlineItem::ID& id,
                                                      std::optional<PID> pid) const {
  const AppSession* session = lookUpSession(pid ? pid : targetPID());
  if (session == nullptr) return nullptr;
  const IndexPath* path = id.menuItemPath();
  if (path == nullptr) return findByID(session->rootItems, id);
  // [0] is the menu bar itself, which is never a row: rows start at the menu-bar items.
  if (path->size() < 2) return nullptr;
  const std::vector<OutlineItem>* level = &session->rootItems;
  const OutlineItem* found = nullptr;
  for (std::size_t length = 2; length <= path->size(); ++length) {
    found = findByID(*level,
                     OutlineItem::ID::menuItem(IndexPath(path->begin(), path->begin() + length)));
    if (found == nullptr) return nullptr;
    level = &found->children;
  }
  return found;
}

std::string AppFeature::State::toggleMenuItemTitle() const {
  return std::string(window.isVisible ? "Hide" : "Show") + " " + applicationName();
}

}  // namespace Tavrel
