/*
 * Focus events append to one oldest-first list, and each look then drops what it has accounted
 * for.
 */
#include "Platform/X11/FocusHistory.h"

#include <algorithm>

#include "Platform/X11/HandOffTiming.h"

namespace platform::x11 {

void FocusHistory::focusIn(unsigned long window, Mode mode, Detail detail) {
  if (mode != Mode::normal && mode != Mode::whileGrabbed) return;
  if (detail == Detail::pointer || detail == Detail::pointerRoot || detail == Detail::none) return;
  // Only back-to-back repeats collapse: A, B, A stays three entries.
  if (focused_.empty() || focused_.back() != window) focused_.push_back(window);
}

std::vector<unsigned long> FocusHistory::newestFirst() const {
  return {focused_.rbegin(), focused_.rend()};
}

void FocusHistory::looked(std::optional<unsigned long> front, bool tavrelInFront) {
  if (tavrelInFront || !front) {
    focused_.clear();
    return;
  }
  const auto last = std::find(focused_.rbegin(), focused_.rend(), *front);
  // base() points just past the newest match, so A, B, A, C with A in front leaves C; without a
  // match it equals begin() and nothing goes.
  focused_.erase(focused_.begin(), last.base());
  if (focused_.size() > handoff::kFocusesKept)
    focused_.erase(focused_.begin(), focused_.end() - handoff::kFocusesKept);
}

}  // namespace platform::x11
