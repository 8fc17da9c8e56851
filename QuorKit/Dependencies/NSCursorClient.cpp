#include "QuorKit/Dependencies/NSCursorClient.h"

#include <QCursor>
#include <QGuiApplication>

#include "Platform/Dependencies/Unimplemented.h"

namespace QuorKit {

namespace {
int gHidden = 0;  // main thread only
bool hasGui() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}
}  // namespace

NSCursorClient::NSCursorClient()
    : hide(platform::unimplemented<void()>("NSCursorClient.hide")),
      unhide(platform::unimplemented<void()>("NSCursorClient.unhide")) {}

NSCursorClient NSCursorClient::liveValue() {
  NSCursorClient c;
  c.hide = [] {
    if (!hasGui()) return;
    QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
    ++gHidden;
  };
  c.unhide = [] {
    // An unhide without a hide would pop a cursor that someone else pushed.
    if (!hasGui() || gHidden == 0) return;
    QGuiApplication::restoreOverrideCursor();
    --gHidden;
  };
  return c;
}

}  // namespace QuorKit
