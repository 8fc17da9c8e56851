#include "QuorKitPrivate/QuorUILib/ComboBoxChoice.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QMetaObject>
#include <QPointer>
#include <memory>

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

}  // namespace

void chooseItemsThroughTheirAction(QComboBox* combo) {
  QItemSelectionModel* selection = combo->view()->selectionModel();
  auto queued = std::make_shared<bool>(false);
  QPointer<QComboBox> guard(combo);
  // The pointer and the keys make an item of the list current and select it in one step; Qt's
  // accessible Toggle only selects it. A selected item that is not the current one was chosen
  // through the action. The action clears the selection before it selects, in the same call:
  // looked at once that call is done.
  QObject::connect(
      selection, &QItemSelectionModel::selectionChanged, combo, [guard, selection, queued] {
        if (*queued) return;
        *queued = true;
        QMetaObject::invokeMethod(
            guard.data(),
            [guard, selection, queued] {
              *queued = false;
              if (!guard) return;
              const QModelIndexList selected = selection->selectedIndexes();
              if (selected.size() == 1 && selected.first() != selection->currentIndex())
                choose(guard, selected.first().row());
            },
            Qt::QueuedConnection);
      });
  // The list follows the box when the keys change it closed, so that Toggle on the item the list
  // shows selected is never an item the box has left (Qt's Toggle there would unselect nothing).
  QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [guard](int row) {
    if (guard && !guard->view()->isVisible()) showInList(guard, row);
  });
}

}  // namespace QuorKitPrivate
