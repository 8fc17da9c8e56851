/*
 * Runs the data sources of both generations against a Qt item model and tree view, with Qt's model
 * tester attached. QtFixture wires them together and sends Qt's complaints to one shared list,
 * which the tests expect to stay empty. The fixed tests follow single transitions through signals
 * and persistent indexes; the random one repeats this over many pairs of trees.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QTreeView>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Branchwise/DataSource.h"
#include "Branchwise/DataSourceV2.h"
#include "Branchwise/Qt/OutlineItemModel.h"
#include "LogCapture.h"
#include "RandomForest.h"
#include "RecordingOutline.h"
#include "TestSupport/QtApp.h"

namespace {

using bwtest::forest;
using bwtest::Item;
using Model = Branchwise::OutlineItemModel<Item>;

QApplication& app() {
  return testsupport::qtApplication("BranchwiseQtTests");
}

// Every warning the model tester (or Qt) prints while a test runs.
std::vector<std::string>& warnings() {
  static std::vector<std::string> list;
  return list;
}

void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
  // Qt takes a plain function as its handler, which cannot capture a list, hence the static one.
  // Debug and info messages do not count as complaints.
  if (type != QtDebugMsg && type != QtInfoMsg) warnings().push_back(text.toStdString());
}

QVariant titleOf(const Item& item, int role) {
  return role == Qt::DisplayRole ? QVariant(QString::fromStdString(item.title)) : QVariant();
}

std::string render(const Model& model) {
  return bwtest::render(model.rows().rows());
}

template <class DataSource>
struct QtFixture {
  using Snapshot = typename DataSource::Snapshot;
  QApplication& application = app();  // before any widget
  std::shared_ptr<Model> model = std::make_shared<Model>(titleOf);
  std::unique_ptr<QTreeView> view = std::make_unique<QTreeView>();
  DataSource source{model};
  std::unique_ptr<QAbstractItemModelTester> tester;

  QtFixture() {
    // The list is static, so entries left by an earlier fixture would count against this one.
    warnings().clear();
    qInstallMessageHandler(collectWarnings);
    view->setModel(model.get());
    model->setTreeView(view.get());
    // In Warning mode a broken model rule is printed as a Qt warning instead of ending the
    // process, so it lands in warnings().
    tester = std::make_unique<QAbstractItemModelTester>(
        model.get(), QAbstractItemModelTester::FailureReportingMode::Warning);
  }
  ~QtFixture() {
    // The tester and the view go before the source and the model. Left to member order, the view
    // would outlive the source.
    tester.reset();
    view.reset();
    qInstallMessageHandler(nullptr);
  }
  void apply(const std::vector<Item>& items, bool animated) {
    source.apply(Snapshot(items), animated);
  }
  QModelIndex find(const std::string& id) const {
    // Recursion builds the parent's index first, since Qt addresses a row only relative to its
    // parent. In P(a b), b gives row 1 under the index of P, which is row 0 under the invalid root
    // index. An unknown id gives an invalid index.
    const auto* row = model->rows().find(id);
    if (!row) return {};
    const QModelIndex parent = row->parent ? find(row->parent->id) : QModelIndex();
    return model->index(model->rows().indexOf(row), 0, parent);
  }
};

using V2Fixture = QtFixture<Branchwise::BranchwiseDataSourceV2<Item>>;
using V1Fixture = QtFixture<Branchwise::BranchwiseDataSource<Item>>;

TEST(OutlineItemModelTest, ShowsTheSnapshotAndKeepsExpansionAndIndexesAcrossMoves) {
  V2Fixture f;
  f.apply(forest("P(a b:Bee) Q(c)"), false);
  EXPECT_EQ(render(*f.model), "P(a b) Q(c)");
  EXPECT_EQ(f.find("b").data().toString(), "Bee");
  f.view->expand(f.find("P"));
  const QPersistentModelIndex a(f.find("a"));

  QSignalSpy resets(f.model.get(), &QAbstractItemModel::modelReset);
  QSignalSpy moves(f.model.get(), &QAbstractItemModel::rowsMoved);
  f.apply(forest("Q(c) P(b:Bee a N)"), true);
  EXPECT_EQ(render(*f.model), "Q(c) P(b a N)");
  EXPECT_EQ(resets.count(), 0) << "an animated apply is not a reset";
  // One move swaps P and Q, the other swaps a and b; N arrives as an insertion.
  EXPECT_EQ(moves.count(), 2);
  EXPECT_TRUE(f.view->isExpanded(f.find("P")));
  ASSERT_TRUE(a.isValid());
  EXPECT_EQ(a.data().toString(), "a");
  EXPECT_EQ(a.row(), 1);
  EXPECT_EQ(f.model->rowForItem("N"), 4) << "Q, P, b, a, N: c stays hidden in collapsed Q";
  EXPECT_EQ(f.model->itemAtRow(1), std::optional<std::string>("P"));
  EXPECT_TRUE(warnings().empty()) << warnings().front();
}

TEST(OutlineItemModelTest, RowsBeingRemovedStillShowTheirValues) {
  V2Fixture f;
  f.apply(forest("A:Old B"), false);
  std::vector<QString> seen;
  QObject::connect(f.model.get(), &QAbstractItemModel::rowsAboutToBeRemoved,
                   [&](const QModelIndex& parent, int first, int) {
                     // Reads the row while its removal is announced but not yet done, so the model
                     // still has to find the old value for it.
                     seen.push_back(f.model->index(first, 0, parent).data().toString());
                   });
  f.apply(forest("B"), true);
  EXPECT_EQ(seen, std::vector<QString>{"Old"});
  EXPECT_EQ(render(*f.model), "B");
  EXPECT_TRUE(warnings().empty()) << warnings().front();
}

TEST(OutlineItemModelTest, FirstGenerationReloadsChangedRowsFromTheEventLoop) {
  V1Fixture f;
  f.apply(forest("A B"), false);
  QSignalSpy changes(f.model.get(), &QAbstractItemModel::dataChanged);
  f.apply(forest("A B:Bee"), true);
  const int inBatch = changes.count();  // the row-height note, inside the apply
  QCoreApplication::processEvents();
  // Exactly one further signal may come, the reload of B, which was held back until the event loop
  // ran.
  ASSERT_EQ(changes.count(), inBatch + 1);
  EXPECT_EQ(changes.last().at(0).value<QModelIndex>(), f.find("B"));
  EXPECT_EQ(f.find("B").data().toString(), "Bee");
  EXPECT_TRUE(warnings().empty()) << warnings().front();
}

template <class Fixture>
using Snapshot = typename Fixture::Snapshot;

template <class Fixture>
void checkRandomModelTransitions(int rounds) {
  bwtest::LogCapture logs(false);
  std::mt19937 rng(7);
  for (int round = 0; round < rounds; ++round) {
    const auto before = bwtest::randomForest(rng, 9, 8);
    // Odd rounds edit the first tree, even rounds draw a fresh one from the same 9 ids, so both
    // close and very different pairs occur.
    const auto after =
        round % 2 ? bwtest::mutatedForest(rng, before, 9) : bwtest::randomForest(rng, 9, 8);
    Fixture f;
    f.apply(before, false);
    f.view->expandAll();
    // Qt carries persistent indexes through every signal; they must land on the same items.
    std::vector<std::pair<std::string, QPersistentModelIndex>> kept;
    const Snapshot<Fixture> previous(before), next(after);
    for (const auto& [id, node] : previous.flattenedTree()) {
      // Only items present in both trees can keep their index, and it has to be taken before the
      // update for Qt to carry it along.
      if (next.nodeForID(id)) kept.emplace_back(id, QPersistentModelIndex(f.find(id)));
    }
    f.apply(after, true);
    QCoreApplication::processEvents();
    const std::string context = bwtest::render(before) + "  ->  " + bwtest::render(after);
    ASSERT_EQ(render(*f.model), bwtest::render(after)) << context;
    // A model reset invalidates every persistent index at once, so the first one speaks for all.
    const bool reset = !kept.empty() && !kept.front().second.isValid();
    for (const auto& [id, index] : kept) {
      if (reset) break;  // a fallback reload: Qt drops every persistent index
      ASSERT_EQ(QModelIndex(index), f.find(id)) << context << "\n" << id;
    }
    ASSERT_TRUE(warnings().empty()) << context << "\n" << warnings().front();
  }
}

TEST(OutlineItemModelTest, RandomTransitionsPassTheModelTester) {
  // The generator starts from the same seed in each call, so both generations go through the same
  // pairs of trees.
  checkRandomModelTransitions<V2Fixture>(300);
  checkRandomModelTransitions<V1Fixture>(300);
}

}  // namespace
