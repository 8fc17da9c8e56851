/*
 * Shows the excluded applications in a one-column table and turns clicks into store actions. Data
 * runs in a circle: a widget signal sends an action, the reducer changes the state, and the
 * observers registered in the constructor redraw the part that changed. The rendering_ flag breaks
 * that circle while the code itself alters the table, so that redrawing is not taken for a user's
 * selection. The picker follows the same path: Add raises a flag in the state, and the observer of
 * that flag opens the dialog.
 */
#include "Packages/TavrelSettings/Internal/DisabledApps/DisabledAppsTableView.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Platform/Dependencies/Dependencies.h"
#include "QuorKit/AppKitHelpers/SystemSymbols.h"
#include "QuorKit/Dependencies/OpenPanelClient.h"
#include "QuorKitPrivate/QuorUILib/SettingsTable.h"

namespace TavrelSettings {

using Feature = DisabledAppsTableFeature;

// The observers are registered last because their callbacks use table_ and remove_, which must
// exist by then.
DisabledAppsTableView::DisabledAppsTableView(DisabledAppsTableStore store, QWidget* parent)
    : QWidget(parent), store_(std::move(store)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* header =
      new QLabel(tr("To disable this shortcut in a specific app, add it to the list below."), this);
  header->setWordWrap(true);
  layout->addWidget(header);

  table_ = new QTreeWidget(this);
  table_->setColumnCount(1);
  table_->setHeaderLabels({tr("App")});
  table_->setRootIsDecorated(false);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setIconSize(QSize(16, 16));
  table_->header()->setSectionsClickable(true);
  table_->header()->setSortIndicatorShown(true);
  table_->header()->setSortIndicator(0, Qt::AscendingOrder);
  QuorKitPrivate::crudTableStyle(table_, QStringLiteral("No Apps"));
  layout->addWidget(table_, 1);

  auto* bar = new QHBoxLayout;
  bar->setSpacing(0);
  add_ = QuorKitPrivate::symbolButton("plus", tr("Add"), this);
  remove_ = QuorKitPrivate::symbolButton("minus", tr("Remove"), this);
  bar->addStretch(1);
  bar->addWidget(add_);
  bar->addWidget(remove_);
  bar->addStretch(1);
  layout->addLayout(bar);

  connect(add_, &QToolButton::clicked, this,
          [this] { store_.send(Feature::CreateButtonClicked{}); });
  connect(remove_, &QToolButton::clicked, this,
          [this] { store_.send(Feature::DeleteButtonClicked{}); });
  connect(table_->header(), &QHeaderView::sectionClicked, this, [this](int) {
    // Flips the current direction: ascending, or no order at all, gives descending, and descending
    // gives ascending. From the initial ascending order the first click therefore sends false and
    // the second true.
    const bool ascending = !store_.state().sort.empty() && !store_.state().sort.front().ascending;
    store_.send(Feature::SortChanged{{Feature::SortOrder{ascending}}});
  });
  connect(table_, &QTreeWidget::itemSelectionChanged, this, [this] {
    // Selection signals caused by renderItems and renderSelection stop here.
    if (rendering_) return;
    std::set<std::string> ids;
    // The complete selection is sent each time, not the difference, and it replaces the one in the
    // state.
    for (auto* item : table_->selectedItems()) {
      ids.insert(item->data(0, Qt::UserRole).toString().toStdString());
    }
    store_.send(Feature::SelectionChanged{ids});
  });

  observations_.push_back(
      store_.observe(&Feature::State::items, [this](const auto& items) { renderItems(items); }));
  observations_.push_back(
      store_.observe(&Feature::State::selection, [this](const auto& s) { renderSelection(s); }));
  observations_.push_back(store_.observe(&Feature::State::sort, [this](const auto& sort) {
    table_->header()->setSortIndicator(
        0, sort.empty() || sort.front().ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
  }));
  observations_.push_back(store_.observe(&Feature::State::isNewItemFormShown, [this](bool shown) {
    // The picker is modal: run it after this update, not inside it.
    if (shown) QTimer::singleShot(0, this, [this] { runPicker(); });
  }));
}

DisabledAppsTableView::~DisabledAppsTableView() {
  // The callbacks capture this, so they are ended while the widgets they touch still exist.
  observations_.clear();
}

void DisabledAppsTableView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Reloads the rows from the setting on each show event, including the first.
  store_.send(Feature::OnAppear{});
}

void DisabledAppsTableView::runPicker() {
  // The call was queued, so the flag may have been lowered in the meantime.
  if (!store_.state().isNewItemFormShown) return;
  const auto [response, urls] = platform::dependency<QuorKit::OpenPanelClient>().run();
  // Lowered before the response is looked at, so a cancelled picker resets it as well and the next
  // Add raises it from false again.
  store_.send(Feature::ToggleIsNewItemFormShown{false});
  if (response != 1) return;
  std::vector<QuorKit::AppPickerItem> items;
  for (auto& id : QuorKit::bundleIdentifiers(urls)) items.push_back({std::move(id)});
  store_.send(Feature::OnNewItemFormCompletion{std::move(items)});
}

// Rebuilds every row. Without the flag, clearing a table with a selected row would send an empty
// selection and lose the one in the state. The new rows start unselected, so the selection is put
// back from the store at the end.
void DisabledAppsTableView::renderItems(const std::vector<QuorKit::AppPickerItem>& items) {
  rendering_ = true;
  table_->clear();
  for (const auto& app : items) {
    auto* row = new QTreeWidgetItem(table_);
    row->setText(0, QString::fromStdString(app.name()));
    row->setIcon(0, app.icon());
    // The identifier travels with the row, since the visible name need not be unique.
    row->setData(0, Qt::UserRole, QString::fromStdString(app.bundleID));
  }
  rendering_ = false;
  renderSelection(store_.state().selection);
}

// Each setSelected can raise a selection signal. Unguarded, the first row to change would send a
// half-applied selection back to the store. Selected identifiers without a row are passed over.
void DisabledAppsTableView::renderSelection(const std::set<std::string>& selection) {
  remove_->setEnabled(!selection.empty());
  rendering_ = true;
  for (int i = 0; i < table_->topLevelItemCount(); ++i) {
    auto* row = table_->topLevelItem(i);
    row->setSelected(selection.count(row->data(0, Qt::UserRole).toString().toStdString()) > 0);
  }
  rendering_ = false;
}

}  // namespace TavrelSettings
