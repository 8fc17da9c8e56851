#pragma once

#include <QObject>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Foundation/BundleIdentity.h"
#include "QuorKitPrivate/QuorAgentApp/QuorAgentAppConfig.h"

class QMenu;
class QSystemTrayIcon;

namespace QuorKitPrivate {
class SettingsWindowController;
}

namespace UpdaterExtras {
class GeneralMenuButton;
}

namespace QuorAgentApp {

// The base of every agent application: subclass it, override config(), and start the program
// with runAgentApplication (below). The launch sequence builds the main menu and the status menu,
// runs the migrations, offers the newest crash report, starts analytics, dresses the tray icon,
// shows onboarding to a user who has not finished it and hands the settings panes (General
// first) to the settings window.
//
// Main thread only. Actions are slots named after their selectors, so menu items built with
// QuorKit::MenuBuilder reach them ("orderFrontSettingsWindow:" calls orderFrontSettingsWindow()).
class QuorAgentAppDelegate : public QObject {
  Q_OBJECT

 public:
  explicit QuorAgentAppDelegate(QObject* parent = nullptr);
  ~QuorAgentAppDelegate() override;

  // The configuration. The base has none: a subclass that does not override it stops the process
  // with "Subclasses must provide a config.".
  virtual QuorAgentAppConfig config();

  // The launch sequence. An override calls the base first and builds its own windows afterwards,
  // when the status item, the menus and the settings panes exist.
  virtual void applicationDidFinishLaunching();

  // A second launch of the application in the same session handed over to this one. The base
  // brings the settings window forward; an application overrides it to show its main window.
  virtual void applicationShouldHandleReopen();

  // The application's stored-data migrations, after the base's own one-time analytics migration.
  virtual void runMigrations(const QuorAgentAppConfig& config);

  // Made with the delegate, owned by it for the life of the process.
  UpdaterExtras::GeneralMenuButton* generalMenuButton() const;
  // The tray icon. Hidden until launch gives it its image and menu, and never shown where the
  // session has no tray.
  QSystemTrayIcon* statusItem() const;
  QuorKitPrivate::SettingsWindowController* settingsWindowController() const;
  // The status menu, after launch step 4 (null before).
  QMenu* statusMenu() const;
  // The main menu, after launch step 3 (null before). Qt on X11 shows no global menu bar: the
  // application may put it into a window, and its shortcuts work while a Tavrel window is active.
  QMenu* mainMenu() const;

  std::optional<QUrl> helpURL() const { return helpURL_; }
  void setHelpURL(std::optional<QUrl> url) { helpURL_ = std::move(url); }
  std::optional<QUrl> feedbackURL() const { return feedbackURL_; }
  void setFeedbackURL(std::optional<QUrl> url) { feedbackURL_ = std::move(url); }

 public Q_SLOTS:
  virtual void orderFrontStandardAboutPanel();
  virtual void orderFrontSettingsWindow();
  virtual void submitFeedback();
  virtual void openOnlineHelp();

 private:
  struct Members;
  std::unique_ptr<Members> m_;
  std::optional<QUrl> helpURL_;
  std::optional<QUrl> feedbackURL_;
};

// How the program starts. `busName` is the well-known name on the session bus that makes the
// application single-instance: a second launch asks the first to reopen and exits.
struct AgentApplicationOptions {
  std::string busName{platform::kTavrelBundleIdentifier};
  // How long a second launch waits for the first instance to answer before it gives up.
  int handoverTimeoutMs = 3000;
};

// Creates the QApplication, claims the bus name (or hands over and returns), creates the delegate
// with `makeDelegate`, runs its launch sequence from the event loop and runs the loop. Returns the
// process exit status: EXIT_FAILURE, with a line on standard error, when there is no X display.
int runAgentApplication(int& argc, char** argv,
                        const std::function<std::unique_ptr<QuorAgentAppDelegate>()>& makeDelegate,
                        const AgentApplicationOptions& options = {});

}  // namespace QuorAgentApp
