// The result outline with 600 rows: painting every row through the row delegate against plain
// text drawing of the same titles, and applying a changed 600-row update to the outline view
// against resetting a QStandardItemModel shown by a plain QTreeView. Prints the ratios to the
// baselines after the runs (CPU time). Runs without a desktop (offscreen).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QTreeView>
#include <cstdio>
#include <map>
#include <string>

#include "Features/OutlineFeature/Cells/OutlineRowDelegate.h"
#include "Features/OutlineFeature/OutlineContainerView.h"
#include "Features/OutlineFeature/OutlineView.h"
#include "Platform/Concurrency/Executor.h"

namespace {

using namespace Tavrel;

constexpr int kRows = 600;
constexpr QSize kRowSize(640, 40);

// Builds the same 600 rows on each call except for the generation number in the title, which also
// reaches searchTitle and the last path component. Two generations therefore differ in text but
// agree in ids, heights and match ranges.
std::vector<OutlineItem> rows(int generation) {
  std::vector<OutlineItem> out;
  out.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    // The index is split so that each row gets its own id: row 47 becomes {0, 2, 7}. The ids don't
    // depend on generation.
    OutlineItem item = makeIDOnlyOutlineItem(OutlineItem::ID::menuItem({0, i / 20, i % 20}));
    item.title =
        "Menu command number " + std::to_string(i) + " of generation " + std::to_string(generation);
    item.searchTitle = item.title;
    item.subtitle = "Edit \u203A Transform";
    item.pathComponents = {"Edit", "Transform", item.title};
    item.isSubtitleHidden = false;
    item.commandLabel = i % 3 == 0 ? "\u2303\u21E7T" : "";
    item.quickSelectData = i < 9 ? QuickSelectionData::numbered(i) : QuickSelectionData::none();
    // These offsets are shared by all rows, which works because they fall inside the 20-character
    // prefix "Menu command number " that every title starts with.
    item.matchRanges = {{0, 1}, {5, 7}, {13, 14}};
    item.rowHeight = kRowSize.height();
    item.lineHeight = 16;
    item.textSize = 13;
    out.push_back(std::move(item));
  }
  return out;
}

void BM_PaintRows_Delegate(benchmark::State& state) {
  const auto items = rows(0);
  std::vector<std::vector<TitleRange>> ranges;
  // Computed before the timed loop, so the measurement covers painting only; ranges[i] must stay
  // parallel to items[i].
  for (const auto& item : items) ranges.push_back(titleRanges(item.title, item.matchRanges));
  QImage image(kRowSize, QImage::Format_ARGB32_Premultiplied);
  const QRectF rect(QPointF(0, 0), kRowSize);
  for (auto _ : state) {
    // Created anew in each iteration, here and in the plain text run, so both timings include
    // painter setup. The image is one row in size, and all rows are painted over each other in the
    // same rectangle.
    QPainter painter(&image);
    for (std::size_t i = 0; i < items.size(); ++i) {
      OutlineRowDelegate::paintRow(painter, items[i], 0, rect, rect, i == 3,
                                   initialTheme().selection, ranges[i]);
    }
  }
}
BENCHMARK(BM_PaintRows_Delegate)->Unit(benchmark::kMillisecond);

void BM_PaintRows_PlainText(benchmark::State& state) {
  const auto items = rows(0);
  QImage image(kRowSize, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPainter painter(&image);
    for (const auto& item : items) {
      // The conversion to QString is timed as part of the baseline.
      painter.drawText(QRectF(60, 4, 400, 16), Qt::AlignLeft, QString::fromStdString(item.title));
      painter.drawText(QRectF(60, 20, 400, 16), Qt::AlignLeft,
                       QString::fromStdString(item.subtitle));
    }
  }
}
BENCHMARK(BM_PaintRows_PlainText)->Unit(benchmark::kMillisecond);

// A store the benchmark writes like the application does; the view observes it.
struct OutlineFixture {
  // Must stay declared before store, which is given a pointer to it, as store must precede view:
  // members are destroyed in reverse order.
  platform::ManualExecutor executor;
  platform::Store<OutlineFeature::State, OutlineFeature::Action> store{
      OutlineFeature::State{}, OutlineFeature::reduce, platform::StoreOptions{&executor, {}}};
  OutlineContainerView view{store};
  OutlineUpdate updates[2];
  OutlineFixture() {
    view.resize(640, 600);
    updates[0].items = rows(0);
    updates[1].items = rows(1);
  }
  void apply(int which) {
    // Copies the prepared update, so both generations can be reused, and does so before send, so
    // the action is handled with the new rows already in the state.
    const_cast<OutlineFeature::State&>(store.state()).update = updates[which];
    store.send(OutlineFeature::Action::DidPerformEvent{});
  }
};

void BM_ApplyUpdate_Outline(benchmark::State& state) {
  OutlineFixture fixture;
  int which = 0;
  for (auto _ : state) {
    fixture.apply(which);
    // Forces the layout inside the timed iteration, since no event loop runs here to carry out a
    // postponed one.
    fixture.view.outlineView()->doItemsLayout();
    // Alternates 0, 1, 0, 1, so each update after the first replaces every title instead of
    // repeating what is already there.
    which ^= 1;
  }
}
BENCHMARK(BM_ApplyUpdate_Outline)->Unit(benchmark::kMillisecond);

void BM_ApplyUpdate_StandardModel(benchmark::State& state) {
  const std::vector<OutlineItem> generations[2] = {rows(0), rows(1)};
  QStandardItemModel model;
  QTreeView view;
  view.setModel(&model);
  view.resize(640, 600);
  int which = 0;
  for (auto _ : state) {
    model.clear();
    for (const auto& item : generations[which]) {
      // The model takes ownership of the item, and the clear() of the next iteration deletes it,
      // so that deletion is timed too.
      model.appendRow(new QStandardItem(QString::fromStdString(item.title)));
    }
    view.doItemsLayout();
    which ^= 1;
  }
}
BENCHMARK(BM_ApplyUpdate_StandardModel)->Unit(benchmark::kMillisecond);

class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Skips aggregate rows such as mean or median, and runs with no iterations. A repeated run
      // under the same name overwrites the earlier value.
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        seconds_[run.benchmark_name()] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatios() const {
    for (const auto& [ours, base] : {std::pair{"BM_PaintRows_Delegate", "BM_PaintRows_PlainText"},
                                     {"BM_ApplyUpdate_Outline", "BM_ApplyUpdate_StandardModel"}}) {
      const auto a = seconds_.find(ours);
      const auto b = seconds_.find(base);
      // A benchmark left out by a command line filter has no entry, and its pair is then skipped.
      // With 12 ms against 4 ms the line shows 3.00.
      if (a != seconds_.end() && b != seconds_.end()) {
        std::printf("ratio %s / %s (CPU time) = %.2f\n", ours, base, a->second / b->second);
      }
    }
  }

 private:
  // CPU time per iteration by benchmark name, in the unit the benchmark was registered with, here
  // milliseconds. Both sides of a pair need the same unit for the ratio to hold.
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  // Has to be set before QApplication is constructed, because the constructor loads the platform
  // plugin.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
