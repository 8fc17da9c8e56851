#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Packages/MenuBarService/Public/MenuItem.h"
#include "Packages/TavrelCLICore/Internal/CLIOutput.h"
#include "Platform/Concurrency/Task.h"

namespace TavrelCLICore {

// The enabled, valid menu items of a fetched menu bar, menu by menu, each menu's own entries
// before those of its submenus. Pure: the rest of `list` is I/O around it.
CLIOutput makeCLIOutput(const std::vector<MenuBarService::MenuItem>& menuBarItems,
                        const std::optional<std::string>& bundleIdentifier);

// `tavrel-cli list`: the menu-bar owning application's items as one line of JSON (no line feed).
// Throws CLIError.
platform::Task<std::string> listMenuItems(std::optional<std::string> predicate);

// `tavrel-cli select`: presses the item at `path` (the "indices" that `list` prints), walking
// the target's accessibility tree itself. Throws CLIError.
void selectMenuItem(const std::vector<int>& path);

}  // namespace TavrelCLICore
