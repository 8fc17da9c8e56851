#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "Packages/TavrelSettings/Internal/RuleEditor/AddRuleView.h"
#include "Packages/TavrelSettings/Internal/RuleEditor/MenuBarRulesTableFeature.h"
#include "Platform/Store/Store.h"

class QMenu;
class QToolButton;
class QTreeView;

namespace TavrelSettings {

class RulesTableModel;

using RulesTableStore =
    platform::Store<MenuBarRulesTableFeature::State, MenuBarRulesTableFeature::Action>;

// The Rules pane: the rules in one column with drag and drop, Add, Remove, a menu with Edit and
// Duplicate, the help button, and the rule dialog as a sheet while the feature holds one. It
// keeps no rules of its own: everything it shows comes from the feature's state.
class RulesTableView final : public QWidget {
  Q_OBJECT
 public:
  explicit RulesTableView(RulesTableStore store, QWidget* parent = nullptr);
  ~RulesTableView() override;

  QTreeView* table() const { return table_; }
  RulesTableModel* model() const { return model_; }
  QToolButton* addButton() const { return add_; }
  QToolButton* removeButton() const { return remove_; }
  QToolButton* actionMenuButton() const { return actions_; }
  QToolButton* helpButton() const { return help_; }
  QAction* editAction() const { return edit_; }
  QAction* duplicateAction() const { return duplicate_; }
  AddRuleView* dialog() const { return dialog_; }
  QMessageBox* dropErrorBox() const { return dropError_; }
  const RulesTableStore& store() const { return store_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void renderSelection(const std::optional<std::string>& selection);
  void renderDialog(const std::optional<MenuBarRuleDialogFeature::State>& dialog);
  void renderDropError(const std::optional<std::string>& error);

  RulesTableStore store_;
  QTreeView* table_;
  RulesTableModel* model_;
  QToolButton* add_;
  QToolButton* remove_;
  QToolButton* actions_;
  QToolButton* help_;
  QAction* edit_;
  QAction* duplicate_;
  QPointer<AddRuleView> dialog_;
  QPointer<QMessageBox> dropError_;
  bool rendering_ = false;
  std::vector<platform::StoreObservation> observations_;
};

}  // namespace TavrelSettings
