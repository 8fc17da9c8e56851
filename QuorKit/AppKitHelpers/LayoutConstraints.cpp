/*
 * Places widgets by constraints against other widgets. Activating a list hands each constraint to
 * a helper object owned by the constrained item, made on first use and found again by its object
 * name. The helper gathers the item's constraints, reduces them to edges, extents and centres per
 * axis, and sets the geometry in the parent's coordinates. It also filters the events of the views
 * it refers to, so the item is placed again when one of them moves or resizes. Building a list
 * moves nothing until it is activated.
 */
#include "QuorKit/AppKitHelpers/LayoutConstraints.h"

#include <QEvent>
#include <QRectF>
#include <algorithm>
#include <optional>

namespace QuorKit {

namespace {

using A = LayoutAttribute;

constexpr const char* kApplierName = "QuorKit.ConstraintApplier";

// The edges and extent along one axis that active constraints ask for; whatever stays unset keeps
// the item's current value.
struct Span {
  // One value per slot: of two constraints on the same attribute, the one activated later wins.
  std::optional<double> start, end, size, center;

  // Returns (position, extent).
  std::pair<double, double> resolve(double position, double extent) const {
    // The order of these tests is the precedence when more than two slots are set: with start 10,
    // end 110 and size 50 the result is (10, 100), and the size is ignored.
    if (start && end) return {*start, *end - *start};
    if (size && center) return {*center - *size / 2, *size};
    if (start && size) return {*start, *size};
    if (end && size) return {*end - *size, *size};
    // The centre lies half an extent from the edge: start 10 and centre 60 give an extent of 100.
    if (start && center) return {*start, 2 * (*center - *start)};
    if (end && center) return {2 * *center - *end, 2 * (*end - *center)};
    if (start) return {*start, extent};
    if (end) return {*end - extent, extent};
    if (center) return {*center - extent / 2, extent};
    if (size) return {position, *size};
    return {position, extent};
  }
};

// The other view's frame in the coordinates of the item's parent.
QRectF frameOf(const QWidget* other, const QWidget* item) {
  const QWidget* parent = item->parentWidget();
  // The parent's own geometry is relative to its parent, while the item sees it starting at the
  // origin.
  if (other == parent) return QRectF(QPointF(0, 0), QSizeF(other->size()));
  if (other->parentWidget() == parent) return QRectF(other->geometry());
  // Views elsewhere in the hierarchy are mapped through global coordinates, which are also the
  // item's own when it has no parent.
  const QPoint global = other->mapToGlobal(QPoint(0, 0));
  const QPoint local = parent ? parent->mapFromGlobal(global) : global;
  return QRectF(QPointF(local), QSizeF(other->size()));
}

// Leading and trailing swap sides under right-to-left, and a positive constant then points left.
double anchorValue(const QRectF& r, A a, bool rtl) {
  switch (a) {
    case A::top:
      return r.top();
    case A::bottom:
      return r.top() + r.height();
    case A::leading:
      return rtl ? r.left() + r.width() : r.left();
    case A::trailing:
      return rtl ? r.left() : r.left() + r.width();
    case A::width:
      return r.width();
    case A::height:
      return r.height();
    case A::centerX:
      return r.center().x();
    case A::centerY:
      return r.center().y();
  }
  return 0;
}

// Gives a reference for the caller to write through. The swap matches anchorValue(), so
// horizontal.start is the left side in either direction.
std::optional<double>& slotFor(Span& horizontal, Span& vertical, A a, bool rtl) {
  switch (a) {
    case A::top:
      return vertical.start;
    case A::bottom:
      return vertical.end;
    case A::height:
      return vertical.size;
    case A::centerY:
      return vertical.center;
    case A::leading:
      return rtl ? horizontal.end : horizontal.start;
    case A::trailing:
      return rtl ? horizontal.start : horizontal.end;
    case A::width:
      return horizontal.size;
    case A::centerX:
      return horizontal.center;
  }
  return vertical.start;
}

// Rounds edges, not extents, so that two views pinned to one edge meet exactly.
std::pair<int, int> pixelSpan(std::pair<double, double> span) {
  // For (10.4, 20.3) the edges round to 10 and 31, a width of 21; rounding the extent to 20 would
  // leave a gap before a neighbour starting at 30.7. A negative extent becomes zero.
  const int first = qRound(span.first);
  const int last = qRound(span.first + std::max(0.0, span.second));
  return {first, last - first};
}

// Owns the geometry of one item: a child of the item, so it ends with it.
class ConstraintApplier final : public QObject {
 public:
  explicit ConstraintApplier(QWidget* item) : QObject(item), item_(item) {
    setObjectName(kApplierName);
    item->installEventFilter(this);
  }

  void add(const LayoutConstraint& c) {
    constraints_.push_back(c);
    // The constructor already watches the item itself.
    if (c.other != item_) c.other->installEventFilter(this);
  }

  // Constraints against a view that has gone away no longer hold.
  const std::vector<LayoutConstraint>& live() {
    std::erase_if(constraints_, [](const LayoutConstraint& c) { return !c.other; });
    return constraints_;
  }

  void apply() {
    // A cycle of views placed against each other would otherwise recurse without end.
    if (applying_) return;
    applying_ = true;
    const bool rtl = item_->layoutDirection() == Qt::RightToLeft;
    Span horizontal, vertical;
    for (const auto& c : live()) {
      // A leading constant of 8 against a view spanning 0 to 200 gives 8 as the left edge, or 192
      // as the right edge under right-to-left.
      const double sign = rtl && (c.attribute == A::leading || c.attribute == A::trailing) ? -1 : 1;
      const double value = anchorValue(frameOf(c.other, item_), c.otherAttribute, rtl);
      slotFor(horizontal, vertical, c.attribute, rtl) = value + sign * c.constant;
    }
    const QRect now = item_->geometry();
    const auto [x, w] = pixelSpan(horizontal.resolve(now.x(), now.width()));
    const auto [y, h] = pixelSpan(vertical.resolve(now.y(), now.height()));
    item_->setGeometry(x, y, w, h);
    applying_ = false;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    const bool moved = type == QEvent::Resize || type == QEvent::Move;
    // The item's own moves and resizes are left out, since apply() causes them itself. The event
    // is passed on in either case.
    if ((watched != item_ && moved) || type == QEvent::LayoutDirectionChange) apply();
    return false;
  }

 private:
  QWidget* item_;
  std::vector<LayoutConstraint> constraints_;
  bool applying_ = false;
};

// Found by name: the applier carries no meta-object of its own to cast through.
ConstraintApplier* applierOf(const QWidget* item) {
  // The cast relies on no other direct child bearing this name. Searching deeper could return the
  // applier of a nested widget.
  return static_cast<ConstraintApplier*>(
      item->findChild<QObject*>(kApplierName, Qt::FindDirectChildrenOnly));
}

}  // namespace

std::vector<LayoutConstraint> makeConstraints(QWidget* view, ConstraintType type,
                                              QWidget* reference, Offset offset) {
  const auto same = [&](A a, double constant) {
    return LayoutConstraint{view, a, reference, a, constant};
  };
  // Only edge pinning uses the offset. The trailing and bottom constants are negated so that a
  // positive offset insets every side: 8 horizontally makes the view 16 narrower than the
  // reference.
  const double h = offset.horizontal(), v = offset.vertical();
  switch (type.kind()) {
    case ConstraintType::Kind::pinningHorizontally:
      // The constant is added to the reference's width: 300 with -40 gives 260, centred with 20 on
      // each side.
      return {same(A::width, type.constant()), same(A::centerX, 0)};
    case ConstraintType::Kind::pinningToEdges:
      return {same(A::top, v), same(A::trailing, -h), same(A::bottom, -v), same(A::leading, h)};
    case ConstraintType::Kind::pinningToCenter:
      return {same(A::centerX, 0), same(A::centerY, 0)};
  }
  return {};
}

std::vector<LayoutConstraint> ConstraintsBuilder::joined(
    std::vector<std::vector<LayoutConstraint>> parts) {
  // Order is kept, because a later constraint on the same attribute overrides an earlier one.
  std::vector<LayoutConstraint> out;
  for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

void activateConstraints(const std::vector<LayoutConstraint>& constraints) {
  std::vector<ConstraintApplier*> touched;
  for (const auto& c : constraints) {
    if (!c.item || !c.other) continue;
    auto* applier = applierOf(c.item);
    if (!applier) applier = new ConstraintApplier(c.item);
    applier->add(c);
    if (std::find(touched.begin(), touched.end(), applier) == touched.end())
      touched.push_back(applier);
  }
  // Applied only after the whole list is added, so an item is not placed from half of its
  // constraints.
  for (auto* applier : touched) applier->apply();
}

std::vector<LayoutConstraint> activeConstraints(const QWidget* item) {
  // Also drops constraints whose other view is gone; the caller gets a copy.
  if (auto* applier = item ? applierOf(item) : nullptr) return applier->live();
  return {};
}

}  // namespace QuorKit
