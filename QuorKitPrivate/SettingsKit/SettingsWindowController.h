#pragma once

#include <QAction>
#include <QObject>
#include <QPointer>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Defaults/Shared.h"
#include "QuorKitPrivate/SettingsKit/Pane.h"

class QStackedWidget;
class QToolBar;
class QWidget;

namespace QuorKitPrivate {

inline constexpr std::string_view kSettingsWindowFloatingKey = "QuorSettingsKit_isWindowFloating";
inline constexpr std::string_view kSettingsSelectedTabKey = "QuorSettingsKit_selectedTab";
// The window's frame is kept under "NSWindow Frame " followed by this name.
inline constexpr std::string_view kSettingsFrameAutosaveName = "SettingsWindowController";

class SettingsWindow;

// The settings window: one tab per pane (a tool bar of tabs over a page stack when there are two
// panes or more), titled after the selected pane ("<bundle name> Settings" with a single pane),
// its height fitted to the selected page with the top edge kept, its tab and frame remembered
// across launches, and floating above other windows while "QuorSettingsKit_isWindowFloating" is
// on. The window is made on first use of window(). Escape (the cancel command) closes it. The
// pane follows its tab however the tab is checked (a click, the keyboard, an accessibility
// Toggle); the tabs take the focus with Tab and are pressed with Space or Return; Ctrl+Tab and
// Ctrl+Page Down go to the next pane, Ctrl+Shift+Tab and Ctrl+Page Up to the previous one. Main
// thread only.
class SettingsWindowController final : public QObject {
  Q_OBJECT
 public:
  explicit SettingsWindowController(QObject* parent = nullptr);
  ~SettingsWindowController() override;

  // May be called before or after the window is made; before, the panes wait for it.
  void setPanes(std::vector<Pane> panes);
  // Selects the tab with this identifier; nothing when there is no window or no such tab.
  void selectTab(std::string_view identifier);

  // The window, made on first use.
  QWidget* window();
  bool isWindowLoaded() const { return window_ != nullptr; }
  // Shows the window, raised and active (the "Settings…" command).
  void showWindow();
  // The cancel command: closes the window.
  void cancel();

  // For the shell and for checks.
  const std::vector<Pane>& panes() const { return panes_; }
  int selectedTabIndex() const;
  bool showsTabBar() const;
  QToolBar* tabBar() const;
  QStackedWidget* pages() const;

 signals:
  void selectedTabChanged(int index);

 private:
  void loadWindow();
  void applyPanes();
  void select(int index);
  // The pane `by` tabs after the selected one (before it when negative), wrapping around.
  void step(int by);
  void focusSelectedTab();
  void showFocusFrame();
  void followSelection(int index);
  void fitHeight();
  void applyFloating(bool floating);
  void saveFrame();

  std::vector<Pane> panes_;
  platform::Shared<bool> isSettingsWindowFloating_;
  platform::Shared<std::int64_t> storedSelectedTabIndex_;
  platform::SharedSubscription isSettingsWindowFloatingSubscription_;
  SettingsWindow* settingsWindow() const;
  QPointer<QWidget> window_;
  friend class SettingsWindow;
};

// The "Float Settings Window on Top" menu item: triggering it flips
// "QuorSettingsKit_isWindowFloating" through the user-defaults client; it shows a check mark while
// the setting is on (validateMenuItem; it also follows the setting while it lives).
class ToggleSettingsWindowFloats final : public QAction {
  Q_OBJECT
 public:
  explicit ToggleSettingsWindowFloats(QObject* parent = nullptr);
  ~ToggleSettingsWindowFloats() override;

  // Brings the check mark in line with the setting; always true.
  bool validateMenuItem();
  void toggleSettingsWindowFloats();

 private:
  platform::Shared<bool> isSettingsWindowFloating_;
  platform::SharedSubscription subscription_;
};

}  // namespace QuorKitPrivate
