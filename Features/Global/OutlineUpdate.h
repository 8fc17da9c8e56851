#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "Features/Global/OutlineItem.h"
#include "Features/Global/RankedRows.h"
#include "Features/Global/SharedList.h"

namespace Tavrel {

// The direction of the transition when the rows change: descending brings the new rows in from
// the right, ascending from the left.
enum class OutlineAnimation { descend, ascend };

// The rows of an update, held once: the state, each observer's last value and the view share
// them (a search over a menu of 50,000 items has as many rows, and every copy of them cost as
// much again). A search's ranked results follow the rows made before them (its group row) and
// are made one by one as they are read. Lists with equal rows compare equal, shared or not; two
// rankings compare by their matches and style.
class OutlineRows final {
 public:
  OutlineRows() = default;
  OutlineRows(std::vector<OutlineItem> rows)  // NOLINT(google-explicit-constructor): the rows
      : head_(std::move(rows)) {}
  OutlineRows(std::initializer_list<OutlineItem> rows) : head_(rows) {}
  // `head`, then the ranked results.
  OutlineRows(std::vector<OutlineItem> head, std::shared_ptr<const RankedRows> ranked)
      : head_(std::move(head)), ranked_(std::move(ranked)) {}

  std::size_t size() const { return head_.size() + (ranked_ ? ranked_->size() : 0); }
  bool empty() const { return size() == 0; }
  // A ranked row is made when it is read.
  const OutlineItem& operator[](std::size_t i) const {
    return i < head_.size() ? head_[i] : (*ranked_)[i - head_.size()];
  }
  const OutlineItem& at(std::size_t i) const;
  const OutlineItem& front() const { return (*this)[0]; }
  const OutlineItem& back() const { return (*this)[size() - 1]; }
  // The identifier of the row at `i`, without making it.
  const OutlineItem::ID& id(std::size_t i) const {
    return i < head_.size() ? head_[i].id : ranked_->id(i - head_.size());
  }
  // The rows made with the list, before the ranked ones.
  const SharedList<OutlineItem>& head() const { return head_; }
  const RankedRows* ranked() const { return ranked_.get(); }

  // Every row in one list, the ranked ones all made: for small lists and tests, never on the
  // way of a keystroke.
  const std::vector<OutlineItem>& get() const;
  operator const std::vector<OutlineItem>&() const { return get(); }  // NOLINT: read as a list
  auto begin() const { return get().begin(); }
  auto end() const { return get().end(); }

  // The rows to change in place, as one list; a list shared with another holder is copied first.
  std::vector<OutlineItem>& edit();

  friend bool operator==(const OutlineRows& a, const OutlineRows& b) {
    if (!(a.head_ == b.head_)) return false;
    if (a.ranked_ == b.ranked_) return true;
    return a.ranked_ && b.ranked_ && *a.ranked_ == *b.ranked_;
  }

 private:
  SharedList<OutlineItem> head_;
  std::shared_ptr<const RankedRows> ranked_;
  // get()'s list of a ranked list, made on its first call.
  mutable std::shared_ptr<const std::vector<OutlineItem>> all_;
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
