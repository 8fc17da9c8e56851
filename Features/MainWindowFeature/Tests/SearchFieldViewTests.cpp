/*
 * Drives a shown SearchFieldView with synthetic keys and clicks, then checks its text, its caret
 * and the actions it sends. Each test of the view builds a Fixture whose store logs every action
 * before reducing it, and viewActions() reads that log. Typing done as preparation is logged too,
 * so tests clear the log right before the key or click they judge. The last test calls
 * searchFieldCommand directly and needs no widget.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "Features/SearchFieldFeature/SearchFieldView.h"
#include "ViewFixture.h"

namespace {

using namespace Tavrel;
using SF = SearchFieldFeature;
using S = SF::Selector;

// The order of the members matters: a QWidget may not be built before the QApplication, and the
// view takes the store. Destruction runs backwards, so the view goes while its store still lives.
struct Fixture {
  QApplication& application = viewtest::app();
  viewtest::RecordingStore<SF> recording{[] {
    SF::State s;
    s.browsingMode = sharedBrowsingMode(platform::DefaultsStore::inMemory());
    return s;
  }()};
  SearchFieldView view{recording.store};

  Fixture() {
    view.resize(400, 52);
    view.show();
    view.searchField()->setFocus();
  }
  std::vector<SF::Action>& actions() { return *recording.actions; }
  // Keeps the order of sending and drops actions of other kinds, such as the delegate action in
  // ShowsTheState, so exact counts cover view actions alone.
  std::vector<SF::ViewAction> viewActions() {
    std::vector<SF::ViewAction> out;
    for (const auto& a : actions()) {
      if (const auto* v = std::get_if<SF::View>(&a.value)) out.push_back(v->action);
    }
    return out;
  }
};

SF::ViewAction selector(S s) {
  return SF::ViewAction{SF::ViewAction::DidPerformSelector{s}};
}

TEST(SearchFieldView, CommandKeysLeaveTextAndCaretAlone) {
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    S expected;
  };
  const Case cases[] = {
      {Qt::Key_Return, Qt::NoModifier, S::insertNewline},
      {Qt::Key_Escape, Qt::NoModifier, S::cancel},
      {Qt::Key_Down, Qt::NoModifier, S::moveDown},
      {Qt::Key_Up, Qt::NoModifier, S::moveUp},
      {Qt::Key_Left, Qt::NoModifier, S::moveLeft},
      {Qt::Key_Right, Qt::NoModifier, S::moveRight},
      {Qt::Key_Left, Qt::ControlModifier, S::moveWordLeft},
      {Qt::Key_Right, Qt::ControlModifier, S::moveWordRight},
      {Qt::Key_Up, Qt::AltModifier, S::moveToBeginning},
      {Qt::Key_Down, Qt::AltModifier, S::moveToEnd},
      {Qt::Key_PageUp, Qt::NoModifier, S::scrollPageUp},
      {Qt::Key_PageDown, Qt::NoModifier, S::scrollPageDown},
      {Qt::Key_Home, Qt::NoModifier, S::scrollToBeginningOfDocument},
      {Qt::Key_End, Qt::NoModifier, S::scrollToEndOfDocument},
  };
  for (const auto& c : cases) {
    // A new fixture for each key, so state reduced from one key cannot affect the next.
    Fixture f;
    QTest::keyClicks(f.view.searchField(), "open file");
    // Position 4 of "open file" is the space, with text on both sides. The field's own Left would
    // give 3, Home 0 and End 9, so a caret still at 4 shows that the key was kept from it.
    f.view.searchField()->setCursorPosition(4);
    f.actions().clear();
    QTest::keyClick(f.view.searchField(), c.key, c.modifiers);
    EXPECT_EQ(f.view.searchField()->text(), "open file") << int(c.key);
    EXPECT_EQ(f.view.searchField()->cursorPosition(), 4) << int(c.key);
    // Stops here when nothing was sent, as front() of an empty vector is undefined. Later actions
    // are tolerated: only the first is compared.
    ASSERT_FALSE(f.viewActions().empty()) << int(c.key);
    EXPECT_EQ(f.viewActions().front(), selector(c.expected)) << int(c.key);
  }
}

TEST(SearchFieldView, TypingSendsTheWholeText) {
  Fixture f;
  QTest::keyClicks(f.view.searchField(), "ab");
  const auto actions = f.viewActions();
  ASSERT_GE(actions.size(), 2u);
  EXPECT_EQ(actions.back(), SF::ViewAction{SF::ViewAction::DidChangeText{"ab"}});
}

TEST(SearchFieldView, DeletionsReportFirstThenEdit) {
  {
    Fixture f;
    QTest::keyClicks(f.view.searchField(), "abc");
    f.actions().clear();
    QTest::keyClick(f.view.searchField(), Qt::Key_Backspace);
    EXPECT_EQ(f.view.searchField()->text(), "ab");
    const auto actions = f.viewActions();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0], selector(S::deleteBackward));
    EXPECT_EQ(actions[1], SF::ViewAction{SF::ViewAction::DidChangeText{"ab"}});
  }
  {
    Fixture f;
    QTest::keyClicks(f.view.searchField(), "open file");
    // The caret stands after "open ", so the deletion takes positions 0 to 4.
    f.view.searchField()->setCursorPosition(5);
    f.actions().clear();
    QTest::keyClick(f.view.searchField(), Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(f.view.searchField()->text(), "file");
    const auto actions = f.viewActions();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0], selector(S::deleteToBeginningOfLine));
    EXPECT_EQ(actions[1], SF::ViewAction{SF::ViewAction::DidChangeText{"file"}});
  }
}

TEST(SearchFieldView, ShowsTheState) {
  Fixture f;
  EXPECT_TRUE(f.view.scopeBarView()->isHidden());
  EXPECT_EQ(f.view.imageView()->toolTip(), "Unknown Application");
  // The application writes state through the root store; here a reducer-free write is enough:
  // the view only reads.
  auto& state = const_cast<SF::State&>(f.recording.store.state());
  state.scopeLabel = "File";
  state.query = "new";
  f.recording.store.send(SF::delegate(SF::DelegateAction::DidPressReturn{}));  // a batch ends
  EXPECT_FALSE(f.view.scopeBarView()->isHidden());
  EXPECT_EQ(f.view.scopeBarView()->scopeButton()->text(), "File");
  EXPECT_EQ(f.view.searchField()->text(), "new");
  // Forgets what the send above logged, so the whole-vector comparison proves that the click sends
  // exactly one view action.
  f.actions().clear();
  QTest::mouseClick(f.view.scopeBarView()->clearButton(), Qt::LeftButton);
  EXPECT_EQ(f.viewActions(),
            std::vector<SF::ViewAction>{SF::ViewAction{SF::ViewAction::DidClearScope{}}});
}

TEST(SearchFieldCommand, OtherKeysAreTheFieldsOwn) {
  EXPECT_FALSE(searchFieldCommand(Qt::Key_A, Qt::NoModifier));
  EXPECT_FALSE(searchFieldCommand(Qt::Key_Return, Qt::ControlModifier));  // reveal, the window's
  EXPECT_FALSE(searchFieldCommand(Qt::Key_Delete, Qt::NoModifier));
  // Arrow keys on the numeric pad carry KeypadModifier, which must not hide the command.
  EXPECT_TRUE(searchFieldCommand(Qt::Key_Down, Qt::KeypadModifier));
}

}  // namespace
