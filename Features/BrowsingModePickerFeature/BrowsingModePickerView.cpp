#include "Features/BrowsingModePickerFeature/BrowsingModePickerView.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QIcon>
#include <QMetaObject>
#include <QPointer>
#include <QToolButton>

#include "QuorKit/AppKitHelpers/SystemSymbols.h"
#include "QuorKit/AppKitHelpers/ViewHelpers.h"

namespace Tavrel {

namespace {

struct Segment {
  QuorKit::SymbolName symbol;
  const char* toolTip;
};
// clang-format off
constexpr Segment kSegments[] = {
  {"list.bullet",        "as List"},
  {"list.bullet.indent", "as Outline"},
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
    // Reached with Tab as the panel's other controls are, one stop on the checked segment (Left
    // and Right check the other); a click leaves the keyboard in the search field.
    button->setFocusPolicy(Qt::TabFocus);
    button->setToolTip(QString::fromLatin1(kSegments[i].toolTip));
    button->setAccessibleName(QString::fromLatin1(kSegments[i].toolTip));
    if (auto icon = QuorKit::systemSymbolImage(kSegments[i].symbol)) {
      QuorKit::setSymbolicIcon(button, *icon);
    }
    group_->addButton(button, i);
    layout->addWidget(button);
  }
  // A segment checked by a click or by its accessible Toggle action (which checks it without a
  // click); not one checked to show the mode, which is the mode already.
  connect(group_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    if (checked && !showingMode_)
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
  if (auto* button = group_->button(index); button && !button->isChecked()) {
    showingMode_ = true;
    button->setChecked(true);
    showingMode_ = false;
  }
}

}  // namespace Tavrel
