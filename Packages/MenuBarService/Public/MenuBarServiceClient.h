#pragma once

// The menu-bar engine as a dependency client (registry key "menuBarClient").
//
// Every operation is awaited from the main executor and completes there; the engine does its
// accessibility work on the background pool meanwhile. The live value makes one engine over the
// live accessibility client for the whole process, so the elements a getMenuBar stores are the
// ones later click, reveal and searchHelpMenu calls for that process find.
//
// In a plain process (tavrel-cli) run an operation with platform::blockingWait: its loop serves
// as the main executor while it waits. In the application the main executor is the Qt event loop
// (platform::QtMainExecutor).

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <memory>
#include "Packages/MenuBarService/Public/MenuBar.h"
#include "Packages/MenuBarService/Public/MenuBarError.h"
#include "Packages/MenuBarService/Public/MenuBarServiceFetchRequest.h"
#include "Packages/MenuBarService/Public/MenuItem.h"

#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/PressSession.h"

namespace MenuBarService {

class MenuBarService;

struct MenuBarServiceClient {
  // The menu-bar entries of the target, each with its subtree, and whether a cap cut the read
  // short. Fails with MenuBarError, with InvalidRuleError for a rule that does not parse, or with
  // the caller's cancellation.
  std::function<platform::Task<MenuBar>(MenuBarServiceFetchRequest)> getMenuBar;
  // Press, reveal and Help-menu search fail with MenuBarError; a press also with
  // MenuItemGoneError when the application changed its menus and the item is no longer there.
  // A press is handed the session its caller started for it (platform::SharedPressSession, the
  // person's keys held for it), which the caller ends with the outcome.
  std::function<platform::Task<void>(pid_t, IndexPath, platform::SharedPressSession)> click;
  std::function<platform::Task<void>(pid_t, IndexPath)> reveal;
  std::function<platform::Task<void>(pid_t, std::string)> searchHelpMenu;
  // Whether this process may use the accessibility bus; with prompt true it asks to switch it on.
  std::function<platform::Task<bool>(bool prompt)> requestAccess;
  std::function<platform::Task<void>(pid_t)> invalidateCache;

  // The client of one engine (the live value uses one over the live accessibility client).
  static MenuBarServiceClient forService(std::shared_ptr<MenuBarService> service);

  static MenuBarServiceClient liveValue();
  static MenuBarServiceClient testValue();
  static MenuBarServiceClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "menuBarClient";
};

}  // namespace MenuBarService
