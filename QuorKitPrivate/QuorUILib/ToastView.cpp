#include "QuorKitPrivate/QuorUILib/ToastView.h"

#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "Platform/Logging/LogNames.h"
#include "Platform/Logging/Logger.h"
#include "QuorKit/AppKitHelpers/SystemSymbols.h"
#include "QuorKitPrivate/QuorUILib/Motion.h"
#include "QuorKitPrivate/QuorUILib/ProgressIndicators.h"

namespace QuorKitPrivate {

namespace {
// clang-format off
constexpr int kSpacing      = 8;
constexpr int kCornerRadius = 8;
constexpr int kBarHeight    = 2;
// clang-format on
}  // namespace

ToastView::ToastView(QWidget* parent)
    : QWidget(parent), textField_(new QLabel(this)), countdown_(new QTimer(this)) {
  textField_->setTextFormat(Qt::PlainText);
  textField_->setTextInteractionFlags(Qt::NoTextInteraction);
  textField_->hide();
  countdown_->setSingleShot(true);
  connect(countdown_, &QTimer::timeout, this, [this] {
    // One step: the bar loses one point; the next step's length is read now, so a lifetime
    // changed during the countdown counts for the steps still to come.
    progressIndicator_->setDoubleValue(progressIndicator_->doubleValue() - 1);
    if (progressIndicator_->doubleValue() > 0) {
      countdown_->start(int(std::lround(notificationLifetime / 100 * 1000)));
    } else {
      hide();
    }
  });
}

ToastView::~ToastView() {
  countdown_->stop();
  platform::Logger(platform::logs::quorKitPrivate).notice("NotificationView: deinit");
}

bool ToastView::isCountingDown() const {
  return countdown_->isActive();
}

void ToastView::buildContent() {
  if (built_) return;
  built_ = true;
  box_ = new QWidget(this);
  box_->setObjectName(QStringLiteral("ToastBox"));
  box_->setAttribute(Qt::WA_StyledBackground);
  box_->setStyleSheet(QStringLiteral("#ToastBox { background-color: %1; border: 1px solid %2; "
                                     "border-radius: %3px; }")
                          .arg(palette().color(QPalette::Window).name())
                          .arg(palette().color(QPalette::Mid).name())
                          .arg(kCornerRadius));
  auto* shadow = new QGraphicsDropShadowEffect(box_);
  shadow->setBlurRadius(4);
  shadow->setOffset(0, 2);
  box_->setGraphicsEffect(shadow);

  closeButton_ = new QToolButton(box_);
  closeButton_->setAutoRaise(true);
  closeButton_->setAccessibleName(QStringLiteral("Close"));
  if (auto icon = QuorKit::systemSymbolImage("xmark.circle.fill")) {
    closeButton_->setIcon(*icon);
  } else {
    closeButton_->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  }
  connect(closeButton_, &QToolButton::clicked, this, &ToastView::dismiss);

  textField_->setParent(box_);
  textField_->setWordWrap(true);
  textField_->show();

  auto* column = new QVBoxLayout(box_);
  column->setContentsMargins(kSpacing, kSpacing, kSpacing, kSpacing);
  auto* row = new QHBoxLayout();
  row->addWidget(closeButton_, 0, Qt::AlignTop);
  row->addWidget(textField_, 1);
  column->addLayout(row);

  // The bar lies along the box's bottom edge, outside the insets.
  progressIndicator_ = new BarProgressIndicator(box_);
  progressIndicator_->setDoubleValue(100);
  progressIndicator_->setFixedHeight(kBarHeight);

  progressIndicator_->setVisible(!hideProgressIndicator);
  closeButton_->setVisible(!hideCloseButton);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(box_);
  box_->setMaximumWidth(maxWidth);
  setMaximumWidth(maxWidth);
  opacity_ = new QGraphicsOpacityEffect(this);
  setGraphicsEffect(opacity_);
}

void ToastView::place() {
  QWidget* parent = parentWidget();
  if (parent == nullptr) return;
  adjustSize();
  const QSize size = sizeHint().boundedTo(QSize(maxWidth, QWIDGETSIZE_MAX));
  resize(size);
  const QRect box = box_->geometry();
  progressIndicator_->setGeometry(kCornerRadius / 2, box.height() - kBarHeight,
                                  box.width() - kCornerRadius, kBarHeight);
  // The layout-margins guide of the superview: its style's layout margins.
  const int right = parent->style()->pixelMetric(QStyle::PM_LayoutRightMargin, nullptr, parent);
  const int top = parent->style()->pixelMetric(QStyle::PM_LayoutTopMargin, nullptr, parent);
  move(parent->width() - right - width(), top);
}

void ToastView::show(QWidget* in) {
  if (in == nullptr || shown_) return;
  shown_ = true;
  setParent(in);
  buildContent();
  place();
  QWidget::show();
  raise();

  const QPoint target = pos();
  const QPoint from(target.x(), target.y() - height());
  const int duration = animationDuration(int(std::lround(transitionDuration * 1000)));
  if (duration == 0) {
    opacity_->setOpacity(1);
    startCountdown();
    return;
  }
  animation_ = new QParallelAnimationGroup(this);
  auto* fade = new QPropertyAnimation(opacity_, "opacity");
  fade->setStartValue(0.0);
  fade->setEndValue(1.0);
  fade->setDuration(duration);
  fade->setEasingCurve(QEasingCurve::OutCubic);
  auto* slide = new QPropertyAnimation(this, "pos");
  slide->setStartValue(from);
  slide->setEndValue(target);
  slide->setDuration(duration);
  slide->setEasingCurve(QEasingCurve::OutBack);
  animation_->addAnimation(fade);
  animation_->addAnimation(slide);
  QPointer<ToastView> self(this);
  connect(animation_, &QParallelAnimationGroup::finished, this, [self] {
    if (self && !self->hiding_) self->startCountdown();
  });
  animation_->start();
}

void ToastView::startCountdown() {
  countdown_->stop();
  if (hiding_) return;
  countdown_->start(int(std::lround(notificationLifetime / 100 * 1000)));
}

void ToastView::dismiss() {
  hide();
}

void ToastView::hide() {
  // Never shown: nothing to take away and nobody to tell. Already going: the timer and the close
  // button can both get here, and the owner hears of the end once.
  if (!shown_ || hiding_) return;
  hiding_ = true;
  countdown_->stop();
  if (animation_) animation_->stop();

  const int duration = animationDuration(int(std::lround(transitionDuration * 1000)));
  if (duration == 0) {
    removeAndNotify();
    return;
  }
  auto* group = new QParallelAnimationGroup(this);
  auto* fade = new QPropertyAnimation(opacity_, "opacity");
  fade->setStartValue(1.0);
  fade->setEndValue(0.0);
  fade->setDuration(duration);
  fade->setEasingCurve(QEasingCurve::InCubic);
  auto* slide = new QPropertyAnimation(this, "pos");
  slide->setStartValue(pos());
  slide->setEndValue(QPoint(x(), y() - height()));
  slide->setDuration(duration);
  slide->setEasingCurve(QEasingCurve::InCubic);
  group->addAnimation(fade);
  group->addAnimation(slide);
  QPointer<ToastView> self(this);
  connect(group, &QParallelAnimationGroup::finished, this, [self] {
    if (self) self->removeAndNotify();
  });
  group->start(QAbstractAnimation::DeleteWhenStopped);
}

void ToastView::removeAndNotify() {
  if (dismissed_) return;
  dismissed_ = true;
  opacity_->setOpacity(0);
  QWidget::hide();
  setParent(nullptr);
  if (onDismiss) {
    auto action = onDismiss;
    action();
  }
}

}  // namespace QuorKitPrivate
