#pragma once

#include <QWidget>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "Platform/Concurrency/Task.h"
#include "QuorKit/Dependencies/Geometry.h"
#include "QuorKit/Dependencies/NSScreenClient/Screen.h"
#include "QuorKitPrivate/QuorAgentWindow/ResignRule.h"

class QMouseEvent;

namespace QuorKitPrivate {

// The floating panel of an agent application: a frameless tool window without title or window
// buttons, kept above ordinary windows and shown on every workspace, dragged by its background.
//
// Showing it (orderFront) makes it the active window and gives it the keyboard; the window that
// was active before is remembered, and hiding the panel (orderOut, hide, close) hands the
// keyboard back to it, unless the panel brought another of the program's windows forward
// meanwhile (Settings from its menu), which keeps it. While it shows, it follows the session's
// pointer: a press outside it is the person choosing another window, even the one that was active
// before, and the panel resigns the keyboard to it. The panel's windows carry this process's
// _NET_WM_PID, so the desktop clients never take the panel for the menu-bar owning application.
//
// Closing only hides it: the panel is never deleted on close and can be shown again. Subclasses
// (the application's search window) add their own size, position and behaviour; `extraFlags`
// are added to the panel's own flags, never removed.
class QuorAgentWindow : public QWidget {
  Q_OBJECT
 public:
  explicit QuorAgentWindow(QWidget* parent = nullptr, Qt::WindowFlags extraFlags = {});
  // `contentRect` in the program's screen space (origin at the bottom left of the primary
  // screen, y up).
  explicit QuorAgentWindow(const QuorKit::CGRect& contentRect, Qt::WindowFlags extraFlags = {});
  ~QuorAgentWindow() override;

  // The panel may take the keyboard and be the main window although it never activates its
  // application's other windows.
  virtual bool canBecomeKeyWindow() const { return true; }
  virtual bool canBecomeMainWindow() const { return true; }

  // Shows the panel on the current workspace, above other windows, and gives it the keyboard.
  void orderFront();
  // Hides the panel and gives the keyboard back to the window that had it before.
  void orderOut();
  // Whether the panel has the keyboard (it is the active window).
  bool isKeyWindow() const;

  // The frame (outer geometry) in the program's screen space.
  QuorKit::CGRect frameInScreenSpace() const;
  void setFrameInScreenSpace(const QuorKit::CGRect& frame);
  // Moves the panel so that its top-left corner lies on `point` (program's screen space).
  void setFrameTopLeftPoint(const QuorKit::CGPoint& point);
  // The screen the panel is on (the one holding most of it), as the screen client copies it.
  std::optional<QuorKit::Screen> currentScreen() const;

  // The X11 window that was active when the panel was last shown, when it was not one of ours.
  std::optional<unsigned long> previousActiveWindow() const { return previousActiveWindow_; }

  // Whether the panel is dragged by its background (on by default).
  void setMovableByWindowBackground(bool movable) { movableByBackground_ = movable; }
  bool isMovableByWindowBackground() const { return movableByBackground_; }

 signals:
  void didBecomeKey();
  void didResignKey();

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void setUp();
  void rememberActiveWindow();
  void applyWindowManagerHints();
  void giveKeyboardBack();
  void requestKeyboard(int attemptsLeft);
  // What the window manager and Qt say now, for the resign rule.
  ResignRule::Look look();
  // Presses of the hot key that sent the keyboard to another window (X11), and whether one came
  // since the panel showed: a panel the person closed that way never asks for the keyboard again.
  static std::uint64_t keyboardHandBacks();
  bool keyboardSentAway();
  // Follows the session's pointer presses from the panel's showing to its hiding.
  void followPresses();
  void pointerPressed(const QuorKit::CGPoint& where);
  // Follows the resign rule's verdict: resigns, or looks again a moment later.
  void act(ResignRule::Verdict verdict, const std::string& waiting);
  void resignKey(const std::string& what);

  std::optional<unsigned long> previousActiveWindow_;
  bool movableByBackground_ = true;
  // Where the pointer grabbed the background, from the panel's top-left corner, while dragging.
  std::optional<QPoint> dragOffset_;
  bool wasKey_ = false;
  ResignRule resignRule_;
  // Presentations of other windows of the program up to the panel's showing.
  std::uint64_t presentationsWhenShown_ = 0;
  std::uint64_t handBacksWhenShown_ = 0;
  platform::TaskHandle<void> followingPresses_;
  // A pointer press outside the panel since it showed.
  bool pressedOutside_ = false;
  // The windows the window manager listed when the panel showed (none: it lists none).
  std::set<unsigned long> listedWhenShown_;
};

}  // namespace QuorKitPrivate
