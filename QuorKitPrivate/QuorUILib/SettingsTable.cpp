/*
 * Builds list editors for settings panes and the small styling helpers that go with them. Row
 * signals from the caller's model drive the whole display: followRows() connects to them, and both
 * the container and the overlay react by comparing the row count with zero and calling fade().
 * User input takes the other path, through button signals and an event filter, into the caller's
 * action callbacks. The model must be set on the view before either piece is built, because the
 * connections are made once, to the model present at that moment.
 */
#include "QuorKitPrivate/QuorUILib/SettingsTable.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "QuorKit/AppKitHelpers/SystemSymbols.h"
#include "QuorKitPrivate/QuorUILib/Motion.h"

namespace QuorKitPrivate {

namespace {

// clang-format off
constexpr int kStackSpacing       = 6;
constexpr int kDefaultAnimationMs = 350;  // the default animation of list changes
constexpr int kOverlayFadeMs      = 200;
constexpr int kSymbolSize         = 32;
// clang-format on

QColor separatorColor(const QWidget* w) {
  // Derived from the text colour, so the line follows the palette in light and dark themes alike.
  QColor c = w->palette().color(QPalette::WindowText);
  c.setAlphaF(0.2f);
  return c;
}

// Moves the effect's opacity to `to`, from wherever it stands now, and calls `done` at the end.
// The animation is a child of the effect, which is how a later call finds it and stops it.
void fade(QGraphicsOpacityEffect* effect, double to, int milliseconds,
          std::function<void()> done = nullptr) {
  const int duration = animationDuration(milliseconds);
  // With no time to animate or no distance to cover, `done` runs synchronously, before fade()
  // returns, so callers must have their state in order before calling.
  if (duration == 0 || qFuzzyCompare(effect->opacity(), to)) {
    effect->setOpacity(to);
    if (done) done();
    return;
  }
  // A fade still running (the opposite change) gives way; its completion does not run.
  for (auto* running : effect->findChildren<QPropertyAnimation*>()) running->stop();
  auto* animation = new QPropertyAnimation(effect, "opacity", effect);
  animation->setDuration(duration);
  animation->setEasingCurve(QEasingCurve::InOutQuad);
  // Starting from the current value keeps a reversal smooth: a fade-out turned round at 0.4 climbs
  // from 0.4 instead of jumping to 0 first.
  animation->setStartValue(effect->opacity());
  animation->setEndValue(to);
  // The effect is the connection's context, so `done` is not called once the effect is destroyed.
  if (done) QObject::connect(animation, &QPropertyAnimation::finished, effect, done);
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Counts only the rows directly under the view's root index, so a tree's nested rows do not count.
// A view without a model counts as empty.
int rowCount(const QAbstractItemView* view) {
  return view->model() ? view->model()->rowCount(view->rootIndex()) : 0;
}

// Calls `changed` whenever the rows of `view`'s model may have changed (and when the model is
// replaced is the caller's business: set the model before handing the view over).
template <class F>
void followRows(QAbstractItemView* view, QObject* context, F changed) {
  QAbstractItemModel* model = view->model();
  if (model == nullptr) return;
  // A view that owns its model (QTreeWidget) resets it while being destroyed, when the view is
  // no longer an item view: the cast fails then and the rows are not read.
  QObject* viewObject = view;
  // The pointer is kept as a plain QObject because the cast has to ask for the object's type at
  // the time of the signal, not at the time of connecting.
  auto guarded = [viewObject, changed] {
    if (qobject_cast<QAbstractItemView*>(viewObject) != nullptr) changed();
  };
  // These four signals cover single edits, wholesale resets and re-layouts. Changes to the data of
  // existing rows are left out, since they cannot alter the row count. The connections end with
  // `context`.
  QObject::connect(model, &QAbstractItemModel::rowsInserted, context, guarded);
  QObject::connect(model, &QAbstractItemModel::rowsRemoved, context, guarded);
  QObject::connect(model, &QAbstractItemModel::modelReset, context, guarded);
  QObject::connect(model, &QAbstractItemModel::layoutChanged, context, guarded);
}

// The empty-state cover of a styled table.
class CrudOverlay final : public QWidget {
 public:
  CrudOverlay(QAbstractItemView* table, const QString& text) : QWidget(table), table_(table) {
    setObjectName(QStringLiteral("CrudTableEmptyOverlay"));
    label_ = new QLabel(text, this);
    label_->setTextFormat(Qt::PlainText);
    label_->setAlignment(Qt::AlignCenter);
    QPalette p = label_->palette();
    p.setColor(QPalette::WindowText, palette().color(QPalette::PlaceholderText));
    label_->setPalette(p);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label_, 1, Qt::AlignCenter);
    effect_ = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(effect_);
    // The overlay is in no layout of the table, so it has to watch the table's resizes to keep
    // covering it.
    table->installEventFilter(this);
    followRows(table, this, [this] { update(true); });
    // The first state is set without a fade, so a pane opens with the cover already in place or
    // already gone.
    update(false);
  }

  // Brings geometry, stacking, mouse handling and opacity in line with the row count. The name
  // hides QWidget::update(), so a plain repaint from inside this class needs the qualified name.
  void update(bool animated) {
    setGeometry(table_->rect());
    const bool empty = rowCount(table_) == 0;
    if (empty) {
      // Shown before the fade starts, because a finished fade-out has hidden the widget and a
      // fade-in on a hidden widget would not be seen.
      show();
      raise();
    }
    // Fading out, it lies over rows that are there already: a click on one reaches it.
    setAttribute(Qt::WA_TransparentForMouseEvents, !empty);
    if (!animated) {
      effect_->setOpacity(empty ? 1 : 0);
      setVisible(empty);
      return;
    }
    // The completion runs after fades in both directions, hence the fresh count: going from 0 to 3
    // rows ends in hide(), going from 3 to 0 leaves the cover showing.
    fade(effect_, empty ? 1 : 0, kOverlayFadeMs, [this] {
      // Faded out: out of the way of the table's clicks too.
      if (rowCount(table_) != 0) hide();
    });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == table_ && event->type() == QEvent::Resize) setGeometry(table_->rect());
    // The event is only observed; the table still has to handle its own resize.
    return false;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setPen(QPen(separatorColor(this), 1));
    // The border lies inside the outline.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }
  // An ignored press travels on to the parent widget, which is the table.
  void mousePressEvent(QMouseEvent* e) override { e->ignore(); }

 private:
  // Also the overlay's parent, which owns it.
  QAbstractItemView* table_;
  QLabel* label_;
  QGraphicsOpacityEffect* effect_;
};

}  // namespace

// Builds the table area, the placeholder and the button bar, then connects to the model and sets
// the first state. `content` must not be null and must already have its model, as followRows()
// does nothing without one.
SettingsTableContainer::SettingsTableContainer(QAbstractItemView* content,
                                               const QString& itemPluralName,
                                               QuorKit::SymbolName systemImageName, Actions actions,
                                               int height, QWidget* parent)
    : QWidget(parent), content_(content), actions_(std::move(actions)) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(kStackSpacing);

  // The table area keeps its place and its 1-point border while the table itself is invisible.
  tableArea_ = new QFrame(this);
  tableArea_->setObjectName(QStringLiteral("SettingsTableArea"));
  tableArea_->setFrameShape(QFrame::Box);
  tableArea_->setLineWidth(1);
  tableArea_->setFixedHeight(height);
  auto* areaLayout = new QVBoxLayout(tableArea_);
  areaLayout->setContentsMargins(1, 1, 1, 1);
  content_->setParent(tableArea_);
  content_->setFrameShape(QFrame::NoFrame);
  content_->setContextMenuPolicy(Qt::DefaultContextMenu);
  areaLayout->addWidget(content_);
  // Invisible while empty but keeping its place; the effect only runs during a fade (a widget
  // drawn through an effect at opacity 0 comes out black on some paint paths).
  QSizePolicy keep = content_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  content_->setSizePolicy(keep);
  opacity_ = new QGraphicsOpacityEffect(content_);
  opacity_->setEnabled(false);
  content_->setGraphicsEffect(opacity_);

  // Lies over the table area without being in its layout, so it takes no room from the table;
  // eventFilter() gives it the area's size.
  placeholder_ = new QWidget(tableArea_);
  placeholder_->setObjectName(QStringLiteral("SettingsTablePlaceholder"));
  placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* placeholderLayout = new QVBoxLayout(placeholder_);
  // This stretch and the equal one after the title centre the symbol and text vertically.
  placeholderLayout->addStretch(1);
  // Without an image for the name, the placeholder consists of the title alone.
  if (auto icon = QuorKit::systemSymbolImage(systemImageName)) {
    auto* symbol = new QLabel(placeholder_);
    symbol->setPixmap(icon->pixmap(kSymbolSize, kSymbolSize));
    symbol->setAlignment(Qt::AlignCenter);
    placeholderLayout->addWidget(symbol);
  }
  placeholderTitle_ = new QLabel(QStringLiteral("No ") + itemPluralName, placeholder_);
  placeholderTitle_->setTextFormat(Qt::PlainText);
  placeholderTitle_->setAlignment(Qt::AlignCenter);
  placeholderLayout->addWidget(placeholderTitle_);
  placeholderLayout->addStretch(1);
  tableArea_->installEventFilter(this);
  stack->addWidget(tableArea_);

  auto* bar = new QHBoxLayout();
  bar->setSpacing(0);
  // The text fallback keeps a button recognisable when its symbol has no image.
  auto makeButton = [this](QuorKit::SymbolName symbol, const QString& fallback,
                           const QString& name) {
    auto* b = new QToolButton(this);
    b->setAutoRaise(true);
    b->setObjectName(name);
    b->setAccessibleName(name);
    if (auto icon = QuorKit::systemSymbolImage(symbol)) {
      b->setIcon(*icon);
    } else {
      b->setText(fallback);
    }
    return b;
  };
  addButton_ = makeButton("plus", QStringLiteral("+"), QStringLiteral("Add"));
  removeButton_ = makeButton("minus", QStringLiteral("\u2212"), QStringLiteral("Remove"));
  connect(addButton_, &QToolButton::clicked, this, [this] {
    if (actions_.onAdd) actions_.onAdd();
  });
  // Needs no check of removeDisabled_, because a disabled button emits no clicks.
  connect(removeButton_, &QToolButton::clicked, this, [this] {
    if (actions_.onRemove) actions_.onRemove();
  });
  bar->addWidget(addButton_);
  bar->addWidget(removeButton_);
  bar->addStretch(1);
  stack->addLayout(bar);

  // Two filters are needed: key presses arrive at the view itself, context-menu events at its
  // viewport.
  content_->installEventFilter(this);
  content_->viewport()->installEventFilter(this);
  // The index is not used: the action works on the selection, which is also what
  // performPrimaryAction() reads when called directly.
  connect(content_, &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex&) { performPrimaryAction(); });
  followRows(content_, this, [this] { itemsChanged(); });
  wasEmpty_ = isEmpty();
  // The effect is still disabled, so this changes nothing on screen, but it is where the first
  // fade starts. For an empty table that is 0, so the first rows fade in rather than appear at
  // once.
  opacity_->setOpacity(wasEmpty_ ? 0 : 1);
  // setParent() hid the table, so its visibility has to be set explicitly here.
  content_->setVisible(!wasEmpty_);
  placeholder_->setVisible(wasEmpty_);
}

// Keeps a flag beside the button's state because the Delete key does not go through the button;
// performDelete() checks the flag.
void SettingsTableContainer::setRemoveDisabled(bool disabled) {
  removeDisabled_ = disabled;
  removeButton_->setEnabled(!disabled);
}

// Uses isHidden() rather than isVisible(), so a table with rows reports 1 even while its window is
// not on screen. Outside a fade the effect is disabled and its stored opacity has no part in the
// drawing.
double SettingsTableContainer::tableOpacity() const {
  if (content_->isHidden()) return 0;
  return opacity_->isEnabled() ? opacity_->opacity() : 1;
}

bool SettingsTableContainer::isEmpty() const {
  return rowCount(content_) == 0;
}

void SettingsTableContainer::itemsChanged() {
  const bool empty = isEmpty();
  // Only a change between empty and not empty matters: going from 3 to 5 rows stops here, going
  // from 0 to 1 continues.
  if (empty == wasEmpty_) return;
  wasEmpty_ = empty;
  opacity_->setEnabled(true);
  // A fade-in needs the table visible from the start; for a fade-out, hiding waits for the
  // completion below.
  if (!empty) content_->show();
  // The completion may run later, so it checks guarded pointers that become null if the view or
  // its effect has been destroyed.
  QPointer<QAbstractItemView> content(content_);
  QPointer<QGraphicsOpacityEffect> effect(opacity_);
  fade(opacity_, empty ? 0 : 1, kDefaultAnimationMs, [content, effect, empty] {
    if (!content || !effect) return;
    effect->setEnabled(false);
    content->setVisible(!empty);
  });
  // The placeholder switches at once; only the table fades.
  placeholder_->setVisible(empty);
  if (empty) placeholder_->raise();
}

// Any cell of a row leads to the same identifier: an index at row 4, column 2 is read from row 4,
// column 0, and yields 4 if the model has nothing there.
QVariant SettingsTableContainer::identifierAt(const QModelIndex& index) const {
  const QModelIndex first = index.sibling(index.row(), 0);
  const QVariant id = first.data(identifierRole);
  return id.isValid() ? id : QVariant(index.row());
}

QVariantList SettingsTableContainer::contextIdentifiers(const QPoint& viewportPosition) const {
  QVariantList out;
  const QModelIndex clicked = content_->indexAt(viewportPosition);
  if (!clicked.isValid()) return out;
  QItemSelectionModel* selection = content_->selectionModel();
  // With rows 1, 2 and 3 selected, a click on row 2 gives three identifiers, while a click on row
  // 5 gives only that of row 5. The selection itself stays as it was.
  if (selection != nullptr && selection->isRowSelected(clicked.row(), clicked.parent())) {
    for (const QModelIndex& row : selection->selectedRows()) out.push_back(identifierAt(row));
    return out;
  }
  out.push_back(identifierAt(clicked));
  return out;
}

QMenu* SettingsTableContainer::makeContextMenu(const QVariantList& identifiers) {
  auto* menu = new QMenu();
  if (identifiers.size() == 1) {
    // The action keeps its own copy of the identifier, so it does not depend on an index that a
    // model change could invalidate.
    const QVariant id = identifiers.front();
    menu->addAction(QStringLiteral("Edit"), this, [this, id] {
      if (actions_.onEdit) actions_.onEdit(id);
    });
  }
  return menu;
}

void SettingsTableContainer::performPrimaryAction() {
  QItemSelectionModel* selection = content_->selectionModel();
  if (selection == nullptr) return;
  // selectedRows() lists only rows selected across all columns, so a view that selects single
  // cells of a wider table yields nothing here. With several rows, the first in the selection's
  // order is used.
  const auto rows = selection->selectedRows();
  if (rows.isEmpty() || !actions_.onEdit) return;
  actions_.onEdit(identifierAt(rows.front()));
}

void SettingsTableContainer::performDelete() {
  // With nothing to remove (the caller disabled the button) the command is ignored, so the
  // caller's action never runs in a state it did not allow.
  if (removeDisabled_ || !actions_.onRemove) return;
  actions_.onRemove();
}

// Handles three watched objects: the area's resize places the placeholder, a key press on the view
// may delete, and a context-menu event on the viewport opens the menu. Everything else goes to the
// base class.
bool SettingsTableContainer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tableArea_ && event->type() == QEvent::Resize) {
    placeholder_->setGeometry(tableArea_->rect());
    return false;
  }
  if (watched == content_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) {
      performDelete();
      // Consumed, even when performDelete() ignored the command, so the view does not see these
      // keys.
      return true;
    }
  }
  if (watched == content_->viewport() && event->type() == QEvent::ContextMenu) {
    auto* menuEvent = static_cast<QContextMenuEvent*>(event);
    // The event was sent to the viewport, so its position is already in the coordinates
    // contextIdentifiers() expects. exec() blocks until the menu closes, after which the pointer
    // deletes it.
    std::unique_ptr<QMenu> menu(makeContextMenu(contextIdentifiers(menuEvent->pos())));
    if (!menu->isEmpty()) menu->exec(menuEvent->globalPos());
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// The table must have its model by now; the overlay connects to that model and does not notice a
// later replacement.
QWidget* crudTableStyle(QAbstractItemView* table, const QString& emptyText) {
  table->setFrameShape(QFrame::Box);
  table->setLineWidth(1);
  return new CrudOverlay(table, emptyText);
}

SettingsDivider::SettingsDivider(QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::HLine);
  setFrameShadow(QFrame::Plain);
  setFixedHeight(24);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void settingsInsets(QLayout* layout) {
  // The argument order is left, top, right, bottom, so 14 is the top margin.
  layout->setContentsMargins(20, 14, 20, 20);
}

QToolButton* symbolButton(QuorKit::SymbolName symbol, const QString& name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  // Without an image the button stays blank, with only its tool tip and accessible name to
  // identify it.
  if (auto icon = QuorKit::systemSymbolImage(symbol)) button->setIcon(*icon);
  button->setToolTip(name);
  button->setAccessibleName(name);
  return button;
}

void capsuleBadgeStyle(QLabel* label, const QColor& color, bool isProminent) {
  const QColor accent = label->palette().color(QPalette::Highlight);
  QColor background = color;
  background.setAlphaF(0.1f);
  const QColor text = isProminent ? label->palette().color(QPalette::HighlightedText) : color;
  if (isProminent) background = accent;
  // Half the badge's height gives round ends. The 4 is the 2px padding above and below: a hint of
  // 16 gives (16 + 4) / 2 = 10. It is computed once, so a later font change leaves the radius as
  // it is.
  const int radius = (label->sizeHint().height() + 4) / 2;
  // HexArgb carries the alpha into the style sheet; the default form of name() drops it, and the
  // 10 % background would come out solid.
  label->setStyleSheet(QStringLiteral("QLabel { padding: 2px 8px; border-radius: %1px; color: %2; "
                                      "background-color: %3; }")
                           .arg(radius)
                           .arg(text.name(QColor::HexArgb))
                           .arg(background.name(QColor::HexArgb)));
}

}  // namespace QuorKitPrivate
