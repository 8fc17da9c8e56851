#include "QuorKitPrivate/UpdaterExtras/GeneralMenuButton.h"

#include <QAccessible>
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
#include "QuorKitPrivate/QuorUILib/MenuButtonAccessible.h"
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

QAccessibleInterface* generalMenuButtonAccessible(const QString&, QObject* object) {
  // The menu button's interface: ShowMenu and Press open the menu, which is its accessible child.
  auto* button = qobject_cast<GeneralMenuButton*>(object);
  return button != nullptr ? QuorKitPrivate::menuButtonAccessible(button) : nullptr;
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
  if (menu && menu != this->menu()) QuorKitPrivate::closeWholeMenuWhenAnItemActs(menu);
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
