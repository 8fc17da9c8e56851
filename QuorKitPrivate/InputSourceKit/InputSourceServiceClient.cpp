/*
 * Binds the client's closures either to one service shared by the whole process or to stubs for
 * tests. Every live client, however often it is made or copied, reaches the same service, so a
 * layout remembered through one client can be restored through another.
 */
#include "QuorKitPrivate/InputSourceKit/InputSourceServiceClient.h"

#include <memory>

#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/Unimplemented.h"
#include "QuorKitPrivate/InputSourceKit/Internal/InputSourceService.h"

namespace QuorKitPrivate {

namespace {

// The one service of the process, on the live XKB client (not the registry's), as the panel and
// the settings picker must share its remembered layout.
const std::shared_ptr<InputSourceService>& sharedService() {
  // Built at the first call and kept until the process exits, so the notification client resolved
  // at that moment stays in use. It has to be owned by a shared_ptr, because `start` takes a weak
  // reference to the service.
  static const auto service = std::make_shared<InputSourceService>(
      std::make_shared<QuorKit::TextInputSourcesClientLive>(),
      PreferredInputSourceStore::standard(),
      platform::dependency<QuorKit::DistributedNotificationCenterClient>());
  return service;
}

}  // namespace

// The closures capture nothing and look the service up when called, so making a client does not
// yet create the service.
InputSourceServiceClient InputSourceServiceClient::liveValue() {
  InputSourceServiceClient c;
  c.start = [] { return sharedService()->start(); };
  c.getPreferredInputSource = [] { return sharedService()->getPreferredInputSource(); };
  c.setPreferredInputSource = [](std::optional<InputSource> source) {
    sharedService()->setPreferredInputSource(std::move(source));
  };
  c.activatePreferredSource = [] { sharedService()->activatePreferredSource(); };
  c.restorePreviousSource = [] { sharedService()->restorePreviousSource(); };
  return c;
}

// No endpoint here touches the shared service; each stub carries its own name, and a test replaces
// the ones it means to use.
InputSourceServiceClient InputSourceServiceClient::testValue() {
  InputSourceServiceClient c;
  c.start = platform::unimplemented<platform::AsyncStream<std::vector<InputSource>>()>(
      "InputSourceServiceClient.start");
  c.getPreferredInputSource = platform::unimplemented<std::optional<InputSource>()>(
      "InputSourceServiceClient.getPreferredInputSource");
  c.setPreferredInputSource = platform::unimplemented<void(std::optional<InputSource>)>(
      "InputSourceServiceClient.setPreferredInputSource");
  c.activatePreferredSource =
      platform::unimplemented<void()>("InputSourceServiceClient.activatePreferredSource");
  c.restorePreviousSource =
      platform::unimplemented<void()>("InputSourceServiceClient.restorePreviousSource");
  return c;
}

}  // namespace QuorKitPrivate
