#include <gtest/gtest.h>

#include <QApplication>

#include <QLineEdit>
#include <cstdlib>
#include <memory>
#include "QuorKit/Tests/AppKitHelpers/TestApplication.h"

#include "QuorKit/AppKitHelpers/ViewHelpers.h"

namespace {

using namespace QuorKit;

QApplication& app() {
  return apptest::application();
}

NSEventValue keyDown(std::string chars, std::uint16_t code, std::uint64_t flags = 0) {
  return NSEventValue::key(NSEventType::keyDown, {}, 0, 0, flags, chars, chars, code, std::nullopt,
                           false);
}

TEST(ReplayKeyDown, RecordedKeysReachTheReceiverAsPresses) {
  app();
  QLineEdit edit;
  replayKeyDown(&edit, keyDown("a", 0));
  replayKeyDown(&edit, keyDown("b", 11));
  EXPECT_EQ(edit.text(), "ab");
  replayKeyDown(&edit, keyDown("", 115));  // Home
  replayKeyDown(&edit, keyDown("c", 8));
  EXPECT_EQ(edit.text(), "cab");
  replayKeyDown(&edit, keyDown("", 51));  // Backspace
  EXPECT_EQ(edit.text(), "ab");
  // Only key values are replayed.
  replayKeyDown(&edit, NSEventValue::other(NSEventType::flagsChanged, {}, 0, 0, 0));
  replayKeyDown(nullptr, keyDown("x", 7));
  EXPECT_EQ(edit.text(), "ab");
}

TEST(Separator, HasTheAxisShapeAndStartingSize) {
  app();
  std::unique_ptr<QFrame> h(makeSeparator(Axis::horizontal));
  std::unique_ptr<QFrame> v(makeSeparator(Axis::vertical));
  EXPECT_EQ(h->frameShape(), QFrame::HLine);
  EXPECT_EQ(h->size(), QSize(96, 5));
  EXPECT_EQ(v->frameShape(), QFrame::VLine);
  EXPECT_EQ(v->size(), QSize(5, 96));
  EXPECT_EQ(insets(3, 7), QMargins(3, 7, 3, 7));
  EXPECT_EQ(CACornerMask::topLeft | CACornerMask::topRight | CACornerMask::bottomLeft |
                CACornerMask::bottomRight,
            CACornerMask::all);
}

}  // namespace
