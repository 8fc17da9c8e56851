#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "Features/Global/OutlineItem.h"

namespace Tavrel {

// The direction of the transition when the rows change: descending brings the new rows in from
// the right, ascending from the left.
enum class OutlineAnimation { descend, ascend };

// The rows of an update, held once: the state, each observer's last value and the view share
// them (a search over a menu of 50,000 items has as many rows, and every copy of them cost as
// much again). Lists with equal rows compare equal, shared or not.
class OutlineRows final {
 public:
  OutlineRows() = default;
  OutlineRows(std::vector<OutlineItem> rows)  // NOLINT(google-explicit-constructor): the rows
      : rows_(rows.empty() ? nullptr
                           : std::make_shared<std::vector<OutlineItem>>(std::move(rows))) {}
  OutlineRows(std::initializer_list<OutlineItem> rows)
      : OutlineRows(std::vector<OutlineItem>(rows)) {}

  const std::vector<OutlineItem>& get() const { return rows_ ? *rows_ : none(); }
  operator const std::vector<OutlineItem>&() const { return get(); }  // NOLINT: read as a list
  bool empty() const { return get().empty(); }
  std::size_t size() const { return get().size(); }
  auto begin() const { return get().begin(); }
  auto end() const { return get().end(); }
  const OutlineItem& operator[](std::size_t i) const { return get()[i]; }
  const OutlineItem& at(std::size_t i) const { return get().at(i); }
  const OutlineItem& front() const { return get().front(); }
  const OutlineItem& back() const { return get().back(); }

  // The rows to change in place; a list shared with another holder is copied first.
  std::vector<OutlineItem>& edit() {
    if (!rows_) {
      rows_ = std::make_shared<std::vector<OutlineItem>>();
    } else if (rows_.use_count() > 1) {
      rows_ = std::make_shared<std::vector<OutlineItem>>(*rows_);
    }
    return *rows_;
  }

  friend bool operator==(const OutlineRows& a, const OutlineRows& b) {
    return a.rows_ == b.rows_ || a.get() == b.get();
  }

 private:
  static const std::vector<OutlineItem>& none() {
    static const std::vector<OutlineItem> empty;
    return empty;
  }
  std::shared_ptr<std::vector<OutlineItem>> rows_;
};

// What the result outline applies in one step. The view skips an update equal to the last one it
// applied, so equality covers every field, rows in full and expanded identifiers in order.
struct OutlineUpdate {
  OutlineRows items;
  std::optional<OutlineItem::ID> selection;
  std::optional<OutlineAnimation> animation;
  // Expanded in list order: ancestors before their descendants.
  std::vector<OutlineItem::ID> expandedItemIDs;

  friend bool operator==(const OutlineUpdate&, const OutlineUpdate&) = default;
};

}  // namespace Tavrel
