/*
 * Flips the y axis between Qt's space and the program's by measuring from the bottom edge of the
 * primary screen, while x and sizes pass through unchanged. The same subtraction serves both
 * directions.
 */
#include "QuorKit/Dependencies/NSScreenClient/ScreenSpace.h"

#include <QGuiApplication>
#include <QScreen>

namespace QuorKit {

namespace {
double primaryBottom(const QRectF& primary) {
  return primary.y() + primary.height();
}
}  // namespace

CGRect toScreenSpace(const QRectF& r, const QRectF& primary) {
  // With a primary screen at y 0 and 1080 high, a rectangle at y 100 and 200 high gets the origin
  // 1080 - 300 = 780, its bottom edge.
  return {{r.x(), primaryBottom(primary) - (r.y() + r.height())}, {r.width(), r.height()}};
}

QRectF fromScreenSpace(const CGRect& r, const QRectF& primary) {
  return QRectF(r.origin.x, primaryBottom(primary) - (r.origin.y + r.size.height), r.size.width,
                r.size.height);
}

CGPoint toScreenSpace(const QPointF& p, const QRectF& primary) {
  return {p.x(), primaryBottom(primary) - p.y()};
}

QPointF fromScreenSpace(const CGPoint& p, const QRectF& primary) {
  return QPointF(p.x, primaryBottom(primary) - p.y);
}

QRectF primaryScreenGeometry() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return {};
  QScreen* primary = QGuiApplication::primaryScreen();
  return primary ? QRectF(primary->geometry()) : QRectF();
}

}  // namespace QuorKit
