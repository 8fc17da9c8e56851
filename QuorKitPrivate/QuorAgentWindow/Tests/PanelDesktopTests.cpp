#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <chrono>
#include <cstdlib>

#include "Platform/Dependencies/Dependencies.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/Ewmh.h"
#include "Platform/X11/Keyboard.h"
#include "QuorKit/Dependencies/KeyboardHandOffClient.h"
#include "QuorKit/Dependencies/WindowPresentation.h"
#include "QuorKitPrivate/QuorAgentWindow/QuorAgentWindow.h"
#include "QuorKitPrivate/QuorAgentWindow/QuorAgentWindowManager.h"
#include "QuorKitPrivate/QuorAgentWindow/Tests/UIKitTestSupport.h"
#include "QuorKitPrivate/QuorAgentWindow/WindowManagerHints.h"
#include "QuorKitPrivate/SettingsKit/SettingsWindowController.h"
#include "TestSupport/AppProcess.h"
#include "TestSupport/QtWait.h"
#include "TestSupport/WindowManager.h"

// Xlib last: its macros clash with Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

namespace x11 = platform::x11;
using QuorKitPrivate::QuorAgentWindow;
using QuorKitPrivate::QuorAgentWindowManager;

// The session's one 1280 x 1024 screen split into three monitors before the application starts:
// the primary at the top left, one to its right and one below it.
const bool kMonitors = [] {
  const int a = std::system(
      "xrandr --setmonitor '*primary' 640/169x512/135+0+0 screen && "
      "xrandr --setmonitor right 640/169x512/135+640+0 none && "
      "xrandr --setmonitor below 640/169x512/135+0+512 none && xrandr --listmonitors");
  return a == 0;
}();

bool pumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return testsupport::waitUntilDispatching(done, timeout);
}

std::optional<pid_t> activePid(x11::Connection& c) {
  auto w = x11::activeWindow(c);
  if (!w) return std::nullopt;
  return x11::windowPid(c, *w);
}

bool supported(x11::Connection& c, const char* atom) {
  auto list = x11::cardinalListProperty(c, c.root(), "_NET_SUPPORTED", XA_ATOM);
  return list && std::find(list->begin(), list->end(), c.atom(atom)) != list->end();
}

// A panel painted in one colour, with a text field to type into.
struct ColouredPanel {
  static constexpr QRgb kColour = qRgb(0x1e, 0x7a, 0xd6);
  QuorAgentWindow panel;
  QLineEdit* field;
  ColouredPanel() : field(new QLineEdit(&panel)) {
    QPalette p = panel.palette();
    p.setColor(QPalette::Window, QColor(kColour));
    panel.setPalette(p);
    panel.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&panel);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->addWidget(field);
    layout->addStretch(1);
    panel.resize(360, 180);
  }
};

TEST(AgentPanelDesktop, TakesTheKeyboardAboveTheApplicationAndHandsItBack) {
  auto app = testsupport::startSampleApp();
  uikittest::application(true);
  auto c = x11::Connection::open();
  ASSERT_TRUE(c);
  ASSERT_TRUE(pumpUntil([&] { return activePid(*c) == app.pid(); }))
      << "the sample application never became active";
  const auto appWindow = *x11::activeWindow(*c);

  ColouredPanel coloured;
  QuorAgentWindow& panel = coloured.panel;
  panel.move(200, 150);
  panel.orderFront();
  ASSERT_TRUE(pumpUntil([&] { return panel.isKeyWindow(); })) << "the panel never became active";
  const auto panelWindow = static_cast<unsigned long>(panel.winId());
  EXPECT_EQ(x11::activeWindow(*c), panelWindow);
  EXPECT_EQ(panel.previousActiveWindow(), appWindow);

  // Above ordinary windows, on every workspace.
  ASSERT_TRUE(pumpUntil([&] {
    auto s = QuorKitPrivate::wm::readWindowState(panelWindow);
    return s && s->above && s->desktop == 0xFFFFFFFFul;
  })) << "the window manager does not keep the panel above on all workspaces";
  if (supported(*c, "_NET_WM_STATE_STICKY")) {
    EXPECT_TRUE(QuorKitPrivate::wm::readWindowState(panelWindow)->sticky);
  }
  auto stacking = x11::clientListStacking(*c);
  ASSERT_FALSE(stacking.empty());
  EXPECT_EQ(stacking.back(), panelWindow) << "the panel is the topmost client";

  // The panel is ours: while it is active the menu bar still belongs to the application.
  EXPECT_TRUE(QuorKitPrivate::wm::isOwnWindow(panelWindow));
  EXPECT_EQ(x11::menuBarOwningPid(*c, getpid()), app.pid());

  // Typing goes into the panel.
  coloured.field->setFocus();
  auto typist = x11::Connection::open();
  ASSERT_TRUE(typist && x11::xtestAvailable(*typist));
  ASSERT_TRUE(x11::typeCombination(*typist, 0x71 /* q */, 0));
  ASSERT_TRUE(x11::typeCombination(*typist, 0x77 /* w */, 0));
  EXPECT_TRUE(pumpUntil([&] { return coloured.field->text() == "qw"; }))
      << "typed: " << coloured.field->text().toStdString();

  // A screenshot of the whole screen, kept beside the test, and the panel's part of it.
  QCoreApplication::processEvents();
  const QPixmap screenshot = QGuiApplication::primaryScreen()->grabWindow(0);
  ASSERT_FALSE(screenshot.isNull());
  const QString file = QDir::current().absoluteFilePath("agent-panel-screenshot.png");
  EXPECT_TRUE(screenshot.save(file)) << file.toStdString();
  auto geometry = x11::windowGeometry(*c, panelWindow);
  ASSERT_TRUE(geometry);
  const QImage shot = screenshot.toImage();
  const QImage part =
      shot.copy(geometry->x, geometry->y, int(geometry->width), int(geometry->height));
  EXPECT_EQ(part.size(), QSize(360, 180));
  for (QPoint p :
       {QPoint(5, 5), QPoint(354, 5), QPoint(5, 174), QPoint(354, 174), QPoint(180, 150)}) {
    SCOPED_TRACE(p.x() * 1000 + p.y());
    EXPECT_EQ(part.pixel(p) & 0xFFFFFF, ColouredPanel::kColour & 0xFFFFFF);
  }

  // Hiding hands the keyboard back to the application's window.
  panel.orderOut();
  EXPECT_TRUE(pumpUntil([&] { return x11::activeWindow(*c) == appWindow; }))
      << "the application did not get the keyboard back";

  // And the panel shows again.
  panel.orderFront();
  EXPECT_TRUE(pumpUntil([&] { return panel.isKeyWindow(); }));
  panel.orderOut();
  EXPECT_TRUE(pumpUntil([&] { return x11::activeWindow(*c) == appWindow; }));
}

// A coloured panel brought forward until it has the keyboard, its resignations counted from then.
struct PanelWithTheKeyboard : ColouredPanel {
  int resigned = 0;
  bool bringForward() {
    panel.orderFront();
    const bool key = pumpUntil([&] { return panel.isKeyWindow() && panel.isActiveWindow(); });
    QObject::connect(&panel, &QuorAgentWindow::didResignKey, [this] { ++resigned; });
    return key;
  }
};

// When a window of the program brought forward from the panel takes the keyboard, the panel
// resigns at once, even while the window manager has not yet said so (here it is stopped and still
// names the panel active): waiting for its word would keep the panel up in front of that window.
// What was typed right after the hot key that opened the panel is held by the hot-key grabber:
// the panel asks the keyboard's hand-off for it once it has the keyboard.
TEST(AgentPanelDesktop, TakesTheKeysHeldSinceTheHotKeyThroughTheHandOffClient) {
  auto app = testsupport::startSampleApp();
  uikittest::application(true);
  ColouredPanel coloured;
  std::vector<unsigned long> handedTo;
  platform::withDependencies(
      [&](platform::DependencyValues& v) {
        QuorKit::KeyboardHandOffClient handOff;
        handOff.handOverHeldKeys = [&](unsigned long window) { handedTo.push_back(window); };
        handOff.keyboardHandBacks = [] { return std::uint64_t{0}; };
        v.set<QuorKit::KeyboardHandOffClient>(handOff);
      },
      [&] {
        coloured.panel.orderFront();
        EXPECT_TRUE(pumpUntil([&] { return coloured.panel.isKeyWindow() && !handedTo.empty(); }))
            << "the panel never became active, or never asked for the held keys";
      });
  EXPECT_EQ(handedTo,
            std::vector<unsigned long>{static_cast<unsigned long>(coloured.panel.winId())});
}

TEST(AgentPanelDesktop, ResignsAtOnceWhenAWindowItOpensTakesTheKeyboard) {
  uikittest::application(true);
  auto c = x11::Connection::open();
  ASSERT_TRUE(c);
  const auto manager = testsupport::sessionWindowManagerPid();
  ASSERT_TRUE(manager) << "no window manager in this session";
  QWidget other;
  other.setWindowTitle("Other window");
  other.resize(200, 120);
  other.show();
  ASSERT_TRUE(pumpUntil([&] { return other.windowHandle()->isExposed(); }));
  PanelWithTheKeyboard coloured;
  ASSERT_TRUE(coloured.bringForward()) << "the panel never became active";
  QuorAgentWindow& panel = coloured.panel;

  testsupport::FrozenWindowManager frozen(*manager);
  QuorKit::presentOwnWindow(&other);
  XSetInputFocus(c->display(), other.winId(), RevertToParent, CurrentTime);
  XFlush(c->display());
  ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == &other; }))
      << "the other window never got the keyboard";
  EXPECT_EQ(x11::activeWindow(*c), static_cast<unsigned long>(panel.winId()))
      << "the stopped window manager should still name the panel";
  EXPECT_TRUE(pumpUntil([&] { return coloured.resigned == 1; }, std::chrono::seconds(3)))
      << "the panel did not resign";
}

// On a busy machine the focus can reach the panel before the window manager has said so, and go
// back for a moment to the application that had it (its late answer to the manager's take-focus
// message), while the manager still names that application. The panel then asks again for the
// keyboard instead of resigning, and keeps it once the manager catches up. Here the manager is
// stopped while the focus goes back and the application is named again.
TEST(AgentPanelDesktop, KeepsTheKeyboardWhileTheManagerHasNotCaughtUpWithIt) {
  auto app = testsupport::startSampleApp();
  uikittest::application(true);
  auto c = x11::Connection::open();
  ASSERT_TRUE(c);
  const auto manager = testsupport::sessionWindowManagerPid();
  ASSERT_TRUE(manager) << "no window manager in this session";
  ASSERT_TRUE(pumpUntil([&] { return activePid(*c) == app.pid(); }))
      << "the sample application never became active";
  const Window appWindow = *x11::activeWindow(*c);
  PanelWithTheKeyboard coloured;
  ASSERT_TRUE(coloured.bringForward()) << "the panel never became active";
  QuorAgentWindow& panel = coloured.panel;

  {
    testsupport::FrozenWindowManager frozen(*manager);
    XChangeProperty(c->display(), c->root(), c->atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&appWindow), 1);
    XSetInputFocus(c->display(), appWindow, RevertToParent, CurrentTime);
    XFlush(c->display());
    ASSERT_TRUE(pumpUntil([&] { return !panel.isActiveWindow(); }))
        << "the panel kept the keyboard the application took";
  }
  EXPECT_TRUE(pumpUntil([&] { return panel.isKeyWindow() && panel.isActiveWindow(); }))
      << "the panel did not get the keyboard back";
  EXPECT_EQ(coloured.resigned, 0);
}

TEST(AgentPanelDesktop, GoesToTheScreenUnderThePointerAtItsRememberedPlace) {
  ASSERT_TRUE(kMonitors) << "xrandr could not split the screen";
  uikittest::application(true);
  ASSERT_EQ(QGuiApplication::screens().size(), 3);
  auto c = x11::Connection::open();
  ASSERT_TRUE(c);

  platform::withDependencies(
      [](platform::DependencyValues& v) {
        v.set<QuorKit::NSScreenClient>(QuorKit::NSScreenClient::liveValue());
        v.set<QuorKit::NSEventClient>(QuorKit::NSEventClient::liveValue());
      },
      [&] {
        QuorKitPrivate::sharedPreferredScreen().set(
            QuorKitPrivate::PreferredScreen::withMouseCursor);
        QuorKitPrivate::sharedWindowOriginXFraction().set(0.5);
        QuorKitPrivate::sharedWindowOriginYFraction().set(0.25);
        QuorAgentWindowManager manager;
        ASSERT_EQ(manager.screens().size(), 3u);

        struct Case {
          const char* screen;
          QPoint pointer;                // X11 root coordinates
          QuorKit::CGRect visibleFrame;  // y up from the primary's bottom
          QPoint panelTopLeft;           // X11 root coordinates
        };
        const Case cases[] = {
            {"primary", {100, 100}, {{0, 0}, {640, 512}}, {220, 128}},
            {"right", {1000, 300}, {{640, 0}, {640, 512}}, {860, 128}},
            {"below", {300, 900}, {{0, -512}, {640, 512}}, {220, 640}},
        };
        ColouredPanel coloured;
        coloured.panel.resize(200, 100);
        for (const Case& k : cases) {
          SCOPED_TRACE(k.screen);
          XWarpPointer(c->display(), 0, c->root(), 0, 0, 0, 0, k.pointer.x(), k.pointer.y());
          XSync(c->display(), False);
          auto screen = manager.getPreferredScreen();
          ASSERT_TRUE(screen);
          EXPECT_EQ(screen->visibleFrame, k.visibleFrame);
          auto point = manager.getTopLeftPoint(coloured.panel.frameInScreenSpace());
          ASSERT_TRUE(point);
          coloured.panel.setFrameTopLeftPoint(*point);
          coloured.panel.orderFront();
          const auto w = static_cast<unsigned long>(coloured.panel.winId());
          EXPECT_TRUE(pumpUntil([&] {
            auto g = x11::windowGeometry(*c, w);
            return g && g->mapped && QPoint(g->x, g->y) == k.panelTopLeft;
          })) << "the panel is not at its place on the "
              << k.screen << " screen";
          coloured.panel.orderOut();
        }

        // The screen of the window that has the keyboard, whichever screen the pointer is on.
        QuorKitPrivate::sharedPreferredScreen().set(
            QuorKitPrivate::PreferredScreen::withKeyboardFocus);
        coloured.panel.move(700, 100);  // on the right screen
        coloured.panel.orderFront();
        // The screen is read from the window manager's active window: Qt can take the panel as
        // key before the manager names it, and a busy manager moves it there late.
        const auto panelWindow = static_cast<unsigned long>(coloured.panel.winId());
        ASSERT_TRUE(pumpUntil([&] {
          const auto g = x11::windowGeometry(*c, panelWindow);
          return coloured.panel.isKeyWindow() && x11::activeWindow(*c) == panelWindow && g &&
                 g->mapped && g->x >= 640;
        })) << "the manager never named the panel active on the right screen";
        XWarpPointer(c->display(), 0, c->root(), 0, 0, 0, 0, 300, 900);
        XSync(c->display(), False);
        auto focused = manager.getPreferredScreen();
        ASSERT_TRUE(focused);
        EXPECT_EQ(focused->frame, (QuorKit::CGRect{{640, 0}, {640, 512}}));
        coloured.panel.orderOut();
      });
}

TEST(SettingsWindowDesktop, TheOpenWindowChangesLevelWithTheFloatingSetting) {
  uikittest::application(true);
  auto c = x11::Connection::open();
  ASSERT_TRUE(c);
  platform::Shared<bool> floating(platform::AppStorageKey<bool>{
      std::string(QuorKitPrivate::kSettingsWindowFloatingKey), false});
  floating.set(false);
  uikittest::withUIDependencies(true, [&] {
    QuorKitPrivate::SettingsWindowController controller;
    auto* page = new QWidget();
    page->setFixedHeight(200);
    controller.setPanes({QuorKitPrivate::Pane{"General", "general", "gearshape", page}});
    controller.showWindow();
    auto w = static_cast<unsigned long>(controller.window()->winId());
    auto above = [&] {
      auto s = QuorKitPrivate::wm::readWindowState(w);
      return s && s->above;
    };
    ASSERT_TRUE(pumpUntil([&] {
      auto g = x11::windowGeometry(*c, w);
      return g && g->mapped;
    }));
    EXPECT_FALSE(above());
    floating.set(true);
    EXPECT_TRUE(pumpUntil(above)) << "the open window floats at once";
    floating.set(false);
    EXPECT_TRUE(pumpUntil([&] { return !above(); }));
    EXPECT_TRUE(controller.window()->isVisible()) << "changing the level does not hide it";

    // Reopened with the setting on: floating straight away.
    controller.window()->close();
    floating.set(true);
    controller.showWindow();
    // Qt may have made a new native window for the new flags.
    w = static_cast<unsigned long>(controller.window()->winId());
    EXPECT_TRUE(pumpUntil(above));
    floating.set(false);
  });
}

}  // namespace
