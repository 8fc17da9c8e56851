/*
 * Assembles dialogs from caller-supplied content and a row of standard buttons. The toolbar only
 * forwards clicks to callbacks, and simpleDialogToolbar() appends it to a view's box layout.
 * SimpleDialog puts a rebuildable form above that toolbar, while SimpleSheet builds its content
 * once and closes itself.
 */
#include "QuorKitPrivate/QuorUILib/SimpleDialog.h"

#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace QuorKitPrivate {

SimpleDialogToolbar::SimpleDialogToolbar(bool isConfirmDisabled, std::function<void()> onCancel,
                                         std::function<void()> onConfirm, QWidget* parent)
    : QWidget(parent) {
  auto* box = new QDialogButtonBox(this);
  cancel_ = box->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  ok_ = box->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok_->setDefault(true);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(box);
  // Either callback may be empty; its button then does nothing.
  connect(cancel_, &QPushButton::clicked, this, [onCancel = std::move(onCancel)] {
    if (onCancel) onCancel();
  });
  connect(ok_, &QPushButton::clicked, this, [onConfirm = std::move(onConfirm)] {
    if (onConfirm) onConfirm();
  });
  setConfirmDisabled(isConfirmDisabled);
}

void SimpleDialogToolbar::setConfirmDisabled(bool disabled) {
  ok_->setEnabled(!disabled);
}

SimpleDialogToolbar* simpleDialogToolbar(QWidget* view, bool isConfirmDisabled,
                                         std::function<void()> onCancel,
                                         std::function<void()> onConfirm) {
  auto* layout = qobject_cast<QBoxLayout*>(view->layout());
  if (layout == nullptr) layout = new QVBoxLayout(view);
  auto* toolbar =
      new SimpleDialogToolbar(isConfirmDisabled, std::move(onCancel), std::move(onConfirm), view);
  layout->addWidget(toolbar);
  return toolbar;
}

SimpleDialog::SimpleDialog(bool isConfirmDisabled, Content content, std::function<void()> onCancel,
                           std::function<void()> onConfirm, QWidget* parent)
    : QDialog(parent), content_(std::move(content)) {
  // The order matters: rebuild() casts and uses this layout, and running it before the toolbar is
  // added puts the form on top.
  new QVBoxLayout(this);
  rebuild();
  toolbar_ =
      simpleDialogToolbar(this, isConfirmDisabled, std::move(onCancel), std::move(onConfirm));
}

void SimpleDialog::setConfirmDisabled(bool disabled) {
  toolbar_->setConfirmDisabled(disabled);
}

// Fills a new form first and then swaps it into the old one's place, so the toolbar keeps its
// position. Values held only in the old form's widgets are lost unless the content callback
// restores them.
void SimpleDialog::rebuild() {
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  auto* fresh = new QWidget(this);
  auto* form = new QFormLayout(fresh);
  if (content_) content_(form);
  if (form_ != nullptr) {
    // The layout hands back the old item, which is ours to delete.
    delete layout->replaceWidget(form_, fresh);
    // Deferred, so a rebuild triggered by a signal from a widget in the old form does not destroy
    // that widget while it is still emitting.
    form_->deleteLater();
  } else {
    layout->insertWidget(0, fresh);
  }
  form_ = fresh;
}

// An empty `content` gives a blank widget, but a callback that is set must return a non-null one,
// which the sheet then owns.
SimpleSheet::SimpleSheet(const std::function<QWidget*()>& content, QWidget* parent)
    : QDialog(parent), content_(content ? content() : new QWidget()) {
  auto* layout = new QVBoxLayout(this);
  content_->setParent(this);
  // The stretch gives the content whatever height the button row leaves of the fixed total.
  layout->addWidget(content_, 1);
  auto* box = new QDialogButtonBox(this);
  close_ = box->addButton(QStringLiteral("Close"), QDialogButtonBox::AcceptRole);
  close_->setDefault(true);
  close_->setAutoDefault(true);
  connect(close_, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(box);
  setFixedHeight(kHeight);
}

}  // namespace QuorKitPrivate
