/*
 * Drives the reducers of the search field, the outline, the main window and the browsing-mode
 * picker through a test store. A typical case builds a state, sends an action with a closure that
 * makes the expected change, then receives the delegate action the reducer answers with. A send
 * without a closure expects the state to stay as it was, and one without a receive expects no
 * answer. Browsing modes sit in a shared value outside this pattern, so tests read them directly,
 * and the window tests replace the window manager client with one that records its calls.
 */
#include <gtest/gtest.h>

#include "Features/BrowsingModePickerFeature/BrowsingModePickerFeature.h"
#include "Features/MainWindowFeature/MainWindowFeature.h"
#include "Features/OutlineFeature/OutlineFeature.h"
#include "Features/SearchFieldFeature/SearchFieldFeature.h"
#include "Platform/Store/TestStore.h"
#include "QuorKitPrivate/QuorAgentWindow/QuorAgentWindowManagerClient.h"

namespace {

using namespace Tavrel;
using ID = OutlineItem::ID;
using QuorKit::NSEventValue;

// Backs the mode with an in-memory defaults store, so the tests that switch modes write there.
platform::Shared<BrowsingMode> memoryBrowsingMode() {
  return sharedBrowsingMode(platform::DefaultsStore::inMemory());
}

// --- search field --------------------------------------------------------------------------

using SF = SearchFieldFeature;
using SFStore = platform::TestStore<SF::State, SF::Action>;

SF::State searchState(std::string query) {
  SF::State state;
  state.query = std::move(query);
  state.browsingMode = memoryBrowsingMode();
  return state;
}

// The text is trimmed first and only then compared with the query; a delegate action goes up only
// if the two still differ, and it carries the trimmed text.
TEST(SearchFieldFeature, TextIsTrimmedAndComparedCanonically) {
  struct Case {
    std::string query;
    std::string text;
    std::optional<std::string> delegated;
  };
  // "  open\t\n" trims to "open" and equals the query, so nothing is delegated. U+2029 is trimmed
  // like a space, and "e" with the combining U+0301 equals the single character U+00E9. " open r "
  // loses its outer spaces but keeps the inner one, so "open r" goes up.
  const Case cases[] = {
      {"open", "  open\t\n", std::nullopt},
      {"", " \t\u2029", std::nullopt},
      {"caf\u00e9", "cafe\u0301 ", std::nullopt},
      {"open", " open r ", "open r"},
      {"", "x", "x"},
  };
  for (const auto& c : cases) {
    SFStore store(searchState(c.query), SF::reduce);
    store.send(SF::view(SF::ViewAction::DidChangeText{c.text}));  // the query stays as it was
    if (c.delegated) store.receive(SF::delegate(SF::DelegateAction::DidChangeText{*c.delegated}));
  }
}

TEST(SearchFieldFeature, SelectorsBecomeDelegateActions) {
  using S = SF::Selector;
  using D = SF::DelegateAction;
  namespace Flags = QuorKit::NSEventModifierFlags;
  auto key = [](NSEventValue e) { return SF::delegate(D::DidPerformKeyAction{std::move(e)}); };
  // The Option flag is what separates a jump from a step: up and down with it go to the beginning
  // and the end, left and right with it move by a word. Paging and scrolling to either end have
  // keys of their own.
  const std::pair<S, SF::Action> cases[] = {
      {S::cancel, SF::delegate(D::DidPerformCancel{})},
      {S::insertNewline, SF::delegate(D::DidPressReturn{})},
      {S::moveDown, key(NSEventValue::downArrow(0))},
      {S::moveUp, key(NSEventValue::upArrow(0))},
      {S::moveToBeginning, key(NSEventValue::upArrow(Flags::option))},
      {S::moveToEnd, key(NSEventValue::downArrow(Flags::option))},
      {S::moveLeft, key(NSEventValue::leftArrow(0))},
      {S::moveRight, key(NSEventValue::rightArrow(0))},
      {S::moveWordRight, key(NSEventValue::rightArrow(Flags::option))},
      {S::moveWordLeft, key(NSEventValue::leftArrow(Flags::option))},
      {S::scrollPageUp, key(NSEventValue::pageUp())},
      {S::scrollPageDown, key(NSEventValue::pageDown())},
      {S::scrollToBeginningOfDocument, key(NSEventValue::home())},
      {S::scrollToEndOfDocument, key(NSEventValue::end())},
  };
  // A new store for each selector, so no case starts from what an earlier one left.
  for (const auto& [selector, expected] : cases) {
    SFStore store(searchState("q"), SF::reduce);
    store.send(SF::view(SF::ViewAction::DidPerformSelector{selector}));
    store.receive(expected);
  }
  // Guards the table above: if key events compared equal whatever their modifiers, moveUp and
  // moveToBeginning could be swapped in the reducer and the loop would still pass.
  EXPECT_NE(key(NSEventValue::upArrow(0)), key(NSEventValue::upArrow(Flags::option)));
}

TEST(SearchFieldFeature, DeleteLeavesTheScopeOnlyFromAnEmptyQuery) {
  for (auto selector : {SF::Selector::deleteBackward, SF::Selector::deleteToBeginningOfLine}) {
    // The query is the one from before the deletion. When it is already empty there is no text
    // left to delete, so the key clears the scope instead.
    SFStore empty(searchState(""), SF::reduce);
    empty.send(SF::view(SF::ViewAction::DidPerformSelector{selector}));
    empty.receive(SF::delegate(SF::DelegateAction::DidClearScope{}));

    // One character left: this deletion empties the field, but the scope stays.
    SFStore one(searchState("a"), SF::reduce);
    one.send(SF::view(SF::ViewAction::DidPerformSelector{selector}));
  }
}

TEST(SearchFieldFeature, FocusClearScopeAndDelegates) {
  auto state = searchState("");
  state.shouldFocus = true;
  SFStore store(state, SF::reduce);
  // The focus request is used up once: the first DidFocus lowers the flag, and the second finds it
  // down and changes nothing.
  store.send(SF::view(SF::ViewAction::DidFocus{}), [](SF::State& s) { s.shouldFocus = false; });
  store.send(SF::view(SF::ViewAction::DidFocus{}));
  store.send(SF::view(SF::ViewAction::DidClearScope{}));
  store.receive(SF::delegate(SF::DelegateAction::DidClearScope{}));
  // Delegate actions are meant for the parent, so the reducer itself neither changes the state nor
  // answers.
  store.send(SF::delegate(SF::DelegateAction::DidPressReturn{}));
}

TEST(SearchFieldFeature, AppIconFollowsTheBundle) {
  using D = QuorKit::NSImageDescriptor;
  auto state = searchState("");
  // Without app info the icon is described by a content type; once a bundle path is set, by that
  // path.
  EXPECT_TRUE(std::holds_alternative<D::ContentType>(state.appIcon().value()));
  state.appInfo = {"Mousepad", "/usr/share/applications/org.xfce.mousepad.desktop"};
  EXPECT_EQ(state.appIcon(), D(D::Path{"/usr/share/applications/org.xfce.mousepad.desktop"}));
}

// --- outline -------------------------------------------------------------------------------

using OF = OutlineFeature;
using OFStore = platform::TestStore<OF::State, OF::Action>;
using OD = OF::Action::Delegate;

// Builds a row with just the two things a selection is checked for, its identifier and its path
// components.
OutlineItem row(ID id, std::vector<std::string> path) {
  OutlineItem r = makeIDOnlyOutlineItem(std::move(id));
  r.pathComponents = std::move(path);
  return r;
}

TEST(OutlineFeature, DoubleClickRunsOnlyTheSelectedRow) {
  const ID selected = ID::menuItem({0, 1, 2});
  struct Case {
    const char* name;
    int row, column;
    std::optional<ID> item;
    bool delegated;
  };
  // A click counts only inside the rows and columns and on the selected item. The third case has
  // the right item but column -1, the fourth a valid position but another item, so neither
  // condition can stand in for the other.
  const Case cases[] = {
      {"on the selected row", 3, 0, selected, true},
      {"below the last row", -1, 0, std::nullopt, false},
      {"outside the columns", 3, -1, selected, false},
      {"on a group row", 0, 0, ID::groupRow(GroupRow::menuItems), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OF::State state;
    state.selection = selected;
    OFStore store(state, OF::reduce);
    store.send(OF::Action::DidDoubleClick{c.row, c.column, c.item});
    if (c.delegated) store.receive(OD{OD::DidDoubleClick{}});
  }
}

TEST(OutlineFeature, SelectionSetsThePath) {
  OFStore store(OF::State{}, OF::reduce);
  const auto recent = row(ID::menuItem({0, 1, 4}), {"File", "Open Recent"});
  // The path moves together with the selection: clearing one must clear the other, or the status
  // bar would keep the path of a row no longer selected.
  store.send(OF::Action::DidChangeSelection{recent}, [&](OF::State& s) {
    s.selection = recent.id;
    s.statusBarPath = {"File", "Open Recent"};
  });
  store.send(OF::Action::DidChangeSelection{std::nullopt}, [](OF::State& s) {
    s.selection.reset();
    s.statusBarPath.clear();
  });
}

TEST(OutlineFeature, ExpansionCountsAndEvents) {
  OFStore store(OF::State{}, OF::reduce);
  const ID file = ID::menuItem({0, 1});
  // The count arrives with the action and is taken even when the expanded set stays the same.
  // Expanding `file` a second time still moves 12 to 13, and collapsing {0, 9}, which was never
  // expanded, still moves it to 11.
  store.send(OF::Action::ItemExpanded{file, 12}, [&](OF::State& s) {
    s.expandedItems.insert(file);
    s.itemCount = 12;
  });
  store.send(OF::Action::ItemExpanded{file, 13}, [](OF::State& s) { s.itemCount = 13; });
  store.send(OF::Action::ItemCollapsed{ID::menuItem({0, 9}), 11},
             [](OF::State& s) { s.itemCount = 11; });
  store.send(OF::Action::ItemCollapsed{file, 4}, [&](OF::State& s) {
    s.expandedItems.erase(file);
    s.itemCount = 4;
  });
  store.send(OF::Action::DidPerformEvent{});  // already absent: nothing changes
}

TEST(OutlineFeature, ReportsGoUpAsDelegates) {
  OF::State state;
  state.currentEvent = OF::CurrentEvent::scroll(OF::ScrollEvent::pageDown);
  OFStore store(state, OF::reduce);
  store.send(OF::Action::DidPerformEvent{}, [](OF::State& s) { s.currentEvent.reset(); });
  store.send(OF::Action::DidChangeIntrinsicContentHeight{300});
  store.receive(OD{OD::DidChangeIntrinsicContentHeight{300}});
  // This action carries no row or column to check, and it goes up as the same delegate as a double
  // click on the selected row.
  store.send(OF::Action::DidPerformDoubleAction{});
  store.receive(OD{OD::DidDoubleClick{}});
  store.send(OD{OD::DidDoubleClick{}});
}

TEST(OutlineFeature, ItemCountText) {
  // Zero gives an empty text, not "0 Items"; only 1 takes the singular, and 1000 has no thousands
  // separator.
  const std::pair<int, std::string> cases[] = {
      {0, ""}, {1, "1 Item"}, {2, "2 Items"}, {1000, "1000 Items"}};
  for (const auto& [count, text] : cases) {
    OF::State state;
    state.itemCount = count;
    EXPECT_EQ(state.itemCountText(), text);
  }
}

// --- main window ---------------------------------------------------------------------------

using MW = MainWindowFeature;
using MWStore = platform::TestStore<MW::State, MW::Action>;
using MD = MW::Action::Delegate;

struct ManagerCalls {
  std::vector<QuorKit::CGRect> stored;
};

// Gives the store a client that answers each position query with `point` and adds each stored
// frame to `calls`. The closures hold the record by shared pointer, so the test can read it after
// the store has run.
platform::DependencySetup manager(std::shared_ptr<ManagerCalls> calls,
                                  std::optional<QuorKit::CGPoint> point) {
  return [calls, point](platform::DependencyValues& values) {
    QuorKitPrivate::QuorAgentWindowManagerClient client;
    client.getTopLeftPoint = [point](QuorKit::CGRect) { return point; };
    client.setTopLeftPoint = [calls](QuorKit::CGRect frame, QuorKit::Screen) {
      calls->stored.push_back(frame);
    };
    values.set<QuorKitPrivate::QuorAgentWindowManagerClient>(client);
  };
}

// Starts visible, so that closing shows as a change of `isVisible`.
MW::State windowState() {
  MW::State state;
  state.browsingMode = memoryBrowsingMode();
  state.isVisible = true;
  return state;
}

TEST(MainWindowFeature, KeyStatus) {
  auto calls = std::make_shared<ManagerCalls>();
  const QuorKit::CGRect frame{{100, 200}, {640, 300}};
  MWStore store(windowState(), MW::reduce, manager(calls, QuorKit::CGPoint{10, 900}));
  store.send(MW::Action::DidBecomeKey{frame}, [](MW::State& s) {
    s.topLeftPoint = QuorKit::CGPoint{10, 900};
  });
  store.send(MW::Action::DidResignKey{frame, QuorKit::Screen{}}, [&](MW::State& s) {
    s.frame = frame;
    s.isVisible = false;
  });
  store.receive(MD{MD::DidDisappear{}});
  // Exactly one frame: becoming key only asks for the position, and resigning key stores it.
  EXPECT_EQ(calls->stored, std::vector<QuorKit::CGRect>{frame});
}

// A panel on no screen (its output unplugged) must still close and report it, or the session
// is never saved and the input source never restored.
TEST(MainWindowFeature, LosingKeyStatusWithoutAScreenStillCloses) {
  auto calls = std::make_shared<ManagerCalls>();
  const QuorKit::CGRect frame{{0, 0}, {640, 82}};
  MWStore store(windowState(), MW::reduce, manager(calls, std::nullopt));
  store.send(MW::Action::DidResignKey{frame, std::nullopt}, [&](MW::State& s) {
    s.frame = frame;
    s.isVisible = false;
  });
  store.receive(MD{MD::DidDisappear{}});
  // The client stores a position for a given screen, and here there is none, so it must not be
  // called.
  EXPECT_TRUE(calls->stored.empty());
}

TEST(MainWindowFeature, MenuCommands) {
  auto state = windowState();
  MWStore store(state, MW::reduce);
  // 0 and 8 are the ends of the badge range, Ctrl+1 and Ctrl+9; the tag goes up unchanged.
  for (int tag : {0, 8}) {
    store.send(MW::Action::QuickSelectMenuItemClicked{tag});
    store.receive(MD{MD::QuickSelectMenuItemClicked{tag}});
  }
  store.send(MW::Action::ViewAsOutlineMenuItemClicked{});
  // Read from the test's own `state`: the mode is a shared value, so the reducer's change shows
  // here.
  EXPECT_EQ(state.browsingMode.get(), BrowsingMode::outline);
  store.send(MW::Action::ViewAsListMenuItemClicked{});
  EXPECT_EQ(state.browsingMode.get(), BrowsingMode::list);
  store.send(MD{MD::DidDisappear{}});
}

// --- browsing-mode picker ------------------------------------------------------------------

TEST(BrowsingModePickerFeature, SegmentsChooseTheMode) {
  using BP = BrowsingModePickerFeature;
  // Segment 1 means the outline; 0, -1 and 5 all give the list. One store runs through the cases
  // in order, and the outline comes before each list case, so a list result is a real change and
  // not a leftover.
  const std::pair<int, BrowsingMode> cases[] = {
      {1, BrowsingMode::outline}, {0, BrowsingMode::list},    {1, BrowsingMode::outline},
      {-1, BrowsingMode::list},   {1, BrowsingMode::outline}, {5, BrowsingMode::list}};
  BP::State state{memoryBrowsingMode()};
  platform::TestStore<BP::State, BP::Action> store(state, BP::reduce);
  for (const auto& [segment, mode] : cases) {
    store.send(BP::Action::SelectedSegmentChanged{segment});
    EXPECT_EQ(state.browsingMode.get(), mode) << segment;
  }
}

}  // namespace
