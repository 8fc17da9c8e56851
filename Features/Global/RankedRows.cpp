/*
 * Makes a ranked row on its first read and keeps it by position.
 */
#include "Features/Global/RankedRows.h"

namespace Tavrel {

RankedRows::RankedRows(std::vector<Match> matches, Make make, OutlineItem style,
                       std::vector<std::shared_ptr<const void>> keepAlive)
    : matches_(std::move(matches)),
      make_(std::move(make)),
      style_(std::move(style)),
      keepAlive_(std::move(keepAlive)) {}

const OutlineItem& RankedRows::operator[](std::size_t i) const {
  // A new position gets a null slot here, so later reads find the row made.
  auto& row = made_[i];
  if (!row) row = std::make_unique<OutlineItem>(make_(matches_[i], i));
  return *row;
}

}  // namespace Tavrel
