// Rule evaluation cost. Read the results as ratios within this one run:
//   BM_RulesOverMenu / BM_PlainFindOverMenu: what Unicode-correct matching costs over byte search;
//   BM_MatchesPathological / BM_MatchesSimple at each length, and the fitted complexity of both:
//   a pattern that backtracking engines take exponential time on stays linear here.
#include "Platform/Foundation/Predicate.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// About the size of a text editor's menu bar.
std::vector<platform::PredicateObject> menu() {
  static const std::vector<std::string> words = {
      "Open", "Save",       "Close", "Recent", "Find", "Replace", "Caf\u00e9", "Preferences\u2026",
      "Zoom", "Stra\u00dfe"};
  std::vector<platform::PredicateObject> items;
  for (int i = 0; i < 272; ++i) {
    platform::PredicateObject o;
    o.appName = "Mousepad";
    o.bundleIdentifier = "org.xfce.mousepad";
    o.title = words[i % words.size()] + " " + words[(i * 7) % words.size()];
    o.path = "File\\" + o.title;
    o.index = i % 20 + 1;
    o.depth = i % 3;
    items.push_back(o);
  }
  return items;
}

const char* kRules =
    R"(title CONTAINS "Recent" OR title BEGINSWITH[c] "zoom" OR (appName == "Mousepad" AND )"
    R"(depth > 1) OR path LIKE "File\\Close*" OR title ==[cd] "cafe open")";

void BM_RulesOverMenu(benchmark::State& state) {
  const auto items = menu();
  const platform::Predicate rules = platform::parsePredicate(kRules).value();
  for (auto _ : state) {
    int excluded = 0;
    for (const auto& item : items) excluded += platform::evaluatePredicate(rules, item);
    benchmark::DoNotOptimize(excluded);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(items.size()));
}
BENCHMARK(BM_RulesOverMenu);

// Baseline: the same tests as byte comparisons, without folding or grapheme boundaries.
void BM_PlainFindOverMenu(benchmark::State& state) {
  const auto items = menu();
  for (auto _ : state) {
    int excluded = 0;
    for (const auto& item : items) {
      excluded += item.title.find("Recent") != std::string::npos ||
                  item.title.compare(0, 4, "Zoom") == 0 ||
                  (item.appName == "Mousepad" && item.depth > 1) ||
                  item.path.compare(0, 10, "File\\Close") == 0 || item.title == "Cafe Open";
    }
    benchmark::DoNotOptimize(excluded);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(items.size()));
}
BENCHMARK(BM_PlainFindOverMenu);

void matchLength(benchmark::State& state, const char* format) {
  const platform::Predicate p = platform::parsePredicate(format).value();
  platform::PredicateObject o;
  o.title = std::string(static_cast<std::size_t>(state.range(0)), 'a') + "!";
  for (auto _ : state) benchmark::DoNotOptimize(platform::evaluatePredicate(p, o));
  state.SetComplexityN(state.range(0));
}

void BM_MatchesPathological(benchmark::State& state) {
  matchLength(state, R"(title MATCHES "(a+)+b")");
}
BENCHMARK(BM_MatchesPathological)->RangeMultiplier(4)->Range(1 << 8, 1 << 16)->Complexity();

void BM_MatchesSimple(benchmark::State& state) {
  matchLength(state, R"(title MATCHES "a*b")");
}
BENCHMARK(BM_MatchesSimple)->RangeMultiplier(4)->Range(1 << 8, 1 << 16)->Complexity();

}  // namespace
