/*
 * Answers questions about the connected screens by reading Qt's QScreen objects and copying them
 * into Screen values at each call, so that no result points to a screen that may be unplugged
 * later. The live members check that a GUI application exists, directly or through
 * orderedScreens().
 */
#include "QuorKit/Dependencies/NSScreenClient/NSScreenClient.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "Platform/Dependencies/Unimplemented.h"

namespace QuorKit {

namespace {

bool hasGuiApplication() {
  // The instance may be null or a console application; the cast gives null for both.
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

std::vector<QScreen*> orderedScreens() {
  std::vector<QScreen*> out;
  if (!hasGuiApplication()) return out;
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary) out.push_back(primary);
  for (QScreen* s : QGuiApplication::screens())
    if (s != primary) out.push_back(s);
  return out;
}

}  // namespace

NSScreenClient::NSScreenClient()
    : main(platform::unimplemented<std::optional<Screen>()>("NSScreenClient.main")),
      deepest(platform::unimplemented<std::optional<Screen>()>("NSScreenClient.deepest")),
      screens(platform::unimplemented<std::vector<Screen>()>("NSScreenClient.screens")) {}

NSScreenClient NSScreenClient::liveValue() {
  NSScreenClient c;
  c.main = []() -> std::optional<Screen> {
    if (!hasGuiApplication()) return std::nullopt;
    QWindow* focus = QGuiApplication::focusWindow();
    QScreen* screen = focus && focus->screen() ? focus->screen() : QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return Screen::init(*screen);
  };
  c.deepest = []() -> std::optional<Screen> {
    QScreen* best = nullptr;
    // The comparison is strict, so the first of equally deep screens wins: depths 24, 30, 30 give
    // the second screen, and equal depths give the primary one.
    for (QScreen* s : orderedScreens())
      if (!best || s->depth() > best->depth()) best = s;
    if (!best) return std::nullopt;
    return Screen::init(*best);
  };
  c.screens = [] {
    std::vector<Screen> out;
    for (QScreen* s : orderedScreens()) out.push_back(Screen::init(*s));
    return out;
  };
  return c;
}

}  // namespace QuorKit
