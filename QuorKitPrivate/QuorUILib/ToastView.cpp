#include "QuorKitPrivate/QuorUILib/ToastView.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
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
constexpr int kShadowBlur   = 4;
constexpr int kShadowOffset = 2;
// clang-format on

// The rounded box: window colour, a 1-point separator edge and a soft shadow below, painted by
// hand. A shadow effect inside the toast's own fading effect would nest two graphics effects,
// which Qt does not draw reliably.
class ToastBox final : public QWidget {
 public:
  using QWidget::QWidget;
  QWidget* bar = nullptr;

 protected:
  void resizeEvent(QResizeEvent*) override {
    // Along the bottom edge of the painted box, inside its rounded corners; not in the layout, so
    // the insets do not apply to it.
    if (bar != nullptr)
      bar->setGeometry(kShadowBlur + kCornerRadius / 2,
                       height() - kShadowBlur - kShadowOffset - kBarHeight - 1,
                       width() - 2 * kShadowBlur - kCornerRadius, kBarHeight);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(kShadowBlur, kShadowBlur - kShadowOffset,
                                               -kShadowBlur, -kShadowBlur - kShadowOffset);
    for (int i = kShadowBlur; i > 0; --i) {
      QColor shade(0, 0, 0, 12);
      painter.setPen(Qt::NoPen);
      painter.setBrush(shade);
      painter.drawRoundedRect(box.translated(0, kShadowOffset).adjusted(-i, -i, i, i),
                              kCornerRadius + i, kCornerRadius + i);
    }
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlphaF(0.2f);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(palette().color(QPalette::Window));
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
  }
};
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
  box_ = new ToastBox(this);
  box_->setObjectName(QStringLiteral("ToastBox"));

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
  column->setContentsMargins(kSpacing + kShadowBlur, kSpacing + kShadowBlur - kShadowOffset,
                             kSpacing + kShadowBlur, kSpacing + kShadowBlur + kShadowOffset);
  auto* row = new QHBoxLayout();
  row->addWidget(closeButton_, 0, Qt::AlignTop);
  row->addWidget(textField_, 1);
  column->addLayout(row);

  // The bar lies along the box's bottom edge, outside the insets.
  progressIndicator_ = new BarProgressIndicator(box_);
  progressIndicator_->setDoubleValue(100);
  progressIndicator_->setFixedHeight(kBarHeight);
  static_cast<ToastBox*>(box_)->bar = progressIndicator_;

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
    opacity_->setEnabled(false);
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
    if (!self || self->hiding_) return;
    // In place: drawn directly until it fades again.
    self->opacity_->setEnabled(false);
    self->startCountdown();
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
  opacity_->setEnabled(true);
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
  // Removed from its view, nothing holds the toast any more: it frees itself once the owner has
  // heard of the end (onDismiss may still read it).
  deleteLater();
  if (onDismiss) {
    auto action = onDismiss;
    action();
  }
}

}  // namespace QuorKitPrivate
