#include "QuorKitPrivate/QuorAgentApp/QuorAgentAppDelegate.h"

#include <QApplication>
#include <QDBusConnection>
#include <QIcon>
#include <QMenu>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "Platform/Concurrency/QtMainExecutor.h"
#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Foundation/Unicode.h"
#include "Platform/Logging/Logger.h"
#include "Platform/X11/Connection.h"
#include "QuorKit/AppKitHelpers/MenuBuilder.h"
#include "QuorKit/AppKitHelpers/SystemSymbols.h"
#include "QuorKit/Dependencies/NSApplicationClient.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"
#include "QuorKit/Dependencies/OpenForUser.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"
#include "QuorKit/Dependencies/X11Requests.h"
#include "QuorKit/Helpers/BundleName.h"
#include "QuorKitPrivate/OnboardingKit/OnboardingClient.h"
#include "QuorKitPrivate/QuorAgentApp/AboutWindowController.h"
#include "QuorKitPrivate/QuorAgentApp/AgentWindowsClient.h"
#include "QuorKitPrivate/QuorAgentApp/GeneralSettingsView.h"
#include "QuorKitPrivate/QuorAgentApp/SettingsSetAside.h"
#include "QuorKitPrivate/QuorAgentApp/SingleInstance.h"
#include "QuorKitPrivate/QuorAgentApp/StatusMenu.h"
#include "QuorKitPrivate/QuorAnalytics/AnalyticsServiceClient.h"
#include "QuorKitPrivate/SettingsKit/SettingsWindowController.h"
#include "QuorKitPrivate/UpdaterExtras/GeneralMenuButton.h"

namespace QuorAgentApp {

namespace {

constexpr const char* kAnalyticsMigrationKey = "analyticsExistingCustomerMigrationDidRun";
constexpr int kOnboardingWindowHeight = 700;
// A display name in a message is cut here: DISPLAY can hold anything.
// How long the end of the program runs the loop for tasks still unwinding, each time.
constexpr std::chrono::milliseconds kUnwindLimit{1000};
constexpr std::size_t kShownDisplayBytes = 100;

// Names every window of the program with its application id in _KDE_NET_WM_DESKTOP_FILE, which
// Qt sets on Wayland but not on X11: other programs, tavrel-cli first, tell this program's windows
// apart by it, and never take one of them (the panel in front) for the application in front.
// Written on the process's request connection, the interface thread's: Qt's own is not shared.
class DesktopIdentity final : public QObject {
 public:
  DesktopIdentity(std::string id, QObject* parent) : QObject(parent), id_(std::move(id)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::PlatformSurface) return false;
    if (static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() !=
        QPlatformSurfaceEvent::SurfaceCreated)
      return false;
    if (auto* window = qobject_cast<QWindow*>(watched)) {
      const auto w = window->winId();
      QuorKit::withRequestConnection([&](platform::x11::Connection& c) {
        return platform::x11::setStringProperty(c, w, "_KDE_NET_WM_DESKTOP_FILE", id_);
      });
    }
    return false;
  }

 private:
  std::string id_;
};

// The value of Qt's command-line option `name` ("-display :1", "--display :1" or "-display=:1"),
// if given.
std::optional<std::string> qtOption(int argc, char** argv, std::string_view name) {
  for (int i = 1; i < argc; ++i) {
    std::string_view argument(argv[i]);
    if (argument.starts_with("--")) argument.remove_prefix(1);
    if (argument == name && i + 1 < argc) return std::string(argv[i + 1]);
    if (argument.starts_with(name) && argument.substr(name.size()).starts_with('=')) {
      return std::string(argument.substr(name.size() + 1));
    }
  }
  return std::nullopt;
}

// The X display Qt's X11 platform opens: its `-display` option, else DISPLAY; nothing when Qt is
// asked for another platform.
std::optional<std::string> qtDisplay(int argc, char** argv) {
  const auto platformName = qtOption(argc, argv, "-platform")
                                .value_or(qEnvironmentVariable("QT_QPA_PLATFORM").toStdString());
  if (!platformName.empty() && !platformName.starts_with("xcb")) return std::nullopt;
  return qtOption(argc, argv, "-display").value_or(qEnvironmentVariable("DISPLAY").toStdString());
}

// Qt ends the process with abort() when its X11 platform finds no display, which the crash
// handler would record as a crash (and the next launch would offer). Not having a display is no
// crash: what to tell the user instead, or nothing when the display answers (or Qt is asked for
// another platform).
std::optional<std::string> missingDisplay(int argc, char** argv,
                                          const std::optional<std::string>& display) {
  if (!display) return std::nullopt;
  if (display->empty()) {
    if (qtOption(argc, argv, "-display")) return "no X display: the -display option names none";
    return "no X display: DISPLAY is not set";
  }
  if (platform::x11::Connection::open(display->c_str())) return std::nullopt;
  return "cannot open the X display \"" + platform::unicode::elided(*display, kShownDisplayBytes) +
         "\"";
}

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
  if (auto notice = keepPrivacyAfterUnreadableSettings(
          platform::DefaultsStore::standard()->setAside(), defaults, m_->analyticsServiceClient)) {
    platform::spawn(showSettingsNotice(std::move(*notice)), platform::mainExecutor());
  }
  if (auto notice = refusedShortcutNotice(defaults)) {
    platform::spawn(showSettingsNotice(std::move(*notice)), platform::mainExecutor());
  }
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
  const auto display = qtDisplay(argc, argv);
  if (const auto problem = missingDisplay(argc, argv, display)) {
    const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "";
    std::fprintf(stderr, "%s: %s; it needs an X11 desktop session.\n", program.c_str(),
                 problem->c_str());
    return EXIT_FAILURE;
  }
  // Every other X connection of the program (the windows' stamp, the hot keys, the desktop
  // follower, the accessibility bus's address) opens the display named by DISPLAY: the one Qt
  // chose, also when `-display` chose it. Set before any thread starts.
  if (display) ::setenv("DISPLAY", display->c_str(), 1);
  QApplication application(argc, argv);
  // An agent lives in the tray and its panel: closing the last window does not quit it.
  application.setQuitOnLastWindowClosed(false);
  QGuiApplication::setDesktopFileName(QString::fromStdString(options.busName));
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    application.installEventFilter(new DesktopIdentity(options.busName, &application));
  }
  // Titles of windows that set none, and the window manager's name for the program: "Tavrel",
  // never the executable's name.
  QGuiApplication::setApplicationDisplayName(QString::fromStdString(QuorKit::mainBundleName()));
  QuorKit::installIconFallbacks();
  QGuiApplication::setWindowIcon(QIcon::fromTheme(QString::fromStdString(options.busName)));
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
  // Tasks cancelled as the loop ended, and as the delegate's objects go, unwind on the loop; a
  // job the executor dropped unrun would leave its task never freed. Bounded: a quit does not
  // wait long on work whose result nobody will use.
  executor.runUntilIdle(kUnwindLimit);
  delegate.reset();
  executor.runUntilIdle(kUnwindLimit);
  platform::setMainExecutor(nullptr);
  return status;
}

}  // namespace QuorAgentApp
