#include "QuorKitPrivate/QuorAgentWindow/QuorAgentWindowManager.h"

#include <QGuiApplication>
#include <QObject>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "Platform/Dependencies/Dependencies.h"
#include "QuorKit/Dependencies/NSScreenClient/ScreenSpace.h"
#include "QuorKitPrivate/QuorAgentWindow/WindowManagerHints.h"

namespace QuorKitPrivate {

using QuorKit::CGPoint;
using QuorKit::CGRect;
using QuorKit::Screen;

namespace {

bool finite(const CGRect& r) {
  return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
         std::isfinite(r.size.height);
}

// The platform's point-in-rectangle test: the minimum edges belong to the rectangle, the maximum
// edges do not.
bool contains(const CGRect& r, const CGPoint& p) {
  const CGRect s = QuorKit::CGRectStandardize(r);
  return p.x >= s.origin.x && p.x < s.origin.x + s.size.width && p.y >= s.origin.y &&
         p.y < s.origin.y + s.size.height;
}

void followScreens(QObject* context, QuorAgentWindowManager* manager) {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (app == nullptr) return;
  auto watch = [context, manager](QScreen* screen) {
    QObject::connect(screen, &QScreen::geometryChanged, context,
                     [manager] { manager->refreshScreens(); });
    QObject::connect(screen, &QScreen::availableGeometryChanged, context,
                     [manager] { manager->refreshScreens(); });
  };
  for (QScreen* s : QGuiApplication::screens()) watch(s);
  QObject::connect(app, &QGuiApplication::screenAdded, context, [manager, watch](QScreen* s) {
    watch(s);
    manager->refreshScreens();
  });
  QObject::connect(app, &QGuiApplication::screenRemoved, context,
                   [manager] { manager->refreshScreens(); });
  QObject::connect(app, &QGuiApplication::primaryScreenChanged, context,
                   [manager] { manager->refreshScreens(); });
}

}  // namespace

QuorAgentWindowManager::QuorAgentWindowManager()
    : nsEventClient_(platform::dependency<QuorKit::NSEventClient>()),
      screenClient_(platform::dependency<QuorKit::NSScreenClient>()),
      preferredScreen_(sharedPreferredScreen()),
      windowOriginXFraction_(sharedWindowOriginXFraction()),
      windowOriginYFraction_(sharedWindowOriginYFraction()),
      screenUpdates_(std::make_unique<QObject>()) {
  screens_ = screenClient_.screens();
  followScreens(screenUpdates_.get(), this);
}

QuorAgentWindowManager::~QuorAgentWindowManager() = default;

void QuorAgentWindowManager::refreshScreens() {
  screens_ = screenClient_.screens();
}

std::optional<Screen> QuorAgentWindowManager::getPreferredScreen() {
  switch (preferredScreen_.get()) {
    case PreferredScreen::withKeyboardFocus:
      // The window that gets the keyboard belongs to another application as a rule, and the
      // screen client only knows this process's windows: ask the window manager first.
      if (auto frame = wm::activeWindowFrame()) {
        const CGPoint centre =
            QuorKit::toScreenSpace(QPointF(frame->center()), QuorKit::primaryScreenGeometry());
        for (const Screen& s : screens_) {
          if (contains(s.frame, centre)) return s;
        }
      }
      return screenClient_.main();
    case PreferredScreen::withMouseCursor: {
      const CGPoint mouse = nsEventClient_.mouseLocation();
      for (const Screen& s : screens_) {
        if (contains(s.visibleFrame, mouse)) return s;
      }
      return std::nullopt;
    }
    case PreferredScreen::withMenuBar:
      if (screens_.empty()) return std::nullopt;
      return screens_.front();
  }
  return std::nullopt;
}

void QuorAgentWindowManager::setTopLeftPoint(const CGRect& windowFrame, const Screen& screen) {
  auto fractions = fractionsFor(windowFrame, screen.visibleFrame);
  if (!fractions) return;  // nothing sound to remember: keep the earlier position
  windowOriginXFraction_.set(fractions->x);
  windowOriginYFraction_.set(fractions->y);
}

std::optional<CGPoint> QuorAgentWindowManager::getTopLeftPoint(const CGRect& windowFrame) {
  const double width = windowFrame.size.width;
  auto screen = getPreferredScreen();
  if (!screen) return std::nullopt;
  return topLeftPointFor(width, screen->visibleFrame,
                         Fractions{windowOriginXFraction_.get(), windowOriginYFraction_.get()});
}

std::optional<QuorAgentWindowManager::Fractions> QuorAgentWindowManager::fractionsFor(
    const CGRect& windowFrame, const CGRect& visibleFrame) {
  if (!finite(windowFrame) || !finite(visibleFrame)) return std::nullopt;
  const CGRect w = QuorKit::CGRectStandardize(windowFrame);
  const CGRect v = QuorKit::CGRectStandardize(visibleFrame);
  if (v.size.width <= 0 || v.size.height <= 0) return std::nullopt;
  const double minX = v.origin.x, maxX = v.origin.x + v.size.width;
  const double minY = v.origin.y, maxY = v.origin.y + v.size.height;
  // A window partly off the visible frame counts as lying against the edge it crossed, wholly on
  // the frame, where it opens next; taking the distance's absolute value instead would mirror it
  // onto the other side of that edge, a place it never was. One wider or taller than the frame
  // counts as centred across it, or with its top on the top edge.
  const double halfWidth = std::min(w.size.width, v.size.width) * 0.5;
  const double height = std::min(w.size.height, v.size.height);
  const double midX =
      std::clamp(w.origin.x + w.size.width * 0.5, minX + halfWidth, maxX - halfWidth);
  const double top = std::clamp(w.origin.y + w.size.height, minY + height, maxY);
  Fractions f{(midX - minX) / v.size.width, (maxY - top) / v.size.height};
  if (!std::isfinite(f.x) || !std::isfinite(f.y)) return std::nullopt;
  return f;
}

std::optional<CGPoint> QuorAgentWindowManager::topLeftPointFor(double windowWidth,
                                                               const CGRect& visibleFrame,
                                                               Fractions f) {
  if (!std::isfinite(f.x) || !std::isfinite(f.y) || !std::isfinite(windowWidth) ||
      !finite(visibleFrame))
    return std::nullopt;
  if (!(f.x > 0 && f.x <= 1) || !(f.y > 0 && f.y <= 1)) return std::nullopt;
  const CGRect v = QuorKit::CGRectStandardize(visibleFrame);
  const double x = v.size.width * f.x + v.origin.x - windowWidth * 0.5;
  const double y = v.origin.y + v.size.height - v.size.height * f.y;
  return CGPoint{x, y};
}

}  // namespace QuorKitPrivate
