#include "QuorKitPrivate/QuorUILib/ComboBoxChoice.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QItemSelectionModel>
#include <QMetaObject>
#include <QPersistentModelIndex>
#include <QPointer>

namespace QuorKitPrivate {

namespace {

// The list's view shows `row` as current and selected, as it does once the list opens on it.
void showInList(QComboBox* combo, int row) {
  const QModelIndex index =
      combo->model()->index(row, combo->modelColumn(), combo->rootModelIndex());
  if (index.isValid())
    combo->view()->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

void choose(QComboBox* combo, int row) {
  showInList(combo, row);
  if (combo->currentIndex() != row) combo->setCurrentIndex(row);
  combo->hidePopup();
  emit combo->activated(row);
  emit combo->textActivated(combo->itemText(row));
}

// A list closed without a choice shows the box's item again, not the one last highlighted in it:
// that is what the box holds, and what a screen reader reads as the list's selected item.
class ListFollowsTheBoxWhenClosed final : public QObject {
 public:
  explicit ListFollowsTheBoxWhenClosed(QComboBox* combo) : QObject(combo), combo_(combo) {}
  bool eventFilter(QObject*, QEvent* event) override {
    // Once the closing is done: a choice by Return or a click hides the list before it reads the
    // highlighted item.
    if (event->type() == QEvent::Hide) {
      QMetaObject::invokeMethod(
          this, [combo = combo_] { showInList(combo, combo->currentIndex()); },
          Qt::QueuedConnection);
    }
    return false;
  }

 private:
  QComboBox* combo_;
};

}  // namespace

void chooseItemsThroughTheirAction(QComboBox* combo) {
  QAbstractItemView* view = combo->view();
  // Qt's Toggle will not unselect the one selected item of a single-selection list, so on the item
  // the list highlights (the pointer's or the keys') it did nothing, and an open list stayed up
  // holding the keyboard. In an extended-selection list it unselects it, and on another item it
  // selects that one beside it; the pointer and the keys still select one item at a time, as
  // long as neither Ctrl nor Shift is held, and a list open in a combo box ends at the first click.
  view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  QItemSelectionModel* selection = view->selectionModel();
  QPointer<QComboBox> guard(combo);
  // The pointer and the keys make an item of the list current and select it in one step (the
  // current index moves first): a selection that leaves out the current item, or the current item
  // unselected alone, came from the action.
  QObject::connect(
      selection, &QItemSelectionModel::selectionChanged, combo,
      [guard, selection](const QItemSelection& selected, const QItemSelection& deselected) {
        const QModelIndex current = selection->currentIndex();
        const QModelIndexList added = selected.indexes();
        QModelIndex toggled;
        if (added.size() == 1 && added.first() != current) {
          toggled = added.first();
        } else if (added.isEmpty() && current.isValid() &&
                   deselected.indexes() == QModelIndexList{current}) {
          toggled = current;
        }
        if (!toggled.isValid()) return;
        // Chosen once the action's call is done, for an item still in the list then.
        const QPersistentModelIndex row(toggled);
        QMetaObject::invokeMethod(
            guard.data(),
            [guard, row] {
              if (guard && row.isValid()) choose(guard, row.row());
            },
            Qt::QueuedConnection);
      });
  // The list follows the box when the keys change it closed, so that Toggle on the item the list
  // shows selected is the box's own item.
  QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [guard](int row) {
    if (guard && !guard->view()->isVisible()) showInList(guard, row);
  });
  view->window()->installEventFilter(new ListFollowsTheBoxWhenClosed(combo));
}

}  // namespace QuorKitPrivate
