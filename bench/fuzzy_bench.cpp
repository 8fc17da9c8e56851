// Fuzzy scoring of menu titles: FzyJS against a plain byte-level fzy in the same process, and the
// whole per-keystroke score-and-rank through the cached service.
//
//   fuzzy-bench [--benchmark_filter=...]
// After the runs it prints the ratio of each FzyJS benchmark to its baseline.

#include "QuorKit/Features/FuzzyKit/FzyJS/FuzzyNormalized.h"
#include "QuorKit/Features/FuzzyKit/FzyJS/FzyJS.h"
#include "QuorKit/Features/FuzzyKit/FzyJS/FzyJSService.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The baseline: fzy as its C original does it, on bytes with ASCII case folding.
namespace plain {

constexpr double kGapLeading = -0.005, kGapTrailing = -0.005, kGapInner = -0.01;
constexpr double kConsecutive = 1.0, kSlash = 0.9, kWord = 0.8, kCapital = 0.7, kDot = 0.6;
constexpr double kMin = -std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::infinity();
constexpr std::size_t kMaxLength = 1024;

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool hasMatch(const std::string& needle, const std::string& haystack) {
  std::size_t k = 0;
  for (char c : needle) {
    const char wanted = lower(c);
    while (k < haystack.size() && lower(haystack[k]) != wanted) ++k;
    if (k == haystack.size()) return false;
    ++k;
  }
  return true;
}

double bonus(char p, char c) {
  if (p == '/') return kSlash;
  if (p == '-' || p == '_' || p == ' ') return kWord;
  if (p == '.') return kDot;
  if (!(p >= 'A' && p <= 'Z') && !(c >= 'a' && c <= 'z')) return kCapital;
  return 0;
}

double score(const std::string& needle, const std::string& haystack) {
  const std::size_t n = needle.size(), m = haystack.size();
  if (n == 0 || m == 0) return kMin;
  if (n == m) return kMax;
  if (m > kMaxLength) return kMin;
  double bonuses[kMaxLength], lowerHay[kMaxLength];
  char previous = '/';
  for (std::size_t j = 0; j < m; ++j) {
    bonuses[j] = bonus(previous, haystack[j]);
    previous = haystack[j];
    lowerHay[j] = lower(haystack[j]);
  }
  double d0[kMaxLength], m0[kMaxLength], d1[kMaxLength], m1[kMaxLength];
  double *lastD = d0, *lastM = m0, *currD = d1, *currM = m1;
  for (std::size_t i = 0; i < n; ++i) {
    const double gap = i == n - 1 ? kGapTrailing : kGapInner;
    const char c = lower(needle[i]);
    double prev = kMin;
    for (std::size_t j = 0; j < m; ++j) {
      if (c == lowerHay[j]) {
        double s = kMin;
        if (i == 0) {
          s = static_cast<double>(j) * kGapLeading + bonuses[j];
        } else if (j > 0) {
          s = std::max(lastM[j - 1] + bonuses[j], lastD[j - 1] + kConsecutive);
        }
        currD[j] = s;
        currM[j] = prev = std::max(s, prev + gap);
      } else {
        currD[j] = kMin;
        currM[j] = prev = prev + gap;
      }
    }
    std::swap(lastD, currD);
    std::swap(lastM, currM);
  }
  return lastM[m - 1];
}

}  // namespace plain

struct Corpus {
  std::vector<std::string> all;
  std::vector<std::string> ascii;
  std::vector<std::string> normalized;  // what the application hands the client
};

const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus result;
    std::ifstream in(TAVREL_FUZZY_CORPUS);
    for (std::string line; std::getline(in, line);) {
      result.all.push_back(line);
      if (std::all_of(line.begin(), line.end(), [](char ch) { return ch >= 0; })) {
        result.ascii.push_back(line);
      }
      result.normalized.push_back(QuorKit::fuzzyNormalized(line));
    }
    return result;
  }();
  return c;
}

const std::vector<std::string> kQueries = {"s",      "sa",     "sav", "save", "opn",
                                           "exppdf", "shwlnn", "tgl", "docs", "zoom"};

template <class HasMatch, class Score>
void scoreAll(benchmark::State& state, const std::vector<std::string>& titles, HasMatch hasMatch,
              Score score) {
  std::size_t q = 0;
  for (auto _ : state) {
    const std::string& query = kQueries[q++ % kQueries.size()];
    double total = 0;
    for (const std::string& title : titles) {
      if (hasMatch(query, title)) total += std::max(score(query, title), -1e9);
    }
    benchmark::DoNotOptimize(total);
  }
  state.counters["titles"] = static_cast<double>(titles.size());
}

void BM_Baseline_ASCII(benchmark::State& state) {
  scoreAll(state, corpus().ascii, plain::hasMatch, plain::score);
}
void BM_FzyJS_ASCII(benchmark::State& state) {
  scoreAll(
      state, corpus().ascii,
      [](const std::string& n, const std::string& h) { return QuorKit::FzyJS::hasMatch(n, h); },
      [](const std::string& n, const std::string& h) { return QuorKit::FzyJS::score(n, h); });
}
// Every title, the non-ASCII ones included (about a fifth, mostly an ellipsis). The baseline
// still runs on bytes, which is wrong for them but fixes the scale.
void BM_Baseline_All(benchmark::State& state) {
  scoreAll(state, corpus().all, plain::hasMatch, plain::score);
}
void BM_FzyJS_All(benchmark::State& state) {
  scoreAll(
      state, corpus().all,
      [](const std::string& n, const std::string& h) { return QuorKit::FzyJS::hasMatch(n, h); },
      [](const std::string& n, const std::string& h) { return QuorKit::FzyJS::score(n, h); });
}

// One keystroke as the application does it: score all 10,000 normalised titles with a query not
// seen before, drop the non-matches, sort, and compute the ranges of the 50 rows that fit on
// screen. `Score` and `Ranges` are the service's operations or the scorer's own.
template <class Score, class Ranges>
void keystrokes(benchmark::State& state, Score score, Ranges ranges) {
  const auto& titles = corpus().normalized;
  // Distinct queries, so that every keystroke misses the cache as a new query does.
  std::vector<std::string> queries;
  for (const std::string& base : kQueries) {
    for (char c = 'a'; c <= 'z'; ++c) queries.push_back(base + c);
  }
  std::size_t q = 0;
  std::vector<std::pair<double, std::size_t>> rows;
  for (auto _ : state) {
    const std::string& query = queries[q++ % queries.size()];
    rows.clear();
    for (std::size_t k = 0; k < titles.size(); ++k) {
      const double s = score(query, titles[k]);
      if (s != QuorKit::FzyJS::scoreMin || query.empty()) rows.emplace_back(s, k);
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t r = 0; r < std::min<std::size_t>(rows.size(), 50); ++r) {
      benchmark::DoNotOptimize(ranges(query, titles[rows[r].second]));
    }
    benchmark::DoNotOptimize(rows.data());
  }
  state.counters["titles"] = static_cast<double>(titles.size());
}

// Through the shared 50,000-pair cache, which a new query fills and churns.
void BM_KeystrokeScoreAndRank(benchmark::State& state) {
  QuorKit::FzyJSService service(50000);
  keystrokes(
      state, [&](std::string_view f, std::string_view c) { return service.score(f, c); },
      [&](std::string_view f, std::string_view c) { return service.ranges(f, c); });
}

// The baseline for the cache's cost on a miss: the same keystroke straight through the scorer.
void BM_KeystrokeUncached(benchmark::State& state) {
  keystrokes(
      state,
      [](std::string_view f, std::string_view c) {
        return QuorKit::FzyJS::hasMatch(f, c) ? QuorKit::FzyJS::score(f, c)
                                              : QuorKit::FzyJS::scoreMin;
      },
      [](std::string_view f, std::string_view c) {
        return QuorKit::FzyJS::hasMatch(f, c) ? QuorKit::FzyJS::positions(f, c)
                                              : std::vector<std::size_t>{};
      });
}

// The same keystroke when its query was typed before (all hits).
void BM_KeystrokeCachedQuery(benchmark::State& state) {
  const auto& titles = corpus().normalized;
  QuorKit::FzyJSService service(50000);
  const std::string query = "sav";
  for (const std::string& title : titles) service.score(query, title);
  std::vector<std::pair<double, std::size_t>> rows;
  for (auto _ : state) {
    rows.clear();
    for (std::size_t k = 0; k < titles.size(); ++k) {
      const double s = service.score(query, titles[k]);
      if (s != QuorKit::FzyJS::scoreMin) rows.emplace_back(s, k);
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    benchmark::DoNotOptimize(rows.data());
  }
}

BENCHMARK(BM_Baseline_ASCII)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FzyJS_ASCII)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_All)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FzyJS_All)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeUncached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeScoreAndRank)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeCachedQuery)->Unit(benchmark::kMillisecond);

// Keeps the time per iteration of every run, to print the ratios at the end.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // CPU time: the build machines are shared, and wall time there measures the neighbours.
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        seconds_[run.benchmark_name()] = run.GetAdjustedCPUTime();
      } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        seconds_[run.run_name.function_name] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatios() const {
    for (const auto& [ours, base] : {std::pair{"BM_FzyJS_ASCII", "BM_Baseline_ASCII"},
                                     {"BM_FzyJS_All", "BM_Baseline_All"},
                                     {"BM_KeystrokeScoreAndRank", "BM_KeystrokeUncached"}}) {
      const auto a = seconds_.find(ours);
      const auto b = seconds_.find(base);
      if (a != seconds_.end() && b != seconds_.end()) {
        std::printf("ratio %s / %s (CPU time) = %.2f\n", ours, base, a->second / b->second);
      }
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (corpus().all.size() != 10000) {
    std::fprintf(stderr, "corpus not found or incomplete: %s\n", TAVREL_FUZZY_CORPUS);
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
