/*
 * Shows the enabled layouts in a combo box and stores the user's choice through the service
 * client. Showing the widget starts a task on the main executor that hands each list from the
 * service's stream to `receive`, which rebuilds the items and selects the preferred one; hiding or
 * destroying the widget cancels that task. A choice goes the other way, from the combo box through
 * `choose` to the client.
 */
#include "QuorKitPrivate/InputSourceKit/InputSourcePickerView.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPointer>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Dependencies/Dependencies.h"
#include "QuorKit/Helpers/BundleName.h"
#include "QuorKitPrivate/QuorUILib/ComboBoxChoice.h"

namespace QuorKitPrivate {

InputSourcePickerView::InputSourcePickerView(const std::string& label, QWidget* parent)
    : QWidget(parent), client_(platform::dependency<InputSourceServiceClient>()) {
  auto* layout = new QFormLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  picker_ = new QComboBox(this);
  picker_->setToolTip(
      QString::fromStdString("The previously active input source will be restored when " +
                             QuorKit::mainBundleName() + " deactivates."));
  layout->addRow(QString::fromStdString(label), picker_);
  // Puts "None" in the box before the first list arrives, so it is never empty.
  receive({});
  chooseItemsThroughTheirAction(picker_);
  // `activated` fires for the user's choices only, so rebuilding the items in `receive` does not
  // write a preference back.
  connect(picker_, &QComboBox::activated, this, [this](int index) { choose(index); });
}

InputSourcePickerView::~InputSourcePickerView() {
  if (following_.valid()) following_.cancel();
}

void InputSourcePickerView::receive(std::vector<InputSource> sources) {
  sources_ = std::move(sources);
  const auto preferred = client_.getPreferredInputSource();
  preferredID_ = preferred ? std::optional(preferred->id) : std::nullopt;
  rendering_ = true;
  picker_->clear();
  picker_->addItem("None", QVariant());
  for (const auto& source : sources_) {
    picker_->addItem(QString::fromStdString(source.name), QString::fromStdString(source.id));
  }
  // `findData` gives -1 for an ID that is not listed; `max` turns that into 0, the "None" item.
  picker_->setCurrentIndex(
      preferredID_ ? std::max(0, picker_->findData(QString::fromStdString(*preferredID_))) : 0);
  rendering_ = false;
}

void InputSourcePickerView::choose(int index) {
  const QVariant data = picker_->itemData(index);
  // "None" carries an invalid QVariant, which is how it differs from a layout and becomes an empty
  // preference.
  preferredID_ = data.isValid() ? std::optional(data.toString().toStdString()) : std::nullopt;
  std::optional<InputSource> chosen;
  for (const auto& source : sources_) {
    if (preferredID_ && source.id == *preferredID_) chosen = source;
  }
  client_.setPreferredInputSource(chosen);
}

void InputSourcePickerView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A show event can come without a hide before it; ending the earlier task keeps a single one
  // feeding the box.
  if (following_.valid()) following_.cancel();
  QPointer<InputSourcePickerView> self(this);
  // The widget and client are passed as parameters, not captured, because a coroutine copies its
  // parameters into its frame while the lambda object is gone after this statement. The QPointer
  // turns null once the widget is deleted, which ends the loop.
  following_ = platform::spawn(
      [](QPointer<InputSourcePickerView> self,
         InputSourceServiceClient client) -> platform::Task<void> {
        auto lists = client.start();
        for (;;) {
          auto list = co_await lists.next();
          if (!list || !self) co_return;
          self->receive(std::move(*list));
        }
      }(self, client_),
      platform::mainExecutor());
}

void InputSourcePickerView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Leaving the screen ends the stream, and with it the service's listener for it.
  if (following_.valid()) following_.cancel();
  following_ = {};
}

}  // namespace QuorKitPrivate
