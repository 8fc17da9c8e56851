#include "QuorKitPrivate/QuorAgentWindow/QuorAgentWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>
#include <vector>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Logging/Logger.h"
#include "Platform/X11/HandOffTiming.h"
#include "QuorKit/Dependencies/KeyboardHandOffClient.h"
#include "QuorKit/Dependencies/NSEventClient/NSEventClient.h"
#include "QuorKit/Dependencies/NSScreenClient/ScreenSpace.h"
#include "QuorKit/Dependencies/WindowPresentation.h"
#include "QuorKitPrivate/QuorAgentWindow/WindowManagerHints.h"

namespace QuorKitPrivate {

namespace {

namespace handoff = platform::x11::handoff;

// Frameless: no title, no window buttons, the content reaches every edge. Tool: a utility window
// that does not appear as an application window of its own. Stays-on-top: the floating layer.
constexpr Qt::WindowFlags kPanelFlags =
    Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;

constexpr QuorKit::NSEventTypeMask kPresses =
    QuorKit::eventTypeMask(QuorKit::NSEventType::leftMouseDown) |
    QuorKit::eventTypeMask(QuorKit::NSEventType::rightMouseDown) |
    QuorKit::eventTypeMask(QuorKit::NSEventType::otherMouseDown);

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

QuorAgentWindow::~QuorAgentWindow() {
  followingPresses_.cancel();
}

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
    QTimer::singleShot(0, this, [this] { requestKeyboard(handoff::kActivationAttempts); });
  }
}

void QuorAgentWindow::requestKeyboard(int attemptsLeft) {
  if (!isVisible() || isKeyWindow() || keyboardSentAway() || pressedOutside_ || attemptsLeft <= 0)
    return;
  wm::requestActivation(winId());
  QTimer::singleShot(handoff::kActivationRetry, this,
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

// Through the keyboard's one way back (Platform/X11/FocusReturn.h); this only asks for it, and a
// press that needs it waits for it in its own effect.
void QuorAgentWindow::giveKeyboardBack() {
  if (!wm::isX11() || !previousActiveWindow_) return;
  if (QuorKit::presentationCount() != presentationsWhenShown_) return;
  wm::giveKeyboardBack(*previousActiveWindow_, testAttribute(Qt::WA_WState_Created)
                                                   ? std::optional<unsigned long>(winId())
                                                   : std::nullopt);
}

bool QuorAgentWindow::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::WindowActivate:
      if (!wasKey_) {
        logKey(*this, "became key");
        wasKey_ = true;
        // What was typed right after the hot key that opened the panel is held for it: it is
        // the panel's now that the panel has the keyboard.
        if (wm::isX11())
          platform::dependency<QuorKit::KeyboardHandOffClient>().handOverHeldKeys(winId());
        emit didBecomeKey();
      }
      break;
    case QEvent::WindowDeactivate:
      if (wasKey_) {
        if (!wm::isX11()) {
          resignKey("resigned key");
          break;
        }
        act(resignRule_.deactivated(look()), "deactivated; waiting for the manager to agree");
      }
      break;
    default:
      break;
  }
  return QWidget::event(e);
}

ResignRule::Look QuorAgentWindow::look() {
  const QWidget* nowActive = QApplication::activeWindow();
  const std::optional<unsigned long> managerActive = wm::activeWindow();
  return ResignRule::Look{
      managerActive,
      isActiveWindow(),
      nowActive != nullptr && nowActive != this &&
          QuorKit::presentationCount() != presentationsWhenShown_,
      keyboardSentAway(),
      pressedOutside_,
      managerActive && !listedWhenShown_.empty() && !listedWhenShown_.contains(*managerActive)};
}

std::uint64_t QuorAgentWindow::keyboardHandBacks() {
  return wm::isX11() ? platform::dependency<QuorKit::KeyboardHandOffClient>().keyboardHandBacks()
                     : 0;
}

bool QuorAgentWindow::keyboardSentAway() {
  return keyboardHandBacks() != handBacksWhenShown_;
}

void QuorAgentWindow::followPresses() {
  pressedOutside_ = false;
  followingPresses_.cancel();
  if (!wm::isX11()) return;
  // Read from the time the panel shows: the monitor is selecting before this returns.
  auto presses = platform::dependency<QuorKit::NSEventClient>().globalEvents(kPresses);
  followingPresses_ = platform::spawn(
      [](platform::AsyncStream<QuorKit::NSEventValue> presses,
         QPointer<QuorAgentWindow> self) -> platform::Task<void> {
        while (auto press = co_await presses.next()) {
          if (!self) co_return;
          self->pointerPressed(press->locationInWindow);
        }
      }(std::move(presses), QPointer<QuorAgentWindow>(this)),
      platform::mainExecutor());
}

void QuorAgentWindow::pointerPressed(const QuorKit::CGPoint& where) {
  const QPointF point = QuorKit::fromScreenSpace(where, QuorKit::primaryScreenGeometry());
  if (!isVisible() || QRectF(geometry()).contains(point)) return;
  logKey(*this, "pressed outside");
  pressedOutside_ = true;
}

void QuorAgentWindow::act(ResignRule::Verdict verdict, const std::string& waiting) {
  switch (verdict) {
    case ResignRule::Verdict::keep:
      return;
    case ResignRule::Verdict::askAgainAndWait:
      wm::requestActivation(winId());
      [[fallthrough]];
    case ResignRule::Verdict::wait:
      logKey(*this, waiting);
      QTimer::singleShot(handoff::kResignCheck, this, [this] {
        if (wasKey_) act(resignRule_.check(look()), "still waiting for the manager");
      });
      return;
    case ResignRule::Verdict::resign:
      resignKey("resigned key");
      return;
  }
}

void QuorAgentWindow::resignKey(const std::string& what) {
  logKey(*this, what);
  wasKey_ = false;
  emit didResignKey();
}

void QuorAgentWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (e->spontaneous()) return;
  logKey(*this, "shown");
  rememberActiveWindow();
  if (wm::isX11()) {
    const std::vector<unsigned long> listed = wm::clientList();
    listedWhenShown_ = std::set<unsigned long>(listed.begin(), listed.end());
  }
  resignRule_.shown(winId(), previousActiveWindow_);
  presentationsWhenShown_ = QuorKit::presentationCount();
  handBacksWhenShown_ = keyboardHandBacks();
  followPresses();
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
  followingPresses_.cancel();
  if (wasKey_) resignKey("resigned key");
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
