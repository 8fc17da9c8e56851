#pragma once

// Finding a menu item again once its application changed its menus since they were read (a
// recent-file list or a window list rebuilt while the panel was open), so that a press made with
// an old index path never lands on another item.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Ulmora/Public/AXClient.h"

namespace MenuBarService {

// The titles a reader is shown for an item, from the titles of its levels below the menu bar
// (one per level, "" for an untitled one): untitled levels left out, as in MenuItem::path and
// the "path" of `tavrel-cli list`.
std::vector<std::string> titledPath(const std::vector<std::string>& levelTitles);

// The title of each element read afresh and cleaned as the walk cleans it: one read per element
// (the menu-bar entry first, the item last). Nothing when one of them vanished; the
// application's other failures throw AXClientError.
std::optional<std::vector<std::string>> readLevelTitles(
    Ulmora::AXClientProtocol& ax, const std::vector<Ulmora::UIElement>& levels);

// An item found by its titles: the element, its levels (the menu-bar entry first, the item last)
// and the titles they showed (as the walk cleans them).
struct FoundItem {
  Ulmora::UIElement item;
  std::vector<Ulmora::UIElement> levels;
  std::vector<std::string> titles;
};

// The one item below `menuBar` whose titled path is `path`, looked for anew; an untitled entry
// that opens a menu is looked into without taking a title. When no item has the path, the one
// whose own title differs in its leading number alone ("3.  alpha.txt" for "2.  alpha.txt": a
// numbered recent-file or window list that grew above it). Throws MenuItemGoneError when no item
// or several have that path, AXClientError when the application cannot answer.
FoundItem findItemByTitles(Ulmora::AXClientProtocol& ax, const Ulmora::UIElement& menuBar,
                           const std::vector<std::string>& path, int maxDepth);

// The check that makes a press land on the item with the titled path `path` and no other: its
// levels (the menu-bar entry first, the item last) must still show that path, read at the press's
// first step and again at its last (Ulmora::PressCheck).
Ulmora::PressCheck showingPath(std::vector<Ulmora::UIElement> levels,
                               std::vector<std::string> path);

// Runs `press` (which checks and presses one element, under the check it is given) on the item
// with the titled path `path` in the menus of `pid`: on `item` while its levels (the menu-bar
// entry first, the item last) still show that path, else on the one item that shows it now. The
// titles are read from the application at the press's first and last steps (showingPath); a
// change, or an element that vanished on the way (invalidUIElement either way), makes the item
// looked up again (once) and pressed where it now is. Throws MenuItemGoneError when no item or
// several show the path, or when the look ran out of the press's time (changing), MenuBarError
// appQuit when the application quit meanwhile, AXClientError when the application cannot answer.
void pressItemShowing(
    Ulmora::AXClientProtocol& ax, pid_t pid, std::optional<Ulmora::UIElement> item,
    const std::vector<Ulmora::UIElement>& levels, const std::vector<std::string>& path,
    int maxDepth,
    const std::function<void(const Ulmora::UIElement&, const Ulmora::PressCheck&)>& press);

}  // namespace MenuBarService
