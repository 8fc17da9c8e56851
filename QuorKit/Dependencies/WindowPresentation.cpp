#include "QuorKit/Dependencies/WindowPresentation.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "Platform/X11/Connection.h"
#include "Platform/X11/Ewmh.h"
#include "QuorKit/Dependencies/X11Requests.h"

namespace QuorKit {

namespace {

QPointer<QWidget>& lastPresented() {
  static QPointer<QWidget> window;
  return window;
}

std::uint64_t& presentations() {
  static std::uint64_t count = 0;
  return count;
}

bool isX11() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr &&
         QGuiApplication::platformName() == QLatin1String("xcb");
}

QScreen* screenUnderPointer() {
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  return screen != nullptr ? screen : QGuiApplication::primaryScreen();
}

// The screen area a frame belongs in: that of the screen holding most of it, or the one under
// the pointer when no screen holds any of it.
QRect areaFor(const QRect& frame) {
  QScreen* best = nullptr;
  qint64 bestArea = 0;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect overlap = screen->availableGeometry().intersected(frame);
    const qint64 area = qint64(overlap.width()) * overlap.height();
    if (!overlap.isEmpty() && area > bestArea) {
      bestArea = area;
      best = screen;
    }
  }
  if (best == nullptr) best = screenUnderPointer();
  return best != nullptr ? best->availableGeometry() : QRect();
}

// Where the frame's top-left corner must go for the frame to lie in `area`; a frame larger than
// the area keeps its top-left corner (and so its title bar) inside it.
QPoint fittedTopLeft(const QRect& frame, const QRect& area) {
  const int x = std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width()));
  const int y = std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height()));
  return {x, y};
}

// The whole frame on the screen that holds most of it (title bar included once the window
// manager has decorated the window).
void keepOnScreen(QWidget* window) {
  const QRect frame = window->frameGeometry();
  const QRect area = areaFor(frame);
  if (!area.isEmpty() && !area.contains(frame)) window->move(fittedTopLeft(frame, area));
}

// Before the first showing: a window nobody placed goes to the middle of the screen the user looks
// at; a placed one (a remembered frame) stays where it was put, as far as it is on a screen.
void place(QWidget* window) {
  if (!window->testAttribute(Qt::WA_Resized)) window->adjustSize();
  QScreen* screen = screenUnderPointer();
  if (window->testAttribute(Qt::WA_Moved) || screen == nullptr) return keepOnScreen(window);
  QRect frame(QPoint(), window->size());
  frame.moveCenter(screen->availableGeometry().center());
  window->move(fittedTopLeft(frame, screen->availableGeometry()));
}

// Once the window manager has mapped the window: its decorations are known, so the whole frame is
// brought on screen, and the activation request reaches a window the manager already manages.
void finish(QWidget* window) {
  keepOnScreen(window);
  window->raise();
  window->activateWindow();
  if (!isX11()) return;
  // On the process's request connection, the interface thread's: Qt's own is not shared.
  const auto w = window->winId();
  withRequestConnection([w](platform::x11::Connection& c) {
    return platform::x11::requestActivationForUser(c, w, platform::x11::serverTime(c));
  });
}

// Waits for the first exposure of a window that was just shown, then finishes its presentation.
class AfterExposure final : public QObject {
 public:
  AfterExposure(QWidget* window, QWindow* handle) : QObject(handle), window_(window) {
    handle->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* handle = qobject_cast<QWindow*>(watched);
    if (event->type() == QEvent::Expose && handle != nullptr && handle->isExposed()) {
      handle->removeEventFilter(this);
      if (window_ && window_->isVisible()) finish(window_);
      deleteLater();
    }
    return false;
  }

 private:
  QPointer<QWidget> window_;
};

}  // namespace

void presentOwnWindow(QWidget* window) {
  if (window == nullptr) return;
  window = window->window();
  lastPresented() = window;
  ++presentations();
  if (!window->isVisible()) place(window);
  window->show();
  window->raise();
  window->activateWindow();
  if (!isX11()) return;
  QWindow* handle = window->windowHandle();
  if (handle == nullptr) return;
  if (handle->isExposed()) {
    finish(window);
  } else if (handle->findChild<AfterExposure*>(QString(), Qt::FindDirectChildrenOnly) == nullptr) {
    new AfterExposure(window, handle);
  }
}

std::uint64_t presentationCount() {
  return presentations();
}

QWidget* lastPresentedWindow() {
  QWidget* window = lastPresented();
  return window != nullptr && window->isVisible() ? window : nullptr;
}

}  // namespace QuorKit
