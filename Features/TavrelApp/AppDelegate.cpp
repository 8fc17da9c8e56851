#include "Features/TavrelApp/AppDelegate.h"
#include "Features/TavrelApp/StrayKeys.h"

#include <QCoreApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <chrono>
#include <string>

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
#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Concurrency/QtMainExecutor.h"
#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Logging/Logger.h"
#include "Platform/X11/KeptConnection.h"
#include "Platform/X11/TypingPause.h"
#include "QuorKit/Features/HotKeyManager/HotKeyManagerClient.h"
#include "QuorKitPrivate/QuorAnalytics/AnalyticsServiceClient.h"
#include "QuorKitPrivate/SettingsKit/SettingsWindowController.h"
#include "QuorKitPrivate/UpdaterExtras/GeneralMenuButton.h"

namespace Tavrel {
namespace {

// clang-format off
inline constexpr double      kSettingsWindowWidth   = 480.0;
inline constexpr double      kOnboardingWindowWidth = 480.0;
inline constexpr const char* kCrashReportEmail      = "support@quenmoss.com";
// The stored shortcut of the panel under its legacy name moves to id 1.
inline constexpr const char* kLegacyShortcutName    = "toggleTavrel";
// How long a quit lets cancelled effects unwind. Effects that heed cancellation end in a few
// turns of the loop; one still waiting on another application past this has a result nobody will
// use, and the quit does not wait for it.
inline constexpr std::chrono::milliseconds kEffectsQuitGrace{1000};
// clang-format on

}  // namespace

AppDelegate::AppDelegate() : store_(AppFeature::State{}, AppFeature::body()) {
  // The main loop has ended: nothing the effects would report is shown any more. They are
  // cancelled and given a bounded moment to unwind on the loop, so that none is left suspended
  // (a task never resumed is never freed) and none starts as the windows close.
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
    store_.shutDown();
    if (!platform::runQtLoopUntil([this] { return store_.effectsInFlight() == 0; },
                                  kEffectsQuitGrace)) {
      static const platform::Logger log(platform::logs::application);
      log.notice("Quitting with " + std::to_string(store_.effectsInFlight()) +
                 " effects still waiting on other programs");
    }
  });
}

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
  catchStrayKeys([this] { return store_.state().window.isVisible; });
  platform::x11::openKeptConnection();
  platform::ax::setChangeEventsMayStop(platform::x11::typingPaused);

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

  connect(menuItems_.showHide, &QAction::triggered, this, &AppDelegate::toggleMainWindow);
  connect(menuItems_.revealMenuItem, &QAction::triggered, this, &AppDelegate::revealMenuItem);
  if (QMenu* menu = statusMenu()) {
    connect(menu, &QMenu::aboutToShow, this, &AppDelegate::validateShowHideItem);
  }
  validateShowHideItem();

  store_.send(AppFeature::DidFinishLaunching{});
  // Once the launch has started the hot keys (and not at all when onboarding ended in Quit).
  QTimer::singleShot(0, this, [this] {
    platform::dependency<QuorKit::HotKeyManagerClient>().start();
    if (!hasAWayIn()) offerAWayIn();
  });
}

void AppDelegate::applicationShouldHandleReopen() {
  if (!hasAWayIn()) {
    offerAWayIn();
  } else if (!store_.state().window.isVisible) {
    store_.send(AppFeature::Toggle{});
  }
}

bool AppDelegate::hasAWayIn() const {
  // What is registered, not the last attempt: a refused change leaves the older key working.
  const bool hotKey = platform::dependency<QuorKit::HotKeyManagerClient>()
                          .registeredHotKey(kPanelShortcutID)
                          .has_value();
  const bool tray = QSystemTrayIcon::isSystemTrayAvailable() && statusItem() != nullptr &&
                    statusItem()->isVisible();
  return hotKey || tray;
}

void AppDelegate::offerAWayIn() {
  static const platform::Logger log(platform::logs::application);
  log.notice("No keyboard shortcut and no tray icon lead to Tavrel: Settings opens to set one");
  orderFrontSettingsWindow();
  settingsWindowController()->selectTab("general");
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
