#pragma once

// A data source of either generation over a recording view, already showing a first forest.

#include <memory>
#include <string>
#include <vector>

#include "RandomForest.h"
#include "RecordingOutline.h"

namespace bwtest {

template <class DataSource>
struct SourceFixture {
  using Snapshot = typename DataSource::Snapshot;

  std::shared_ptr<RecordingOutline> view = std::make_shared<RecordingOutline>();
  DataSource source{view};
  std::vector<bool> completions;

  // The first forest is applied without animation and its calls forgotten, so that a test sees
  // only the calls of the transition it makes.
  explicit SourceFixture(const std::string& initial = "") {
    if (!initial.empty()) source.apply(Snapshot(forest(initial)), false);
    view->calls.clear();
  }
};

}  // namespace bwtest
