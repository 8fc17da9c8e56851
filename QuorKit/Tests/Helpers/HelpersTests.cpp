/*
 * These tests pin down small helpers: bundle naming, shared text constants and attribute sets,
 * bounds-checked access, sorting, grouping and geometry. Most use plain values or a table of
 * cases. The font, palette and label tests need a live QApplication, which a global test
 * environment creates before the first test and destroys after the last. Several helpers return
 * references, and the tests compare addresses to prove that repeated calls give the same object.
 */
#include "QuorKit/Helpers/BundleName.h"
#include "QuorKit/Helpers/Collections.h"
#include "QuorKit/Helpers/GeometryHelpers.h"
#include "QuorKit/Helpers/Text.h"
#include "QuorKit/Helpers/TextAttributes.h"

#include "Platform/Foundation/Unicode.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace QuorKit;

// One application for the font and palette tests, torn down before the process ends.
class QtEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    // Qt picks its platform plugin while QApplication is constructed, so the variable must be set
    // first. With "offscreen" the tests need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  // QApplication takes argc by reference and keeps using argc and argv for its whole life. They
  // are therefore members, declared before app_ so that they are destroyed after it.
  int argc_ = 1;
  // The name has 19 characters, and the terminating null makes 20. The array is writable because
  // argv holds char*, not const char*.
  char name_[20] = "QuorKitHelpersTests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};
// This initialiser runs before main, so the environment is registered before the tests start.
// GoogleTest takes ownership of the object, which must not be deleted here.
const auto* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

TEST(BundleName, FallsBackToApp) {
  struct Case {
    std::optional<InfoDictionary> info;
    std::string name;
  };
  // Only a missing dictionary or a missing CFBundleName key leads to "App". An identifier is not
  // used as a substitute name.
  const std::vector<Case> cases = {
      {InfoDictionary{{"CFBundleName", "Mousepad"}}, "Mousepad"},
      {InfoDictionary{{"CFBundleName", ""}}, ""},  // present but empty is still a name
      {InfoDictionary{{"CFBundleIdentifier", "org.xfce.mousepad"}}, "App"},
      {std::nullopt, "App"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bundleName(Bundle{"/x.desktop", std::nullopt, c.info}), c.name);
  }
}

TEST(BundleName, MainBundleNameIsReadOnce) {
  const std::string& first = mainBundleName();
  EXPECT_EQ(first, bundleName(BundleClient::liveValue().main()));
  // Equal addresses show that the second call returns the stored string and does not build a new
  // one.
  EXPECT_EQ(&mainBundleName(), &first);
}

TEST(Text, ObjectReplacementCharacterIsOneCharacter) {
  const std::string& orc = objectReplacementCharacter();
  // These three bytes are the UTF-8 form of U+FFFC, so byte length and character count differ: 3
  // against 1.
  EXPECT_EQ(orc, "\xEF\xBF\xBC");
  EXPECT_EQ(platform::unicode::graphemeCount(orc), 1u);
  EXPECT_EQ(orc.find(' '), std::string::npos);
  EXPECT_EQ(&objectReplacementCharacter(), &orc);
}

TEST(TextAttributes, SharedDictionaries) {
  const TextAttributes& middle = truncatingMiddleParagraphAttributes();
  EXPECT_EQ(middle.count(), 1u);
  EXPECT_EQ(middle.elideMode, Qt::ElideMiddle);
  EXPECT_EQ(&truncatingMiddleParagraphAttributes(), &middle);

  const TextAttributes& bold = boldUnderlinedAttributes();
  EXPECT_EQ(bold.count(), 2u);
  ASSERT_TRUE(bold.font);
  EXPECT_EQ(bold.font->weight(), QFont::Bold);
  // Bold and underline must be the only changes, so the size still has to match the general system
  // font.
  EXPECT_EQ(bold.font->pointSizeF(),
            QFontDatabase::systemFont(QFontDatabase::GeneralFont).pointSizeF());
  const QTextCharFormat format = bold.charFormat();
  EXPECT_EQ(format.underlineStyle(), QTextCharFormat::SingleUnderline);
  EXPECT_EQ(format.fontWeight(), QFont::Bold);
  EXPECT_EQ(&boldUnderlinedAttributes(), &bold);
}

TEST(TextAttributes, SmallSecondaryText) {
  QLabel label("Analytics");
  applySmallSecondaryText(label);
  const QFont small = smallSystemFont();
  EXPECT_LT(small.pointSizeF(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).pointSizeF());
  EXPECT_EQ(label.font().pointSizeF(), small.pointSizeF());
  EXPECT_EQ(label.font().family(), small.family());
  // Secondary text is drawn in the palette's placeholder colour. Comparing two roles of the same
  // palette keeps the check independent of the theme.
  EXPECT_EQ(label.palette().color(QPalette::Active, QPalette::WindowText),
            label.palette().color(QPalette::Active, QPalette::PlaceholderText));
}

TEST(Collections, SafeAtNeverLeavesTheBounds) {
  std::vector<int> items{10, 20, 30};
  const std::vector<int> empty;
  struct Case {
    std::ptrdiff_t index;
    std::optional<int> value;
  };
  // With three items the valid indices are 0 to 2. Index 3 is the first one past the end, and the
  // signed index type lets -1 be tested as a real negative.
  for (const Case& c : std::vector<Case>{{0, 10}, {2, 30}, {3, {}}, {-1, {}}, {1 << 30, {}}}) {
    // A null pointer means out of bounds. The next line turns it into an empty optional so that it
    // can be compared with the table.
    const int* element = safeAt(items, c.index);
    EXPECT_EQ(element ? std::optional(*element) : std::nullopt, c.value) << c.index;
  }
  EXPECT_EQ(safeAt(empty, 0), nullptr);
  *safeAt(items, 1) = 21;
  // The pointer refers to the element inside the vector, not to a copy, so the write of 21 shows
  // up in items.
  EXPECT_EQ(items[1], 21);
}

struct Row {
  std::string title;
  int score;
  bool operator==(const Row&) const = default;
};

TEST(Collections, SortingGroupingAndConversions) {
  const std::vector<Row> rows{{"Save", 3}, {"Open", 1}, {"Close", 2}, {"Quit", 1}};
  const auto byTitle = sortedByKeyPath(rows, &Row::title);
  EXPECT_EQ(byTitle, (std::vector<Row>{{"Close", 2}, {"Open", 1}, {"Quit", 1}, {"Save", 3}}));
  const auto byScore = sortedByKeyPath(rows, &Row::score);
  EXPECT_EQ(byScore.back(), (Row{"Save", 3}));
  // "Open" and "Quit" both score 1, so only the score is checked and the order of the tie is left
  // open.
  EXPECT_EQ(byScore.front().score, 1);
  EXPECT_TRUE(sortedByKeyPath(std::vector<Row>{}, &Row::title).empty());

  const auto groups = grouped(rows, &Row::score);
  // The scores 3, 1, 2, 1 give three distinct keys, and the two rows with score 1 share a group.
  EXPECT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups.at(1), (std::vector<Row>{{"Open", 1}, {"Quit", 1}}));  // sequence order
  // An exception from the key function must reach the caller instead of being swallowed.
  EXPECT_THROW(grouped(rows, [](const Row&) -> int { throw std::runtime_error("key"); }),
               std::runtime_error);

  EXPECT_EQ(array(std::deque<char>{'a', 'b'}), (std::vector<char>{'a', 'b'}));
  EXPECT_EQ(set(std::vector<int>{3, 1, 3, 2, 1}), (std::unordered_set<int>{1, 2, 3}));
}

TEST(Geometry, ScaledToFit) {
  struct Case {
    CGSize size, bounds, expected;
  };
  // One factor applies to both sides. For 100 x 400 in 50 x 100 the ratios are 0.5 and 0.25; the
  // smaller wins and gives 25 x 100.
  const std::vector<Case> cases = {
      {{200, 100}, {100, 100}, {100, 50}},
      {{50, 20}, {100, 100}, {50, 20}},  // never scaled up
      {{0, 0}, {100, 100}, {0, 0}},
      {{0.5, 10}, {100, 100}, {0.25, 5}},  // a side below one point counts as one
      {{100, 400}, {50, 100}, {25, 100}},
  };
  for (const auto& c : cases) {
    const CGSize fitted = scaledToFit(c.size, c.bounds);
    EXPECT_DOUBLE_EQ(fitted.width, c.expected.width);
    EXPECT_DOUBLE_EQ(fitted.height, c.expected.height);
  }
  EXPECT_DOUBLE_EQ(degreesToRadians(180), std::numbers::pi);
  EXPECT_DOUBLE_EQ(degreesToRadians(-90), -std::numbers::pi / 2);
}

}  // namespace
