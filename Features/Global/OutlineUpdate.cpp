/*
 * Joins a head list and its lazily made ranked rows into one list, kept for later reads or folded
 * into the head for a change.
 */
#include "Features/Global/OutlineUpdate.h"

#include <stdexcept>

namespace Tavrel {

const OutlineItem& OutlineRows::at(std::size_t i) const {
  if (i >= size()) throw std::out_of_range("OutlineRows::at");
  return (*this)[i];
}

const std::vector<OutlineItem>& OutlineRows::get() const {
  if (!ranked_) return head_.get();
  if (!all_) {
    std::vector<OutlineItem> all;
    all.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) all.push_back((*this)[i]);
    all_ = std::make_shared<const std::vector<OutlineItem>>(std::move(all));
  }
  return *all_;
}

std::vector<OutlineItem>& OutlineRows::edit() {
  if (ranked_) {
    // Copied while `ranked_` is still set: without it get() returns the head alone.
    head_ = get();
    ranked_.reset();
    all_.reset();
  }
  return head_.edit();
}

}  // namespace Tavrel
