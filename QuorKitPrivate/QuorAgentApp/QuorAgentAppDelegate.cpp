#include "QuorKitPrivate/QuorAgentApp/QuorAgentAppDelegate.h"

#include <QApplication>
#include <QDBusConnection>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "Platform/Concurrency/QtMainExecutor.h"
#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Logging/Logger.h"
#include "QuorKit/AppKitHelpers/MenuBuilder.h"
#include "QuorKit/Dependencies/NSApplicationClient.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"
#include "QuorKit/Dependencies/OpenForUser.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"
#include "QuorKit/Helpers/BundleName.h"
#include "QuorKitPrivate/OnboardingKit/OnboardingClient.h"
#include "QuorKitPrivate/QuorAgentApp/AboutWindowController.h"
#include "QuorKitPrivate/QuorAgentApp/AgentWindowsClient.h"
#include "QuorKitPrivate/QuorAgentApp/GeneralSettingsView.h"
#include "QuorKitPrivate/QuorAgentApp/SingleInstance.h"
#include "QuorKitPrivate/QuorAgentApp/StatusMenu.h"
#include "QuorKitPrivate/QuorAnalytics/AnalyticsServiceClient.h"
#include "QuorKitPrivate/SettingsKit/SettingsWindowController.h"
#include "QuorKitPrivate/UpdaterExtras/GeneralMenuButton.h"

namespace QuorAgentApp {

namespace {

constexpr const char* kAnalyticsMigrationKey = "analyticsExistingCustomerMigrationDidRun";
constexpr int kOnboardingWindowHeight = 700;

void assertMainThread(const char* entry) {
  if (QThread::currentThread() != qApp->thread()) {
    platform::Logger(platform::logs::quorKitPrivate)
        .fault(std::string(entry) + " called off the main thread");
  }
}

}  // namespace

struct QuorAgentAppDelegate::Members {
  QPointer<UpdaterExtras::GeneralMenuButton> generalMenuButton;
  QSystemTrayIcon* statusItem = nullptr;
  QuorKitPrivate::SettingsWindowController* settingsWindowController = nullptr;
  QuorAnalytics::AnalyticsServiceClient analyticsServiceClient;
  QuorKit::UserDefaultsClient userDefaultsClient;
  std::unique_ptr<QMenu> statusMenu;
  std::unique_ptr<QMenu> mainMenu;
};

QuorAgentAppDelegate::QuorAgentAppDelegate(QObject* parent)
    : QObject(parent), m_(std::make_unique<Members>()) {
  m_->generalMenuButton = new UpdaterExtras::GeneralMenuButton();
  // Hidden until launch gives it an image and a menu.
  m_->statusItem = new QSystemTrayIcon(this);
  m_->settingsWindowController = new QuorKitPrivate::SettingsWindowController(this);
  m_->analyticsServiceClient = platform::dependency<QuorAnalytics::AnalyticsServiceClient>();
  m_->userDefaultsClient = platform::dependency<QuorKit::UserDefaultsClient>();
}

QuorAgentAppDelegate::~QuorAgentAppDelegate() {
  // The application usually places the button in its panel, which then owns it.
  if (m_->generalMenuButton && !m_->generalMenuButton->parent()) delete m_->generalMenuButton;
}

QuorAgentAppConfig QuorAgentAppDelegate::config() {
  std::fputs("Fatal error: Subclasses must provide a config.\n", stderr);
  std::abort();
}

UpdaterExtras::GeneralMenuButton* QuorAgentAppDelegate::generalMenuButton() const {
  return m_->generalMenuButton;
}
QSystemTrayIcon* QuorAgentAppDelegate::statusItem() const {
  return m_->statusItem;
}
QuorKitPrivate::SettingsWindowController* QuorAgentAppDelegate::settingsWindowController() const {
  return m_->settingsWindowController;
}
QMenu* QuorAgentAppDelegate::statusMenu() const {
  return m_->statusMenu.get();
}
QMenu* QuorAgentAppDelegate::mainMenu() const {
  return m_->mainMenu.get();
}

void QuorAgentAppDelegate::applicationDidFinishLaunching() {
  assertMainThread("applicationDidFinishLaunching");
  // 1
  const auto configuration = config();
  auto application = platform::dependency<QuorKit::NSApplicationClient>();
  auto windows = platform::dependency<AgentWindowsClient>();
  // 2
  helpURL_ = configuration.helpURL;
  feedbackURL_ = configuration.feedbackURL;
  // 3
  m_->mainMenu.reset(
      QuorKit::MenuBuilder::makeMenu(QuorAgentApp::mainMenu("orderFrontSettingsWindow:", this)));
  // 4
  m_->statusMenu.reset(
      assembleStatusMenu(configuration.menuItems, configuration.debugMenuItems, this));
  // 5
  runMigrations(configuration);
  // 6: returns when the user closes the report window (or at once without a new report)
  windows.showCrashReport(configuration.crashReportEmail);
  // 7
  m_->analyticsServiceClient.start(configuration.analyticsAppID);
  // 8, 9
  dressStatusItem(m_->statusItem, m_->statusMenu.get(), m_->generalMenuButton);
  // 10
  application.setActivationPolicy(QuorKit::NSApplicationActivationPolicy::regular);
  // 11: returns when the user completes the first-run window or quits from it
  const auto onboarding = windows.showOnboarding(
      configuration.permissions, m_->statusItem, configuration.analyticsAppID,
      configuration.onboardingCustomView, static_cast<int>(configuration.onboardingWindowWidth),
      kOnboardingWindowHeight);
  // 12
  application.setActivationPolicy(QuorKit::NSApplicationActivationPolicy::accessory);
  if (onboarding == QuorKitPrivate::OnboardingResult::userQuit) return;
  // 13
  m_->settingsWindowController->setPanes(
      makeSettingsPanes(m_->statusItem, configuration.permissions,
                        configuration.leadingGeneralSettingsView, configuration.analyticsAppID,
                        configuration.settingsWindowWidth, configuration.settingsPanes));
}

void QuorAgentAppDelegate::applicationShouldHandleReopen() {
  orderFrontSettingsWindow();
}

void QuorAgentAppDelegate::runMigrations(const QuorAgentAppConfig& configuration) {
  auto& defaults = m_->userDefaultsClient;
  if (!defaults.bool_(kAnalyticsMigrationKey)) {
    const auto onboarding = platform::dependency<QuorKitPrivate::OnboardingClient>();
    if (onboarding.getIsOnboarded() && m_->analyticsServiceClient.getIsEnabled()) {
      m_->analyticsServiceClient.setIsEnabled(false);
    }
  }
  defaults.setBool(true, kAnalyticsMigrationKey);
  if (configuration.performMigrations) configuration.performMigrations();
}

void QuorAgentAppDelegate::orderFrontStandardAboutPanel() {
  assertMainThread("orderFrontStandardAboutPanel");
  platform::dependency<QuorKit::NSApplicationClient>().activateIgnoringOtherApps(true);
  showStandardAboutPanel();
}

void QuorAgentAppDelegate::orderFrontSettingsWindow() {
  assertMainThread("orderFrontSettingsWindow");
  m_->settingsWindowController->showWindow();
  platform::dependency<QuorKit::NSApplicationClient>().activateIgnoringOtherApps(true);
}

void QuorAgentAppDelegate::submitFeedback() {
  assertMainThread("submitFeedback");
  if (feedbackURL_) platform::dependency<QuorKit::NSWorkspaceClient>().open(*feedbackURL_);
}

void QuorAgentAppDelegate::openOnlineHelp() {
  assertMainThread("openOnlineHelp");
  if (helpURL_) QuorKit::openForUser(*helpURL_, QuorKit::mainBundleName() + " Help");
}

int runAgentApplication(int& argc, char** argv,
                        const std::function<std::unique_ptr<QuorAgentAppDelegate>()>& makeDelegate,
                        const AgentApplicationOptions& options) {
  QApplication application(argc, argv);
  // An agent lives in the tray and its panel: closing the last window does not quit it.
  application.setQuitOnLastWindowClosed(false);
  QGuiApplication::setDesktopFileName(QString::fromStdString(options.busName));
  platform::QtMainExecutor executor;
  platform::setMainExecutor(&executor);

  SingleInstance instance(QDBusConnection::sessionBus(), QString::fromStdString(options.busName));
  switch (instance.claim(options.handoverTimeoutMs)) {
    case SingleInstance::Outcome::handedOver:
      platform::setMainExecutor(nullptr);
      return EXIT_SUCCESS;
    case SingleInstance::Outcome::failed:
      platform::setMainExecutor(nullptr);
      return EXIT_FAILURE;
    case SingleInstance::Outcome::primary:
      break;
  }

  auto delegate = makeDelegate();
  instance.onReopen = [d = delegate.get()] { d->applicationShouldHandleReopen(); };
  QTimer::singleShot(0, delegate.get(),
                     [d = delegate.get()] { d->applicationDidFinishLaunching(); });
  const int status = application.exec();
  delegate.reset();
  platform::setMainExecutor(nullptr);
  return status;
}

}  // namespace QuorAgentApp
