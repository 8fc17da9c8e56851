/*
 * Keeps a combo box and the stored preferred screen in step, in both directions. A user's choice
 * goes from the item's data through the number check into the shared setting. A change to the
 * setting comes back through the subscription and selects the matching item.
 */
#include "QuorKitPrivate/QuorAgentWindow/PreferredScreenSettingView.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>

#include "QuorKitPrivate/QuorUILib/ComboBoxChoice.h"

namespace QuorKitPrivate {

PreferredScreenSettingView::PreferredScreenSettingView(const QString& label, QWidget* parent)
    : QWidget(parent),
      preferredScreen_(sharedPreferredScreen()),
      title_(new QLabel(label, this)),
      picker_(new QComboBox(this)) {
  title_->setTextFormat(Qt::PlainText);
  title_->setBuddy(picker_);
  for (PreferredScreen s : allPreferredScreens) {
    const std::string_view name = QuorKitPrivate::label(s);
    // Each item carries the enum's number, so neither direction depends on the item's position or
    // text.
    picker_->addItem(
        QStringLiteral("Containing the ") + QString::fromUtf8(name.data(), int(name.size())),
        QVariant::fromValue(static_cast<qlonglong>(s)));
  }
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(title_);
  layout->addWidget(picker_, 1);

  // An unknown value leaves the selection as it is. Selecting from code does not emit activated,
  // so showing a value never writes it back.
  auto show = [this](PreferredScreen s) {
    const int index = picker_->findData(QVariant::fromValue(static_cast<qlonglong>(s)));
    if (index >= 0 && index != picker_->currentIndex()) picker_->setCurrentIndex(index);
  };
  show(preferredScreen_.get());
  chooseItemsThroughTheirAction(picker_);
  connect(picker_, &QComboBox::activated, this, [this](int index) {
    if (auto s = preferredScreenFromRawValue(picker_->itemData(index).toLongLong()))
      preferredScreen_.set(*s);
  });
  // Changes may come from any thread that writes the setting: shown on the main thread.
  QPointer<PreferredScreenSettingView> self(this);
  // A write on the view's own thread is shown directly; one from another thread is queued. The
  // view may be gone by the time a queued call runs, so self is tested again before show uses its
  // captured this.
  subscription_ = preferredScreen_.subscribe([self, show](PreferredScreen s) {
    QMetaObject::invokeMethod(
        self.data(),
        [self, show, s] {
          if (self) show(s);
        },
        Qt::AutoConnection);
  });
}

PreferredScreenSettingView::~PreferredScreenSettingView() {
  subscription_.cancel();
}

}  // namespace QuorKitPrivate
