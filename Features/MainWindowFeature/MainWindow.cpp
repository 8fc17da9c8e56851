#include "Features/MainWindowFeature/MainWindow.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "Features/Global/Constants.h"
#include "Features/MainWindowFeature/Internal/Compositing.h"
#include "Features/MainWindowFeature/MainView.h"
#include "Platform/Dependencies/Dependencies.h"
#include "QuorKit/Features/HotKeyManager/HotKeyManagerClient.h"
#include "QuorKitPrivate/QuorAgentWindow/WindowManagerHints.h"

namespace Tavrel {

namespace {

QPainterPath panelShape(const QRect& rect) {
  QPainterPath path;
  path.addRoundedRect(QRectF(rect), MainView::kCornerRadius, MainView::kCornerRadius);
  return path;
}

}  // namespace

int clampedPanelHeight(double wanted, int top, const QRect& available) {
  const int room = available.bottom() + 1 - std::max(top, available.top());
  const int limit = room > 0 ? room : available.height();
  return std::clamp(int(std::lround(wanted)), 0, std::max(limit, 0));
}

QPoint wholePanelPosition(const QRect& frame, const QRect& available) {
  if (available.isEmpty()) return frame.topLeft();
  const int right = std::max(available.left(), available.right() + 1 - frame.width());
  // Its rows may grow after it shows; they are cut at the bottom of the screen, but the search
  // field and the status bar always fit below its top.
  const int lowest = std::max(available.top(), available.bottom() + 1 - MainView::kChromeHeight);
  return {std::clamp(frame.x(), available.left(), right),
          std::clamp(frame.y(), available.top(), lowest)};
}

MainWindow::MainWindow(Store store, QWidget* contentView)
    : QuorKitPrivate::QuorAgentWindow(nullptr),
      store_(std::move(store)),
      background_(initialTheme().background) {
  translucent_ = compositingManagerRuns();
  if (translucent_) setAttribute(Qt::WA_TranslucentBackground);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(contentView);
  setWindowTitle(QString::fromStdString(applicationName()));
  resize(kWidth, 0);
  setMinimumWidth(1);
  // A click on anything that takes no focus of its own would otherwise give the focus to the
  // nearest ancestor that does, this window, and typing would stop reaching the search field.
  setFocusPolicy(Qt::NoFocus);

  connect(this, &QuorAgentWindow::didBecomeKey, this,
          [this] { store_.send(MainWindowFeature::Action::DidBecomeKey{frameInScreenSpace()}); });
  connect(this, &QuorAgentWindow::didResignKey, this, [this] { reportResignKey(); });

  setHotKeyHandOff(false);
  observations_.push_back(store_.observe(&MainWindowFeature::State::isVisible,
                                         [this](bool visible) { applyVisibility(visible); }));
  observations_.push_back(store_.observe(
      &MainWindowFeature::State::topLeftPoint,
      [this](const std::optional<QuorKit::CGPoint>& point) { applyTopLeftPoint(point); }));
  observations_.push_back(
      store_.observe(&MainWindowFeature::State::height, [this](double) { applyHeight(); }));
  observations_.push_back(
      store_.observe(&MainWindowFeature::State::backgroundColor, [this](const ThemeColor& color) {
        background_ = color;
        update();
      }));
}

MainWindow::~MainWindow() {
  observations_.clear();
}

void MainWindow::reportResignKey() {
  // A panel on no screen still reports: the feature closes it without remembering a position.
  store_.send(MainWindowFeature::Action::DidResignKey{frameInScreenSpace(), currentScreen()});
}

void MainWindow::connectMenuItems(const WindowMenuItems& items) {
  using A = MainWindowFeature::Action;
  connect(items.viewAsList, &QAction::triggered, this,
          [this] { store_.send(A::ViewAsListMenuItemClicked{}); });
  connect(items.viewAsOutline, &QAction::triggered, this,
          [this] { store_.send(A::ViewAsOutlineMenuItemClicked{}); });
  connect(items.resetWindowPosition, &QAction::triggered, this, [this] { resetWindowPosition(); });
  for (QAction* item : items.quickSelectItems) {
    connect(item, &QAction::triggered, this,
            [this, item] { store_.send(A::QuickSelectMenuItemClicked{item->data().toInt()}); });
  }
  QAction* list = items.viewAsList;
  QAction* outline = items.viewAsOutline;
  auto check = [list, outline](BrowsingMode mode) {
    list->setChecked(mode == BrowsingMode::list);
    outline->setChecked(mode == BrowsingMode::outline);
  };
  auto mode = store_.state().browsingMode;
  check(mode.get());
  browsingModeSubscription_ = mode.subscribe([check](const BrowsingMode& m) { check(m); });
  installWindowShortcuts(this, items);
}

QScreen* MainWindow::placementScreen() const {
  // The screen under the panel's middle; a panel pushed off every screen keeps its own.
  if (QScreen* under = QGuiApplication::screenAt(geometry().center())) return under;
  return screen() ? screen() : QGuiApplication::primaryScreen();
}

void MainWindow::resetWindowPosition() {
  QScreen* s = placementScreen();
  if (!s) return;
  const QRect available = s->availableGeometry();
  // Before the first show the frame is the bare geometry; the panel has no decorations anyway.
  QRect frame = geometry();
  frame.moveCenter(available.center());
  frame.moveTopLeft(wholePanelPosition(frame, available));
  move(frame.topLeft());
}

void MainWindow::placeAt(const QuorKit::CGPoint& point) {
  centreWhenSized_ = false;
  setFrameTopLeftPoint(point);
  if (QScreen* s = placementScreen()) move(wholePanelPosition(geometry(), s->availableGeometry()));
  applyHeight();  // a new screen may give the panel less room below its top edge
}

void MainWindow::applyVisibility(bool visible) {
  if (visible == isVisible()) return;
  if (visible) {
    // Every showing places the panel afresh, wholly on the screen it opens on: at the remembered
    // place, else in the middle of its screen, where it stays while its first rows arrive and
    // give it its height. Where it was last left counts for nothing: dragged partly off the
    // screen, it is remembered against the edge it crossed, or as no place at all.
    if (const auto& point = store_.state().topLeftPoint) {
      placeAt(*point);
    } else {
      centreWhenSized_ = true;
      applyHeight();
    }
    orderFront();
    // Once per native window: Qt refuses Qt::UniqueConnection for a lambda.
    if (windowHandle() && !screenChangesConnected_) {
      screenChangesConnected_ = true;
      connect(windowHandle(), &QWindow::screenChanged, this, [this] { applyHeight(); });
    }
    // Once shown: the window it hands the keyboard back to is known from then.
    setHotKeyHandOff(true);
  } else {
    centreWhenSized_ = false;
    // Before the window goes: the grabber reads a press the server delivers once the panel has
    // gone as one that opens it, as the press's toggle will, even while this thread is still busy
    // with the hiding (handing the keyboard back, telling the window manager).
    setHotKeyHandOff(false);
    close();
  }
}

void MainWindow::setHotKeyHandOff(bool shown) {
  if (!QuorKitPrivate::wm::isX11()) return;
  // Hidden, the panel opens at the press and takes what was typed after it. Shown, it closes at
  // the press, and the keyboard goes at once to the window it is handed back to, so that
  // nothing typed after the press reaches the closing panel.
  using Kind = QuorKit::HotKeyHandOff::Kind;
  QuorKit::HotKeyHandOff handOff;
  if (!shown) {
    handOff.kind = Kind::holdForWindow;
  } else if (const auto previous = previousActiveWindow()) {
    handOff = {Kind::giveToWindow, *previous};
  }
  platform::dependency<QuorKit::HotKeyManagerClient>().setHandOff(kPanelShortcutID, handOff);
}

void MainWindow::applyTopLeftPoint(const std::optional<QuorKit::CGPoint>& point) {
  // Hidden, the next showing places it; shown, a place read again as it becomes key moves it.
  if (point && isVisible()) placeAt(*point);
}

void MainWindow::applyHeight() {
  QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
  const QRect frame = geometry();
  const double wanted = store_.state().height;
  const int height = s ? clampedPanelHeight(wanted, frame.top(), s->availableGeometry())
                       : int(std::lround(std::max(wanted, 0.0)));
  if (frame.height() != height) {
    // Only the height is fixed: the width stays free for the user to drag.
    setMinimumHeight(height);
    setMaximumHeight(height);
    setGeometry(frame.x(), frame.y(), frame.width(), height);
  }
  if (centreWhenSized_ && height > 0) resetWindowPosition();
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
  centreWhenSized_ = false;  // the user is placing the panel
  QuorAgentWindow::mousePressEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QuorKitPrivate::QuorAgentWindow::resizeEvent(event);
  // Without a compositor the corners cannot be transparent: the X shape cuts them off.
  if (!translucent_) setMask(QRegion(panelShape(rect()).toFillPolygon().toPolygon()));
}

void MainWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Opaque, with or without a compositor: without one a translucent colour shows garbage, with one
  // the rows would sit over the windows behind the panel, in text colours made readable on this
  // colour alone (the Appearance preview shows it so too).
  QColor color = background_.toQColor();
  color.setAlphaF(1.0f);
  if (!translucent_) {
    painter.fillRect(rect(), color);
    return;
  }
  const QPainterPath path = panelShape(rect());
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(rect(), Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter.fillPath(path, color);
}

}  // namespace Tavrel
