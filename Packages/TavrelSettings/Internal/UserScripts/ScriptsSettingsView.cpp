/*
 * Draws the list of user scripts from the store's state and reports commands, sorting and
 * selection back to it as actions. The constructor builds the widgets, connects their signals and
 * then observes items, selection, sort and command error. Rows are tied to scripts by the URL kept
 * in column 0 under Qt::UserRole: renderItems() writes it, and the selection code reads it in both
 * directions. The flag rendering_ keeps selection changes made while drawing from being sent as
 * the person's.
 */
#include "Packages/TavrelSettings/Internal/UserScripts/ScriptsSettingsView.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "Platform/Dependencies/Dependencies.h"
#include "QuorKit/AppKitHelpers/NSImageDescriptor.h"
#include "QuorKit/AppKitHelpers/SystemSymbols.h"
#include "QuorKitPrivate/QuorUILib/MenuButtonAccessible.h"
#include "QuorKitPrivate/QuorUILib/SettingsTable.h"

namespace TavrelSettings {

using Feature = UserScriptTableFeature;

UserScriptTableView::UserScriptTableView(UserScriptTableStore store, QWidget* parent)
    : QWidget(parent), store_(std::move(store)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  table_ = new QTreeWidget(this);
  table_->setColumnCount(3);
  // The header's section number is cast to Feature::Column and back, and renderItems() fills the
  // cells by number, so labels, enum and cell texts have to keep one order.
  table_->setHeaderLabels({tr("App"), tr("Name"), tr("Kind")});
  table_->setRootIsDecorated(false);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setIconSize(QSize(16, 16));
  table_->setContextMenuPolicy(Qt::NoContextMenu);
  // The header takes clicks and shows an arrow, but sorting is left to the feature: the rows are
  // drawn in the order of its items.
  table_->header()->setSectionsClickable(true);
  table_->header()->setSortIndicatorShown(true);
  QuorKitPrivate::crudTableStyle(table_, QStringLiteral("No Scripts"));
  layout->addWidget(table_, 1);

  auto* bar = new QHBoxLayout;
  actions_ = QuorKitPrivate::symbolButton("ellipsis.circle", tr("Actions"), this);
  actions_->setPopupMode(QToolButton::InstantPopup);
  QuorKitPrivate::useMenuButtonAccessible(actions_);
  actions_->setStyleSheet("QToolButton::menu-indicator { image: none; width: 0px; }");
  auto* menu = new QMenu(actions_);
  openInEditor_ = menu->addAction(tr("Open in External Editor"));
  reveal_ = menu->addAction(tr("Reveal in File Manager"));
  menu->addSeparator();
  openFolder_ = menu->addAction(tr("Open Scripts Folder"));
  actions_->setMenu(menu);
  QuorKitPrivate::closeWholeMenuWhenAnItemActs(menu);
  help_ = QuorKitPrivate::symbolButton("questionmark.circle", tr("Help"), this);
  bar->addWidget(actions_);
  bar->addStretch(1);
  bar->addWidget(help_);
  layout->addLayout(bar);

  connect(openInEditor_, &QAction::triggered, this,
          [this] { store_.send(Feature::OpenInExternalEditorButtonClicked{}); });
  connect(reveal_, &QAction::triggered, this,
          [this] { store_.send(Feature::RevealScriptButtonClicked{}); });
  connect(openFolder_, &QAction::triggered, this,
          [this] { store_.send(Feature::OpenScriptsFolderButtonClicked{}); });
  connect(help_, &QToolButton::clicked, this,
          [this] { store_.send(Feature::OpenHelpButtonClicked{}); });
  connect(table_->header(), &QHeaderView::sectionClicked, this, [this](int section) {
    const auto column = static_cast<Feature::Column>(section);
    // With name sorted ascending, a click on name sends name descending, and a click on kind sends
    // kind ascending. An empty sort is tested first, since front() needs an element.
    const auto& sort = store_.state().sort;
    // A click on the sorted column flips its order; another column starts ascending.
    const bool ascending =
        sort.empty() || sort.front().column != column ? true : !sort.front().ascending;
    store_.send(Feature::SortChanged{{Feature::SortComparator{column, ascending}}});
  });
  connect(table_, &QTreeWidget::itemSelectionChanged, this, [this] {
    // Clearing and selecting rows while drawing can change the selection too; those changes came
    // from the state and must not be sent to it.
    if (rendering_) return;
    std::optional<UserScriptService::URL> url;
    const auto selected = table_->selectedItems();
    if (!selected.isEmpty()) {
      url =
          UserScriptService::URL(selected.front()->data(0, Qt::UserRole).toString().toStdString());
    }
    store_.send(Feature::SelectionChanged{url});
  });

  observations_.push_back(
      store_.observe(&Feature::State::items, [this](const auto& items) { renderItems(items); }));
  observations_.push_back(
      store_.observe(&Feature::State::selection, [this](const auto& s) { renderSelection(s); }));
  observations_.push_back(store_.observe(&Feature::State::sort, [this](const auto& sort) {
    // With no sort column the arrow stays where it was.
    if (sort.empty()) return;
    table_->header()->setSortIndicator(
        static_cast<int>(sort.front().column),
        sort.front().ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
  }));
  observations_.push_back(store_.observe(&Feature::State::commandError,
                                         [this](const auto& e) { renderCommandError(e); }));
}

UserScriptTableView::~UserScriptTableView() {
  // Ends the callbacks before the table and the other widgets they draw into are destroyed.
  observations_.clear();
}

void UserScriptTableView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  store_.send(Feature::OnAppear{});
}

void UserScriptTableView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Pairs with OnAppear in showEvent(): the feature cancels its watch of the scripts here and
  // starts it again at the next show.
  store_.send(Feature::OnDisappear{});
}

void UserScriptTableView::renderItems(const std::vector<UserScriptService::UserScript>& items) {
  rendering_ = true;
  // The list is rebuilt from scratch, which loses the selected row, so renderSelection() runs last
  // to put it back from the state.
  table_->clear();
  const auto workspace = platform::dependency<QuorKit::NSWorkspaceClient>();
  for (const auto& script : items) {
    auto* row = new QTreeWidgetItem(table_);
    row->setText(0, QString::fromStdString(script.owningAppDisplayName));
    // iconForFile may be unset in the workspace client; the rows then have no icon.
    if (workspace.iconForFile)
      row->setIcon(0, QuorKit::qIcon(workspace.iconForFile(script.iconPath)));
    row->setText(1, QString::fromStdString(script.title));
    row->setText(2, QString::fromStdString(script.kind));
    row->setData(0, Qt::UserRole, QString::fromStdString(script.url.string()));
  }
  rendering_ = false;
  renderSelection(store_.state().selection);
}

void UserScriptTableView::renderSelection(const std::optional<UserScriptService::URL>& selection) {
  openInEditor_->setEnabled(selection.has_value());
  reveal_->setEnabled(selection.has_value());
  rendering_ = true;
  // Goes through all rows, so the row selected before is cleared as well; without a selection the
  // test is false for each of them.
  for (int i = 0; i < table_->topLevelItemCount(); ++i) {
    auto* row = table_->topLevelItem(i);
    row->setSelected(selection &&
                     row->data(0, Qt::UserRole).toString().toStdString() == selection->string());
  }
  rendering_ = false;
}

// One box serves successive errors: the first creates and opens it, later ones change its title
// and text, and an empty state discards it. Closing the box sends CommandErrorDismissed, on which
// the feature empties that state.
void UserScriptTableView::renderCommandError(const std::optional<Feature::CommandError>& error) {
  if (!error) {
    // deleteLater lets a finished signal of the box that is still being delivered complete first.
    if (commandError_) commandError_->deleteLater();
    commandError_ = nullptr;
    return;
  }
  if (!commandError_) {
    commandError_ =
        new QMessageBox(QMessageBox::Warning, QString(), QString(), QMessageBox::Ok, this);
    connect(commandError_, &QMessageBox::finished, this,
            [this] { store_.send(Feature::CommandErrorDismissed{}); });
    commandError_->open();
  }
  commandError_->setWindowTitle(QString::fromStdString(error->command));
  commandError_->setText(QString::fromStdString(error->text));
}

}  // namespace TavrelSettings
