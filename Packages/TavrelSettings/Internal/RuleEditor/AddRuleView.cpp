/*
 * Builds the rule dialog and reports what happens in it through send_. The fields are filled once
 * from the opening rule; after that, edits flow outwards as actions and render brings back just
 * the state of the OK button. The dialog does not close itself in the button handlers: they send
 * an action, and the owner decides.
 */
#include "Packages/TavrelSettings/Internal/RuleEditor/AddRuleView.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Packages/TavrelSettings/Internal/RuleEditor/PredicateEditorView.h"
#include "QuorKitPrivate/QuorUILib/SimpleDialog.h"

namespace TavrelSettings {

using Dialog = MenuBarRuleDialogFeature;

AddRuleView::AddRuleView(const MenuBarRule& rule, std::function<void(Dialog::Action)> send,
                         QWidget* parent)
    : QDialog(parent), send_(std::move(send)) {
  setWindowTitle(tr("Rule"));
  setFixedSize(580, 380);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(12);
  // The opening text is set before textChanged is connected, so it is not reported as an edit.
  description_ = new QLineEdit(QString::fromStdString(rule.description), this);
  description_->setPlaceholderText(tr("Rule Description"));
  layout->addWidget(description_);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  layout->addWidget(line);
  layout->addWidget(new QLabel(
      tr("Exclude a menu item (and any menu items contained inside) from search, if:"), this));
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Made without a parent, because setWidget hands it to the scroll area.
  editor_ = new PredicateEditorView(rule.predicate);
  scroll->setWidget(editor_);
  layout->addWidget(scroll, 1);
  // Set after construction: the text the editor opened on is never reported.
  editor_->onChange = [this](const std::string& text) { send_(Dialog::SetPredicate{text}); };
  // textChanged, not textEdited: text set over the accessibility bus (voice control) is not typed,
  // and is kept all the same.
  connect(description_, &QLineEdit::textChanged, this,
          [this](const QString& text) { send_(Dialog::SetDescription{text.toStdString()}); });

  auto* toolbar = QuorKitPrivate::simpleDialogToolbar(
      this, rule.description.empty(), [this] { send_(Dialog::CancelButtonClicked{}); },
      [this] { send_(Dialog::SaveButtonClicked{}); });
  ok_ = toolbar->okButton();
  cancel_ = toolbar->cancelButton();
}

// The texts are not written back into the fields, which would move the cursor while typing and
// raise textChanged again.
void AddRuleView::render(const MenuBarRule& rule) {
  ok_->setEnabled(!rule.description.empty());
}

}  // namespace TavrelSettings
