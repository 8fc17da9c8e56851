#pragma once

// The property both generations must keep: for any pair of forests, the batch leaves the view
// showing exactly the new forest, without one call the view refuses, with the completion called
// once. A full reload is allowed only after a report the caller accepts.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <utility>

#include "LogCapture.h"
#include "RandomForest.h"
#include "RecordingOutline.h"

namespace bwtest {

template <class DataSource, class AcceptReport, class MakePair>
void checkRandomTransitions(AcceptReport acceptReport, MakePair makePair, int rounds,
                            int minimumAnimated) {
  using Snapshot = typename DataSource::Snapshot;
  LogCapture logs(true);
  std::mt19937 rng(20240611);
  int animated = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto [before, after] = makePair(rng);
    auto view = std::make_shared<RecordingOutline>();
    DataSource source(view);
    source.apply(Snapshot(before), false);
    view->calls.clear();
    logs.entries.clear();
    int completions = 0;
    source.apply(Snapshot(after), true, [&](bool) { ++completions; });
    view->runAnimations();
    const std::string context = render(before) + "  ->  " + render(after);
    ASSERT_TRUE(view->refused.empty()) << context << "\nrefused: " << view->refused[0];
    ASSERT_EQ(view->rows(), render(after)) << context;
    ASSERT_EQ(view->openBatches, 0) << context;
    ASSERT_EQ(completions, 1) << context;
    ASSERT_FALSE(source.fallbackSnapshot().has_value()) << context;
    const bool reloaded =
        std::find(view->calls.begin(), view->calls.end(), "reloadData") != view->calls.end();
    if (reloaded) {
      ASSERT_EQ(logs.entries.size(), 1u) << context;
      ASSERT_TRUE(acceptReport(logs.entries[0].message)) << context << "\n"
                                                         << logs.entries[0].message;
    } else if (!view->calls.empty()) {
      ++animated;
      ASSERT_TRUE(logs.entries.empty()) << context;
    }
  }
  EXPECT_GT(animated, minimumAnimated) << "most pairs should animate";
}

// The three families of pairs both generations are held to: unrelated forests, a forest and a
// mutation of it, and two-parent forests (where items move between the parents).
template <class DataSource, class AcceptReport>
void checkRandomTransitionFamilies(AcceptReport acceptReport) {
  checkRandomTransitions<DataSource>(
      acceptReport,
      [](std::mt19937& rng) {
        auto before = randomForest(rng, 10, 9);
        return std::pair(before, randomForest(rng, 10, 9));
      },
      3000, 1000);
  checkRandomTransitions<DataSource>(
      acceptReport,
      [](std::mt19937& rng) {
        auto before = randomForest(rng, 9, 8);
        return std::pair(before, mutatedForest(rng, before, 9));
      },
      20000, 10000);
  checkRandomTransitions<DataSource>(
      acceptReport,
      [](std::mt19937& rng) {
        return std::pair(randomTwoParents(rng, 7), randomTwoParents(rng, 7));
      },
      3000, 2000);
}

}  // namespace bwtest
