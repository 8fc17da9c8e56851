#include "Features/BrowsingModePickerFeature/BrowsingModePickerView.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QIcon>
#include <QMetaObject>
#include <QPointer>
#include <QToolButton>

namespace Tavrel {

namespace {

struct Segment {
  const char* icon;
  const char* fallbackText;
  const char* toolTip;
};
// clang-format off
constexpr Segment kSegments[] = {
  {"view-list-symbolic", "\u2630", "as List"},
  {"view-list-tree",     "\u22EE", "as Outline"},
};
// clang-format on

}  // namespace

BrowsingModePickerView::BrowsingModePickerView(Store store, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), group_(new QButtonGroup(this)) {
  group_->setExclusive(true);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (int i = 0; i < 2; ++i) {
    auto* button = new QToolButton(this);
    button->setCheckable(true);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setToolTip(QString::fromLatin1(kSegments[i].toolTip));
    const QIcon icon = QIcon::fromTheme(QString::fromLatin1(kSegments[i].icon));
    if (icon.isNull()) {
      button->setText(QString::fromUtf8(kSegments[i].fallbackText));
    } else {
      button->setIcon(icon);
    }
    group_->addButton(button, i);
    layout->addWidget(button);
  }
  connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
    store_.send(BrowsingModePickerFeature::Action::SelectedSegmentChanged{id});
  });
  auto mode = store_.state().browsingMode;
  show(mode.get());
  QPointer<BrowsingModePickerView> self(this);
  subscription_ = mode.subscribe([self](const BrowsingMode& m) {
    // Changes may come from any holder; the control is touched on its own thread.
    QMetaObject::invokeMethod(
        self.data(),
        [self, m] {
          if (self) self->show(m);
        },
        Qt::AutoConnection);
  });
}

BrowsingModePickerView::~BrowsingModePickerView() {
  subscription_.cancel();
}

QToolButton* BrowsingModePickerView::segment(int index) const {
  return static_cast<QToolButton*>(group_->button(index));
}

int BrowsingModePickerView::selectedSegment() const {
  return group_->checkedId();
}

void BrowsingModePickerView::show(BrowsingMode mode) {
  const int index = mode == BrowsingMode::outline ? 1 : 0;
  if (auto* button = group_->button(index); button && !button->isChecked())
    button->setChecked(true);
}

}  // namespace Tavrel
