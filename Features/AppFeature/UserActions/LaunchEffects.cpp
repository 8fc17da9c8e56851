// What reaches the panel from outside once the application has launched: owner changes and
// terminations, the user's scripts, the hot key, appearance changes and the shared settings
// that rows and colours depend on. One merged effect, cancelled as a whole.

#include <exception>

#include "Features/AppFeature/Internal/Handlers.h"
#include "Features/Global/Constants.h"
#include "Packages/UserScriptService/UserScriptManagerClient.h"
#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Logging/Logger.h"
#include "QuorKit/Dependencies/NSApplicationClient.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"
#include "QuorKit/Dependencies/UserNotificationCenterClient.h"
#include "QuorKit/Features/AppWatcher/AppWatcher.h"
#include "QuorKit/Features/HotKeyManager/HotKeyManagerClient.h"
#include "QuorKit/Features/HotKeyManager/ShortcutText.h"
#include "QuorKitPrivate/HotKeyRecorder/KeyNames.h"
#include "QuorKitPrivate/InputSourceKit/InputSourceServiceClient.h"

namespace Tavrel::app {
namespace {

inline constexpr const char* kHotKeyNotificationIdentifier = "com.quenmoss.Tavrel.hotKey";

bool isLightAppearance() {
  return !platform::dependency<QuorKit::NSApplicationClient>().currentAppearance().isDark();
}

Effect appWatcherEvents() {
  return Effect::run([](platform::Send<Action> send) -> platform::Task<void> {
    auto events = platform::dependency<QuorKit::AppWatcherClient>().events();
    const auto workspace = platform::dependency<QuorKit::NSWorkspaceClient>();
    while (auto event = co_await events.next()) {
      using Kind = QuorKit::AppWatcherEvent::Kind;
      if (!event->application) continue;
      if (event->kind == Kind::ownedMenuBar) {
        send(AppFeature::MenuBarOwnerChanged{RunningApplication::init(*event->application)});
      } else if (event->kind == Kind::disownedMenuBar) {
        // A new owner follows at once and replaces the target. Only when the desktop itself is
        // in front does none follow: then no application owns the menu bar, and the panel has
        // no target.
        if (!workspace.menuBarOwningApplication()) send(AppFeature::MenuBarOwnerChanged{});
      } else if (event->kind == Kind::terminated) {
        send(AppFeature::RunningApplicationTerminated{
            RunningApplication::init(*event->application)});
      }
    }
  });
}

Effect userScripts() {
  return Effect::run([](platform::Send<Action> send) -> platform::Task<void> {
    try {
      const auto scripts = platform::dependency<UserScriptService::UserScriptManagerClient>();
      auto stream = co_await scripts.scripts();
      while (auto scan = co_await stream.next()) {
        send(AppFeature::ScriptsChanged{std::move(scan->scripts), std::move(scan->limits)});
      }
    } catch (...) {
      platform::unlessCancelled([](const std::exception_ptr& error) {
        static const platform::Logger log(platform::logs::application);
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          log.notice(e.what());
        } catch (...) {
          log.notice("The scripts folder cannot be watched");
        }
      });
    }
  });
}

Effect startInputSources() {
  return Effect::run([](platform::Send<Action>) -> platform::Task<void> {
    // Only the list the service reads on start is needed; the stream itself is not followed.
    auto ignored = platform::dependency<QuorKitPrivate::InputSourceServiceClient>().start();
    (void)ignored;
    co_return;
  });
}

// A stored shortcut that cannot be registered (another program holds it) would otherwise leave
// the user pressing a key that does nothing: it is said in the log and on the desktop. The
// manager takes the key as soon as it is free.
platform::Task<void> reportUnregisteredHotKey(QuorKit::HotKeyStatus status) {
  static const platform::Logger log(platform::logs::application);
  const std::string key = QuorKit::linuxShortcutText(QuorKitPrivate::displayText(status.hotKey));
  const std::string reason(
      QuorKit::message(status.error.value_or(QuorKit::HotKeyManagerError::unknown)));
  log.error("The keyboard shortcut " + key + " is not registered: " + reason +
            " It is tried again until it is free.");
  const auto notifications = platform::dependency<QuorKit::UserNotificationCenterClient>();
  // Named, not braced into the co_await: GCC 12 destroys such temporaries twice.
  const QuorKit::UNAuthorizationOptions options{QuorKit::UNAuthorizationOptions::alert};
  const QuorKit::UNNotificationRequest request{
      kHotKeyNotificationIdentifier,
      {"Keyboard Shortcut Unavailable", "",
       key + ": " + reason + " Tavrel takes it as soon as it is free; Settings can set another."}};
  try {
    co_await notifications.requestAuthorization(options);
    co_await notifications.add(request);
  } catch (const std::exception&) {
    // Without a notification service the log line is what remains.
  }
}

Effect startHotKeys() {
  return Effect::run([](platform::Send<Action>) -> platform::Task<void> {
    const auto hotKeys = platform::dependency<QuorKit::HotKeyManagerClient>();
    hotKeys.start();
    const auto status = hotKeys.status(kPanelShortcutID);
    if (status && status->kind == QuorKit::HotKeyStatus::Kind::failedToRegister) {
      co_await reportUnregisteredHotKey(*status);
    }
  });
}

Effect hotKeyPresses() {
  return Effect::run([](platform::Send<Action> send) -> platform::Task<void> {
    auto presses = platform::dependency<QuorKit::HotKeyManagerClient>().presses(kPanelShortcutID);
    const auto application = platform::dependency<QuorKit::NSApplicationClient>();
    // One toggle per press, however long the shortcut is held.
    while (auto press = co_await presses.next()) {
      if (*press != QuorKit::EventType::plainKeyDown) continue;
      // The press came on the grabber's own connection: a Return typed before it may still wait
      // in Qt's, and a toggle before the panel acted on it would hide the panel that the Return
      // hides (and the Return would then find no panel).
      co_await application.earlierInputHandled();
      send(AppFeature::Toggle{});
    }
  });
}

template <class T, class MakeAction>
Effect changeFeed(platform::Shared<T> shared, MakeAction makeAction) {
  return Effect::run(
      [shared, makeAction](platform::Send<Action> send) mutable -> platform::Task<void> {
        auto values = shared.values();
        while (auto value = co_await values.next()) send(makeAction(*value));
      });
}

Effect appearanceChanges() {
  return Effect::run([](platform::Send<Action> send) -> platform::Task<void> {
    auto appearances =
        platform::dependency<QuorKit::NSApplicationClient>().currentAppearanceObservation();
    while (auto change = co_await appearances.next()) {
      send(AppFeature::AppearanceChanged{isLightAppearance()});
    }
  });
}

}  // namespace

Effect onDidFinishLaunching(State& state) {
  state.isLightMode = isLightAppearance();
  propagateTheme(state.currentTheme(), state);
  auto themeChanged = [](const auto&) -> Action { return AppFeature::ThemeStorageChanged{}; };
  std::vector<Effect> members;
  members.push_back(appWatcherEvents());
  members.push_back(userScripts());
  members.push_back(startInputSources());
  members.push_back(startHotKeys());
  members.push_back(hotKeyPresses());
  members.push_back(changeFeed(state.browsingMode, [](BrowsingMode mode) -> Action {
    return AppFeature::BrowsingModeChanged{mode};
  }));
  members.push_back(changeFeed(state.customThemes, themeChanged));
  members.push_back(changeFeed(state.selectedLightTheme, themeChanged));
  members.push_back(changeFeed(state.selectedDarkTheme, themeChanged));
  members.push_back(changeFeed(state.showCountBadge, themeChanged));
  members.push_back(changeFeed(state.showSubtitles, themeChanged));
  members.push_back(changeFeed(state.globalShortcutExcludedApps, [](const auto&) -> Action {
    return AppFeature::ExcludedAppsChanged{};
  }));
  members.push_back(appearanceChanges());
  return Effect::merge(std::move(members)).cancellable(AppFeature::launchEffectsID());
}

}  // namespace Tavrel::app
