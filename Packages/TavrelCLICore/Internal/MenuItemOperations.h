#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Packages/MenuBarService/Public/MenuItem.h"
#include "Packages/TavrelCLICore/Internal/CLIOutput.h"
#include "Packages/TavrelCLICore/Internal/SilenceWatch.h"
#include "Platform/Concurrency/Task.h"
#include "QuorKit/Dependencies/NSRunningApplication.h"

namespace TavrelCLICore {

// The enabled, valid menu items of a fetched menu bar, menu by menu, each menu's own entries
// before those of its submenus. Pure: the rest of `list` is I/O around it. Takes the items'
// texts rather than copy them.
CLIOutput makeCLIOutput(std::vector<MenuBarService::MenuItem> menuBarItems,
                        const std::optional<std::string>& bundleIdentifier);

// The registry entry "menuBarOwner": the application whose menu bar `list` and `select` read
// (null when none owns it), as the workspace tells it. An entry of its own rather than
// NSWorkspaceClient, whose opening and icon operations would load Qt into the commands module.
struct MenuBarOwnerKey {
  using Value = std::function<QuorKit::NSRunningApplicationPtr()>;
  static Value liveValue();
  static Value testValue();
  static constexpr std::string_view registryKey = "menuBarOwner";
};

// Told the menu-bar owning application once `list` or `select` has found it, before any
// accessibility call: the command names it when the target keeps it waiting.
using TargetObserver = std::function<void(const QuorKit::NSRunningApplication&)>;
class ScopedTargetObserver final {
 public:
  explicit ScopedTargetObserver(TargetObserver observer);
  ~ScopedTargetObserver();
  ScopedTargetObserver(const ScopedTargetObserver&) = delete;
  ScopedTargetObserver& operator=(const ScopedTargetObserver&) = delete;
};

// `tavrel-cli list`: the menu-bar owning application's items, their texts valid UTF-8 (written as
// one line of JSON: writeJSON), and the message that says the read was cut short when a cap cut
// it. Throws CLIError.
struct MenuItemListing {
  CLIOutput output;
  std::optional<std::string> cutMessage;
};
platform::Task<MenuItemListing> listMenuItems(std::optional<std::string> predicate);

// `tavrel-cli select`: presses the item at `path` (the "indices" that `list` prints), walking
// the target's accessibility tree itself, with the press's guards and errors of the panel
// (MenuBarService::guardedPress, pressFailure), as one press with one deadline
// (platform::pressDeadline, from now): it waits for the display's turn while another press runs
// (pressUnderWay when it does not come), and nothing is retried. Only a titled item without a
// submenu is pressed. With `titles` (the "path" that `list` prints, or its last titles, the item's
// own last) the item at `path` must still show them, at the press's first step and at its last;
// otherwise the item with those titles is looked for anew and pressed where it now is, or the
// command fails (CLIError::menuChanged). Returns once the item ran, with what the person is told
// beside it (keys typed meanwhile that were not delivered: MenuBarService::lateRunMessage);
// before it does, menus the press left open in an application that did not answer in time are
// closed once it answers, unless its process is stopped. Throws CLIError.
std::optional<std::string> selectMenuItem(const std::vector<int>& path,
                                          const std::vector<std::string>& titles = {});

}  // namespace TavrelCLICore
