#include "Packages/TavrelSettings/Public/Settings.h"

#include "Platform/Logging/Logger.h"

namespace TavrelSettings {
namespace {

constexpr std::string_view kHelpPage = "https://tavrel.quenmoss.com/help";

template <class T, class Codec = platform::DefaultsCodec<T>>
platform::AppStorageKey<T, Codec> declare(std::string_view key, T defaultValue) {
  return platform::AppStorageKey<T, Codec>{std::string(key), std::move(defaultValue), nullptr};
}

}  // namespace

std::optional<std::vector<Theme>> CustomThemesCodec::decode(const platform::DefaultsValue& value) {
  const auto* data = value.asData();
  if (data == nullptr) return std::nullopt;
  auto themes =
      decodeThemeList(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
  if (!themes) {
    platform::Logger(platform::logs::settings)
        .error("The stored custom themes do not decode; they read as none and stay stored");
  }
  return themes;
}

std::optional<platform::DefaultsValue> CustomThemesCodec::encode(const std::vector<Theme>& themes) {
  const std::string text = encodeThemeList(themes);
  return platform::DefaultsValue(platform::DefaultsValue::Data(text.begin(), text.end()));
}

std::string unreadableKey(std::string_view key) {
  return std::string(key) + ".unreadable";
}

bool setAsideUnreadable(std::string_view key,
                        const std::function<bool(const platform::DefaultsValue&)>& readable,
                        const std::shared_ptr<platform::DefaultsStore>& store) {
  auto stored = store->object(key);
  if (!stored || readable(*stored)) return false;
  const std::string aside = unreadableKey(key);
  if (store->object(aside)) return false;  // the first one found stays
  store->set(aside, std::move(*stored));
  platform::Logger(platform::logs::settings)
      .error("Kept the unreadable value of \"" + std::string(key) + "\" under \"" + aside +
             "\" before storing a new one");
  return true;
}

bool setAsideUnreadableCustomThemes(const std::shared_ptr<platform::DefaultsStore>& store) {
  return setAsideUnreadable(
      keys::customThemes,
      [](const platform::DefaultsValue& value) {
        return CustomThemesCodec::decode(value).has_value();
      },
      store);
}

platform::AppStorageKey<bool> clearSearchStateImmediatelySetting() {
  return declare(keys::clearSearchStateImmediately, false);
}
platform::AppStorageKey<bool> showSubtitlesSetting() {
  return declare(keys::showSubtitles, true);
}
platform::AppStorageKey<bool> showCountBadgeSetting() {
  return declare(keys::showCountBadge, true);
}
platform::AppStorageKey<std::string> selectedLightThemeSetting() {
  return declare(keys::selectedLightTheme, std::string(kDefaultLightThemeID));
}
platform::AppStorageKey<std::string> selectedDarkThemeSetting() {
  return declare(keys::selectedDarkTheme, std::string(kDefaultDarkThemeID));
}
platform::AppStorageKey<std::vector<Theme>, CustomThemesCodec> customThemesSetting() {
  return declare<std::vector<Theme>, CustomThemesCodec>(keys::customThemes, {});
}
platform::AppStorageKey<std::vector<std::string>> globalShortcutExcludedAppsSetting() {
  return declare(keys::globalShortcutExcludedApps, std::vector<std::string>{});
}
platform::JsonDataStorageKey<RuleDictionaries> menuBarRulesSetting() {
  return declare<RuleDictionaries, platform::JsonDataCodec<RuleDictionaries>>(keys::menuBarRules,
                                                                              {});
}

std::vector<MenuBarRule> rulesFromDictionaries(const RuleDictionaries& dictionaries) {
  std::vector<MenuBarRule> rules;
  for (const auto& dictionary : dictionaries) {
    if (auto rule = MenuBarRule::fromRawValue(dictionary)) rules.push_back(std::move(*rule));
  }
  return rules;
}

RuleDictionaries dictionariesFromRules(const std::vector<MenuBarRule>& rules) {
  RuleDictionaries out;
  out.reserve(rules.size());
  for (const auto& rule : rules) out.push_back(rule.rawValue());
  return out;
}

std::string ruleEditorHelpURL() {
  return std::string(kHelpPage) + "#using-the-rule-editor";
}
std::string scriptsHelpURL() {
  return std::string(kHelpPage) + "#adding-scripts";
}

const std::vector<QuorKitPrivate::Permission>& requiredPermissions() {
  static const std::vector<QuorKitPrivate::Permission> permissions{
      {QuorKitPrivate::Permission::Kind::accessibility,
       "Needed to obtain menu items and metadata (like titles), and to click on them.", true,
       std::nullopt}};
  return permissions;
}

double minimumThemeTextSize() {
  static const double size = systemFontSize();
  return size;
}
double maximumThemeTextSize() {
  static const double size = 2 * minimumThemeTextSize();
  return size;
}

}  // namespace TavrelSettings
