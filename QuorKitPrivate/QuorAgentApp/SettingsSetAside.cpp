#include "QuorKitPrivate/QuorAgentApp/SettingsSetAside.h"

#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Logging/Logger.h"
#include "QuorKit/Helpers/BundleName.h"

namespace QuorAgentApp {

namespace {
const platform::Logger& logger() {
  static const platform::Logger log(platform::logs::application);
  return log;
}
}  // namespace

std::optional<QuorKit::UNNotificationRequest> keepPrivacyAfterUnreadableSettings(
    const std::optional<platform::DefaultsStore::SetAside>& aside,
    const QuorKit::UserDefaultsClient& defaults,
    const QuorAnalytics::AnalyticsServiceClient& analytics) {
  const std::string key(QuorAnalytics::kAnalyticsDisabledKey);
  // A value the store could not keep reads as a dictionary, which a Boolean read takes for "on".
  const auto optOut = aside ? std::nullopt : defaults.object(key);
  const bool optOutUnreadable = optOut && optOut->asDictionary() != nullptr;
  if (aside || optOutUnreadable) {
    logger().notice(
        "The analytics setting could not be read: analytics stay off until switched on");
    analytics.setIsEnabled(false);
  }
  if (!aside) return std::nullopt;
  std::string body = "Its settings file could not be read (" + aside->reason + "), so " +
                     QuorKit::mainBundleName() + " started with default settings";
  body += aside->movedTo ? "; the old file is now " + aside->movedTo->string() + "."
                         : "; the file was left where it is and changes are not saved.";
  body += " Analytics stay off until you switch them on.";
  return QuorKit::UNNotificationRequest{"settingsSetAside", {"Settings Reset", "", body}};
}

platform::Task<void> showSettingsNotice(QuorKit::UNNotificationRequest request) {
  const auto notifications = platform::dependency<QuorKit::UserNotificationCenterClient>();
  // Named, not braced into the co_await: GCC 12 destroys such temporaries twice.
  const QuorKit::UNAuthorizationOptions options{QuorKit::UNAuthorizationOptions::alert};
  try {
    co_await notifications.requestAuthorization(options);
  } catch (const std::exception&) {
    // The answer changes nothing: without a service the notice shows in a window of its own.
  }
  try {
    co_await notifications.add(request);
  } catch (const std::exception&) {
    // Shown nowhere: the client has said so in the log, and the reason stands there as well.
  }
}

}  // namespace QuorAgentApp
