// A press is one transaction, through the panel: the item relabelled while it is pressed, a
// `tavrel-cli select` at the same moment, a signal to Tavrel half way, an application stopped
// right after Return. Return runs the chosen item or nothing, the message says which, and no menu
// the press opened stays open nor any grab held.

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Features/Tests/EndToEnd/Harness/Desktop.h"
#include "Features/Tests/EndToEnd/Harness/Tavrel.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/HandOffTiming.h"
#include "TestSupport/NotificationService.h"
#include "TestSupport/Pointer.h"
#include "TestSupport/SampleApp/SampleMenus.h"

namespace {

using namespace e2e;
using Clock = std::chrono::steady_clock;
using testsupport::NotificationService;
using testsupport::sample::pressRecordLine;

constexpr const char* kBusyMessage = "This app is busy or unresponsive. Please try again later.";
constexpr const char* kOutOfTime =
    "Failed to click this menu item because its menus did not open within 6 seconds. Nothing was "
    "clicked.";
constexpr const char* kChangedMenus = "The app changed its menus: ";
constexpr const char* kKeyboardHeld =
    "Failed to click this menu item because another program holds the keyboard. Try again once "
    "it lets go.";
constexpr const char* kAnotherPress =
    "Failed to click this menu item because another menu item is still being clicked. Try again "
    "once it has finished.";

long long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += "\"" + line + "\" ";
  return out.empty() ? "nothing" : out;
}

// The notifications shown since the first `from`.
std::vector<NotificationService::Shown> shownSince(const NotificationService& n, std::size_t from) {
  const auto all = n.shown();
  return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
}

std::string bodies(const std::vector<NotificationService::Shown>& shown) {
  std::string out;
  for (const auto& n : shown) out += n.summary + ": \"" + n.body + "\" ";
  return out.empty() ? "none" : out;
}

// The GTK sample started with `arguments`, in front, and Tavrel over it, with the notifications
// recorded and an X connection of the test's own. With `logged`, Tavrel's standard error goes to
// `log`.
struct GtkSampleSession {
  explicit GtkSampleSession(std::vector<std::string> arguments, bool logged = false)
      : sample([&] {
          home.store({.clearSearchStateImmediately = true});
          testsupport::LaunchOptions options;
          options.arguments = std::move(arguments);
          return testsupport::startSampleAppGtk(options);
        }()),
        log(home.root() / "tavrel.log"),
        tavrel([&] {
          std::optional<StandardErrorTo> capture;
          if (logged) capture.emplace(log);
          return std::make_unique<Tavrel>(home);
        }()),
        x(platform::x11::Connection::open()) {
    if (!activate(sample.pid())) throw std::runtime_error("the sample never became active");
  }
  NotificationService notifications;
  TavrelHome home;
  testsupport::AppProcess sample;
  std::filesystem::path log;
  std::unique_ptr<Tavrel> tavrel;
  Keyboard keys;
  std::unique_ptr<platform::x11::Connection> x;

  std::vector<std::string> pressedSince(std::size_t from) {
    const auto all = testsupport::readPressRecord(sample.pressLog());
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }
  std::size_t presses() { return testsupport::readPressRecord(sample.pressLog()).size(); }

  // Waits until the press that began with `presses` and `notified` shows an outcome (a press
  // recorded or a notification), then a second more for anything after it.
  void waitForOutcome(std::size_t presses, std::size_t notified, std::chrono::milliseconds limit) {
    waitUntil([&] { return this->presses() > presses || notifications.shown().size() > notified; },
              limit);
    testsupport::holdsFor(
        [&] {
          return this->presses() <= presses + 1 && notifications.shown().size() <= notified + 1;
        },
        1s);
  }

  // Shows the panel over the sample and types `query` until `row` is the first result.
  testing::AssertionResult choose(const std::string& query, const std::string& row) {
    if (!shown(showPanel(*tavrel, keys)))
      return testing::AssertionFailure() << "no panel: " << describe(tavrel->panel());
    keys.type(query);
    const PanelView panel = tavrel->waitForPanel(
        [&](const PanelView& p) { return shown(p) && firstResult(p) == row; }, 20s);
    if (firstResult(panel) != row)
      return testing::AssertionFailure() << "no first row \"" << row << "\": " << describe(panel);
    return testing::AssertionSuccess();
  }

  // No popup beyond the `before` ones shows and nobody holds the input. What a press left is
  // closed with Escape, so that the next round starts clean; the failure is the round's.
  testing::AssertionResult leftNothingOpen(std::size_t before, std::chrono::milliseconds limit) {
    std::size_t popups = 0;
    const bool closed =
        waitUntil([&] { return (popups = testsupport::popupsShown(*x)) <= before; }, limit);
    const auto free = noGrabHeld(closed ? limit : 0ms);
    if (closed && free) return testing::AssertionSuccess();
    // Escape reaches the menus that hold the keyboard (and the sample's window otherwise, where
    // it runs Go > Dismiss: only while something is open or held).
    for (int escape = 0; escape < 40; ++escape) {
      if (testsupport::popupsShown(*x) <= before && testsupport::heldGrabs(*x).empty()) break;
      keys.press(XK_Escape);
      waitUntil([&] { return testsupport::popupsShown(*x) <= before; }, 500ms);
    }
    screenshot("left-open");
    return testing::AssertionFailure()
           << popups - std::min(popups, before) << " menus of the press stayed open; "
           << (free ? "nothing held" : free.message());
  }
};

// --- 1. the menus change during the press --------------------------------------------------------

// When File > Open Recent is relabelled: so long after Return, or so long after the press has
// opened so many menus (File's, then Open Recent's, where the Return on notes.txt comes next). Not
// at the very moment Open Recent's menu shows: a relabel between the press's last look at the
// entry and its Return reaching the application is not seen by any look from outside it.
struct Moment {
  std::size_t menusOpen;
  int delayMs;
};
std::string describe(const Moment& m) {
  return std::to_string(m.delayMs) + " ms after " +
         (m.menusOpen == 0 ? std::string("Return")
                           : "the press opened " + std::to_string(m.menusOpen) + " menus");
}
// clang-format off
constexpr Moment kRelabelMoments[] = {
  {0, 50}, {0, 300}, {0, 1000}, {1, 0}, {1, 100}, {2, 50},
};
// clang-format on

// The outcome of a press of notes.txt during which File > Open Recent was relabelled: notes.txt
// ran and nothing was said, or nothing ran and the message says the menus changed. When the
// relabel found a file highlighted, it may have come between the press's last look and its Return
// (the README says so): the file in notes.txt's place may have run instead, and nothing said.
bool ranOrSaidTheMenusChanged(const std::vector<std::string>& pressed,
                              const std::vector<NotificationService::Shown>& told,
                              bool relabelledHighlighted) {
  const std::string recent = pressRecordLine({"File", "Open\nRecent", ""});
  const std::string notes = recent + "notes.txt";
  if (relabelledHighlighted && told.empty() && pressed.size() == 1 &&
      pressed.front().starts_with(recent + "new-"))
    return true;
  return (pressed == std::vector<std::string>{notes} && told.empty()) ||
         (pressed.empty() && told.size() == 1 && told.front().summary == "Error" &&
          told.front().body.starts_with(kChangedMenus));
}

// Waits until `tavrel-cli list` lists the file that the `relabels`-th relabel put first in File >
// Open Recent, so that the next round chooses with it listed.
testing::AssertionResult listsRelabelledFile(int relabels, std::chrono::milliseconds limit) {
  const std::vector<std::string> added{"File", "Open \u2022 Recent",
                                       "new-" + std::to_string(relabels) + ".txt"};
  if (waitUntil(
          [&] {
            const auto listed = listedItems(TAVREL_CLI_PATH);
            return listed && std::any_of(listed->begin(), listed->end(),
                                         [&](const ListedItem& i) { return i.path == added; });
          },
          limit, 100ms))
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "new-" << relabels << ".txt is not listed";
}

// File > Open Recent is relabelled while the press of notes.txt chosen in the panel runs (a new
// file takes its place; the menu's objects stay, only their titles move): the press runs
// notes.txt, or nothing and says the app changed its menus; never the file that took its place.
// The moment of the relabel is what the table varies.
TEST(TavrelPressTransaction, ReturnOnAnItemRelabelledDuringThePressRunsItOrNothing) {
  const testsupport::RelabelLog relabelLog;
  GtkSampleSession s(relabelLog.with({"--recent-on-signal"}));
  ASSERT_TRUE(s.notifications.registered());
  ASSERT_TRUE(s.x);
  int wrong = 0, relabels = 0, highlighted = 0;
  for (const Moment& moment : kRelabelMoments) {
    SCOPED_TRACE("relabelled " + describe(moment));
    ASSERT_TRUE(waitForActive(s.sample.pid()));
    ASSERT_TRUE(s.choose("notes", "Open \u2022 Recent \u203A notes.txt"));
    const std::size_t popups = testsupport::popupsShown(*s.x);
    const std::size_t from = s.presses();
    const std::size_t notified = s.notifications.shown().size();
    s.keys.press(XK_Return);
    if (moment.menusOpen > 0) {
      waitUntil([&] { return testsupport::popupsShown(*s.x) >= popups + moment.menusOpen; }, 5s,
                1ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(moment.delayMs));
    ASSERT_EQ(::kill(s.sample.pid(), SIGUSR1), 0);
    ++relabels;
    s.waitForOutcome(from, notified, 20s);
    const auto pressed = s.pressedSince(from);
    const auto told = shownSince(s.notifications, notified);
    const bool inWindow = relabelLog.foundAFileHighlighted(static_cast<std::size_t>(relabels));
    highlighted += inWindow;
    const bool right = ranOrSaidTheMenusChanged(pressed, told, inWindow);
    EXPECT_TRUE(right) << "ran " << joined(pressed) << "; notified " << bodies(told)
                       << (inWindow ? "" : "; no file was highlighted at the relabel");
    const auto clean = s.leftNothingOpen(popups, 10s);
    EXPECT_TRUE(clean);
    wrong += !(right && clean);
    ASSERT_TRUE(listsRelabelledFile(relabels, 10s));
  }
  std::fprintf(stderr,
               "note: relabelled during the panel's press: %d rounds of %zu wrong, %d with a file "
               "highlighted\n",
               wrong, std::size(kRelabelMoments), highlighted);
  EXPECT_TRUE(s.sample.running());
}

// The same relabel seen at the press's last step (File's and Open Recent's menus open), the sample
// answering every call 150 ms late: looking for notes.txt again through its whole menu bar takes
// longer than the press has. The press runs notes.txt, or nothing and says the menus changed;
// never that the application is busy, which it is not.
TEST(TavrelPressTransaction, ARelabelAtTheLastStepOfALatePressSaysTheMenusChanged) {
  const testsupport::RelabelLog relabelLog;
  GtkSampleSession s(
      relabelLog.with({"--recent-on-signal", "--answer-delay-ms", "150", "--answer-delay-on-hup"}));
  ASSERT_TRUE(s.notifications.registered());
  ASSERT_TRUE(s.x);
  int wrong = 0, busy = 0;
  constexpr int kRounds = 3;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(waitForActive(s.sample.pid()));
    ASSERT_TRUE(s.choose("notes", "Open \u2022 Recent \u203A notes.txt"));
    const std::size_t popups = testsupport::popupsShown(*s.x);
    const std::size_t from = s.presses();
    const std::size_t notified = s.notifications.shown().size();
    ASSERT_EQ(::kill(s.sample.pid(), SIGHUP), 0);  // late from now on
    s.keys.press(XK_Return);
    ASSERT_TRUE(waitUntil([&] { return testsupport::popupsShown(*s.x) >= popups + 2; }, 20s, 1ms))
        << "the press did not open File and Open Recent";
    ASSERT_EQ(::kill(s.sample.pid(), SIGUSR1), 0);
    s.waitForOutcome(from, notified, 40s);
    const auto pressed = s.pressedSince(from);
    const auto told = shownSince(s.notifications, notified);
    const bool right = ranOrSaidTheMenusChanged(
        pressed, told, relabelLog.foundAFileHighlighted(static_cast<std::size_t>(round)));
    for (const auto& n : told) busy += n.body.starts_with(kBusyMessage);
    EXPECT_TRUE(right) << "ran " << joined(pressed) << "; notified " << bodies(told);
    ASSERT_EQ(::kill(s.sample.pid(), SIGHUP), 0);  // on time again
    const auto clean = s.leftNothingOpen(popups, 20s);
    EXPECT_TRUE(clean);
    wrong += !(right && clean);
    ASSERT_TRUE(listsRelabelledFile(round, 20s));
  }
  std::fprintf(stderr,
               "note: relabelled at the last step of a late press: %d of %d wrong, %d busy\n",
               wrong, kRounds, busy);
  EXPECT_TRUE(s.sample.running());
}

// --- 2. presses at the same time -----------------------------------------------------------------

// Return on Leaf 4 in the panel and `tavrel-cli select -t "Leaf 3"` at the same moment, the
// select first or the Return first: one press at a time on the display, so each runs its own
// item or says that another press is under way; nothing else runs.
TEST(TavrelPressTransaction, ReturnAndASelectAtTheSameMomentEachRunTheirOwnItemOrSaySo) {
  GtkSampleSession s({"--deep-menu", "5"});
  ASSERT_TRUE(s.notifications.registered());
  ASSERT_TRUE(s.x);
  auto args = selectArgs(TAVREL_CLI_PATH, {"Deep", "Level 2", "Level 3", "Leaf 3"});
  ASSERT_TRUE(args) << "tavrel-cli list has no Leaf 3";
  args->insert(args->begin() + 1, {"-t", "Leaf 3"});
  const std::string leaf3 = pressRecordLine({"Deep", "Leaf 3"});
  const std::string leaf4 = pressRecordLine({"Deep", "Leaf 4"});
  int wrong = 0;
  for (int round = 0; round < 4; ++round) {
    const bool selectFirst = round % 2 == 0;
    SCOPED_TRACE(selectFirst ? "the select first" : "Return first");
    ASSERT_TRUE(waitForActive(s.sample.pid()));
    ASSERT_TRUE(s.choose("leaf 4", "Level 4 \u203A Leaf 4"));
    const std::size_t popups = testsupport::popupsShown(*s.x);
    const std::size_t from = s.presses();
    const std::size_t notified = s.notifications.shown().size();
    std::future<CliRun> select;
    const auto runSelect = [&] {
      select = std::async(std::launch::async, [&] { return runCli(TAVREL_CLI_PATH, *args); });
    };
    if (selectFirst) runSelect();
    s.keys.press(XK_Return);
    if (!selectFirst) runSelect();
    const CliRun run = select.get();
    // Each press's outcome: the select's item once it exited 0, the panel's item or message (a
    // press that waited its turn comes after the other); then a second for anything else.
    const auto count = [&](const std::string& line) {
      const auto now = s.pressedSince(from);
      return std::count(now.begin(), now.end(), line);
    };
    waitUntil(
        [&] {
          return (run.status != 0 || count(leaf3) > 0) &&
                 (count(leaf4) > 0 || s.notifications.shown().size() > notified);
        },
        20s);
    testsupport::holdsFor([&] { return s.pressedSince(from).size() <= 2; }, 1s);
    const auto pressed = s.pressedSince(from);
    const auto told = shownSince(s.notifications, notified);
    const auto ran = [&](const std::string& line) {
      return std::count(pressed.begin(), pressed.end(), line);
    };
    const bool selectRight =
        run.status == 0
            ? run.err.empty() && ran(leaf3) == 1
            : run.err == "Error: " + std::string(kAnotherPress) + "\n" && ran(leaf3) == 0;
    const bool panelRight =
        told.empty() ? ran(leaf4) == 1
                     : told.size() == 1 && told.front().body == kAnotherPress && ran(leaf4) == 0;
    const bool nothingElse = static_cast<std::size_t>(ran(leaf3) + ran(leaf4)) == pressed.size();
    EXPECT_TRUE(selectRight) << "select: exit " << run.status << ", \"" << run.err << "\"";
    EXPECT_TRUE(panelRight) << "notified " << bodies(told);
    EXPECT_TRUE(nothingElse);
    std::fprintf(stderr, "note: round %d: select exit %d; ran %s; notified %s\n", round, run.status,
                 joined(pressed).c_str(), bodies(told).c_str());
    const auto clean = s.leftNothingOpen(popups, 10s);
    EXPECT_TRUE(clean);
    wrong += !(selectRight && panelRight && nothingElse && clean);
  }
  std::fprintf(stderr, "note: Return and a select together: %d rounds of 4 wrong\n", wrong);
}

// --- 3. nothing left open, however the press ends ------------------------------------------------

// Chooses Leaf 30 of the GTK sample (`--deep-menu 30`, in front) in the panel, types Return and
// runs `opened` once the press has opened its first submenu. (PressTests.cpp has the same.)
testing::AssertionResult pressLeaf30Then(GtkSampleSession& s, std::size_t& popupsBefore,
                                         Clock::time_point& returned,
                                         const std::function<void()>& opened) {
  const auto chosen = s.choose("leaf 30", "Level 30 \u203A Leaf 30");
  if (!chosen) return chosen;
  popupsBefore = testsupport::popupsShown(*s.x);
  s.keys.press(XK_Return);
  returned = Clock::now();
  if (opened) opened();
  return testing::AssertionSuccess();
}

// pressLeaf30Then, the sample (started with --answer-delay-on-hup) answering late from the press's
// first submenu on.
testing::AssertionResult pressLeaf30LateFromItsFirstMenu(GtkSampleSession& s,
                                                         std::size_t& popupsBefore,
                                                         Clock::time_point& returned) {
  return pressLeaf30Then(s, popupsBefore, returned, [&] {
    waitUntil([&] { return testsupport::popupsShown(*s.x) > popupsBefore; }, 30s, 5ms);
    ::kill(s.sample.pid(), SIGHUP);
  });
}

// While it lives, the programs this process starts get SIGINT's default action: the session runs
// tests as a background job, which ignores SIGINT, where a person's desktop does not.
class InterruptibleChildren final {
 public:
  InterruptibleChildren() : previous_(::signal(SIGINT, SIG_DFL)) {}
  ~InterruptibleChildren() { ::signal(SIGINT, previous_); }
  InterruptibleChildren(const InterruptibleChildren&) = delete;
  InterruptibleChildren& operator=(const InterruptibleChildren&) = delete;

 private:
  sighandler_t previous_;
};

// SIGTERM, SIGINT and SIGHUP to Tavrel while its press has menus open (the sample answering every
// call 250 ms late, so that the press is long): Tavrel closes what the press opened before it
// exits, and its log names the signal.
TEST(TavrelPressTransaction, ASignalToTavrelMidPressClosesTheMenusThePressOpened) {
  int wrong = 0;
  for (const auto& [signal, name] :
       {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}, std::pair{SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(name);
    InterruptibleChildren interruptible;
    GtkSampleSession s({"--deep-menu", "30", "--answer-delay-ms", "250", "--answer-delay-on-hup"},
                       true);
    ASSERT_TRUE(s.x);
    std::size_t popups = 0;
    Clock::time_point returned;
    ASSERT_TRUE(pressLeaf30LateFromItsFirstMenu(s, popups, returned));
    ASSERT_TRUE(waitUntil([&] { return testsupport::popupsShown(*s.x) >= popups + 3; }, 30s, 5ms))
        << "the press opened fewer than three menus";
    const std::size_t opened = testsupport::popupsShown(*s.x) - popups;
    const long long intoPressMs = msSince(returned);
    const auto signalled = Clock::now();
    ASSERT_EQ(::kill(s.tavrel->pid(), signal), 0);
    const bool exited = waitUntil([&] { return !s.tavrel->running(); }, 10s, 5ms);
    const long long exitMs = msSince(signalled);
    EXPECT_TRUE(exited) << "Tavrel still runs 10 s after " << name;
    const auto clean = s.leftNothingOpen(popups, 10s);
    EXPECT_TRUE(clean);
    const std::string text = fileText(s.log);
    const bool logged = text.find(name) != std::string::npos;
    EXPECT_TRUE(logged) << "the log:\n" << text;
    std::vector<std::string> pressed;
    const bool nothingElse = testsupport::holdsFor(
        [&] {
          pressed = s.pressedSince(0);
          return pressed.empty() ||
                 pressed == std::vector<std::string>{pressRecordLine({"Deep", "Leaf 30"})};
        },
        1s);
    EXPECT_TRUE(nothingElse) << "ran " << joined(pressed);
    wrong += !(exited && clean && logged && nothingElse);
    std::fprintf(stderr,
                 "note: %s %lld ms after Return, %zu menus open: Tavrel %s %lld ms after it; "
                 "menus %s\n",
                 name, intoPressMs, opened, exited ? "exited" : "still ran", exitMs,
                 clean ? "closed" : "left open");
    if (!clean) screenshot(std::string("left-open-after-") + name);
    EXPECT_TRUE(s.sample.running());
    if (!exited) s.tavrel->stop();
  }
  std::fprintf(stderr, "note: signals to Tavrel mid-press: %d of 3 wrong\n", wrong);
}

// --- 4. the close types into the press's own menus only ----------------------------------------

// Picker > Pick Colour (no shortcut) pops up a menu of colours that takes the keyboard, as a
// context menu or a picker does. Chosen in the panel, it runs, and the close of the menus the
// press opened leaves that menu alone: it stays up with the keyboard, nothing typed into it (an
// Escape would close it). The person's own Escape closes it.
TEST(TavrelPressTransaction, AMenuTheChosenItemPopsUpStaysWithNothingTypedIntoIt) {
  GtkSampleSession s({"--picker"});
  ASSERT_TRUE(s.x);
  const std::string picked = pressRecordLine({"Picker", "Pick Colour"});
  int wrong = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(waitForActive(s.sample.pid()));
    ASSERT_TRUE(s.choose("pick colour", "Pick Colour"));
    const std::size_t popups = testsupport::popupsShown(*s.x);
    const std::size_t from = s.presses();
    s.keys.press(XK_Return);
    const bool up = waitUntil(
        [&] { return s.presses() > from && testsupport::popupsShown(*s.x) > popups; }, 20s);
    EXPECT_TRUE(up) << "ran " << joined(s.pressedSince(from)) << "; no menu of colours";
    // The press's close comes within a second or two of its Return; an Escape it typed would close
    // the colours within a moment.
    const bool stays = up && testsupport::holdsFor(
                                 [&] {
                                   return testsupport::popupsShown(*s.x) > popups &&
                                          !testsupport::heldGrabs(*s.x).empty();
                                 },
                                 4s);
    EXPECT_TRUE(stays) << "the colours' menu "
                       << (testsupport::popupsShown(*s.x) > popups ? "lost the keyboard"
                                                                   : "closed");
    if (testsupport::popupsShown(*s.x) > popups) s.keys.press(XK_Escape);
    const auto clean = s.leftNothingOpen(popups, 10s);
    EXPECT_TRUE(clean);
    // The person's Escape went to the colours' menu, not to the window (Go > Dismiss).
    const bool ran = testsupport::holdsFor(
        [&] { return s.pressedSince(from) == std::vector<std::string>{picked}; }, 1s);
    EXPECT_TRUE(ran) << "ran " << joined(s.pressedSince(from));
    wrong += !(up && stays && clean && ran);
    std::fprintf(stderr, "note: round %d: the colours %s; ran %s\n", round,
                 stays ? "stayed up with the keyboard" : "did not stay",
                 joined(s.pressedSince(from)).c_str());
  }
  std::fprintf(stderr, "note: a menu the chosen item pops up: %d rounds of 3 wrong\n", wrong);
}

// The sample answers every call 400 ms late once the press of Leaf 30 (thirty submenus deep) has
// opened its first submenu, so the press outlasts the hold of the person's keys; they press the hot
// key while the hold still has their keys (which gives the press up) or once it has let them go.
// The press's close types nothing into the sample's window, where Escape runs Go > Dismiss, nor
// into Tavrel's own hold of the keys the hot key took: nothing runs but Leaf 30, and nothing stays
// open.
TEST(TavrelPressTransaction, TheHotKeyDuringALatePressRunsNothingInTheApplication) {
  const std::string leaf30 = pressRecordLine({"Deep", "Leaf 30"});
  int wrong = 0;
  const auto after = platform::x11::handoff::kPressHoldLimit + 500ms;
  for (const auto hotKeyAfterReturn : {2000ms, 4000ms, std::chrono::milliseconds(after)}) {
    const std::string round = std::to_string(hotKeyAfterReturn.count()) + " ms after Return";
    SCOPED_TRACE(round);
    // Anew each round: the sample answers late from the first press on.
    GtkSampleSession s({"--deep-menu", "30", "--answer-delay-ms", "400", "--answer-delay-on-hup"});
    ASSERT_TRUE(s.x);
    std::size_t popups = 0;
    Clock::time_point returned;
    ASSERT_TRUE(pressLeaf30LateFromItsFirstMenu(s, popups, returned));
    // The moment is what is tested.
    std::this_thread::sleep_until(returned + hotKeyAfterReturn);
    s.keys.hotKey();
    const PanelView panel =
        s.tavrel->waitForPanel([](const PanelView& p) { return shown(p); }, 15s);
    // Once something took the panel down, an Escape of the person's would reach the sample.
    const bool panelKept =
        shown(panel) && s.tavrel->panelStays([](const PanelView& p) { return shown(p); }, 1500ms);
    EXPECT_TRUE(!shown(panel) || panelKept) << "the panel went down by itself";
    if (panelKept) s.keys.press(XK_Escape);
    const auto clean = s.leftNothingOpen(popups, 30s);
    EXPECT_TRUE(clean);
    std::vector<std::string> pressed;
    const bool nothingElse = testsupport::holdsFor(
        [&] {
          pressed = s.pressedSince(0);
          return pressed.empty() || pressed == std::vector<std::string>{leaf30};
        },
        2s);
    EXPECT_TRUE(nothingElse) << "ran " << joined(pressed);
    wrong += !(clean && nothingElse && (!shown(panel) || panelKept));
    std::fprintf(stderr, "note: hot key %s: the panel %s; ran %s\n", round.c_str(),
                 !shown(panel) ? "did not show"
                 : panelKept   ? "showed"
                               : "showed and went down",
                 joined(pressed).c_str());
    EXPECT_TRUE(s.sample.running());
  }
  std::fprintf(stderr, "note: the hot key during a late press: %d rounds of 3 wrong\n", wrong);
}

// The sample answers every call 2 s late once the press of Leaf 30 has opened its first submenu:
// the press outlasts the hold of the person's keys by far. Once the hold lets the keyboard go the
// press opens no further menu and closes those it opened, so the hot key typed 5 s after the hold
// shows the panel, which takes what is typed next.
TEST(TavrelPressTransaction, TheHotKeyAfterTheHoldOverALateApplicationShowsThePanel) {
  int wrong = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    GtkSampleSession s({"--deep-menu", "30", "--answer-delay-ms", "2000", "--answer-delay-on-hup"});
    ASSERT_TRUE(s.x);
    std::size_t popups = 0;
    Clock::time_point returned;
    ASSERT_TRUE(pressLeaf30LateFromItsFirstMenu(s, popups, returned));
    // The moment is what is tested.
    std::this_thread::sleep_until(returned + platform::x11::handoff::kPressHoldLimit + 5s);
    const auto hotKeyAt = Clock::now();
    s.keys.hotKey();
    s.keys.type("abc");
    const PanelView panel = s.tavrel->waitForPanel(
        [](const PanelView& p) { return shown(p) && p.query == "abc"; }, 10s);
    const long long panelMs = msSince(hotKeyAt);
    screenshot("hot-key-after-the-hold-over-a-late-application", &panel);
    const bool panelThen = shown(panel) && panel.query == "abc";
    EXPECT_TRUE(panelThen) << panelMs << " ms after the hot key: " << describe(panel);
    if (shown(panel)) s.keys.press(XK_Escape);
    const auto clean = s.leftNothingOpen(popups, 30s);
    EXPECT_TRUE(clean);
    wrong += !(panelThen && clean);
    std::fprintf(stderr, "note: round %d: the panel %s %lld ms after the hot key (query \"%s\")\n",
                 round, shown(panel) ? "showed" : "did not show", panelMs, panel.query.c_str());
  }
  std::fprintf(stderr, "note: the hot key after the hold: %d rounds of 2 wrong\n", wrong);
}

// Leaf 30, thirty submenus deep, chosen in the panel, the sample answering at once or every call
// 60 ms late from Return on: its menus do not open within the hold of the person's keys, so the
// press is given up as the hold reaches its limit and closes its menus while the keys are still
// held. The hot key typed 6.5 s after Return then reaches Tavrel: the panel shows and takes what is
// typed after it, none of which reaches the sample's menus; nothing runs, and the message says that
// the menus did not open in time (the sample answered all along: not busy).
TEST(TavrelPressTransaction, TheHotKeyAfterTheHoldOfADeepPressShowsThePanel) {
  int wrong = 0;
  for (const int delayMs : {0, 60}) {
    const std::string round = std::to_string(delayMs) + " ms a call";
    SCOPED_TRACE(round);
    std::vector<std::string> arguments{"--deep-menu", "30"};
    if (delayMs > 0)
      arguments.insert(arguments.end(),
                       {"--answer-delay-ms", std::to_string(delayMs), "--answer-delay-on-hup"});
    GtkSampleSession s(arguments);
    ASSERT_TRUE(s.notifications.registered());
    ASSERT_TRUE(s.x);
    std::size_t popups = 0;
    Clock::time_point returned;
    ASSERT_TRUE(pressLeaf30Then(s, popups, returned, [&] {
      if (delayMs > 0) ::kill(s.sample.pid(), SIGHUP);
    }));
    // The moment is what is tested.
    std::this_thread::sleep_until(returned + platform::x11::handoff::kPressHoldLimit + 500ms);
    const auto hotKeyAt = Clock::now();
    s.keys.hotKey();
    s.keys.type("abc");
    const PanelView panel = s.tavrel->waitForPanel(
        [](const PanelView& p) { return shown(p) && p.query == "abc"; }, 15s);
    const long long panelMs = msSince(hotKeyAt);
    screenshot("hot-key-after-the-hold-of-a-deep-press-" + std::to_string(delayMs), &panel);
    const bool panelThen = shown(panel) && panel.query == "abc";
    EXPECT_TRUE(panelThen) << panelMs << " ms after the hot key: " << describe(panel);
    if (shown(panel)) s.keys.press(XK_Escape);
    const auto clean = s.leftNothingOpen(popups, 30s);
    EXPECT_TRUE(clean);
    std::vector<std::string> pressed;
    const bool nothing =
        testsupport::holdsFor([&] { return (pressed = s.pressedSince(0)).empty(); }, 1s);
    EXPECT_TRUE(nothing) << "ran " << joined(pressed);
    s.waitForOutcome(0, 0, 10s);
    const auto told = shownSince(s.notifications, 0);
    const bool truly = told.size() == 1 && told.front().body.starts_with(kOutOfTime);
    EXPECT_TRUE(truly) << bodies(told);
    wrong += !(panelThen && clean && nothing && truly);
    std::fprintf(stderr,
                 "note: %s: the panel %s %lld ms after the hot key (query \"%s\"); ran %s; "
                 "notified %s\n",
                 round.c_str(), shown(panel) ? "showed" : "did not show", panelMs,
                 panel.query.c_str(), joined(pressed).c_str(), bodies(told).c_str());
    if (delayMs > 0) ::kill(s.sample.pid(), SIGHUP);
  }
  std::fprintf(stderr, "note: the hot key after the hold of a deep press: %d rounds of 2 wrong\n",
               wrong);
}

// --- 4. the message says what happened -----------------------------------------------------------

// The sample stops right after Return on Leaf 30 (thirty submenus deep) and runs again 3.5 s
// later; the person presses the hot key while their keys are still held for the press. However
// the press ends, the message says what happened: never the busy text when Leaf 30 ran, never that
// another program holds the keyboard (its own menus hold it), and nothing when the press was given
// up for the person's hot key. The panel shows promptly, over the sample, and the letters typed
// after the hot key are the panel's query, not keys for the sample's menus.
TEST(TavrelPressTransaction, AnApplicationStoppedRightAfterReturnIsToldWhatHappened) {
  GtkSampleSession s({"--deep-menu", "30"});
  ASSERT_TRUE(s.notifications.registered());
  ASSERT_TRUE(s.x);
  const std::string leaf30 = pressRecordLine({"Deep", "Leaf 30"});
  int wrong = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(waitForActive(s.sample.pid()));
    const std::size_t from = s.presses();
    const std::size_t notified = s.notifications.shown().size();
    const auto asked = Clock::now();
    ASSERT_TRUE(s.choose("leaf 30", "Level 30 \u203A Leaf 30"));
    // A panel that waits for nothing shows about as soon as this one did; one that waits for the
    // press to end shows seconds later.
    const auto promptly = std::max<std::chrono::milliseconds>(
        3s, 2 * std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked));
    const std::size_t popups = testsupport::popupsShown(*s.x);
    s.keys.press(XK_Return);
    const auto returned = Clock::now();
    testsupport::StoppedProcess stopped(s.sample.pid());
    // The moments of the resume and of the hot key are what is tested.
    std::this_thread::sleep_until(returned + 3500ms);
    stopped.resume();
    // While the keys are still held for the press: the hot key acts once the hold ends.
    std::this_thread::sleep_until(returned + platform::x11::handoff::kPressHoldLimit - 1s);
    const auto hotKeyAt = Clock::now();
    s.keys.hotKey();
    s.keys.type("new");
    const PanelView panel = s.tavrel->waitForPanel(
        [](const PanelView& p) { return shown(p) && p.query == "new"; }, 10s);
    const long long panelMs = msSince(hotKeyAt);
    screenshot("hot-key-after-the-hold", &panel);
    const bool panelThen = shown(panel) && panel.query == "new" && panelMs < promptly.count();
    EXPECT_TRUE(panelThen) << panelMs << " ms after the hot key (" << promptly.count()
                           << " ms allowed): " << describe(panel);
    if (shown(panel)) s.keys.press(XK_Escape);
    s.waitForOutcome(from, notified, 30s);
    // An item that runs late runs after the message (10 s after Return and later): it is waited
    // for until well after that.
    testsupport::holdsFor([&] { return s.pressedSince(from).empty(); },
                          std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            returned + 15s - Clock::now())));
    const auto pressed = s.pressedSince(from);
    const auto told = shownSince(s.notifications, notified);
    const bool ran = pressed == std::vector<std::string>{leaf30};
    bool busy = false, keyboardHeld = false;
    for (const auto& n : told) {
      busy |= n.body.starts_with(kBusyMessage);
      keyboardHeld |= n.body == kKeyboardHeld;
    }
    const bool nothingElse = pressed.empty() || ran;
    // Not run: busy when the application did not answer in time, or nothing, given up.
    const bool truly = !(ran && busy);
    EXPECT_TRUE(nothingElse) << "ran " << joined(pressed);
    EXPECT_TRUE(truly) << "ran " << joined(pressed) << "; notified " << bodies(told);
    EXPECT_FALSE(keyboardHeld) << bodies(told);
    const auto clean = s.leftNothingOpen(popups, 15s);
    EXPECT_TRUE(clean);
    wrong += !(panelThen && nothingElse && truly && !keyboardHeld && clean);
    std::fprintf(stderr,
                 "note: round %d: the panel %s %lld ms after the hot key (query \"%s\"); ran %s; "
                 "notified %s\n",
                 round, shown(panel) ? "showed" : "did not show", panelMs, panel.query.c_str(),
                 joined(pressed).c_str(), bodies(told).c_str());
  }
  std::fprintf(stderr, "note: stopped right after Return: %d rounds of 2 wrong\n", wrong);
  EXPECT_TRUE(s.sample.running());
}

// The sample stops right after Return on Leaf 30 and runs again 3.5 s later, with a key the person
// typed after Return held for the press meanwhile: its menus cannot all open within the hold of the
// keys, so the press is given up at the hold's limit and its menus closed while the keys are still
// held. The sample answered (late): the message says the menus did not open in time, not that it
// is busy, and that the key was not delivered; nothing runs, and nothing stays open.
TEST(TavrelPressTransaction, APressOutOfTimeAfterAStopIsToldSoNotAsBusy) {
  GtkSampleSession s({"--deep-menu", "30"});
  ASSERT_TRUE(s.notifications.registered());
  ASSERT_TRUE(s.x);
  ASSERT_TRUE(s.choose("leaf 30", "Level 30 \u203A Leaf 30"));
  const std::size_t popups = testsupport::popupsShown(*s.x);
  s.keys.press(XK_Return);
  const auto returned = Clock::now();
  testsupport::StoppedProcess stopped(s.sample.pid());
  s.keys.press(XK_q);
  // The moment of the resume is what is tested: well before the application's calls time out
  // (6 s), and so that the rest of the thirty submenus take the press past the hold's limit.
  std::this_thread::sleep_until(returned + 3500ms);
  stopped.resume();
  waitUntil([&] { return !s.notifications.shown().empty(); }, 40s);
  testsupport::holdsFor([&] { return s.pressedSince(0).empty(); }, 1s);
  const auto pressed = s.pressedSince(0);
  const auto told = shownSince(s.notifications, 0);
  screenshot("out-of-time-after-a-stop");
  EXPECT_TRUE(pressed.empty()) << "ran " << joined(pressed);
  ASSERT_EQ(told.size(), 1u) << bodies(told);
  EXPECT_EQ(told.front().body,
            std::string(kOutOfTime) + " Keys typed after Return were not delivered.");
  EXPECT_EQ(told.front().summary, "Error");
  EXPECT_TRUE(s.leftNothingOpen(popups, 15s));
}

// The sample quits (SIGTERM, then SIGKILL) while a press of Leaf 30, thirty submenus deep, has its
// menus open: the message says that it quit, not that it is busy or that its menus changed.
TEST(TavrelPressTransaction, AnApplicationThatQuitsDuringThePressIsToldAsQuit) {
  GtkSampleSession s({"--deep-menu", "30"});
  ASSERT_TRUE(s.notifications.registered());
  ASSERT_TRUE(s.x);
  ASSERT_TRUE(s.choose("leaf 30", "Level 30 \u203A Leaf 30"));
  const std::size_t popups = testsupport::popupsShown(*s.x);
  s.keys.press(XK_Return);
  ASSERT_TRUE(waitUntil([&] { return testsupport::popupsShown(*s.x) > popups; }, 30s, 5ms))
      << "the press opened no menu";
  s.sample.stop();
  ASSERT_FALSE(s.sample.running());
  const bool told = waitUntil([&] { return !s.notifications.shown().empty(); }, 30s);
  screenshot("quit-during-the-press");
  ASSERT_TRUE(told) << "nothing said";
  const auto shown = s.notifications.shown();
  ASSERT_EQ(shown.size(), 1u) << bodies(shown);
  EXPECT_EQ(shown.front().summary, "Error");
  EXPECT_EQ(shown.front().body,
            "The app quit while this menu item was being clicked. Start it again and retry.");
  EXPECT_TRUE(noGrabHeld());
}

}  // namespace
