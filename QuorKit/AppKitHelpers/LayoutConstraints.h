#pragma once

#include <QPointer>
#include <QWidget>
#include <type_traits>
#include <utility>
#include <vector>

namespace QuorKit {

// Neither tavrel nor tavrel-cli lays anything out with these (their one user here,
// wrappedInEffectView, has no caller in them); they are built and tested as part of the library.
//
// Anchor-style layout on Qt widgets. A constraint says "item.attribute = other.attribute +
// constant"; activating it hands it to an applier that owns the item's geometry from then on and
// re-places the item whenever a view it refers to moves or resizes. The other view is the item's
// parent or a sibling. Leading and trailing follow the item's layout direction, as centre x and
// width do not; top and bottom grow downwards, as Qt's y axis does. Like any Qt geometry, a hidden
// view is placed when it is shown (Qt holds resize events back until then).
enum class LayoutAttribute { top, bottom, leading, trailing, width, height, centerX, centerY };

struct LayoutConstraint {
  QPointer<QWidget> item;
  LayoutAttribute attribute = LayoutAttribute::top;
  QPointer<QWidget> other;
  LayoutAttribute otherAttribute = LayoutAttribute::top;
  double constant = 0;

  friend bool operator==(const LayoutConstraint& a, const LayoutConstraint& b) {
    return a.item == b.item && a.attribute == b.attribute && a.other == b.other &&
           a.otherAttribute == b.otherAttribute && a.constant == b.constant;
  }
};

// How a view is placed against a reference view.
class ConstraintType final {
 public:
  enum class Kind { pinningHorizontally, pinningToEdges, pinningToCenter };

  // The placed view is `constant` wider than the reference (negative: narrower), centred on it.
  static ConstraintType pinningHorizontally(double constant) {
    return {Kind::pinningHorizontally, constant};
  }
  static ConstraintType pinningToEdges() { return {Kind::pinningToEdges, 0}; }
  static ConstraintType pinningToCenter() { return {Kind::pinningToCenter, 0}; }

  Kind kind() const { return kind_; }
  double constant() const { return constant_; }

 private:
  ConstraintType(Kind kind, double constant) : kind_(kind), constant_(constant) {}
  Kind kind_;
  double constant_;
};

// Insets of a pinned view: positive sits inside the reference, negative overhangs.
class Offset final {
 public:
  static Offset individual(double horizontal, double vertical) { return {horizontal, vertical}; }
  static Offset uniform(double both) { return {both, both}; }

  double horizontal() const { return horizontal_; }
  double vertical() const { return vertical_; }

 private:
  Offset(double horizontal, double vertical) : horizontal_(horizontal), vertical_(vertical) {}
  double horizontal_;
  double vertical_;
};

// New, inactive constraints that place `view` against `reference`; pinningToEdges gives top,
// trailing, bottom, leading in that order. Neither view is changed.
std::vector<LayoutConstraint> makeConstraints(QWidget* view, ConstraintType type,
                                              QWidget* reference, Offset offset);

// Joins constraints and arrays of them into one array, in the order written; keeps duplicates.
struct ConstraintsBuilder final {
  ConstraintsBuilder() = delete;

  static std::vector<LayoutConstraint> buildExpression(LayoutConstraint constraint) {
    return {std::move(constraint)};
  }
  static std::vector<LayoutConstraint> buildExpression(std::vector<LayoutConstraint> constraints) {
    return constraints;
  }
  static std::vector<LayoutConstraint> joined(std::vector<std::vector<LayoutConstraint>> parts);

  template <class... Parts>
  static std::vector<LayoutConstraint> buildBlock(Parts... parts) {
    std::vector<std::vector<LayoutConstraint>> all;
    all.reserve(sizeof...(Parts));
    (all.push_back(std::move(parts)), ...);
    return joined(std::move(all));
  }

  // A block written in one call: each part is a constraint or an array of them.
  template <class... Parts>
  static std::vector<LayoutConstraint> build(Parts... parts) {
    return buildBlock(buildExpression(std::move(parts))...);
  }
};

// Activates all constraints in one pass, then places every item they name. Constraints whose
// item or other view is gone are dropped.
void activateConstraints(const std::vector<LayoutConstraint>& constraints);

// Calls `builder` once and activates what it returns in a single activateConstraints call.
template <class Builder>
requires std::is_invocable_r_v<std::vector<LayoutConstraint>, Builder>
void activate(Builder&& builder) {
  activateConstraints(std::forward<Builder>(builder)());
}

// The active constraints on `item`, in activation order.
std::vector<LayoutConstraint> activeConstraints(const QWidget* item);

}  // namespace QuorKit
