#include "QuorKitPrivate/QuorAgentWindow/QuorAgentWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>

#include "Platform/Logging/Logger.h"
#include "Platform/X11/HotKeyGrabber.h"
#include "QuorKit/Dependencies/NSScreenClient/ScreenSpace.h"
#include "QuorKit/Dependencies/WindowPresentation.h"
#include "QuorKitPrivate/QuorAgentWindow/WindowManagerHints.h"

namespace QuorKitPrivate {

namespace {

// The window manager may map the panel a moment after Qt asked for it; activation requests sent
// before then are ignored, so they are repeated a few times until the panel is active.
constexpr int kActivationAttempts = 5;
constexpr int kActivationRetryMs = 40;
constexpr int kResignCheckMs = 100;
// How long a deactivation waits for a window manager that has not caught up with the panel.
constexpr int kUnconfirmedChecks = 20;

// Frameless: no title, no window buttons, the content reaches every edge. Tool: a utility window
// that does not appear as an application window of its own. Stays-on-top: the floating layer.
constexpr Qt::WindowFlags kPanelFlags =
    Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;

// Who has the keyboard, as the window manager and Qt say, for the debug log of key changes.
void logKey(const QuorAgentWindow& window, const std::string& what) {
  if (!platform::Logger::debugEnabled()) return;  // asking the manager costs a round trip
  static const platform::Logger logger(platform::logs::agentWindow);
  const QWidget* qtActive = QApplication::activeWindow();
  const auto wmActive = wm::isX11() ? wm::activeWindow() : std::nullopt;
  logger.debug(
      what + " (window 0x" + QString::number(window.winId(), 16).toStdString() +
      "; manager names " +
      (wmActive ? "0x" + QString::number(*wmActive, 16).toStdString() : std::string("none")) +
      "; Qt names " +
      (qtActive == nullptr   ? std::string("none")
       : qtActive == &window ? std::string("it")
                             : qtActive->windowTitle().toStdString()) +
      ")");
}

}  // namespace

QuorAgentWindow::QuorAgentWindow(QWidget* parent, Qt::WindowFlags extraFlags)
    : QWidget(parent, kPanelFlags | extraFlags) {
  setUp();
}

QuorAgentWindow::QuorAgentWindow(const QuorKit::CGRect& contentRect, Qt::WindowFlags extraFlags)
    : QWidget(nullptr, kPanelFlags | extraFlags) {
  setUp();
  setGeometry(QuorKit::fromScreenSpace(contentRect, QuorKit::primaryScreenGeometry()).toRect());
}

QuorAgentWindow::~QuorAgentWindow() = default;

void QuorAgentWindow::setUp() {
  // Closing hides; the owner keeps the panel and shows it again.
  setAttribute(Qt::WA_DeleteOnClose, false);
  // Hiding the panel must not end the program when it was the last visible window.
  setAttribute(Qt::WA_QuitOnClose, false);
  setFocusPolicy(Qt::StrongFocus);
}

void QuorAgentWindow::orderFront() {
  if (!isVisible()) {
    show();  // showEvent remembers the active window and asks for the keyboard
  } else {
    rememberActiveWindow();
  }
  raise();
  activateWindow();
  if (wm::isX11() && canBecomeKeyWindow()) {
    QTimer::singleShot(0, this, [this] { requestKeyboard(kActivationAttempts); });
  }
}

void QuorAgentWindow::requestKeyboard(int attemptsLeft) {
  if (!isVisible() || isKeyWindow() || attemptsLeft <= 0) return;
  wm::requestActivation(winId());
  QTimer::singleShot(kActivationRetryMs, this,
                     [this, attemptsLeft] { requestKeyboard(attemptsLeft - 1); });
}

void QuorAgentWindow::orderOut() {
  hide();
}

bool QuorAgentWindow::isKeyWindow() const {
  if (!isVisible()) return false;
  // On X11 the window manager's word counts: Qt learns of activation a moment later.
  if (wm::isX11()) {
    auto active = wm::activeWindow();
    return active && *active == const_cast<QuorAgentWindow*>(this)->winId();
  }
  return isActiveWindow();
}

QuorKit::CGRect QuorAgentWindow::frameInScreenSpace() const {
  // The panel is frameless: its frame is its geometry. Qt's frameGeometry() adds margins read off
  // the window manager's frame window, which is 1 by 1 for a moment while the panel is mapped
  // again: the panel came out 1 pixel wide, and its remembered place moved by half its width.
  return QuorKit::toScreenSpace(QRectF(geometry()), QuorKit::primaryScreenGeometry());
}

void QuorAgentWindow::setFrameInScreenSpace(const QuorKit::CGRect& frame) {
  const QRect qt = QuorKit::fromScreenSpace(frame, QuorKit::primaryScreenGeometry()).toRect();
  // The panel is frameless: its frame and its geometry are one rectangle.
  setGeometry(qt);
}

void QuorAgentWindow::setFrameTopLeftPoint(const QuorKit::CGPoint& point) {
  // The top-left corner in y-up space is the top-left corner in Qt's y-down space.
  const QPointF qt = QuorKit::fromScreenSpace(point, QuorKit::primaryScreenGeometry());
  move(qt.toPoint());
}

std::optional<QuorKit::Screen> QuorAgentWindow::currentScreen() const {
  QScreen* best = nullptr;
  qint64 bestArea = -1;
  const QRect frame = geometry();
  for (QScreen* s : QGuiApplication::screens()) {
    const QRect overlap = s->geometry().intersected(frame);
    const qint64 area = overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
    if (area > bestArea) {
      bestArea = area;
      best = s;
    }
  }
  if (bestArea <= 0) best = QWidget::screen();
  if (best == nullptr) return std::nullopt;
  return QuorKit::Screen::init(*best);
}

void QuorAgentWindow::rememberActiveWindow() {
  if (!wm::isX11()) return;
  auto active = wm::activeWindow();
  if (!active) return;
  if (testAttribute(Qt::WA_WState_Created) && *active == winId()) return;
  previousActiveWindow_ = active;
}

void QuorAgentWindow::applyWindowManagerHints() {
  if (!wm::isX11()) return;
  wm::setKeptAbove(this, true);
  wm::setOnAllWorkspaces(this);
}

void QuorAgentWindow::giveKeyboardBack() {
  if (!wm::isX11() || !previousActiveWindow_) return;
  if (QuorKit::presentationCount() != presentationsWhenShown_) return;
  const unsigned long previous = *previousActiveWindow_;
  auto active = wm::activeWindow();
  // Only while the keyboard is still the panel's (or nobody's): a window the user picked
  // meanwhile keeps it, and so does a window of this program that the panel opened (About,
  // Settings).
  if (active && testAttribute(Qt::WA_WState_Created) && *active != winId()) return;
  wm::requestActivation(previous);
}

bool QuorAgentWindow::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::WindowActivate:
      if (!wasKey_) {
        logKey(*this, "became key");
        wasKey_ = true;
        // What was typed right after the hot key that opened the panel waits in the hot-key
        // grabber: it is the panel's now that the panel has the keyboard.
        if (wm::isX11()) platform::x11::HotKeyGrabber::deliverHeldKeys(winId());
        emit didBecomeKey();
      }
      break;
    case QEvent::WindowDeactivate:
      if (wasKey_) {
        // On a busy machine Qt can take the keyboard from the window (its focus-in grace period
        // runs out around a keyboard grab) while the window manager still has it active: the
        // manager's word counts, and it is asked again until the two agree. Not when a window
        // of this program brought forward since the panel showed (About, Settings opened from
        // it) has the keyboard now: a manager slow to say so would keep the panel up in front of
        // it. One that was open before counts as Qt's grace period, as any other window does.
        const QWidget* nowActive = QApplication::activeWindow();
        const bool toOwnWindow = nowActive != nullptr && nowActive != this &&
                                 QuorKit::presentationCount() != presentationsWhenShown_;
        if (!toOwnWindow && wm::isX11()) {
          const ManagerWord word = managerWord();
          if (word != ManagerWord::anotherWindow) {
            logKey(*this, "deactivated; waiting for the manager to agree");
            if (word == ManagerWord::behind) askAgainForKeyboard();
            confirmResignKey(kUnconfirmedChecks);
            break;
          }
        }
        logKey(*this, "resigned key");
        wasKey_ = false;
        emit didResignKey();
      }
      break;
    default:
      break;
  }
  return QWidget::event(e);
}

QuorAgentWindow::ManagerWord QuorAgentWindow::managerWord() {
  const auto active = wm::activeWindow();
  if (active && *active == winId()) {
    managerNamedKey_ = true;
    return ManagerWord::thisWindow;
  }
  // A manager that names no window, or still the window in front when the panel showed, may not
  // have handled the panel's activation yet: on a busy machine Qt can hear of the focus before the
  // manager does, and the application that had it can take it back for a moment (its late answer
  // to the manager's take-focus message). openbox also names no window for a moment whenever the
  // focus moves. Not in a session whose manager names no windows at all.
  const bool managerNamesWindows = managerNamedKey_ || previousActiveWindow_;
  const bool behind = !active || (!managerNamedKey_ && active == previousActiveWindow_);
  return managerNamesWindows && behind ? ManagerWord::behind : ManagerWord::anotherWindow;
}

void QuorAgentWindow::askAgainForKeyboard() {
  // Until the manager has given the panel the keyboard once, its request may not have been handled.
  if (!managerNamedKey_) wm::requestActivation(winId());
}

void QuorAgentWindow::confirmResignKey(int checksLeft) {
  QTimer::singleShot(kResignCheckMs, this, [this, checksLeft] {
    if (!wasKey_ || isActiveWindow()) return;  // Qt has the window active again
    switch (managerWord()) {
      case ManagerWord::thisWindow:
        confirmResignKey(checksLeft);
        return;
      case ManagerWord::behind:
        if (checksLeft <= 0) break;
        askAgainForKeyboard();
        confirmResignKey(checksLeft - 1);
        return;
      case ManagerWord::anotherWindow:
        break;
    }
    logKey(*this, "resigned key, the manager agreeing");
    wasKey_ = false;
    emit didResignKey();
  });
}

void QuorAgentWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (e->spontaneous()) return;
  logKey(*this, "shown");
  managerNamedKey_ = false;
  rememberActiveWindow();
  presentationsWhenShown_ = QuorKit::presentationCount();
  // Before the window is mapped: the window manager reads the state when it maps the window.
  applyWindowManagerHints();
  // And once it is managed, as requests, for window managers that reset state at mapping.
  QPointer<QuorAgentWindow> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self && self->isVisible()) self->applyWindowManagerHints();
  });
}

void QuorAgentWindow::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  if (e->spontaneous()) return;
  // A hidden window has resigned, whatever the window manager has not yet said.
  logKey(*this, "hidden");
  if (wasKey_) {
    wasKey_ = false;
    emit didResignKey();
  }
  giveKeyboardBack();
}

// The panel moves itself rather than asking the window manager for a move: a window manager's
// move grabs the keyboard, the panel loses the focus and closes under the pointer.
void QuorAgentWindow::mousePressEvent(QMouseEvent* e) {
  // Presses that no child took land here: on the background.
  if (movableByBackground_ && e->button() == Qt::LeftButton) {
    dragOffset_ = e->globalPosition().toPoint() - frameGeometry().topLeft();
    e->accept();
    return;
  }
  QWidget::mousePressEvent(e);
}

void QuorAgentWindow::mouseMoveEvent(QMouseEvent* e) {
  if (dragOffset_ && (e->buttons() & Qt::LeftButton)) {
    move(e->globalPosition().toPoint() - *dragOffset_);
    e->accept();
    return;
  }
  QWidget::mouseMoveEvent(e);
}

void QuorAgentWindow::mouseReleaseEvent(QMouseEvent* e) {
  if (dragOffset_ && e->button() == Qt::LeftButton) {
    dragOffset_.reset();
    e->accept();
    return;
  }
  QWidget::mouseReleaseEvent(e);
}

}  // namespace QuorKitPrivate
