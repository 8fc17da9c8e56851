#include "Packages/MenuBarService/Public/MenuBarServiceClient.h"

#include <exception>

#include "Packages/MenuBarService/Public/MenuBarService.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Dependencies/Unimplemented.h"
#include "Ulmora/Public/AXClient.h"

namespace MenuBarService {

namespace {

// Runs an engine operation and hands its result or failure back on the main executor, where
// the caller awaits it.
template <class T>
platform::Task<T> onMain(platform::Task<T> operation) {
  // co_await is not allowed inside a catch handler, so the failure is kept here and rethrown after
  // the hop. Errors therefore also reach the caller on the main executor.
  std::exception_ptr failure;
  if constexpr (std::is_void_v<T>) {
    try {
      co_await std::move(operation);
    } catch (...) {
      failure = std::current_exception();
    }
    co_await platform::resumeOnMain();
    if (failure) std::rethrow_exception(failure);
  } else {
    // Holds the result across the hop without needing T to be default-constructible; once the
    // failure check has passed, it is set.
    std::optional<T> value;
    try {
      value.emplace(co_await std::move(operation));
    } catch (...) {
      failure = std::current_exception();
    }
    co_await platform::resumeOnMain();
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*value);
  }
}

}  // namespace

// getMenuBar calls shared_from_this, so the service must already be owned by a shared_ptr.
MenuBarServiceClient MenuBarServiceClient::forService(std::shared_ptr<MenuBarService> service) {
  MenuBarServiceClient client;
  client.getMenuBar = [service](MenuBarServiceFetchRequest request) {
    return onMain(service->getMenuBar(std::move(request)));
  };
  client.click = [service](pid_t pid, IndexPath path, platform::SharedPressSession session) {
    return onMain(service->click(pid, std::move(path), session));
  };
  client.reveal = [service](pid_t pid, IndexPath path) {
    return onMain(service->reveal(pid, std::move(path)));
  };
  client.searchHelpMenu = [service](pid_t pid, std::string query) {
    return onMain(service->searchHelpMenu(pid, std::move(query)));
  };
  // This lambda is itself a coroutine: the captured service lives in the closure, not in the
  // coroutine frame, so the closure must outlive the task.
  client.requestAccess = [service](bool prompt) -> platform::Task<bool> {
    // The check talks to the session bus, which may be slow to answer: never on the main thread.
    co_await platform::resumeOn(platform::backgroundExecutor());
    bool trusted = false;
    try {
      trusted = service->axClient().isProcessTrusted(prompt);
    } catch (const Ulmora::AXClientError&) {
      // Not checked (the reason is logged): no access known, as when it is refused.
    }
    co_await platform::resumeOnMain();
    co_return trusted;
  };
  client.invalidateCache = [service](pid_t pid) -> platform::Task<void> {
    // getMenuBar stores its cache on the main executor too, so hopping there first keeps the two
    // from overlapping.
    co_await platform::resumeOnMain();
    service->invalidateCache(pid);
  };
  return client;
}

MenuBarServiceClient MenuBarServiceClient::liveValue() {
  return forService(MenuBarService::make(std::make_shared<Ulmora::AXClientLive>()));
}

MenuBarServiceClient MenuBarServiceClient::testValue() {
  using platform::unimplemented;
  using platform::unimplementedThrows;
  MenuBarServiceClient client;
  client.getMenuBar = unimplemented<platform::Task<MenuBar>(MenuBarServiceFetchRequest)>(
      "MenuBarServiceClient.getMenuBar", unimplementedThrows);
  client.click =
      unimplemented<platform::Task<void>(pid_t, IndexPath, platform::SharedPressSession)>(
          "MenuBarServiceClient.click", unimplementedThrows);
  client.reveal = unimplemented<platform::Task<void>(pid_t, IndexPath)>(
      "MenuBarServiceClient.reveal", unimplementedThrows);
  client.searchHelpMenu = unimplemented<platform::Task<void>(pid_t, std::string)>(
      "MenuBarServiceClient.searchHelpMenu", unimplementedThrows);
  // False is also what the forService closure returns when its check throws AXClientError.
  client.requestAccess =
      unimplemented<platform::Task<bool>(bool)>("MenuBarServiceClient.requestAccess", false);
  client.invalidateCache =
      unimplemented<platform::Task<void>(pid_t)>("MenuBarServiceClient.invalidateCache");
  return client;
}

}  // namespace MenuBarService
