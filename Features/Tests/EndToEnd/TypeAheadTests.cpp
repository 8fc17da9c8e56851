// Keys typed right after choosing a row reach what the pressed item opens, whole and in order, as
// they do after the application's own shortcut: none lands in the document, in an open menu
// (where a letter is another item's mnemonic: "q" is mousepad's Quit) or nowhere.

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Features/Tests/EndToEnd/Harness/Desktop.h"
#include "Features/Tests/EndToEnd/Harness/Tavrel.h"
#include "Platform/X11/Connection.h"
#include "QuorKit/Features/HotKeyManager/Modifiers.h"
#include "TestSupport/NotificationService.h"
#include "TestSupport/Pointer.h"
#include "TestSupport/SampleApp/SampleMenus.h"

namespace {

using namespace e2e;

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += "\"" + t + "\" ";
  return out;
}

bool hasWindowTitled(pid_t pid, const std::string& prefix) {
  for (const auto& w : clientWindows())
    if (w.pid == pid && w.title.rfind(prefix, 0) == 0) return true;
  return false;
}

enum class Pace { human, burst };

// A person's pace: about 120 ms a letter.
constexpr auto kHumanLetterGap = std::chrono::milliseconds(120);

// Shows the panel over pid's window, types `query` until `row` leads, chooses it with Return and
// types `text` right behind it, in one burst or at a person's pace.
testing::AssertionResult chooseAndTypeBehind(Tavrel& tavrel, Keyboard& keys, pid_t pid,
                                             const std::string& query, const std::string& row,
                                             const std::string& text, Pace pace) {
  if (auto active = activate(pid); !active) return active;
  if (!shown(showPanel(tavrel, keys)))
    return testing::AssertionFailure() << "no panel: " << describe(tavrel.panel());
  keys.type(query);
  const PanelView panel = tavrel.waitForPanel(
      [&](const PanelView& p) { return shown(p) && firstResult(p) == row; }, 20s);
  if (firstResult(panel) != row)
    return testing::AssertionFailure() << "\"" << row << "\" does not lead: " << describe(panel);
  if (pace == Pace::burst) {
    std::vector<Stroke> burst{{XK_Return, 0}};
    const auto letters = strokes(text);
    burst.insert(burst.end(), letters.begin(), letters.end());
    typeBurst(burst);
  } else {
    keys.press(XK_Return);
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(kHumanLetterGap);
      keys.type(text.substr(i, 1));
    }
  }
  return testing::AssertionSuccess();
}

// An application whose Save As opens a dialog with a name field.
struct SaveAsCase {
  const char* name;
  const char* row;  // Save As's row in the panel
  std::function<testsupport::AppProcess()> start;
  bool hasDocument;  // a document that a stray letter would reach
};

testsupport::AppProcess sampleWithSaveDialog(const char* mode) {
  testsupport::LaunchOptions options;
  options.arguments = {"--save-as-dialog", mode};
  return testsupport::startSampleAppGtk(options);
}

const SaveAsCase kSaveAsCases[] = {
    // Its Save As has a shortcut (Shift+Ctrl+S), which the press types.
    {"mousepad", "Save As...", [] { return testsupport::startMousepad(); }, true},
    // Without one, the press goes through the File menu.
    {"GtkSampleWithoutAShortcut", "Save As\u2026", [] { return sampleWithSaveDialog("plain"); },
     false},
    {"GtkSampleWithAShortcut", "Save As\u2026", [] { return sampleWithSaveDialog("shortcut"); },
     false},
};

class TavrelTypeAheadSaveAs : public testing::TestWithParam<SaveAsCase> {};

TEST_P(TavrelTypeAheadSaveAs, AFileNameTypedRightAfterReturnReachesTheSaveAsDialogWhole) {
  const SaveAsCase& c = GetParam();
  TavrelHome home;
  // Each round types its query afresh.
  home.store({.clearSearchStateImmediately = true});
  auto app = c.start();
  Tavrel tavrel(home);
  Keyboard keys;
  const pid_t pid = app.pid();
  ASSERT_TRUE(activate(pid));
  // Text in the document: Quit would ask whether to save it, and a stray letter would show.
  const std::string document = "hello";
  if (c.hasDocument) {
    keys.type(document);
    ASSERT_TRUE(waitUntil([&] { return editableText(pid) == document; }, 10s))
        << "the document reads " << editableText(pid).value_or("(none)");
  }

  // Letters that are mnemonics in the File menu: "q" is Quit.
  const std::string name = "qqqqqq";
  for (int round = 0; round < 10; ++round) {
    const Pace pace = round % 2 == 0 ? Pace::human : Pace::burst;
    SCOPED_TRACE((pace == Pace::human ? "at a person's pace, round " : "in a burst, round ") +
                 std::to_string(round));
    ASSERT_TRUE(chooseAndTypeBehind(tavrel, keys, pid, "save as", c.row, name, pace));

    const auto dialog = waitForWindowTitled(pid, "Save As", 20s);
    if (!dialog) screenshot("no-dialog-" + std::to_string(round));
    ASSERT_TRUE(dialog) << "no Save As dialog; the application "
                        << (app.running() ? "runs" : "has quit");
    std::vector<std::string> texts;
    const bool whole = waitUntil(
        [&] {
          texts = editableTexts(pid);
          for (const auto& t : texts)
            if (t == name) return true;
          return false;
        },
        10s);
    screenshot("save-as-" + std::to_string(round));
    EXPECT_TRUE(whole) << "editable texts: " << joined(texts);
    EXPECT_FALSE(hasWindowTitled(pid, "Save changes")) << "Quit ran";

    // The Name field's completion list may be open over the dialog (GTK shows it while the
    // folder loads): Escape closes that first.
    bool closed = false;
    for (int escape = 0; escape < 3 && !closed; ++escape) {
      keys.press(XK_Escape);
      closed = waitUntil([&] { return !hasWindowTitled(pid, "Save As"); }, 10s);
    }
    ASSERT_TRUE(closed) << "Escape left the dialog open";
    ASSERT_TRUE(app.running()) << "the application quit";
    if (c.hasDocument) {
      EXPECT_EQ(editableText(pid), document) << "a letter reached the document";
    }
  }
  EXPECT_TRUE(noGrabHeld());
  EXPECT_TRUE(tavrel.running());
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAShortcut, TavrelTypeAheadSaveAs,
                         testing::ValuesIn(kSaveAsCases),
                         [](const testing::TestParamInfo<SaveAsCase>& info) {
                           return std::string(info.param.name);
                         });

// An application whose Tools > Sticky Note opens a window of its own, not modal, with a text field
// that takes the keyboard (sample::Behaviour::window).
struct NoteCase {
  const char* name;
  std::function<std::optional<testsupport::AppProcess>()> start;  // nothing: not built
  bool hasDocument;  // an editor with the keyboard, which a stray letter would reach
};

testsupport::LaunchOptions withEditor() {
  testsupport::LaunchOptions options;
  options.arguments = {"--editor"};
  return options;
}

const NoteCase kNoteCases[] = {
    // Qt runs the item from DoAction and answers as soon as the window is asked to show.
    {"Qt6Sample", [] { return std::optional(testsupport::startSampleApp(withEditor())); }, true},
    {"Qt5Sample",
     []() -> std::optional<testsupport::AppProcess> {
       if (std::getenv("TAVREL_SAMPLE_APP_QT5") == nullptr) return std::nullopt;
       return testsupport::startSampleAppQt5(withEditor());
     },
     true},
    // GTK's item is pressed through its menus.
    {"GtkSample", [] { return std::optional(testsupport::startSampleAppGtk()); }, false},
};

class TavrelTypeAheadNote : public testing::TestWithParam<NoteCase> {};

// The press ends once the application has run the item, before the window manager has mapped the
// window it opened and given it the keyboard: the word typed behind the Return waits for that
// window and lands in its field whole, none of it in the document behind. The burst comes last:
// on a loaded machine a Qt sample's editor was seen to get a burst's word a second time, a while
// after it had reached the note (with the code before this wait too).
TEST_P(TavrelTypeAheadNote, AWordTypedRightAfterReturnReachesTheWindowTheItemOpens) {
  const NoteCase& c = GetParam();
  auto app = c.start();
  if (!app) GTEST_SKIP() << "built without Qt 5 (no TAVREL_SAMPLE_APP_QT5)";
  const pid_t pid = app->pid();
  TavrelHome home;
  home.store({.clearSearchStateImmediately = true});
  Tavrel tavrel(home);
  Keyboard keys;
  const std::string noteTitle(testsupport::sample::kNoteWindowTitle);
  const std::string word = "notes";
  std::vector<std::string> expected{word};
  if (c.hasDocument) expected.insert(expected.begin(), "");

  for (int round = 0; round < 3; ++round) {
    const Pace pace = round < 2 ? Pace::human : Pace::burst;
    SCOPED_TRACE((pace == Pace::human ? "at a person's pace, round " : "in a burst, round ") +
                 std::to_string(round));
    ASSERT_TRUE(chooseAndTypeBehind(tavrel, keys, pid, "sticky note", "Sticky Note", word, pace));

    const auto note = waitForWindowTitled(pid, noteTitle, 20s);
    ASSERT_TRUE(note) << "no window titled \"" << noteTitle << "\"";
    std::vector<std::string> texts;
    const bool whole = waitUntil(
        [&] {
          texts = editableTexts(pid);
          std::ranges::sort(texts);
          return texts == expected;
        },
        10s);
    screenshot("note-" + std::to_string(round));
    EXPECT_TRUE(whole) << "editable texts: " << joined(texts);

    keys.press(XK_Escape);
    ASSERT_TRUE(waitUntil([&] { return !hasWindowTitled(pid, noteTitle); }, 10s))
        << "Escape left the note open";
    ASSERT_TRUE(app->running());
  }
  EXPECT_TRUE(noGrabHeld());
  EXPECT_TRUE(tavrel.running());
}

INSTANTIATE_TEST_SUITE_P(QtAndGtk, TavrelTypeAheadNote, testing::ValuesIn(kNoteCases),
                         [](const testing::TestParamInfo<NoteCase>& info) {
                           return std::string(info.param.name);
                         });

// An item without a shortcut is pressed through its menus, which take the keyboard. A key the
// person types meanwhile is theirs, not the menus': it waits until the press is done and reaches
// the application then. Escape typed while twelve submenus open neither stops the press nor
// closes a menu: Leaf 12 is pressed, no menu stays open, and the Escape arrives after.
TEST(TavrelTypeAhead, AKeyTypedWhileThePressOpensItsMenusReachesTheApplicationAfterIt) {
  testsupport::NotificationService notifications;
  ASSERT_TRUE(notifications.registered());
  TavrelHome home;
  home.store({});
  testsupport::LaunchOptions options;
  options.arguments = {"--deep-menu", "12", "--save-as-dialog", "shortcut"};
  auto sample = testsupport::startSampleAppGtk(options);
  Tavrel tavrel(home);
  Keyboard keys;
  auto x = platform::x11::Connection::open();
  ASSERT_TRUE(x);
  ASSERT_TRUE(activate(sample.pid()));
  ASSERT_TRUE(shown(showPanel(tavrel, keys))) << describe(tavrel.panel());
  keys.type("leaf 12");
  PanelView panel = tavrel.waitForPanel(
      [](const PanelView& p) { return shown(p) && firstResult(p) == "Level 12 \u203A Leaf 12"; },
      20s);
  ASSERT_EQ(firstResult(panel), "Level 12 \u203A Leaf 12") << describe(panel);
  const std::size_t before = testsupport::popupsShown(*x);

  keys.press(XK_Return);
  // Twelve submenus open a quarter of a second apart: with two on screen the press is on its way.
  EXPECT_TRUE(waitUntil([&] { return testsupport::popupsShown(*x) >= before + 2; }, 30s, 5ms))
      << "the press opened no menus";
  screenshot("menus-open");
  // Escape, then Shift+Ctrl+S: the sample's own shortcuts of Go > Dismiss and of Save As…, which
  // show that both keys reached the window, in order, once the menus were gone.
  keys.press(XK_Escape);
  keys.press(XK_s, QuorKit::Modifiers::kCarbonControl | QuorKit::Modifiers::kCarbonShift);
  const auto presses = testsupport::waitForPressRecord(sample.pressLog(), 3, 30s);
  screenshot("after-the-press");
  ASSERT_FALSE(presses.empty()) << "nothing was pressed; notified: "
                                << (notifications.shown().empty()
                                        ? std::string("nothing")
                                        : notifications.shown().front().body);
  EXPECT_EQ(presses, (std::vector<std::string>{
                         testsupport::sample::pressRecordLine({"Deep", "Leaf 12"}),
                         testsupport::sample::pressRecordLine({"Go", "Dismiss"}),
                         testsupport::sample::pressRecordLine({"File", "Save As\u2026"}),
                     }))
      << "the keys typed during the press did not reach the sample after it: " << joined(presses);
  EXPECT_TRUE(waitForWindowTitled(sample.pid(), "Save As", 10s))
      << "the shortcut typed during the press opened no dialog";
  EXPECT_TRUE(notifications.shown().empty()) << notifications.shown().front().body;
  // The Save As dialog is a window of its own, not a popup: no menu stays open.
  EXPECT_TRUE(waitUntil([&] { return testsupport::popupsShown(*x) == before; }, 10s))
      << "menus left open";
  EXPECT_TRUE(noGrabHeld());
  EXPECT_TRUE(sample.running());
}

}  // namespace
