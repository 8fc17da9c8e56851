#pragma once

#include <QDialog>

#include <functional>

#include "Packages/TavrelSettings/Internal/RuleEditor/MenuBarRuleDialogFeature.h"

class QLineEdit;
class QPushButton;

namespace TavrelSettings {

class PredicateEditorView;

// The rule dialog: the description field, the condition editor and Cancel / OK. It shows the
// dialog feature's rule and sends one action per edit; OK is disabled while the description is
// empty. Built once from the rule it opens on.
class AddRuleView final : public QDialog {
  Q_OBJECT
 public:
  AddRuleView(const MenuBarRule& rule, std::function<void(MenuBarRuleDialogFeature::Action)> send,
              QWidget* parent = nullptr);

  // Follows the feature's rule (the OK button's state).
  void render(const MenuBarRule& rule);

  QLineEdit* descriptionField() const { return description_; }
  PredicateEditorView* predicateEditor() const { return editor_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }

 private:
  std::function<void(MenuBarRuleDialogFeature::Action)> send_;
  QLineEdit* description_;
  PredicateEditorView* editor_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

}  // namespace TavrelSettings
