#pragma once

#include <memory>

#include "Features/AppFeature/AppFeature.h"
#include "Features/MainWindowFeature/WindowMenu.h"
#include "Platform/Store/Store.h"
#include "QuorKitPrivate/QuorAgentApp/QuorAgentAppDelegate.h"

namespace Tavrel {

class MainWindow;
class MainView;

// The application delegate: the configuration the agent base reads, the root store, and the
// panel's view tree over stores scoped to the child features. After launch everything is driven
// by the store; the delegate only forwards the show/hide and reveal commands and retitles the
// show/hide item.
class AppDelegate final : public QuorAgentApp::QuorAgentAppDelegate {
  Q_OBJECT

 public:
  using Store = platform::Store<AppFeature::State, AppFeature::Action>;

  AppDelegate();
  ~AppDelegate() override;

  QuorAgentApp::QuorAgentAppConfig config() override;
  void applicationDidFinishLaunching() override;
  // A second launch shows the panel (or Settings, when nothing else leads to Tavrel).
  void applicationShouldHandleReopen() override;

  const Store& store() const { return store_; }

 public Q_SLOTS:
  void toggleMainWindow();
  void revealMenuItem();

 private:
  void validateShowHideItem();
  // Whether the user can reach Tavrel with no window of it on screen: by a hot key registered
  // now, or through the tray icon.
  bool hasAWayIn() const;
  // Without one the program would run on unreachable: Settings opens at its General pane, where
  // the shortcut is set.
  void offerAWayIn();

  Store store_;
  WindowMenuItems menuItems_;
  MainView* mainView_ = nullptr;
  std::unique_ptr<MainWindow> mainWindow_;
};

}  // namespace Tavrel
