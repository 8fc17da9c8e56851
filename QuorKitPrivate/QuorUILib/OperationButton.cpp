/*
 * Shows an operation's progress in a push button whose width follows its content. setStatus
 * applies a status to the stripes, enabled state, title, icon and colours at once, then queues
 * applyWidth, which animates the fixed width towards the new size hint. Each animation step
 * resizes the button, and resizeEvent keeps the stripes covering it. widthConstraint_ holds the
 * width last aimed for, which differs from the actual width during an animation.
 */
#include "QuorKitPrivate/QuorUILib/OperationButton.h"

#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <QVariantAnimation>

#include "QuorKit/AppKitHelpers/SystemSymbols.h"
#include "QuorKitPrivate/QuorUILib/Motion.h"

namespace QuorKitPrivate {

namespace {

constexpr int kTransitionMs = 200;

QIcon symbol(QuorKit::SymbolName name, QStyle::StandardPixmap fallback, const QWidget* w) {
  if (auto icon = QuorKit::systemSymbolImage(name)) return *icon;
  return w->style()->standardIcon(fallback);
}

}  // namespace

OperationButton::OperationButton(std::string idleTitle, QWidget* parent)
    : QPushButton(parent),
      idleTitle_(std::move(idleTitle)),
      barberPoleView_(new BarberPoleView(this)),
      widthAnimation_(new QVariantAnimation(this)) {
  setText(QString::fromStdString(idleTitle_));
  // Taken before any status colours the button, so setStatus can return to it.
  defaultPalette_ = palette();
  // Read after setText, because the size hint depends on the title.
  widthConstraint_ = sizeHint().width();
  setFixedWidth(widthConstraint_);
  barberPoleView_->setGeometry(rect());
  widthAnimation_->setEasingCurve(QEasingCurve::InOutQuad);
  connect(widthAnimation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { setFixedWidth(v.toInt()); });
}

void OperationButton::resizeEvent(QResizeEvent* event) {
  QPushButton::resizeEvent(event);
  barberPoleView_->setGeometry(rect());
}

void OperationButton::setStatus(std::optional<Status> status) {
  status_ = std::move(status);
  const std::optional<Kind> kind =
      status_ ? std::optional<Kind>(status_->kind) : std::optional<Kind>();

  // An empty optional equals no Kind, so a button without a status fails these comparisons and
  // gets the plain look.
  barberPoleView_->setAnimating(kind == Kind::busy);
  // Clickable when idle or after an error; busy and success block further clicks.
  setEnabled(!kind || kind == Kind::error);
  setText(QString::fromStdString(status_ ? status_->title : idleTitle_));

  if (kind == Kind::error) {
    setIcon(symbol("exclamationmark.triangle.fill", QStyle::SP_MessageBoxWarning, this));
    setAccessibleDescription(QStringLiteral("Error"));
  } else if (kind == Kind::success) {
    setIcon(symbol("checkmark.circle.fill", QStyle::SP_DialogApplyButton, this));
    setAccessibleDescription(QStringLiteral("Success"));
  } else {
    setIcon(QIcon());
    setAccessibleDescription(QString());
  }

  // Starts from the default palette each time, so the colours of an earlier error or success do
  // not linger.
  QPalette p = defaultPalette_;
  bezelColor_.reset();
  if (kind == Kind::error) bezelColor_ = QColor(255, 59, 48);
  if (kind == Kind::success) bezelColor_ = QColor(52, 199, 89);
  if (bezelColor_) {
    p.setColor(QPalette::Button, *bezelColor_);
    p.setColor(QPalette::ButtonText, Qt::white);
  }
  setPalette(p);

  // After this turn, once the new title and symbol count for the size hint.
  QPointer<OperationButton> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->applyWidth();
  });

  // A button without a parent is its own window() and asks for no focus. This comes after
  // setEnabled because Qt ignores setFocus on a disabled widget.
  if (kind != Kind::busy && window() != nullptr && window() != this) setFocus(Qt::OtherFocusReason);
}

void OperationButton::applyWidth() {
  // The size hint of the content, not limited by the fixed width in force.
  const int target = sizeHint().width();
  // Compared with the last target, not the current width, so several status changes in one turn
  // start a single animation if they end at the same size.
  if (target == widthConstraint_) return;
  // If an animation is under way this is its present width, so the new one continues from there
  // without a jump.
  const int from = width();
  widthConstraint_ = target;
  // Stopped before the immediate path too, or a running animation would overwrite the width set
  // there.
  widthAnimation_->stop();
  const int duration = animationDuration(kTransitionMs);
  if (duration == 0) {
    setFixedWidth(target);
    return;
  }
  widthAnimation_->setDuration(duration);
  widthAnimation_->setStartValue(from);
  widthAnimation_->setEndValue(target);
  widthAnimation_->start();
}

}  // namespace QuorKitPrivate
