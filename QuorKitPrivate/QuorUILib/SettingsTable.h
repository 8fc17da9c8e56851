#pragma once

#include <QFrame>
#include <QPointer>
#include <QToolButton>
#include <QVariant>
#include <functional>
#include <string>

#include "QuorKit/AppKitHelpers/SystemSymbols.h"

class QAbstractItemView;
class QColor;
class QGraphicsOpacityEffect;
class QLabel;
class QLayout;
class QModelIndex;
class QToolButton;
class QWidget;

namespace QuorKitPrivate {

// A complete list editor around a table the caller builds (columns, rows, model and selection are
// the caller's): a bordered table area of a fixed height that turns invisible while the model has
// no rows and shows "No <plural name>" with a symbol instead, an "Edit" context-menu item and
// editing by double click, the Delete key, and a bar with "+" and "−" buttons under the table.
//
// Item identifiers are read from each row's first column under `identifierRole` (the row number
// when the model gives nothing there). Every action runs on the main thread, only in answer to the
// user. Delete does nothing while the remove button is disabled.
class SettingsTableContainer final : public QWidget {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void()> onAdd;
    std::function<void()> onRemove;
    std::function<void(const QVariant& identifier)> onEdit;
  };
  static constexpr int identifierRole = Qt::UserRole + 1;

  // Takes `content` as a child.
  SettingsTableContainer(QAbstractItemView* content, const QString& itemPluralName,
                         QuorKit::SymbolName systemImageName, Actions actions, int height,
                         QWidget* parent = nullptr);

  void setRemoveDisabled(bool disabled);
  bool isRemoveDisabled() const { return removeDisabled_; }

  QAbstractItemView* content() const { return content_; }
  QToolButton* addButton() const { return addButton_; }
  QToolButton* removeButton() const { return removeButton_; }
  QWidget* placeholder() const { return placeholder_; }
  QLabel* placeholderTitle() const { return placeholderTitle_; }
  // The table's opacity: 0 while there are no rows, 1 otherwise (animated in between).
  double tableOpacity() const;

  // The identifiers the context menu at `viewportPosition` applies to: the selection when the
  // click is on a selected row, that row alone when it is on another row, none below the rows.
  QVariantList contextIdentifiers(const QPoint& viewportPosition) const;
  // The "Edit" menu for those identifiers: one item for exactly one identifier, else empty.
  // The caller owns the menu.
  class QMenu* makeContextMenu(const QVariantList& identifiers);
  // Runs the primary action (double click): onEdit with the first selected identifier.
  void performPrimaryAction();
  // The Delete command: onRemove, unless the remove button is disabled.
  void performDelete();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void itemsChanged();
  QVariant identifierAt(const QModelIndex& index) const;
  bool isEmpty() const;

  QAbstractItemView* content_;
  Actions actions_;
  bool removeDisabled_ = false;
  bool wasEmpty_ = true;
  QFrame* tableArea_;
  QGraphicsOpacityEffect* opacity_;
  QWidget* placeholder_;
  QLabel* placeholderTitle_;
  QToolButton* addButton_;
  QToolButton* removeButton_;
};

// The bordered look, the fade and the empty-state text of a table that a settings pane lays out
// itself: while the table's model has no rows, a rectangle in the window colour edged with a
// 1-point separator line covers it, with `emptyText` (verbatim, in the placeholder colour) in the
// middle; it fades in and out over 0.2 s. Returns the overlay, a child of the table.
QWidget* crudTableStyle(QAbstractItemView* table, const QString& emptyText);

// A horizontal divider line in the middle of 24 points of vertical room.
class SettingsDivider final : public QFrame {
 public:
  explicit SettingsDivider(QWidget* parent = nullptr);
};

// 14 points above, 20 on the left, right and below the content of `layout`.
void settingsInsets(QLayout* layout);

// A button of a table's control group (add, remove, actions, help): the symbol's icon, `name` as
// its tool tip and accessible name.
QToolButton* symbolButton(QuorKit::SymbolName symbol, const QString& name, QWidget* parent);

// A capsule badge: 8 points of room left and right and 2 above and below; the text in `color` on
// `color` at 10 % opacity, or, when prominent, in the label colour on the accent colour.
void capsuleBadgeStyle(QLabel* label, const QColor& color, bool isProminent);

}  // namespace QuorKitPrivate
