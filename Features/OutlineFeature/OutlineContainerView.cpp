/*
 * Joins the outline to its store in both directions. Observed changes of the state are applied to
 * the model, view, delegate and status bar; signals and callbacks of the view go back as actions.
 * Impl holds the widgets and the update last applied, so that applyUpdate can skip the parts that
 * did not change. An update goes in as rows, then expansion, then selection, because expanding
 * needs indexes of the new rows and selecting needs its row to be shown.
 */
#include "Features/OutlineFeature/OutlineContainerView.h"

#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "Features/OutlineFeature/Cells/OutlineRowDelegate.h"
#include "Features/OutlineFeature/Internal/OutlineRowsModel.h"
#include "Features/OutlineFeature/Internal/PushTransition.h"
#include "Features/OutlineFeature/OutlineView.h"
#include "Features/OutlineFeature/SeparatorView.h"
#include "Packages/TavrelSettings/Public/ThemeSurface.h"
#include "Platform/Dependencies/Dependencies.h"
#include "QuorKit/AppKitHelpers/ViewHelpers.h"
#include "QuorKit/Features/FuzzyKit/FzyJS/FzyJSClient.h"
#include "QuorKitPrivate/QuorUILib/ProgressIndicators.h"

namespace Tavrel {

namespace {

// clang-format off
constexpr int    kStatusBarInset    = 20;
constexpr int    kScrollDurationMs  = 200;
// clang-format on

using ID = OutlineItem::ID;

const OutlineItem* rowAt(const QModelIndex& index) {
  return OutlineRowsModel::rowAt(index);
}

// One value for the whole status bar, filled by position in the constructor's projection: members
// and initialisers must keep the same order, as the two colours share a type and would swap
// unnoticed.
struct StatusBar {
  std::vector<std::string> path;
  std::string countText;
  ThemeColor counterColor;
  ThemeColor separatorColor;
  bool spinnerHidden = true;
  friend bool operator==(const StatusBar&, const StatusBar&) = default;
};

}  // namespace

// The widgets, model and delegate belong to their Qt parents; the pointers here own nothing and
// stay null until the constructor's body sets them.
struct OutlineContainerView::Impl {
  OutlineContainerView* self;
  Store store;
  QuorKit::FzyJSClient fzyJS = platform::dependency<QuorKit::FzyJSClient>();
  OutlineRowsModel* model = nullptr;
  OutlineView* outline = nullptr;
  OutlineRowDelegate* delegate = nullptr;
  SeparatorView* separator = nullptr;
  QLabel* path = nullptr;
  QLabel* counter = nullptr;
  QuorKitPrivate::SpinningProgressIndicator* spinner = nullptr;
  OutlineUpdate currentUpdate;
  // Expansion as last applied from an update; what the user opened or closed since then shows only
  // in the view.
  std::vector<ID> appliedExpandedItemIDs;
  int reloads = 0;
  bool applying = false;  // expansion signals of our own making are still reported
  std::vector<platform::StoreObservation> observations;

  Impl(OutlineContainerView* self, Store store) : self(self), store(std::move(store)) {}

  QModelIndex indexFor(const ID& id) const { return model->indexOf(id); }

  // Does nothing for a row the view does not report as shown. A selection changed here raises
  // selectionChanged like a click does, and so is sent to the store too.
  void selectAndReveal(const ID& id) {
    const QModelIndex index = indexFor(id);
    if (!outline->isShown(index)) return;
    outline->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    outline->scrollTo(index);
  }

  void applyUpdate(const OutlineUpdate& next) {
    if (next == currentUpdate) return;
    const bool itemsEqual = next.items == currentUpdate.items;
    // New rows count as changed expansion even with the same identifiers, because a model reset
    // closes the rows in the view.
    const bool expansionChanged =
        !itemsEqual || next.expandedItemIDs != currentUpdate.expandedItemIDs;
    const bool animate = next.animation && next.animation != currentUpdate.animation &&
                         self->isVisible() && outline->viewport()->isVisible();
    QPixmap before;
    // The old rows can be captured only before the reset below.
    if (animate) before = PushTransition::capture(outline->viewport());

    if (!itemsEqual) {
      model->reset(next.items);
      ++reloads;
      // Identifiers that are gone or no longer open after the reset are struck from the applied
      // list; otherwise applyExpansion would take them for open and leave them closed.
      std::erase_if(appliedExpandedItemIDs, [this](const ID& id) {
        const QModelIndex index = indexFor(id);
        return !index.isValid() || !outline->isExpanded(index);
      });
    }
    if (expansionChanged) applyExpansion(next.expandedItemIDs);
    // A reset also clears the selection, so after one even an unchanged selection is made again.
    if (!itemsEqual || next.selection != currentUpdate.selection) {
      if (next.selection) selectAndReveal(*next.selection);
    }
    if (animate) {
      // Qt puts off the layout after a reset; it is forced here so that the second capture shows
      // the new rows in place.
      outline->doItemsLayout();
      PushTransition::play(
          outline->viewport(), std::move(before), PushTransition::capture(outline->viewport()),
          *next.animation == OutlineAnimation::descend ? PushTransition::From::right
                                                       : PushTransition::From::left);
    }
    currentUpdate = next;
  }

  // Members that only moved are left alone; removals collapse, insertions expand in list order,
  // so an ancestor opens before its descendants.
  void applyExpansion(const std::vector<ID>& wanted) {
    // With A and B applied and B and C wanted, A is collapsed, B is not touched and C is expanded.
    // The isExpanded tests pass over rows the user has already set that way, and identifiers
    // without a row are skipped.
    const std::unordered_set<ID> wantedSet(wanted.begin(), wanted.end());
    const std::unordered_set<ID> appliedSet(appliedExpandedItemIDs.begin(),
                                            appliedExpandedItemIDs.end());
    for (const ID& id : appliedExpandedItemIDs) {
      if (wantedSet.contains(id)) continue;
      const QModelIndex index = indexFor(id);
      if (index.isValid() && outline->isExpanded(index)) outline->collapse(index);
    }
    for (const ID& id : wanted) {
      if (appliedSet.contains(id)) continue;
      const QModelIndex index = indexFor(id);
      if (index.isValid() && !outline->isExpanded(index)) outline->expand(index);
    }
    appliedExpandedItemIDs = wanted;
  }

  // Reports the event as done even when a key event holds nothing to replay; without an event
  // nothing is sent. Whatever is not a Key must be a Scroll, since std::get throws on another
  // alternative.
  void performCurrentEvent(const std::optional<OutlineFeature::CurrentEvent>& event) {
    if (!event) return;
    if (const auto* key = std::get_if<OutlineFeature::CurrentEvent::Key>(&event->value)) {
      if (key->event.keyEvent()) QuorKit::replayKeyDown(outline, key->event);
    } else {
      scroll(std::get<OutlineFeature::CurrentEvent::Scroll>(event->value).event);
    }
    store.send(OutlineFeature::Action::DidPerformEvent{});
  }

  void scroll(OutlineFeature::ScrollEvent event) {
    QScrollBar* bar = outline->verticalScrollBar();
    // A page is the viewport's height, so the bar's values have to be pixels as well. From 100
    // with a page of 300, pageUp gives -200, which the clamp turns into 0.
    const int page = outline->viewport()->height();
    const int maxY = std::max(bar->maximum(), 0);
    const int current = std::clamp(bar->value(), 0, maxY);
    int target = current;
    switch (event) {
      case OutlineFeature::ScrollEvent::pageUp:
        target = current - page;
        break;
      case OutlineFeature::ScrollEvent::pageDown:
        target = current + page;
        break;
      case OutlineFeature::ScrollEvent::toBeginning:
        target = 0;
        break;
      case OutlineFeature::ScrollEvent::toEnd:
        target = maxY;
        break;
    }
    target = std::clamp(target, 0, maxY);
    if (target == bar->value()) return;
    auto* animation = new QPropertyAnimation(bar, "value", bar);
    animation->setDuration(kScrollDurationMs);
    // Without a start value the animation begins at the bar's value when it starts.
    animation->setEndValue(target);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
  }

  void applyStatusBar(const StatusBar& bar) {
    path->setText(QString::fromStdString(joinedPath(bar.path)));
    counter->setText(QString::fromStdString(bar.countText));
    TavrelSettings::setReadableTextColor(counter, bar.counterColor);
    TavrelSettings::setReadableTextColor(path, bar.counterColor);
    spinner->setColor(bar.counterColor.toQColor());
    separator->setColor(bar.separatorColor);
    spinner->setSpinning(!bar.spinnerHidden);
  }

  // Ranges are computed in the displayed title, so a row whose search text differs from it gets
  // none. The query is read from the store at each call, not kept with the row.
  std::vector<QuorKit::TextRange> lazyRanges(const OutlineItem& item) const {
    const std::string& query = store.state().fuzzyMatchQuery;
    if (query.empty() || item.searchTitle != item.title) return {};
    return fzyJS.ranges(query, item.title);
  }
};

OutlineContainerView::OutlineContainerView(Store store, QWidget* parent)
    : QWidget(parent), impl_(std::make_unique<Impl>(this, std::move(store))) {
  auto& d = *impl_;
  d.model = new OutlineRowsModel(this);
  d.outline = new OutlineView(this);
  d.outline->setModel(d.model);
  auto value = [](const OutlineItem* row) {
    return row ? OutlineRowValue{row, OutlineRowsModel::childCount(*row)} : OutlineRowValue{};
  };
  d.delegate = new OutlineRowDelegate(
      [value](const QModelIndex& index) { return value(rowAt(index)); },
      [value](const QModelIndex& index) { return value(OutlineRowsModel::heightRowAt(index)); },
      [this](const OutlineItem& item) { return impl_->lazyRanges(item); }, this);
  d.outline->setItemDelegate(d.delegate);

  d.separator = new SeparatorView(this);
  d.separator->setFixedHeight(kSeparatorHeight);
  d.path = new QLabel(this);
  // Keeps a path component that looks like markup from being rendered as rich text.
  d.path->setTextFormat(Qt::PlainText);
  // Ignored lets the label shrink below its text, so a long path cannot force the panel wider.
  d.path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  d.spinner = new QuorKitPrivate::SpinningProgressIndicator(
      QuorKitPrivate::SpinningProgressIndicator::ControlSize::regular, this);
  d.counter = new QLabel(this);
  QFont small = d.counter->font();
  // 10 points become 8.5. The lower bound is for a font sized in pixels, whose pointSizeF is -1:
  // setPointSizeF needs a value above zero.
  small.setPointSizeF(std::max(1.0, small.pointSizeF() * 0.85));
  small.setStyleHint(QFont::Monospace);
  d.counter->setFont(small);
  d.path->setFont(small);

  auto* status = new QWidget(this);
  status->setFixedHeight(kStatusBarHeight);
  auto* statusLayout = new QHBoxLayout(status);
  statusLayout->setContentsMargins(kStatusBarInset, 0, kStatusBarInset, 0);
  statusLayout->addWidget(d.path, 1);
  statusLayout->addWidget(d.spinner);
  statusLayout->addWidget(d.counter);

  auto* body = new QVBoxLayout(this);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  body->addWidget(d.outline, 1);
  body->addWidget(d.separator);
  body->addWidget(status);

  OutlineView* outline = d.outline;
  outline->onLayoutChanged = [this] {
    impl_->store.send(OutlineFeature::Action::DidChangeIntrinsicContentHeight{
        double(impl_->outline->contentHeight())});
  };
  outline->onDoubleClick = [this](int row, int column, const QModelIndex& index) {
    const OutlineItem* item = rowAt(index);
    impl_->store.send(OutlineFeature::Action::DidDoubleClick{
        row, column, item ? std::optional<ID>(item->id) : std::nullopt});
  };
  outline->onReturn = [this] {
    impl_->store.send(OutlineFeature::Action::DidPerformDoubleAction{});
  };
  // setModel created this selection model, so it has to come first. An empty selection is sent as
  // no item.
  connect(outline->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    const auto rows = impl_->outline->selectionModel()->selectedRows();
    const OutlineItem* item = rows.isEmpty() ? nullptr : rowAt(rows.first());
    impl_->store.send(OutlineFeature::Action::DidChangeSelection{
        item ? std::optional<OutlineItem>(*item) : std::nullopt});
  });
  connect(outline, &QTreeView::expanded, this, [this](const QModelIndex& index) {
    if (const OutlineItem* item = rowAt(index)) {
      impl_->store.send(
          OutlineFeature::Action::ItemExpanded{item->id, impl_->outline->visibleRowCount()});
    }
  });
  connect(outline, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
    if (const OutlineItem* item = rowAt(index)) {
      impl_->store.send(
          OutlineFeature::Action::ItemCollapsed{item->id, impl_->outline->visibleRowCount()});
    }
  });

  // Registered last, as the handlers use the widgets and the delegate without null checks.
  d.observations.push_back(d.store.observe(
      &OutlineFeature::State::update, [this](const OutlineUpdate& u) { impl_->applyUpdate(u); }));
  d.observations.push_back(d.store.observe(&OutlineFeature::State::selection,
                                           [this](const std::optional<ID>& selection) {
                                             if (selection) impl_->selectAndReveal(*selection);
                                           }));
  d.observations.push_back(
      d.store.observe(&OutlineFeature::State::currentEvent,
                      [this](const std::optional<OutlineFeature::CurrentEvent>& e) {
                        impl_->performCurrentEvent(e);
                      }));
  d.observations.push_back(d.store.observe(
      [](const OutlineFeature::State& s) {
        return StatusBar{s.statusBarPath, s.itemCountText(), s.counterTextColor, s.separatorColor,
                         s.isProgressIndicatorHidden};
      },
      [this](const StatusBar& bar) { impl_->applyStatusBar(bar); }));
  d.observations.push_back(
      d.store.observe(&OutlineFeature::State::rowSelectionColor, [this](const ThemeColor& color) {
        // The setter repaints nothing by itself, so the viewport is updated after it.
        impl_->delegate->setSelectionColor(color);
        impl_->outline->viewport()->update();
      }));
}

// impl_ is destroyed before the QWidget base deletes the child widgets, so the outline outlives it
// for a moment. A layout callback in that time would reach a destroyed Impl; it is replaced by an
// empty function, which can still be called.
OutlineContainerView::~OutlineContainerView() {
  impl_->observations.clear();
  impl_->outline->onLayoutChanged = [] {};
}

OutlineView* OutlineContainerView::outlineView() const {
  return impl_->outline;
}
OutlineRowDelegate* OutlineContainerView::rowDelegate() const {
  return impl_->delegate;
}
SeparatorView* OutlineContainerView::separator() const {
  return impl_->separator;
}
QLabel* OutlineContainerView::pathLabel() const {
  return impl_->path;
}
QLabel* OutlineContainerView::counterLabel() const {
  return impl_->counter;
}
bool OutlineContainerView::isSpinning() const {
  return impl_->spinner->isSpinning();
}
int OutlineContainerView::reloadCount() const {
  return impl_->reloads;
}

// isHidden tells whether this widget itself was hidden, not an ancestor. Only a change from hidden
// to visible goes back to the selected row, so repeated calls leave the user's scrolling alone.
void OutlineContainerView::setVisible(bool visible) {
  const bool wasHidden = isHidden();
  QWidget::setVisible(visible);
  if (wasHidden && visible && impl_->store.state().selection) {
    impl_->selectAndReveal(*impl_->store.state().selection);
  }
}

}  // namespace Tavrel
