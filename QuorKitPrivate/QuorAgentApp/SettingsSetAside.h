#pragma once

#include <optional>

#include "Platform/Concurrency/Task.h"
#include "Platform/Defaults/DefaultsStore.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"
#include "QuorKit/Dependencies/UserNotificationCenterClient.h"
#include "QuorKitPrivate/QuorAnalytics/AnalyticsServiceClient.h"

namespace QuorAgentApp {

// Settings lost to a file that could not be read take the analytics opt-out with them, and an
// opt-out that says neither yes nor no (a list, a URL, text such as "x", a value that could not
// be kept) is no answer either: analytics stay off until the person switches them on again, and
// the log says why. Returns what to tell the person when the file was set aside: why, and
// where the old file went (logged as well). Run before analytics start.
std::optional<QuorKit::UNNotificationRequest> keepPrivacyAfterUnreadableSettings(
    const std::optional<platform::DefaultsStore::SetAside>& aside,
    const QuorKit::UserDefaultsClient& defaults,
    const QuorAnalytics::AnalyticsServiceClient& analytics);

// What to tell the person when the stored shortcut table holds a global shortcut the hot-key
// manager refuses (QuorKit::isValidShortcut: a key without a modifier would take every typed
// one), which then does nothing; nothing when every entry is usable. The manager logs it.
std::optional<QuorKit::UNNotificationRequest> refusedShortcutNotice(
    const QuorKit::UserDefaultsClient& defaults);

// Shows `request` through the desktop's notification service, without one in a window of
// Tavrel's own; when it could be shown nowhere, the log line stays.
platform::Task<void> showSettingsNotice(QuorKit::UNNotificationRequest request);

}  // namespace QuorAgentApp
