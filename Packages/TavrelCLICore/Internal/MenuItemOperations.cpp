#include "Packages/TavrelCLICore/Internal/MenuItemOperations.h"

#include <stdexcept>

#include "Branchwise/TreeNode.h"
#include "Packages/MenuBarService/Public/MenuBarServiceClient.h"
#include "Packages/TavrelCLICore/Internal/CLIError.h"
#include "Platform/Dependencies/Dependencies.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"
#include "Ulmora/Public/AXClient.h"
#include "Ulmora/Public/Attributes.h"

namespace TavrelCLICore {
namespace {

using MenuBarService::MenuBarError;
using MenuBarService::MenuItem;

QuorKit::NSRunningApplicationPtr owningApplication() {
  auto application = platform::dependency<QuorKit::NSWorkspaceClient>().menuBarOwningApplication();
  if (!application) throw CLIError::invalidApp();
  return application;
}

CLIItem makeItem(const MenuItem& item, const std::optional<std::string>& bundleIdentifier) {
  return CLIItem{.title = item.title.value_or(""),
                 .path = item.path,
                 .indices = std::vector<int>(item.id.begin(), item.id.end()),
                 .shortcut = item.commandLabel,
                 .mark = item.mark,
                 .bundleId = bundleIdentifier};
}

// A read that fails because the bus is off or the target is busy says so; any other failed read
// means the element is not there.
template <class Read>
auto readOrNothing(Read&& read) -> std::optional<decltype(read())> {
  try {
    return read();
  } catch (const Ulmora::AXClientError& error) {
    if (error.value == Ulmora::AXClientError::apiDisabled) {
      throw CLIError::menuBar(MenuBarError::apiDisabled);
    }
    if (error.value == Ulmora::AXClientError::cannotComplete) {
      throw CLIError::menuBar(MenuBarError::timedOut);
    }
    return std::nullopt;
  }
}

}  // namespace

CLIOutput makeCLIOutput(const std::vector<MenuItem>& menuBarItems,
                        const std::optional<std::string>& bundleIdentifier) {
  CLIOutput output;
  for (const MenuItem& menuBarItem : menuBarItems) {
    for (const MenuItem* entry : Branchwise::flattenedPointers(menuBarItem)) {
      if (entry->role != MenuItem::Role::menuItem || !entry->isEnabled ||
          !entry->validity.isValid()) {
        continue;
      }
      output.items.push_back(makeItem(*entry, bundleIdentifier));
    }
  }
  return output;
}

platform::Task<std::string> listMenuItems(std::optional<std::string> predicate) {
  auto application = owningApplication();
  MenuBarService::MenuBarServiceFetchRequest request{
      .pid = application->processIdentifier(),
      .bundleIdentifier = application->bundleIdentifier(),
      .appName = std::nullopt,
      .predicates = predicate ? std::vector<std::string>{*predicate} : std::vector<std::string>{}};

  // Named, not a temporary: the client owns the engine that the fetch runs on.
  const auto menuBarClient = platform::dependency<MenuBarService::MenuBarServiceClient>();
  std::vector<MenuItem> menuBar;
  try {
    auto fetch = menuBarClient.getMenuBar(std::move(request));
    menuBar = co_await std::move(fetch);
  } catch (const platform::CancellationError&) {
    throw;
  } catch (...) {
    throw toCLIError(std::current_exception());
  }
  try {
    co_return encodeJSON(makeCLIOutput(menuBar, application->bundleIdentifier()));
  } catch (const std::invalid_argument&) {
    throw CLIError::unknown();
  }
}

void selectMenuItem(const std::vector<int>& path) {
  const pid_t pid = owningApplication()->processIdentifier();
  if (path.empty()) throw CLIError::menuBar(MenuBarError::elementNotFound);

  auto client = platform::dependency<Ulmora::AXClientKey>();
  Ulmora::AXClientProtocol& ax = *client;
  const Ulmora::UIElement application = ax.application(pid);

  // The first index names the menu bar whatever its value; each deeper index picks a child of the
  // menu that the previous element opens.
  std::optional<Ulmora::UIElement> element = readOrNothing(
      [&] { return ax.typedAttributeValue(application, Ulmora::Attributes::menuBar); });
  auto children = [&](const Ulmora::UIElement& of) {
    return readOrNothing([&] { return ax.typedAttributeValue(of, Ulmora::Attributes::children); })
        .value_or(std::vector<Ulmora::UIElement>{});
  };
  for (std::size_t k = 1; k < path.size() && element; ++k) {
    std::vector<Ulmora::UIElement> candidates;
    if (k == 1) {
      candidates = children(*element);
    } else {
      auto menus = children(*element);
      if (!menus.empty()) candidates = children(menus.front());
    }
    const int index = path[k];
    if (index < 0 || static_cast<std::size_t>(index) >= candidates.size()) {
      element.reset();
    } else {
      element = candidates[static_cast<std::size_t>(index)];
    }
  }
  if (!element) throw CLIError::menuBar(MenuBarError::elementNotFound);

  auto enabled =
      readOrNothing([&] { return ax.typedAttributeValue(*element, Ulmora::Attributes::enabled); });
  if (enabled && !*enabled) throw CLIError::menuBar(MenuBarError::elementDisabled);

  try {
    ax.perform(*element, Ulmora::Action::press);
  } catch (const Ulmora::AXClientError& error) {
    if (error.value == Ulmora::AXClientError::cannotComplete) {
      throw CLIError::menuBar(MenuBarError::timedOut);
    }
    throw CLIError::menuBar(MenuBarError::unknown);
  }
}

}  // namespace TavrelCLICore
