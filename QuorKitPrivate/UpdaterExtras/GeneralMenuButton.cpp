#include "QuorKitPrivate/UpdaterExtras/GeneralMenuButton.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMetaObject>
#include <QPainter>
#include <QPixmap>
#include <QPointer>

#include "Platform/Concurrency/Executor.h"
#include "QuorKit/AppKitHelpers/SystemSymbols.h"
#include "QuorKit/AppKitHelpers/ViewHelpers.h"
#include "QuorKitPrivate/UpdaterExtras/UpdaterController.h"

namespace UpdaterExtras {

namespace {

constexpr int kDotDiameter = 8;

QPixmap redDot() {
  QPixmap pixmap(kDotDiameter, kDotDiameter);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 59, 48));
  painter.drawEllipse(QRectF(0, 0, kDotDiameter, kDotDiameter));
  return pixmap;
}

platform::Task<void> followUpdates(platform::AsyncStream<bool> stream,
                                   QPointer<GeneralMenuButton> button) {
  while (auto available = co_await stream.next()) {
    if (!button) co_return;
    button->updateAvailableOverlayDot()->setHidden(!*available);
  }
}

// What a screen reader or voice control finds of the button. Qt's own tool-button interface leaves
// an instant pop-up's ShowMenu action without effect and lists no child, and Qt lists no pop-up
// among the application's windows: the menu and its items could not be reached from the panel at
// all. Here both actions open the menu as a click does, and the menu is the button's one child,
// shown or not, as a combo box's list is.
class GeneralMenuButtonAccessible final : public QAccessibleWidget {
 public:
  explicit GeneralMenuButtonAccessible(GeneralMenuButton* button)
      : QAccessibleWidget(button, QAccessible::ButtonMenu) {}

  int childCount() const override { return menu() ? 1 : 0; }
  QAccessibleInterface* child(int index) const override {
    return index == 0 && menu() ? QAccessible::queryAccessibleInterface(menu()) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child != nullptr && menu() && child->object() == menu() ? 0 : -1;
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.hasPopup = menu() != nullptr;
    state.pressed = button()->isDown();
    return state;
  }
  QStringList actionNames() const override {
    QStringList names;
    if (widget()->isEnabled() && menu()) names << showMenuAction() << pressAction();
    return names + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    if (name != showMenuAction() && name != pressAction()) return QAccessibleWidget::doAction(name);
    if (!widget()->isEnabled() || !menu()) return;
    // The menu runs a loop of its own until it closes: queued, so that the call that asked is
    // answered first.
    QMetaObject::invokeMethod(button(), &QToolButton::showMenu, Qt::QueuedConnection);
  }

 private:
  QToolButton* button() const { return static_cast<QToolButton*>(widget()); }
  QMenu* menu() const { return button()->menu(); }
};

QAccessibleInterface* generalMenuButtonAccessible(const QString&, QObject* object) {
  auto* button = qobject_cast<GeneralMenuButton*>(object);
  return button != nullptr ? new GeneralMenuButtonAccessible(button) : nullptr;
}

// An item's accessible action triggers it and leaves the open menu up, where a click closes it:
// the pop-up would go on holding the keyboard and the pointer. Every menu below `top` closes the
// whole menu when one of its items acts; one closed already is left as it is.
void closeWhenAnItemActs(QMenu* top, QMenu* menu) {
  QObject::connect(menu, &QMenu::triggered, top, [top] {
    if (top->isVisible()) top->close();
  });
  for (QAction* item : menu->actions()) {
    if (item->menu() != nullptr) closeWhenAnItemActs(top, item->menu());
  }
}

}  // namespace

GeneralMenuButton::GeneralMenuButton(QWidget* parent)
    : QToolButton(parent), dot_(new QLabel(this)) {
  [[maybe_unused]] static const bool accessible = [] {
    QAccessible::installFactory(generalMenuButtonAccessible);
    return true;
  }();
  setPopupMode(QToolButton::InstantPopup);
  setAutoRaise(true);
  setToolButtonStyle(Qt::ToolButtonIconOnly);
  setAccessibleName(QString("General Menu"));
  dot_->setPixmap(redDot());
  dot_->setFixedSize(kDotDiameter, kDotDiameter);
  dot_->setAttribute(Qt::WA_TransparentForMouseEvents);
  dot_->hide();
  placeDot();
  // A parent given here sends no ParentChange that reaches this class.
  followWhileInAWindow();
}

GeneralMenuButton::~GeneralMenuButton() {
  updatesObservationTask_.cancel();
}

void GeneralMenuButton::setGeneralMenu(QMenu* menu) {
  if (menu && menu != this->menu()) closeWhenAnItemActs(menu, menu);
  setMenu(menu);
  QIcon shown;
  if (menu && !menu->actions().isEmpty()) shown = menu->actions().first()->icon();
  if (shown.isNull()) {
    if (auto symbol = QuorKit::systemSymbolImage("ellipsis.circle")) shown = *symbol;
  }
  if (!shown.isNull()) QuorKit::setSymbolicIcon(this, shown);
}

bool GeneralMenuButton::isFollowingUpdates() const {
  return updatesObservationTask_.valid() && !updatesObservationTask_.isCancelled() &&
         !updatesObservationTask_.isFinished();
}

bool GeneralMenuButton::event(QEvent* event) {
  const bool handled = QToolButton::event(event);
  if (event->type() == QEvent::ParentChange) followWhileInAWindow();
  return handled;
}

void GeneralMenuButton::followWhileInAWindow() {
  // At most one follower: a button put into another window replaces the one it had.
  updatesObservationTask_.cancel();
  // A widget with a parent is in that parent's window; without one it is in none.
  if (!parentWidget()) return;
  auto stream = UpdaterController::shared().areUpdatesAvailableStream();
  auto task = followUpdates(std::move(stream), QPointer<GeneralMenuButton>(this));
  updatesObservationTask_ = platform::spawn(std::move(task), platform::mainExecutor());
}

void GeneralMenuButton::resizeEvent(QResizeEvent* event) {
  QToolButton::resizeEvent(event);
  placeDot();
}

void GeneralMenuButton::placeDot() {
  // Qt clips children to their parent, so the dot sits just inside the top-trailing corner.
  const int x = layoutDirection() == Qt::RightToLeft ? 0 : width() - kDotDiameter;
  dot_->move(x, 0);
  dot_->raise();
}

}  // namespace UpdaterExtras
