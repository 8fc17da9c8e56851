#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Features/Global/AppSession.h"
#include "Features/Global/OutlineItem.h"

namespace Tavrel {

// The results of a search in the list, ranked, each made into its row only when it is read: a
// query over a menu of 50,000 items matches them all, and the panel shows a screenful. The rows
// made are kept in the list, so it is read on one thread only (the UI thread).
class RankedRows final {
 public:
  // One result: the tree row it shows and its flat-list entry, with its ranks.
  struct Match {
    const OutlineItem* row = nullptr;
    const AppSession::FlatListEntry* entry = nullptr;
    double fuzzyRank = 0;
    double frecencyScore = 0;
    friend bool operator==(const Match&, const Match&) = default;
  };
  // The row of a match at a position of the list.
  using Make = std::function<OutlineItem(const Match&, std::size_t position)>;

  // `keepAlive` holds what the matches point into. `style` is a row with a subtitle and
  // sub-items as `make` styles it, with the badge `make` gives the first position: rankings with
  // equal matches and equal styles make equal rows.
  RankedRows(std::vector<Match> matches, Make make, OutlineItem style,
             std::vector<std::shared_ptr<const void>> keepAlive);

  std::size_t size() const { return matches_.size(); }
  const Match& match(std::size_t i) const { return matches_[i]; }
  // The identifier of the row at `i`, without making the row.
  const OutlineItem::ID& id(std::size_t i) const { return matches_[i].row->id; }
  // The row at `i`, made on its first read; it stays where it is while the list lives.
  const OutlineItem& operator[](std::size_t i) const;
  // How many rows have been made so far.
  std::size_t madeCount() const { return made_.size(); }

  friend bool operator==(const RankedRows& a, const RankedRows& b) {
    return &a == &b || (a.matches_ == b.matches_ && a.style_ == b.style_);
  }

 private:
  std::vector<Match> matches_;
  Make make_;
  OutlineItem style_;
  std::vector<std::shared_ptr<const void>> keepAlive_;
  mutable std::unordered_map<std::size_t, std::unique_ptr<OutlineItem>> made_;
};

}  // namespace Tavrel
