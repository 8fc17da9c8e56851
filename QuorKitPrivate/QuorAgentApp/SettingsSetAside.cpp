#include "QuorKitPrivate/QuorAgentApp/SettingsSetAside.h"

#include <QString>

#include <cmath>

#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Logging/Logger.h"
#include "QuorKit/Features/HotKeyManager/HotKeyManager.h"
#include "QuorKit/Features/HotKeyManager/ShortcutText.h"
#include "QuorKit/Helpers/BundleName.h"
#include "QuorKitPrivate/HotKeyRecorder/KeyNames.h"

namespace QuorAgentApp {

namespace {
const platform::Logger& logger() {
  static const platform::Logger log(platform::logs::application);
  return log;
}

// Whether a stored opt-out says yes or no. A Boolean read takes everything else (a list, a URL,
// a value the store could not keep, text such as "x") for "no", which would switch analytics on.
bool saysYesOrNo(const platform::DefaultsValue& value) {
  if (value.asBool() || value.asInteger()) return true;
  if (const double* real = value.asReal()) return !std::isnan(*real);
  const std::string* text = value.asString();
  if (text == nullptr) return false;
  if (platform::defaultsBoolValue(&value)) return true;
  const std::string word = QString::fromStdString(*text).trimmed().toLower().toStdString();
  return word == "no" || word == "false" || word == "0";
}
}  // namespace

std::optional<QuorKit::UNNotificationRequest> keepPrivacyAfterUnreadableSettings(
    const std::optional<platform::DefaultsStore::SetAside>& aside,
    const QuorKit::UserDefaultsClient& defaults,
    const QuorAnalytics::AnalyticsServiceClient& analytics) {
  const std::string key(QuorAnalytics::kAnalyticsDisabledKey);
  const auto optOut = aside ? std::nullopt : defaults.object(key);
  const bool optOutUnreadable = optOut && !saysYesOrNo(*optOut);
  if (aside || optOutUnreadable) {
    const std::string found =
        optOutUnreadable ? " (\"" + key + "\" holds " + optOut->description() + ")" : "";
    logger().notice("The analytics setting could not be read" + found +
                    ": analytics stay off until switched on");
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

std::optional<QuorKit::UNNotificationRequest> refusedShortcutNotice(
    const QuorKit::UserDefaultsClient& defaults) {
  const auto stored = defaults.object(std::string(QuorKit::kShortcutsDefaultsKey));
  const auto* table = stored ? stored->asDictionary() : nullptr;
  if (table == nullptr) return std::nullopt;
  std::vector<std::pair<std::int64_t, QuorKit::HotKey>> refused;
  QuorKit::usableShortcuts(*table, &refused);
  if (refused.empty()) return std::nullopt;
  std::string keys;
  for (const auto& [id, hotKey] : refused) {
    if (!keys.empty()) keys += ", ";
    keys += QuorKit::linuxShortcutText(QuorKitPrivate::displayText(hotKey));
  }
  const std::string body = "The keyboard shortcut " + keys + " in its settings is not used. " +
                           std::string(QuorKit::kInvalidShortcutMessage) +
                           " Settings can set another.";
  return QuorKit::UNNotificationRequest{"settingsShortcutRefused",
                                        {"Keyboard Shortcut Not Used", "", body}};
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
