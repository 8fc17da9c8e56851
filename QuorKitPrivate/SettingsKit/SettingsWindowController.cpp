#include "QuorKitPrivate/SettingsKit/SettingsWindowController.h"

#include <QAction>
#include <QActionGroup>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPropertyAnimation>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QStringList>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "Platform/Dependencies/Dependencies.h"
#include "QuorKit/AppKitHelpers/SystemSymbols.h"
#include "QuorKit/Dependencies/UserDefaultsClient.h"
#include "QuorKit/Dependencies/WindowPresentation.h"
#include "QuorKit/Helpers/BundleName.h"
#include "QuorKitPrivate/QuorAgentWindow/WindowManagerHints.h"
#include "QuorKitPrivate/QuorUILib/Motion.h"
#include "QuorKitPrivate/SettingsKit/Internal/SettingsWindow.h"

namespace QuorKitPrivate {

namespace {

constexpr int kResizeAnimationMs = 200;

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

platform::Shared<std::string> frameSetting() {
  return platform::Shared<std::string>(platform::AppStorageKey<std::string>{
      "NSWindow Frame " + std::string(kSettingsFrameAutosaveName), std::string()});
}

}  // namespace

// MARK: - Window

SettingsWindow::SettingsWindow(SettingsWindowController* controller)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::CustomizeWindowHint),
      controller_(controller),
      tabBar_(new QToolBar(this)),
      pages_(new QStackedWidget(this)) {
  setObjectName(
      QString::fromUtf8(kSettingsFrameAutosaveName.data(), int(kSettingsFrameAutosaveName.size())));
  setAttribute(Qt::WA_DeleteOnClose, false);
  setAttribute(Qt::WA_QuitOnClose, false);
  tabBar_->setMovable(false);
  tabBar_->setFloatable(false);
  tabBar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(tabBar_);
  layout->addWidget(pages_, 1);
  // The page stack's minimum is its largest page's; the window fits the selected page instead.
  layout->setSizeConstraint(QLayout::SetNoConstraint);
  // The next and the previous pane from anywhere in the window, wrapping, as other settings
  // windows of the desktop do. Shift+Tab reaches Qt as Backtab.
  const auto step = [this](std::initializer_list<QKeySequence> keys, int by) {
    for (const QKeySequence& key : keys) {
      connect(new QShortcut(key, this), &QShortcut::activated, this,
              [this, by] { controller_->step(by); });
    }
  };
  step({QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)}, 1);
  step({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageUp)},
       -1);
}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    controller_->cancel();
    return;
  }
  // Space presses a focused tab as it does any button; Return and Enter do so too here, where no
  // default button would take them.
  // Qt marks the keypad's Enter with the keypad modifier.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  const bool unmodified = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  auto* tab = qobject_cast<QToolButton*>(focusWidget());
  if (enter && unmodified && tab != nullptr && tab->parentWidget() == tabBar_) {
    tab->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

void SettingsWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (isVisible()) controller_->saveFrame();
}

void SettingsWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  controller_->applyFloating(controller_->isSettingsWindowFloating_.get());
}

// MARK: - Controller

SettingsWindowController::SettingsWindowController(QObject* parent)
    : QObject(parent),
      isSettingsWindowFloating_(
          platform::AppStorageKey<bool>{std::string(kSettingsWindowFloatingKey), false}),
      storedSelectedTabIndex_(platform::AppStorageKey<std::int64_t>{
          std::string(kSettingsSelectedTabKey), std::int64_t{0}}) {}

SettingsWindowController::~SettingsWindowController() {
  isSettingsWindowFloatingSubscription_.cancel();
  // Pages handed over while the window was never made have no parent to free them.
  for (const Pane& pane : panes_) {
    if (pane.viewController && pane.viewController->parent() == nullptr)
      delete pane.viewController.data();
  }
  delete window_.data();
}

SettingsWindow* SettingsWindowController::settingsWindow() const {
  return static_cast<SettingsWindow*>(window_.data());
}

QWidget* SettingsWindowController::window() {
  if (!window_) loadWindow();
  return window_;
}

void SettingsWindowController::showWindow() {
  const bool opening = !window_ || !window_->isVisible();
  QuorKit::presentOwnWindow(window());
  // A window that opens has the keyboard on its selected tab, with the frame that says so, for a
  // person who goes on with the keyboard; one already open keeps its focus. Once shown: showing
  // a window clears the mark that draws the frame.
  if (opening) focusSelectedTab();
}

void SettingsWindowController::focusSelectedTab() {
  const auto tabs = settingsWindow()->tabBar()->actions();
  const int index = selectedTabIndex();
  if (index < 0 || index >= tabs.size() || !showsTabBar()) return;
  if (QWidget* button = settingsWindow()->tabBar()->widgetForAction(tabs[index])) {
    showFocusFrame();
    button->setFocus(Qt::TabFocusReason);
  }
}

void SettingsWindowController::showFocusFrame() {
  // Qt draws the focus frame once the focus has moved by Tab in that window; a pane chosen from
  // the keyboard, or a window opened for it, shows it too.
  window_->setAttribute(Qt::WA_KeyboardFocusChange);
  if (QWidget* focused = window_->focusWidget()) focused->update();
}

void SettingsWindowController::cancel() {
  if (window_) window_->close();
}

int SettingsWindowController::selectedTabIndex() const {
  return window_ ? settingsWindow()->pages()->currentIndex() : -1;
}

bool SettingsWindowController::showsTabBar() const {
  return window_ && !settingsWindow()->tabBar()->isHidden();
}

QToolBar* SettingsWindowController::tabBar() const {
  return window_ ? settingsWindow()->tabBar() : nullptr;
}

QStackedWidget* SettingsWindowController::pages() const {
  return window_ ? settingsWindow()->pages() : nullptr;
}

void SettingsWindowController::setPanes(std::vector<Pane> panes) {
  // Pages that the new panes no longer hold are ours to delete.
  for (const Pane& old : panes_) {
    const bool kept = std::any_of(panes.begin(), panes.end(), [&](const Pane& p) {
      return p.viewController == old.viewController;
    });
    if (!kept && old.viewController) old.viewController->deleteLater();
  }
  panes_ = std::move(panes);
  if (window_) {
    applyPanes();
    const int count = int(panes_.size());
    if (count > 0 && (selectedTabIndex() < 0 || selectedTabIndex() >= count)) {
      select(0);
    } else if (count > 0) {
      select(selectedTabIndex());
    }
  }
}

void SettingsWindowController::applyPanes() {
  QToolBar* bar = settingsWindow()->tabBar();
  QStackedWidget* stack = settingsWindow()->pages();
  const auto oldTabs = bar->actions();
  bar->clear();
  qDeleteAll(oldTabs);
  qDeleteAll(bar->findChildren<QActionGroup*>(QString(), Qt::FindDirectChildrenOnly));
  while (stack->count() > 0) stack->removeWidget(stack->widget(0));

  auto* group = new QActionGroup(bar);
  group->setExclusive(true);
  for (std::size_t i = 0; i < panes_.size(); ++i) {
    const Pane& pane = panes_[i];
    QWidget* page = pane.viewController ? pane.viewController.data() : new QWidget();
    if (!pane.viewController) panes_[i].viewController = page;
    stack->addWidget(page);
    QAction* tab = bar->addAction(qs(pane.label));
    tab->setObjectName(qs(pane.identifier));
    tab->setCheckable(true);
    if (auto icon = QuorKit::systemSymbolImage(pane.systemImage)) tab->setIcon(*icon);
    group->addAction(tab);
    // However the tab is checked (a click, Space on it, a screen reader's Toggle, select()), the
    // pane follows. select() shows the pane before it checks the tab, so it does not come back
    // here.
    const int index = int(i);
    connect(tab, &QAction::toggled, this, [this, group, tab, index](bool on) {
      if (on && index != selectedTabIndex()) {
        select(index);
      } else if (!on) {
        // Toggle on the shown tab unchecks it (an exclusive group stops only a trigger from doing
        // so): it is checked again once the button is done, unless another tab was checked.
        QMetaObject::invokeMethod(
            tab,
            [group, tab] {
              const auto tabs = group->actions();
              if (std::none_of(tabs.begin(), tabs.end(), [](QAction* a) { return a->isChecked(); }))
                tab->setChecked(true);
            },
            Qt::QueuedConnection);
      }
    });
    // Tool bars keep their buttons out of the focus chain; these are the window's tabs, reached
    // with Tab as its other controls are.
    if (QWidget* button = bar->widgetForAction(tab)) button->setFocusPolicy(Qt::TabFocus);
  }
  // A single pane (or none) needs no strip of tabs.
  bar->setVisible(panes_.size() >= 2);
}

void SettingsWindowController::selectTab(std::string_view identifier) {
  if (!window_) return;
  for (std::size_t i = 0; i < panes_.size(); ++i) {
    if (panes_[i].identifier == identifier) {
      select(int(i));
      return;
    }
  }
}

void SettingsWindowController::select(int index) {
  if (!window_ || index < 0 || index >= int(panes_.size())) return;
  settingsWindow()->pages()->setCurrentIndex(index);
  const auto actions = settingsWindow()->tabBar()->actions();
  if (index < actions.size()) actions[index]->setChecked(true);
  followSelection(index);
}

void SettingsWindowController::step(int by) {
  const int count = int(panes_.size());
  if (count < 2) return;
  // The keyboard on a tab moves with the selection; in a pane it goes to the new pane's control.
  auto* focused = window_->focusWidget();
  const bool onTab = focused != nullptr && focused->parentWidget() == settingsWindow()->tabBar();
  select(((selectedTabIndex() + by) % count + count) % count);
  if (onTab) {
    focusSelectedTab();
  } else {
    showFocusFrame();
  }
}

void SettingsWindowController::followSelection(int index) {
  if (!window_) return;
  QString title = qs(QuorKit::mainBundleName()) + QStringLiteral(" Settings");
  if (panes_.size() != 1 && index >= 0 && index < int(panes_.size())) {
    storedSelectedTabIndex_.set(index);
    title = qs(panes_[std::size_t(index)].label);
  }
  window_->setWindowTitle(title);
  fitHeight();
  emit selectedTabChanged(index);
}

void SettingsWindowController::fitHeight() {
  QWidget* w = window_;
  QWidget* page = settingsWindow()->pages()->currentWidget();
  w->layout()->activate();
  const int barHeight =
      settingsWindow()->tabBar()->isHidden() ? 0 : settingsWindow()->tabBar()->sizeHint().height();
  // The page's fitting size: what its layout asks for, at least its own minimum, at most its
  // maximum.
  QSize pageSize;
  if (page != nullptr) {
    pageSize = page->sizeHint().expandedTo(page->minimumSizeHint()).expandedTo(page->minimumSize());
    pageSize = pageSize.boundedTo(page->maximumSize());
  }
  const int width = std::max(w->width(), std::max(pageSize.width(), w->minimumSizeHint().width()));
  const int height = std::max(1, barHeight + pageSize.height());
  // The top edge and the width stay; only the bottom moves.
  const QRect from = w->geometry();
  const QRect to(from.topLeft(), QSize(width, height));
  w->setMinimumSize(0, 0);
  w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  const int duration = w->isVisible() ? animationDuration(kResizeAnimationMs) : 0;
  auto finish = [w, to] {
    // No resizing by the user: the window keeps the fitted size.
    w->setFixedSize(to.size());
  };
  if (!w->isVisible()) {
    // Only the size: a window that was never placed is placed when it is first shown.
    w->resize(to.size());
    finish();
    return;
  }
  if (duration == 0 || from.size() == to.size()) {
    w->setGeometry(to);
    finish();
    return;
  }
  auto* animation = new QPropertyAnimation(w, "geometry", w);
  animation->setDuration(duration);
  animation->setEasingCurve(QEasingCurve::InOutQuad);
  animation->setStartValue(from);
  animation->setEndValue(to);
  connect(animation, &QPropertyAnimation::finished, w, finish);
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void SettingsWindowController::applyFloating(bool floating) {
  if (window_) wm::setKeptAbove(window_, floating);
}

void SettingsWindowController::saveFrame() {
  if (!window_) return;
  const QRect g = window_->geometry();
  frameSetting().set(QStringLiteral("%1 %2 %3 %4")
                         .arg(g.x())
                         .arg(g.y())
                         .arg(g.width())
                         .arg(g.height())
                         .toStdString());
}

void SettingsWindowController::loadWindow() {
  window_ = new SettingsWindow(this);
  applyPanes();

  // Restore the remembered position; the height is fitted to the page.
  const QStringList parts = qs(frameSetting().get()).split(QLatin1Char(' '));
  if (parts.size() == 4) {
    bool ok[4] = {};
    const QRect g(parts[0].toInt(&ok[0]), parts[1].toInt(&ok[1]), parts[2].toInt(&ok[2]),
                  parts[3].toInt(&ok[3]));
    if (ok[0] && ok[1] && ok[2] && ok[3] && g.width() > 0 && g.height() > 0) {
      window_->setGeometry(g);
    }
  }

  const std::int64_t stored = storedSelectedTabIndex_.get();
  const int count = int(panes_.size());
  select(stored >= 0 && stored < count ? int(stored) : 0);
  if (count == 0) followSelection(-1);

  QPointer<SettingsWindowController> self(this);
  isSettingsWindowFloatingSubscription_ = isSettingsWindowFloating_.subscribe([self](bool value) {
    QMetaObject::invokeMethod(qApp, [self, value] {
      if (self && self->window_) self->applyFloating(value);
    });
  });
  applyFloating(isSettingsWindowFloating_.get());
}

// MARK: - Menu item

ToggleSettingsWindowFloats::ToggleSettingsWindowFloats(QObject* parent)
    : QAction(QStringLiteral("Float Settings Window on Top"), parent),
      isSettingsWindowFloating_(
          platform::AppStorageKey<bool>{std::string(kSettingsWindowFloatingKey), false}) {
  setCheckable(true);
  validateMenuItem();
  // A checkable action flips its own check mark when triggered; the setting decides it instead.
  connect(this, &QAction::triggered, this, [this] {
    toggleSettingsWindowFloats();
    validateMenuItem();
  });
  QPointer<ToggleSettingsWindowFloats> self(this);
  subscription_ = isSettingsWindowFloating_.subscribe([self](bool) {
    QMetaObject::invokeMethod(qApp, [self] {
      if (self) self->validateMenuItem();
    });
  });
}

ToggleSettingsWindowFloats::~ToggleSettingsWindowFloats() {
  subscription_.cancel();
}

bool ToggleSettingsWindowFloats::validateMenuItem() {
  const bool on = platform::dependency<QuorKit::UserDefaultsClient>().bool_(
      std::string(kSettingsWindowFloatingKey));
  setChecked(on);
  return true;
}

void ToggleSettingsWindowFloats::toggleSettingsWindowFloats() {
  auto defaults = platform::dependency<QuorKit::UserDefaultsClient>();
  const std::string key(kSettingsWindowFloatingKey);
  defaults.setBool(!defaults.bool_(key), key);
}

}  // namespace QuorKitPrivate
