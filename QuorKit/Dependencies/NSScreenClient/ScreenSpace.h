#pragma once

#include <QPointF>
#include <QRectF>

#include "QuorKit/Dependencies/Geometry.h"

namespace QuorKit {

// Qt places screens and windows with the origin at the top left of the virtual desktop and y
// growing downwards; the program's geometry has the origin at the bottom left of the primary
// screen and y growing upwards. The conversion happens here, at the client boundary, and nowhere
// else. `primary` is the primary screen's geometry in Qt's space.
CGRect toScreenSpace(const QRectF& qtRect, const QRectF& primary);
QRectF fromScreenSpace(const CGRect& rect, const QRectF& primary);
CGPoint toScreenSpace(const QPointF& qtPoint, const QRectF& primary);
QPointF fromScreenSpace(const CGPoint& point, const QRectF& primary);

// The primary screen's geometry in Qt's space (empty without a GUI application or screens).
QRectF primaryScreenGeometry();

}  // namespace QuorKit
