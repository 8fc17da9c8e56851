/*
 * Shows the rules as a one-column table with a button bar and turns what the person does into
 * actions for the store. Data runs in a circle: a click, double click or selection sends an
 * action, the state changes, and the observers set up in the constructor draw the new items,
 * selection, rule dialog or drop error. Drops take the same path through the model, which is
 * handed a function that sends. The flag rendering_ marks selection changes made while drawing, so
 * that they are not sent back as the person's.
 */
#include "Packages/TavrelSettings/Internal/RuleEditor/RulesSettingsView.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMessageBox>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "Packages/TavrelSettings/Internal/RuleEditor/AddRuleView.h"
#include "Packages/TavrelSettings/Internal/RuleEditor/RulesTableModel.h"
#include "QuorKit/AppKitHelpers/SystemSymbols.h"
#include "QuorKitPrivate/QuorUILib/MenuButtonAccessible.h"
#include "QuorKitPrivate/QuorUILib/SettingsTable.h"

namespace TavrelSettings {

using Feature = MenuBarRulesTableFeature;

RulesTableView::RulesTableView(RulesTableStore store, QWidget* parent)
    : QWidget(parent), store_(std::move(store)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);

  model_ = new RulesTableModel([this](Feature::Action a) { store_.send(std::move(a)); }, this);
  table_ = new QTreeView(this);
  table_->setModel(model_);
  table_->setRootIsDecorated(false);
  table_->setItemsExpandable(false);
  table_->setUniformRowHeights(true);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setDragEnabled(true);
  table_->setAcceptDrops(true);
  table_->setDropIndicatorShown(true);
  // DragDrop rather than InternalMove, as rows can also be dragged out as text and text from
  // elsewhere can be dropped in.
  table_->setDragDropMode(QAbstractItemView::DragDrop);
  table_->setDefaultDropAction(Qt::MoveAction);
  table_->setContextMenuPolicy(Qt::NoContextMenu);
  // A drop is sent with its row index, so the rows have to stay in the rules' own order: the
  // header offers no sorting.
  table_->header()->setSectionsClickable(false);
  QuorKitPrivate::crudTableStyle(table_, QStringLiteral("No Rules"));
  layout->addWidget(table_, 1);

  auto* bar = new QHBoxLayout;
  bar->setSpacing(0);
  add_ = QuorKitPrivate::symbolButton("plus", tr("Add"), this);
  remove_ = QuorKitPrivate::symbolButton("minus", tr("Remove"), this);
  actions_ = QuorKitPrivate::symbolButton("ellipsis.circle", tr("Actions"), this);
  actions_->setPopupMode(QToolButton::InstantPopup);
  QuorKitPrivate::useMenuButtonAccessible(actions_);
  actions_->setStyleSheet("QToolButton::menu-indicator { image: none; width: 0px; }");
  auto* menu = new QMenu(actions_);
  edit_ = menu->addAction(tr("Edit"));
  duplicate_ = menu->addAction(tr("Duplicate"));
  actions_->setMenu(menu);
  QuorKitPrivate::closeWholeMenuWhenAnItemActs(menu);
  help_ = QuorKitPrivate::symbolButton("questionmark.circle", tr("Help"), this);
  bar->addWidget(add_);
  bar->addWidget(remove_);
  bar->addWidget(actions_);
  bar->addStretch(1);
  bar->addWidget(help_);
  layout->addLayout(bar);

  connect(add_, &QToolButton::clicked, this,
          [this] { store_.send(Feature::CreateButtonClicked{}); });
  connect(remove_, &QToolButton::clicked, this,
          [this] { store_.send(Feature::DeleteButtonClicked{}); });
  connect(edit_, &QAction::triggered, this, [this] { store_.send(Feature::EditButtonClicked{}); });
  connect(duplicate_, &QAction::triggered, this,
          [this] { store_.send(Feature::DuplicateButtonClicked{}); });
  connect(help_, &QToolButton::clicked, this,
          [this] { store_.send(Feature::HelpButtonClicked{}); });
  connect(table_, &QTreeView::doubleClicked, this,
          [this] { store_.send(Feature::OnDoubleClick{}); });
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (rendering_) return;
    const auto rows = table_->selectionModel()->selectedRows();
    std::optional<std::string> id;
    if (!rows.isEmpty()) {
      // Rows and items() match one to one, so the row number can index the items directly.
      id = model_->items()[static_cast<std::size_t>(rows.front().row())].id;
    }
    store_.send(Feature::SelectionChanged{id});
  });

  // A model reset drops the table's selection, so it is drawn again from the state, and only once
  // the new rows are in place, because rowOf() searches them.
  observations_.push_back(store_.observe(&Feature::State::items, [this](const auto& items) {
    rendering_ = true;
    model_->setItems(items);
    rendering_ = false;
    renderSelection(store_.state().selection);
  }));
  observations_.push_back(
      store_.observe(&Feature::State::selection, [this](const auto& s) { renderSelection(s); }));
  observations_.push_back(
      store_.observe(&Feature::State::addRule, [this](const auto& d) { renderDialog(d); }));
  observations_.push_back(
      store_.observe(&Feature::State::dropError, [this](const auto& e) { renderDropError(e); }));
}

RulesTableView::~RulesTableView() {
  // The callbacks use the table and the dialogs, so they are dropped before the members and child
  // widgets are destroyed.
  observations_.clear();
}

void RulesTableView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  store_.send(Feature::OnAppear{});
}

void RulesTableView::renderSelection(const std::optional<std::string>& selection) {
  remove_->setEnabled(selection.has_value());
  edit_->setEnabled(selection.has_value());
  duplicate_->setEnabled(selection.has_value());
  rendering_ = true;
  // An id that is not in the model gives -1, the same as no selection, and the table's selection
  // is cleared.
  const int row = selection ? model_->rowOf(*selection) : -1;
  if (row < 0) {
    table_->selectionModel()->clearSelection();
  } else {
    table_->selectionModel()->select(
        model_->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  rendering_ = false;
}

// Keeps the dialog in step with the state: the first state that holds one creates and opens it,
// later ones only render into it, and an empty state hides and discards it.
void RulesTableView::renderDialog(const std::optional<MenuBarRuleDialogFeature::State>& dialog) {
  if (!dialog) {
    if (dialog_) {
      dialog_->hide();
      // deleteLater keeps the object until control is back in the event loop, so a signal of the
      // dialog that is still being delivered can finish. Clearing the pointer at once lets the
      // next state build a new dialog.
      dialog_->deleteLater();
      dialog_ = nullptr;
    }
    return;
  }
  if (!dialog_) {
    dialog_ = new AddRuleView(
        dialog->rule,
        [this](MenuBarRuleDialogFeature::Action a) { store_.send(Feature::AddRule{std::move(a)}); },
        this);
    dialog_->setWindowModality(Qt::WindowModal);
    // Closed by the window system (Escape, the close button): the presentation ends.
    connect(dialog_, &QDialog::rejected, this, [this] {
      // When the state has already dropped the dialog there is nothing left to dismiss, so no
      // further action is sent.
      if (store_.state().addRule) store_.send(Feature::AddRule{Feature::Dismiss{}});
    });
    dialog_->open();
  }
  dialog_->render(dialog->rule);
}

// Works like renderDialog(): one box is reused when the text changes while it is open. Closing it
// sends DropErrorDismissed, and it is discarded when the state no longer holds an error.
void RulesTableView::renderDropError(const std::optional<std::string>& error) {
  if (!error) {
    if (dropError_) dropError_->deleteLater();
    dropError_ = nullptr;
    return;
  }
  if (!dropError_) {
    dropError_ = new QMessageBox(QMessageBox::Warning, tr("The Drop Was Refused"), QString(),
                                 QMessageBox::Ok, this);
    connect(dropError_, &QMessageBox::finished, this,
            [this] { store_.send(Feature::DropErrorDismissed{}); });
    dropError_->open();
  }
  dropError_->setText(QString::fromStdString(*error));
}

}  // namespace TavrelSettings
