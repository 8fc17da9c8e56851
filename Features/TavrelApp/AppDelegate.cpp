#include "Features/TavrelApp/AppDelegate.h"

#include <QMenu>

#include "Features/BrowsingModePickerFeature/BrowsingModePickerView.h"
#include "Features/Global/Constants.h"
#include "Features/MainWindowFeature/MainView.h"
#include "Features/MainWindowFeature/MainWindow.h"
#include "Features/MainWindowFeature/OnboardingView.h"
#include "Features/OutlineFeature/OutlineContainerView.h"
#include "Features/SearchFieldFeature/SearchFieldView.h"
#include "Packages/TavrelSettings/Public/Migrations/Migrations.h"
#include "Packages/TavrelSettings/Public/Settings.h"
#include "Packages/TavrelSettings/Public/SettingsPanes.h"
#include "QuorKitPrivate/QuorAnalytics/AnalyticsServiceClient.h"
#include "QuorKitPrivate/UpdaterExtras/GeneralMenuButton.h"

namespace Tavrel {
namespace {

// clang-format off
inline constexpr double      kSettingsWindowWidth   = 480.0;
inline constexpr double      kOnboardingWindowWidth = 480.0;
inline constexpr const char* kCrashReportEmail      = "support@quenmoss.com";
// The stored shortcut of the panel under its legacy name moves to id 1.
inline constexpr const char* kLegacyShortcutName    = "toggleTavrel";
// clang-format on

}  // namespace

AppDelegate::AppDelegate() : store_(AppFeature::State{}, AppFeature::body()) {}

AppDelegate::~AppDelegate() = default;

QuorAgentApp::QuorAgentAppConfig AppDelegate::config() {
  QuorAgentApp::QuorAgentAppConfig config;
  config.permissions = TavrelSettings::requiredPermissions();
  menuItems_ = makeWindowMenuItems(this);
  for (QAction* item : menuItems_.topLevel()) config.menuItems.push_back(item);
  config.settingsWindowWidth = kSettingsWindowWidth;
  config.onboardingWindowWidth = kOnboardingWindowWidth;
  config.helpURL = QUrl(QString::fromStdString(TavrelSettings::helpURL()));
  config.crashReportEmail = kCrashReportEmail;
  // A setting whose default is the identifier the service issued, so that a build for another
  // collector needs no code change.
  config.analyticsAppID = QuorAnalytics::configuredAnalyticsAppID();
  config.settingsPanes = TavrelSettings::makeSettingsPanes();
  config.leadingGeneralSettingsView = [] {
    return TavrelSettings::makeGeneralSettingsLeadingView();
  };
  config.onboardingCustomView = [] { return makeOnboardingView(); };
  config.performMigrations = [] {
    TavrelSettings::performSettingsMigrations({{kLegacyShortcutName, kPanelShortcutID}});
  };
  return config;
}

void AppDelegate::applicationDidFinishLaunching() {
  QuorAgentApp::QuorAgentAppDelegate::applicationDidFinishLaunching();

  using State = AppFeature::State;
  using Action = AppFeature::Action;
  auto windowStore = store_.scope<MainWindowFeature::State, MainWindowFeature::Action>(
      &State::window, [](MainWindowFeature::Action a) -> Action { return AppFeature::Window{a}; });
  auto mainViewStore = store_.scope<MainViewFeature::State, MainViewFeature::Action>(
      &State::mainView,
      [](MainViewFeature::Action a) -> Action { return AppFeature::MainView{a}; });
  auto searchFieldStore = store_.scope<SearchFieldFeature::State, SearchFieldFeature::Action>(
      &State::searchField,
      [](SearchFieldFeature::Action a) -> Action { return AppFeature::SearchField{a}; });
  auto pickerStore =
      store_.scope<BrowsingModePickerFeature::State, BrowsingModePickerFeature::Action>(
          &State::browsingModeSelector, [](BrowsingModePickerFeature::Action a) -> Action {
            return AppFeature::BrowsingModeSelector{a};
          });
  auto outlineStore = store_.scope<OutlineFeature::State, OutlineFeature::Action>(
      &State::outline, [](OutlineFeature::Action a) -> Action { return AppFeature::Outline{a}; });

  auto* searchFieldView = new SearchFieldView(searchFieldStore);
  auto* picker = new BrowsingModePickerView(pickerStore);
  auto* outline = new OutlineContainerView(outlineStore);
  mainView_ = new MainView(searchFieldView, picker, generalMenuButton(), outline, mainViewStore);
  mainWindow_ = std::make_unique<MainWindow>(windowStore, mainView_);
  mainWindow_->connectMenuItems(menuItems_);
  mainView_->connectMenuItems(menuItems_);
  installWindowShortcuts(mainWindow_.get(), menuItems_);

  connect(menuItems_.showHide, &QAction::triggered, this, &AppDelegate::toggleMainWindow);
  connect(menuItems_.revealMenuItem, &QAction::triggered, this, &AppDelegate::revealMenuItem);
  if (QMenu* menu = statusMenu()) {
    connect(menu, &QMenu::aboutToShow, this, &AppDelegate::validateShowHideItem);
  }
  validateShowHideItem();

  store_.send(AppFeature::DidFinishLaunching{});
}

void AppDelegate::applicationShouldHandleReopen() {
  if (!store_.state().window.isVisible) store_.send(AppFeature::Toggle{});
}

void AppDelegate::toggleMainWindow() {
  store_.send(AppFeature::Toggle{});
}

void AppDelegate::revealMenuItem() {
  store_.send(AppFeature::RevealMenuItemClicked{});
}

void AppDelegate::validateShowHideItem() {
  if (menuItems_.showHide) {
    menuItems_.showHide->setText(QString::fromStdString(store_.state().toggleMenuItemTitle()));
  }
}

}  // namespace Tavrel
