// A press is one transaction: `tavrel-cli select` while something moves under it (the item
// relabelled, other presses at the same moment, a signal or the accessibility bus gone half way).
// Exit 0 means the named item ran, once; any other end exits non-zero and says why on standard
// error. However it ends, no menu the press opened stays open and nothing holds the input.
#include <unistd.h>

#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CliProcess.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/Ewmh.h"
#include "Platform/X11/Keyboard.h"
#include "Platform/X11/PopupWindows.h"
#include "TestSupport/AppProcess.h"
#include "TestSupport/KeyboardHolder.h"
#include "TestSupport/PersonKeyboard.h"
#include "TestSupport/PersonPointer.h"
#include "TestSupport/Pointer.h"
#include "TestSupport/SampleApp/SampleMenus.h"
#include "TestSupport/WaitUntil.h"

// Xlib macros break GoogleTest: last.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace clitest;

const std::string kChangedMenus = "Error: The app changed its menus: ";
const std::string kAnotherPress =
    "Error: Failed to click this menu item because another menu item is still being clicked. Try "
    "again once it has finished.\n";
const std::string kNoBus =
    "Error: The accessibility bus is missing or switched off. Switch on your "
    "desktop\xE2\x80\x99s accessibility (assistive technologies) or start the accessibility bus "
    "(at-spi-bus-launcher --a11y=1).\n";
const std::string kRecent = "Open \xE2\x80\xA2 Recent";

long long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// `select`, the titles as -t options, then the item's indices.
std::vector<std::string> selectArgs(const nlohmann::json& item,
                                    const std::vector<std::string>& titles = {}) {
  std::vector<std::string> args{"select"};
  for (const auto& title : titles) {
    args.push_back("-t");
    args.push_back(title);
  }
  for (int i : item.at("indices").get<std::vector<int>>()) args.push_back(std::to_string(i));
  return args;
}

// The GTK sample started with `arguments`, in front; its list, read while it answers promptly.
struct GtkSample {
  explicit GtkSample(std::vector<std::string> arguments)
      : app([&] {
          testsupport::LaunchOptions options;
          options.arguments = std::move(arguments);
          return testsupport::startSampleAppGtk(options);
        }()),
        list(items(listOnceInFront())) {}
  testsupport::AppProcess app;
  nlohmann::json list;

  // What it recorded as pressed after its first `from` presses.
  std::vector<std::string> pressedSince(std::size_t from) {
    auto all = testsupport::readPressRecord(app.pressLog());
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }
  std::size_t presses() { return testsupport::readPressRecord(app.pressLog()).size(); }
};

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += "\"" + line + "\" ";
  return out.empty() ? "nothing" : out;
}

// --- the seat: the screen and the person's keyboard ----------------------------------------------

// The test's own X connection and the person's keyboard on it, and what a press leaves behind.
struct Seat {
  Seat() : x(platform::x11::Connection::open()) {
    if (x) person = std::make_unique<testsupport::PersonKeyboard>(*x);
  }
  std::unique_ptr<platform::x11::Connection> x;
  std::unique_ptr<testsupport::PersonKeyboard> person;

  std::size_t popups() { return testsupport::popupsShown(*x); }

  // No popup beyond the `before` ones shows and nothing holds the input, within `limit`. When a
  // press left some, they are closed with Escape on the person's keyboard, so that the next round
  // starts clean; the failure is the round's.
  testing::AssertionResult leftNothingOpen(std::size_t before, std::chrono::milliseconds limit) {
    std::size_t shown = 0;
    const bool closed = testsupport::waitUntil([&] { return (shown = popups()) <= before; }, limit);
    const std::string held = testsupport::waitUntilInputIsFree(*x, closed ? limit : 0ms);
    if (closed && held.empty()) return testing::AssertionSuccess();
    // Escape reaches the menus that hold the keyboard (and the application's window otherwise,
    // where the GTK sample runs Go > Dismiss: only while something is open or held).
    for (int escape = 0; escape < 40; ++escape) {
      if (popups() <= before && testsupport::heldGrabs(*x).empty()) break;
      person->key(XK_Escape, true);
      person->key(XK_Escape, false);
      testsupport::waitUntil([&] { return popups() <= before; }, 500ms);
    }
    testsupport::waitUntilInputIsFree(*x, 5s);
    return testing::AssertionFailure()
           << shown - std::min(shown, before) << " menus of the press stayed open"
           << (held.empty() ? "" : ", the " + held + " stayed held");
  }
};

// --- 1. the menus change during the press --------------------------------------------------------

// When File > Open Recent is relabelled: so long after the select started, or so long after the
// press has opened so many menus (File's, then Open Recent's, where the Return on notes.txt comes
// next). Not at the very moment Open Recent's menu shows: a relabel between the press's last look
// at the entry and its Return reaching the application is not seen by any look from outside it
// (the README says so).
struct Moment {
  std::size_t menusOpen;
  int delayMs;
};
// clang-format off
constexpr Moment kRelabelMoments[] = {
  {0, 100}, {0, 400}, {0, 1000}, {1, 0}, {1, 100}, {2, 50},
};
// clang-format on

// File > Open Recent is relabelled while `select -t notes.txt` presses it (a new file takes
// notes.txt's place; the menu's objects stay, only their titles move): the item is checked at the
// press's last step, so the press runs notes.txt or nothing, never the file in its old place.
// The moment of the relabel is what the table varies.
TEST(TavrelCLIPressTransaction, AnItemRelabelledDuringTheSelectIsPressedOrNothingIs) {
  const testsupport::RelabelLog relabelLog;
  GtkSample sample(relabelLog.with({"--recent-on-signal"}));
  Seat seat;
  ASSERT_TRUE(seat.x);
  const std::size_t popups = seat.popups();
  const std::string recent = testsupport::sample::pressRecordLine({"File", "Open\nRecent", ""});
  const std::string notes = recent + "notes.txt";
  int wrong = 0, pressed = 0, refused = 0, relabels = 0, highlighted = 0;
  for (const Moment& moment : kRelabelMoments) {
    SCOPED_TRACE("relabelled " + std::to_string(moment.delayMs) + " ms after " +
                 (moment.menusOpen == 0 ? std::string("the start")
                                        : std::to_string(moment.menusOpen) + " menus opened"));
    const nlohmann::json list = items(cli({"list"}));
    const nlohmann::json* item = findByPath(list, {"File", kRecent, "notes.txt"});
    ASSERT_NE(item, nullptr) << list.dump();
    const std::size_t from = sample.presses();
    Running press = startCli(selectArgs(*item, {"notes.txt"}));
    if (moment.menusOpen > 0) {
      testsupport::waitUntil([&] { return seat.popups() >= popups + moment.menusOpen; }, 5s, 1ms);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(moment.delayMs));
    ASSERT_EQ(::kill(sample.app.pid(), SIGUSR1), 0);
    ++relabels;
    const Result r = finish(press);
    if (r.status == 0) {
      testsupport::waitUntil([&] { return sample.presses() > from; }, 5s);
    }
    // Whatever the press did has reached the record by then.
    std::vector<std::string> since;
    testsupport::holdsFor([&] { return (since = sample.pressedSince(from)).size() <= 1; }, 1s);
    since = sample.pressedSince(from);
    // A relabel that found a file highlighted may have come between the press's last look and
    // its Return: then the file in notes.txt's place may have run instead.
    const bool inWindow = relabelLog.foundAFileHighlighted(static_cast<std::size_t>(relabels));
    highlighted += inWindow;
    const bool ranInItsPlace =
        inWindow && since.size() == 1 && since.front().starts_with(recent + "new-");
    const bool right =
        r.status == 0 ? r.err.empty() && (since == std::vector<std::string>{notes} || ranInItsPlace)
                      : r.err.starts_with(kChangedMenus) && r.err.ends_with(".\n") && since.empty();
    EXPECT_TRUE(right) << "exit " << r.status << ", \"" << r.err << "\", pressed " << joined(since)
                       << (inWindow ? "" : "; no file was highlighted at the relabel");
    const auto clean = seat.leftNothingOpen(popups, 10s);
    EXPECT_TRUE(clean) << "the press left menus open or the input held";
    wrong += !(right && clean);
    (r.status == 0 ? pressed : refused) += right;
    // The next round reads the list with the new file in it.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
          const Result now = cli({"list"});
          return now.status == 0 &&
                 findByPath(nlohmann::json::parse(now.out).at("items"),
                            {"File", kRecent, "new-" + std::to_string(relabels) + ".txt"});
        },
        10s, 100ms));
  }
  std::printf(
      "relabelled during select: %d rounds of %zu wrong (right: %d pressed, %d refused), %d with a "
      "file highlighted\n",
      wrong, std::size(kRelabelMoments), pressed, refused, highlighted);
  EXPECT_TRUE(sample.app.running());
}

// --- 2. presses at the same time -----------------------------------------------------------------

// N selects of Leaf 3 started together: one press at a time on the display. Each waits its turn
// and presses, or says that another press is under way; the sample ran Leaf 3 exactly as often as
// a select exited 0, and nothing else (another select's Return reaching the window after the menus
// closed runs Go > Confirm).
TEST(TavrelCLIPressTransaction, SelectsStartedTogetherPressOneAtATime) {
  GtkSample sample({"--deep-menu", "5"});
  Seat seat;
  ASSERT_TRUE(seat.x);
  const std::size_t popups = seat.popups();
  const nlohmann::json* leaf = findByPath(sample.list, deepLeaf(3));
  ASSERT_NE(leaf, nullptr) << sample.list.dump();
  const std::vector<std::string> args = selectArgs(*leaf, {"Leaf 3"});
  const std::string leaf3 = testsupport::sample::pressRecordLine({"Deep", "Leaf 3"});
  int wrongRounds = 0;
  for (int n : {2, 3, 10}) {
    SCOPED_TRACE(std::to_string(n) + " selects at once");
    const std::size_t from = sample.presses();
    std::vector<Running> presses;
    for (int i = 0; i < n; ++i) presses.push_back(startCli(args));
    std::vector<Result> results;
    for (const Running& press : presses) results.push_back(finish(press));
    const auto succeeded = static_cast<std::size_t>(std::count_if(
        results.begin(), results.end(), [](const Result& r) { return r.status == 0; }));
    testsupport::waitUntil([&] { return sample.presses() >= from + succeeded; }, 5s);
    std::vector<std::string> since;
    testsupport::holdsFor([&] { return (since = sample.pressedSince(from)).size() <= succeeded; },
                          1s);
    since = sample.pressedSince(from);
    bool right = since == std::vector<std::string>(succeeded, leaf3);
    EXPECT_TRUE(right) << succeeded << " selects exited 0; the sample ran " << joined(since);
    for (const Result& r : results) {
      const bool told = r.status == 0 ? r.err.empty() : r.err == kAnotherPress;
      EXPECT_TRUE(told) << "exit " << r.status << ": " << r.err;
      right &= told;
    }
    const auto clean = seat.leftNothingOpen(popups, 10s);
    EXPECT_TRUE(clean);
    wrongRounds += !(right && clean);
    std::printf("%d selects at once: %zu exited 0, the sample ran %s\n", n, succeeded,
                joined(since).c_str());
  }
  std::printf("selects at once: %d rounds of 3 wrong\n", wrongRounds);
}

bool checked(const nlohmann::json& item) {
  return item.value("mark", "") == "\xE2\x9C\x93";
}

// The title of pid's window ("*" marks a document changed since it was saved).
std::string windowTitle(platform::x11::Connection& x, pid_t pid) {
  for (auto window : platform::x11::clientList(x)) {
    const auto traits = platform::x11::readWindowTraits(x, window);
    if (traits && traits->pid == pid) return traits->title;
  }
  return {};
}

// Three selects at once of mousepad's Word Wrap, which has no shortcut and so is pressed through
// its menus: a Return that reaches the document after another press closed the menus would type a
// line break into it. The document stays unchanged, and Word Wrap toggled once per select that
// exited 0.
TEST(TavrelCLIPressTransaction, SelectsStartedTogetherTypeNothingIntoMousepad) {
  testsupport::AppProcess app = testsupport::startMousepad();
  Seat seat;
  ASSERT_TRUE(seat.x);
  const std::vector<std::string> wordWrap{"Document", "Word Wrap"};
  const nlohmann::json list = items(listOnceInFront());
  const nlohmann::json* item = findByPath(list, wordWrap);
  ASSERT_NE(item, nullptr) << list.dump();
  ASSERT_EQ(item->value("shortcut", ""), "") << "pressed by its shortcut, not through the menus";
  const std::vector<std::string> args = selectArgs(*item, {"Word Wrap"});
  const std::string title = windowTitle(*seat.x, app.pid());
  ASSERT_FALSE(title.empty());
  ASSERT_FALSE(title.starts_with("*")) << title;
  const std::size_t popups = seat.popups();
  bool wrapped = checked(*item);
  int wrongRounds = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<Running> presses;
    for (int i = 0; i < 3; ++i) presses.push_back(startCli(args));
    int succeeded = 0;
    bool right = true;
    for (const Running& press : presses) {
      const Result r = finish(press);
      succeeded += r.status == 0;
      const bool told = r.status == 0 ? r.err.empty() : r.err == kAnotherPress;
      EXPECT_TRUE(told) << "exit " << r.status << ": " << r.err;
      right &= told;
    }
    std::string now;
    const bool unchanged =
        testsupport::holdsFor([&] { return (now = windowTitle(*seat.x, app.pid())) == title; }, 1s);
    EXPECT_TRUE(unchanged) << "the title went from \"" << title << "\" to \"" << now << "\"";
    const auto clean = seat.leftNothingOpen(popups, 10s);
    EXPECT_TRUE(clean);
    if (succeeded % 2 == 1) wrapped = !wrapped;
    const nlohmann::json after = items(cli({"list"}));
    const nlohmann::json* nowItem = findByPath(after, wordWrap);
    ASSERT_NE(nowItem, nullptr);
    const bool toggled = checked(*nowItem) == wrapped;
    EXPECT_TRUE(toggled) << succeeded << " selects exited 0, yet Word Wrap is "
                         << (checked(*nowItem) ? "on" : "off");
    wrapped = checked(*nowItem);
    wrongRounds += !(right && unchanged && clean && toggled);
    std::printf("three selects into mousepad: %d exited 0, the title reads \"%s\"\n", succeeded,
                now.c_str());
  }
  std::printf("three selects into mousepad: %d rounds of 3 wrong\n", wrongRounds);
  EXPECT_TRUE(app.running());
}

// --- 3. nothing left open, however the press ends ------------------------------------------------

// The GTK sample with thirty nested submenus, answering every call 250 ms late once a press has
// opened the first (so that the press is long), and the arguments of a select of Leaf 30.
struct LatePress {
  LatePress() : sample({"--deep-menu", "30", "--answer-delay-ms", "250", "--answer-delay-on-hup"}) {
    if (const nlohmann::json* leaf = findByPath(sample.list, deepLeaf(30)))
      args = selectArgs(*leaf, {"Leaf 30"});
  }
  GtkSample sample;
  std::vector<std::string> args;

  // Starts the select; once it has a few menus open (and the sample is late), true.
  testing::AssertionResult startUntilMenusOpen(Seat& seat, std::size_t popups, Running& press) {
    if (args.empty()) return testing::AssertionFailure() << "no Leaf 30: " << sample.list.dump();
    press = startCli(args);
    if (!testsupport::waitUntil([&] { return seat.popups() > popups; }, 30s, 5ms))
      return testing::AssertionFailure() << "the press opened no menu";
    ::kill(sample.app.pid(), SIGHUP);
    if (!testsupport::waitUntil([&] { return seat.popups() >= popups + 3; }, 30s, 5ms))
      return testing::AssertionFailure() << "the press opened fewer than three menus";
    return testing::AssertionSuccess();
  }

  // Whether the sample ran nothing but Leaf 30, if that, for a second; what it ran in `pressed`.
  bool ranNothingButLeaf30(std::vector<std::string>& pressed) {
    const std::vector<std::string> leaf30{
        testsupport::sample::pressRecordLine({"Deep", "Leaf 30"})};
    return testsupport::holdsFor(
        [&] {
          pressed = sample.pressedSince(0);
          return pressed.empty() || pressed == leaf30;
        },
        1s);
  }
};

// SIGTERM, SIGINT and SIGHUP to a select with menus open: the process closes what the press
// opened before it exits, and says on standard error which signal ended it.
TEST(TavrelCLIPressTransaction, ASignalMidPressClosesTheMenusThePressOpened) {
  Seat seat;
  ASSERT_TRUE(seat.x);
  int wrong = 0;
  for (const auto& [signal, name] :
       {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}, std::pair{SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(name);
    LatePress late;
    const std::size_t popups = seat.popups();
    Running press;
    const auto started = Clock::now();
    ASSERT_TRUE(late.startUntilMenusOpen(seat, popups, press));
    const std::size_t opened = seat.popups() - popups;
    const long long intoPressMs = msSince(started);
    const auto signalled = Clock::now();
    ASSERT_EQ(::kill(press.pid, signal), 0);
    const bool exited = exitsWithin(press, 10s);
    const long long exitMs = msSince(signalled);
    if (!exited) ::kill(press.pid, SIGKILL);
    const Result r = finish(press);
    EXPECT_TRUE(exited) << "still running 10 s after " << name;
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(name), std::string::npos) << "standard error:\n" << r.err;
    const auto clean = seat.leftNothingOpen(popups, 10s);
    EXPECT_TRUE(clean);
    std::vector<std::string> pressed;
    const bool nothingElse = late.ranNothingButLeaf30(pressed);
    EXPECT_TRUE(nothingElse) << "ran " << joined(pressed);
    wrong +=
        !(exited && r.status != 0 && r.err.find(name) != std::string::npos && clean && nothingElse);
    std::printf(
        "%s %lld ms into the select, %zu menus open: exited %s %lld ms after it (status %d), "
        "menus %s\n",
        name, intoPressMs, opened, exited ? "" : "not even", exitMs, r.status,
        clean ? "closed" : "left open");
    EXPECT_TRUE(late.sample.app.running());
  }
  std::printf("signals mid-press: %d of 3 wrong\n", wrong);
}

// The GTK sample quits (SIGTERM, then SIGKILL) while a select of Leaf 30, thirty submenus deep,
// has its menus open: the select fails saying that the application quit, in the panel's words,
// not that it is busy.
TEST(TavrelCLIPressTransaction, AnApplicationThatQuitsDuringTheSelectIsToldAsQuit) {
  Seat seat;
  ASSERT_TRUE(seat.x);
  GtkSample sample({"--deep-menu", "30"});
  const nlohmann::json* leaf = findByPath(sample.list, deepLeaf(30));
  ASSERT_NE(leaf, nullptr) << sample.list.dump();
  const std::size_t popups = seat.popups();
  Running press = startCli(selectArgs(*leaf, {"Leaf 30"}));
  ASSERT_TRUE(testsupport::waitUntil([&] { return seat.popups() > popups; }, 30s, 5ms))
      << "the press opened no menu";
  sample.app.stop();
  const bool exited = exitsWithin(press, 30s);
  if (!exited) ::kill(press.pid, SIGKILL);
  const Result r = finish(press);
  ASSERT_TRUE(exited) << "still running 30 s after the application quit";
  EXPECT_NE(r.status, 0);
  EXPECT_NE(
      r.err.find("The app quit while this menu item was being clicked. Start it again and retry."),
      std::string::npos)
      << "standard error:\n"
      << r.err;
  EXPECT_EQ(r.err.find("busy"), std::string::npos) << "standard error:\n" << r.err;
  EXPECT_TRUE(seat.leftNothingOpen(popups, 10s));
}

// --- 4. the close types into the press's own menus only ----------------------------------------

// Picker > Pick Colour (no shortcut) pops up a menu of colours that takes the keyboard, as a
// context menu or a picker does. `select` runs it, and the close of the menus the press opened
// leaves that menu alone: it stays up with the keyboard, and nothing is typed into it (an Escape
// would close it). The person's own Escape closes it.
TEST(TavrelCLIPressTransaction, AMenuTheItemPopsUpStaysWithNothingTypedIntoIt) {
  Seat seat;
  ASSERT_TRUE(seat.x);
  GtkSample sample({"--picker"});
  const nlohmann::json* pick = findByPath(sample.list, {"Picker", "Pick Colour"});
  ASSERT_NE(pick, nullptr) << sample.list.dump();
  const std::string picked = testsupport::sample::pressRecordLine({"Picker", "Pick Colour"});
  int wrong = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t popups = seat.popups();
    const std::size_t from = sample.presses();
    const Result r = cli(selectArgs(*pick));
    EXPECT_EQ(r.status, 0) << r.err;
    const bool up = testsupport::waitUntil([&] { return seat.popups() > popups; }, 10s);
    EXPECT_TRUE(up) << "Pick Colour showed no menu";
    // The close of a press's menus is over when the select exits; an Escape it typed would close
    // the colours within a moment.
    std::string held;
    const bool stays = up && testsupport::holdsFor(
                                 [&] {
                                   held = testsupport::heldGrabs(*seat.x);
                                   return seat.popups() > popups && !held.empty();
                                 },
                                 3s);
    EXPECT_TRUE(stays) << "the colours' menu "
                       << (seat.popups() > popups ? "lost the keyboard" : "closed");
    const bool ran = sample.pressedSince(from) == std::vector<std::string>{picked};
    EXPECT_TRUE(ran) << "ran " << joined(sample.pressedSince(from));
    if (seat.popups() > popups) {
      seat.person->key(XK_Escape, true);
      seat.person->key(XK_Escape, false);
    }
    const auto clean = seat.leftNothingOpen(popups, 10s);
    EXPECT_TRUE(clean);
    // The person's Escape went to the colours' menu, not to the window (Go > Dismiss).
    const bool nothingElse = testsupport::holdsFor(
        [&] { return sample.pressedSince(from) == std::vector<std::string>{picked}; }, 1s);
    EXPECT_TRUE(nothingElse) << "ran " << joined(sample.pressedSince(from));
    wrong += !(r.status == 0 && stays && ran && clean && nothingElse);
    std::printf("Pick Colour selected: the colours %s; ran %s\n",
                stays ? "stayed up with the keyboard" : "did not stay",
                joined(sample.pressedSince(from)).c_str());
  }
  std::printf("a menu the item pops up: %d of 3 wrong\n", wrong);
  EXPECT_TRUE(sample.app.running());
}

// The pid of the accessibility bus's daemon, as the bus itself tells it: the bus is found by its
// address on the root window, and the daemon answers for its own name.
std::optional<pid_t> accessibilityBusDaemon(platform::x11::Connection& x) {
  const auto address = platform::x11::stringProperty(x, x.root(), "AT_SPI_BUS");
  if (!address) return std::nullopt;
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* bus = dbus_connection_open_private(address->c_str(), &error);
  std::optional<pid_t> pid;
  if (bus != nullptr && dbus_bus_register(bus, &error)) {
    DBusMessage* call = dbus_message_new_method_call(
        DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetConnectionUnixProcessID");
    const char* name = DBUS_SERVICE_DBUS;
    dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, 5000, &error);
    dbus_uint32_t value = 0;
    if (reply != nullptr &&
        dbus_message_get_args(reply, &error, DBUS_TYPE_UINT32, &value, DBUS_TYPE_INVALID))
      pid = static_cast<pid_t>(value);
    if (reply != nullptr) dbus_message_unref(reply);
    dbus_message_unref(call);
  }
  if (bus != nullptr) {
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
  }
  dbus_error_free(&error);
  return pid;
}

// The accessibility bus's daemon killed while a select has menus open (its own session: the bus
// does not come back): the select says the bus is gone, and closes the menus it opened over X,
// which needs no bus. Another program takes the keyboard the moment the menus let it go (as a
// menu of its own opening then does): nothing the close types reaches it, nor the sample's window.
// (With its bus gone, GTK's bridge ends the sample at its next accessible event, as libatspi
// fails to connect again: the close of its menus ends it, while menus nobody closes stay open
// with their grab. So the sample is not required to live on.)
TEST(TavrelCLIPressTransactionBusLost, TheBusKilledMidPressIsSaidAndTheMenusClose) {
  Seat seat;
  ASSERT_TRUE(seat.x);
  LatePress late;
  const std::optional<pid_t> bus = accessibilityBusDaemon(*seat.x);
  ASSERT_TRUE(bus) << "no accessibility bus daemon found";
  const std::size_t popups = seat.popups();
  Running press;
  ASSERT_TRUE(late.startUntilMenusOpen(seat, popups, press));
  ASSERT_EQ(::kill(*bus, SIGKILL), 0);
  const auto killed = Clock::now();
  testsupport::KeyboardHolder other;
  const bool taken = other.take(30s);
  const long long takenMs = msSince(killed);
  const bool exited = exitsWithin(press, 30s);
  if (!exited) ::kill(press.pid, SIGKILL);
  const Result r = finish(press);
  EXPECT_TRUE(exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kNoBus);
  EXPECT_TRUE(taken) << "the menus kept the keyboard";
  // The select has ended: nothing of it can type any more.
  const std::size_t typedIntoTheOther = other.keysGiven().size();
  EXPECT_EQ(typedIntoTheOther, 0u) << "keys typed into another program's grab";
  other.release();
  const auto clean = seat.leftNothingOpen(popups, 10s);
  EXPECT_TRUE(clean);
  // Nothing the press typed reached the window once its menus had closed (an Escape there runs
  // Go > Dismiss), and Leaf 30 ran only if its Return went in before the bus went.
  std::vector<std::string> pressed;
  const bool nothingElse = late.ranNothingButLeaf30(pressed);
  EXPECT_TRUE(nothingElse) << "ran " << joined(pressed);
  std::printf(
      "the bus killed mid-press: another program took the keyboard %lld ms later (keys given to "
      "it: %zu); select ended, status %d; menus %s; the sample %s; ran %s\n",
      takenMs, typedIntoTheOther, r.status, clean ? "closed" : "left open",
      late.sample.app.running() ? "runs" : "is gone", joined(pressed).c_str());
}

// --- 5. the item's shortcut
// -----------------------------------------------------------------------

// A select of an item that has a shortcut types it into the application. Exit 0 means the item
// ran, in each case of `shortcutPresses` (the late one: once the select has started, so that the
// shortcut comes after the hold's 6 s).
TEST(TavrelCLIPressTransaction, ASelectOfAnItemsShortcutExitsZeroOnlyWhenTheItemRan) {
  Seat seat;
  ASSERT_TRUE(seat.x);
  for (const testsupport::sample::ShortcutPress& c : testsupport::sample::shortcutPresses()) {
    SCOPED_TRACE(c.name);
    GtkSample sample(c.arguments);
    const nlohmann::json* item = findByPath(sample.list, c.path);
    ASSERT_NE(item, nullptr) << sample.list.dump();
    const auto args = selectArgs(*item);
    const std::size_t popups = seat.popups();
    if (c.late) {
      ASSERT_EQ(::kill(sample.app.pid(), SIGHUP), 0);
    }
    const auto started = Clock::now();
    const Result run = cli(args);
    const long long took = msSince(started);
    const std::string line = testsupport::sample::pressRecordLine(c.path);
    std::vector<std::string> pressed;
    testsupport::waitUntil(
        [&] { return !(pressed = sample.pressedSince(0)).empty() || run.status != 0; }, 5s);
    testsupport::holdsFor([&] { return sample.pressedSince(0).size() <= 1; }, 1s);
    pressed = sample.pressedSince(0);
    std::fprintf(stderr, "note: %s: exit %d after %lld ms, \"%s\"; ran %s\n", c.name, run.status,
                 took, run.err.c_str(), joined(pressed).c_str());
    // Exit 0 when the item ran, and only then.
    EXPECT_EQ(run.status == 0, pressed == std::vector<std::string>{line})
        << "exit " << run.status << " \"" << run.err << "\"; ran " << joined(pressed);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(seat.leftNothingOpen(popups, 10s));
  }
}

// --- 6. an application that answers, late --------------------------------------------------------

// The GTK sample answers every call of the select (its read and its press) late, under the
// messaging timeout: an application that answers is pressed, busy or not. A press costs a few
// calls a menu (bench/press-calls-bench.sh counts them), so that ten menus at 100 ms a call, and
// five or two at 150 ms, open well within the hold of the person's keys.
TEST(TavrelCLIPressTransaction, AnApplicationAnsweringEveryCallLateIsPressed) {
  Seat seat;
  ASSERT_TRUE(seat.x);
  struct Case {
    int menus;
    int delayMs;
  };
  int wrong = 0;
  for (const Case& c : {Case{10, 100}, Case{5, 150}, Case{2, 150}}) {
    const std::string name =
        std::to_string(c.menus) + " menus, " + std::to_string(c.delayMs) + " ms a call";
    SCOPED_TRACE(name);
    GtkSample sample({"--deep-menu", std::to_string(c.menus), "--answer-delay-ms",
                      std::to_string(c.delayMs), "--answer-delay-on-hup"});
    const std::string leaf = "Leaf " + std::to_string(c.menus);
    const nlohmann::json* item = findByPath(sample.list, deepLeaf(c.menus));
    ASSERT_NE(item, nullptr) << sample.list.dump();
    const std::size_t popups = seat.popups();
    // Late from here on: the list above was read while the sample answered at once.
    ASSERT_EQ(::kill(sample.app.pid(), SIGHUP), 0);
    const auto started = Clock::now();
    const Result r = cli(selectArgs(*item, {leaf}));
    const long long took = msSince(started);
    const std::vector<std::string> ran{testsupport::sample::pressRecordLine({"Deep", leaf})};
    std::vector<std::string> pressed;
    testsupport::waitUntil([&] { return !(pressed = sample.pressedSince(0)).empty(); },
                           r.status == 0 ? 5s : 0s);
    testsupport::holdsFor([&] { return sample.pressedSince(0).size() <= 1; }, 1s);
    pressed = sample.pressedSince(0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pressed, ran) << "exit " << r.status << " \"" << r.err << "\"";
    const auto clean = seat.leftNothingOpen(popups, 10s);
    EXPECT_TRUE(clean);
    wrong += !(r.status == 0 && pressed == ran && clean);
    std::fprintf(stderr, "note: %s: exit %d after %lld ms, \"%s\"; ran %s\n", name.c_str(),
                 r.status, took, r.err.c_str(), joined(pressed).c_str());
    // Answering at once again, so that it quits promptly.
    ::kill(sample.app.pid(), SIGHUP);
  }
  std::fprintf(stderr, "note: applications answering late: %d of 3 not pressed\n", wrong);
}

// --- 7. the person's pointer --------------------------------------------------------------------

// Where a window is on the root window: its left, top, width and height.
struct Frame {
  int x = 0, y = 0, width = 0, height = 0;
};
std::optional<Frame> frameOf(platform::x11::Connection& x, Window w) {
  XWindowAttributes a;
  Window child = 0;
  Frame f;
  if (!XGetWindowAttributes(x.display(), w, &a) ||
      !XTranslateCoordinates(x.display(), w, x.root(), 0, 0, &f.x, &f.y, &child))
    return std::nullopt;
  f.width = a.width;
  f.height = a.height;
  return f;
}

// GTK moves a menu's highlight with the pointer, and Return runs what is highlighted. The person's
// pointer (the session's own device) moves onto Leaf 4, the first entry of the menu above, as soon
// as Leaf 5's menu has mapped, while a select of Deep > ... > Leaf 5 presses in the GTK sample
// answering every call 60 ms late: Leaf 5 runs, nothing else, and the select exits 0 saying
// nothing. The pointer is the person's again once the select has ended.
TEST(TavrelCLIPressTransaction, ThePersonsPointerOverThePresssMenusRedirectsNothing) {
  Seat seat;
  ASSERT_TRUE(seat.x);
  testsupport::PersonPointer pointer(*seat.x);
  GtkSample sample({"--deep-menu", "8", "--answer-delay-ms", "60", "--answer-delay-on-hup"});
  const nlohmann::json* leaf = findByPath(sample.list, deepLeaf(5));
  ASSERT_NE(leaf, nullptr) << sample.list.dump();
  const auto args = selectArgs(*leaf, {"Leaf 5"});
  const std::string leaf5 = testsupport::sample::pressRecordLine({"Deep", "Leaf 5"});
  // Away from every window the test makes: the bottom right corner. The device moves the core
  // pointer while nothing holds it.
  const auto [rootWidth, rootHeight] = platform::x11::rootSize(*seat.x);
  ASSERT_TRUE(pointer.moveTo(rootWidth - 5, rootHeight - 5));
  ASSERT_EQ(platform::x11::pointerPosition(*seat.x), std::pair(rootWidth - 5, rootHeight - 5));
  ASSERT_EQ(::kill(sample.app.pid(), SIGHUP), 0);
  const std::size_t popups = seat.popups();
  constexpr int kRounds = 3;
  int wrong = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(pointer.moveTo(rootWidth - 5, rootHeight - 5));
    const std::size_t from = sample.presses();
    // Menu k of Deep is the k-th of the sample's pop-ups to map since the select started.
    const std::set<Window> before = platform::x11::mappedPopups(*seat.x, sample.app.pid());
    std::vector<Window> menus;
    const auto started = Clock::now();
    Running press = startCli(args);
    const bool fifthMapped = testsupport::waitUntil(
        [&] {
          for (Window w : platform::x11::mappedPopups(*seat.x, sample.app.pid()))
            if (!before.contains(w) && std::ranges::find(menus, w) == menus.end())
              menus.push_back(w);
          return menus.size() >= 5;
        },
        30s, 1ms);
    const long long mappedMs = msSince(started);
    std::optional<Frame> menu4;
    if (fifthMapped) menu4 = frameOf(*seat.x, menus[3]);
    if (menu4) {
      // Onto the top of Leaf 4, and a pixel further, as a hand moves.
      pointer.moveTo(menu4->x + menu4->width / 2, menu4->y + 10);
      pointer.moveTo(menu4->x + menu4->width / 2 + 1, menu4->y + 12);
    }
    const Result r = finish(press);
    const long long tookMs = msSince(started);
    EXPECT_TRUE(fifthMapped) << "the select opened " << menus.size() << " menus";
    ASSERT_TRUE(menu4.has_value() || !fifthMapped);
    if (r.status == 0) testsupport::waitUntil([&] { return sample.presses() > from; }, 5s);
    std::vector<std::string> since;
    testsupport::holdsFor([&] { return (since = sample.pressedSince(from)).size() <= 1; }, 1s);
    since = sample.pressedSince(from);
    const bool right = r.status == 0 && r.err.empty() && since == std::vector<std::string>{leaf5};
    EXPECT_TRUE(right) << "exit " << r.status << " \"" << r.err << "\"; ran " << joined(since);
    const bool free = testsupport::waitUntil(
        [&] { return !testsupport::personKeyboardHeld(*seat.x, pointer.id()); }, 5s);
    EXPECT_TRUE(free) << "the person's pointer stayed held";
    const auto clean = seat.leftNothingOpen(popups, 10s);
    EXPECT_TRUE(clean);
    wrong += !(right && free && clean);
    std::printf(
        "pointer onto Leaf 4 %lld ms into the select: exit %d after %lld ms, \"%s\", ran %s\n",
        mappedMs, r.status, tookMs, r.err.c_str(), joined(since).c_str());
  }
  std::printf("the person's pointer over the press's menus: %d rounds of %d wrong\n", wrong,
              kRounds);
  EXPECT_TRUE(sample.app.running());
}

}  // namespace
