/*
 * Drives the crash report window, its view and its view model without touching the real
 * pasteboard, mail program or file viewer. A click or model call runs inside a scope of fake
 * clients that note each request in shared state, and the checks then read that state and the
 * widgets. Time moves only when a test advances the clock, and work queued for the main executor
 * runs only when a test drains it, so timed behaviour is checked in steps. The last two tests go
 * through the window's entry point with the modal run replaced.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrlQuery>
#include <chrono>
#include <thread>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "Platform/Dependencies/Testing.h"
#include "QuorKit/Dependencies/NSApplicationClient.h"
#include "QuorKit/Dependencies/NSPasteboardClient.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"
#include "QuorKit/Tests/AppKitHelpers/TestApplication.h"
#include "QuorKitPrivate/CrashReporterKit/CrashReporterWindow.h"
#include "QuorKitPrivate/CrashReporterKit/Tests/CrashReportTestSupport.h"
#include "TestSupport/QtWait.h"

namespace QuorKitPrivate {
namespace {

using namespace std::chrono_literals;

QApplication& app() {
  return apptest::application();
}

// What the window's clients saw.
struct Recorded {
  std::vector<std::string> copied;
  std::vector<QUrl> opened;
  std::vector<std::vector<QUrl>> revealed;
  int stops = 0;
  // These two are set by a test, not recorded: the fakes return them as the system's answer, so a
  // test makes a copy or a mail launch fail by setting one to false.
  bool pasteboardAccepts = true;
  bool mailOpens = true;
};

class CrashWindow : public ::testing::Test {
 protected:
  // Qt needs its application object before the first widget is constructed, so it is created here
  // rather than in each test. Main-executor work then queues in `executor_` until a test drains
  // it.
  CrashWindow() {
    app();
    platform::setMainExecutor(&executor_);
  }
  // The executor is a member of the fixture, so the global pointer to it is cleared before the
  // member is destroyed.
  ~CrashWindow() override { platform::setMainExecutor(nullptr); }

  // Runs `body` with the fake clients in place and hands back its result. The fakes write through
  // `this`, so what they record stays readable in `recorded_` after the scope ends.
  template <class F>
  auto with(F body) {
    return platform::withDependencies(
        [this](platform::DependencyValues& v) {
          v.set<platform::ContinuousClockKey>(clock_);
          QuorKit::NSPasteboardClient pasteboard;
          pasteboard.clearContents = [] {};
          pasteboard.setString = [this](std::string text, std::string) {
            recorded_.copied.push_back(text);
            return recorded_.pasteboardAccepts;
          };
          v.set<QuorKit::NSPasteboardClient>(pasteboard);
          QuorKit::NSWorkspaceClient workspace;
          workspace.open = [this](QUrl url) {
            recorded_.opened.push_back(url);
            return recorded_.mailOpens;
          };
          workspace.activateFileViewerSelecting = [this](std::vector<QUrl> urls) {
            recorded_.revealed.push_back(urls);
            return true;
          };
          v.set<QuorKit::NSWorkspaceClient>(workspace);
          QuorKit::NSApplicationClient application;
          // Ending the modal run is how the window closes, so the count of stops tells whether an
          // action closed it.
          application.stopModal = [this] { ++recorded_.stops; };
          v.set<QuorKit::NSApplicationClient>(application);
        },
        body);
  }

  CrashReport report_{"/state/DiagnosticReports/Tavrel-2024-05-01-101500.ips", {}, "report text"};
  std::shared_ptr<platform::TestClock> clock_ = std::make_shared<platform::TestClock>();
  platform::ManualExecutor executor_;
  Recorded recorded_;
};

TEST_F(CrashWindow, CopyShowsItsOutcomeForTwoSecondsWhileTheButtonIsDisabled) {
  for (bool accepts : {true, false}) {
    recorded_.pasteboardAccepts = accepts;
    auto model = std::make_shared<CrashReporterViewModel>(report_, "crash@example.com");
    CrashReporterView view(model);
    // The click happens inside the scope so that the handler finds the fake clients.
    with([&] { view.copyButton()->click(); });
    // Drains the work the click queued before the label is read and before the clock moves.
    executor_.runUntilIdle();
    EXPECT_EQ(view.copyButton()->text(), accepts ? "Copied" : "Failed");
    EXPECT_FALSE(view.copyButton()->isEnabled());
    EXPECT_EQ(recorded_.copied.back(), "report text");

    // The two advances, 1900 ms and 100 ms, add up to exactly two seconds: the outcome must still
    // show just before the limit and be gone on it.
    clock_->advance(1900ms);
    executor_.runUntilIdle();
    EXPECT_TRUE(model->showCopied());
    clock_->advance(100ms);
    executor_.runUntilIdle();
    EXPECT_EQ(view.copyButton()->text(), "Copy to Clipboard");
    EXPECT_TRUE(view.copyButton()->isEnabled());
  }
  EXPECT_EQ(recorded_.stops, 0) << "copying leaves the window open";
}

TEST_F(CrashWindow, RevealAndCloseDoWhatTheySayAndOnlyCloseEndsTheWindow) {
  auto model = std::make_shared<CrashReporterViewModel>(report_, "crash@example.com");
  CrashReporterView view(model);
  EXPECT_EQ(view.details()->toPlainText(), "report text");
  EXPECT_TRUE(view.details()->isReadOnly());
  // Revealing the file must leave the stop count at 0. The close click that follows takes it to 1,
  // which shows that closing alone accounts for it.
  with([&] { view.revealButton()->click(); });
  ASSERT_EQ(recorded_.revealed.size(), 1u);
  EXPECT_EQ(recorded_.revealed[0],
            std::vector<QUrl>{QUrl::fromLocalFile(QString::fromStdString(report_.url.string()))});
  EXPECT_EQ(recorded_.stops, 0);
  with([&] { view.closeButton()->click(); });
  EXPECT_EQ(recorded_.stops, 1);
}

TEST_F(CrashWindow, EmailOpensAMailURLWithSubjectAndBodyAndEndsTheWindow) {
  auto model = std::make_shared<CrashReporterViewModel>(report_, "crash@example.com");
  // Calls the model directly, with no view, and uses its result: true means a mail URL was made
  // and opened.
  EXPECT_TRUE(with([&] { return model->emailReport(); }));
  ASSERT_EQ(recorded_.opened.size(), 1u);
  const QUrl url = recorded_.opened[0];
  EXPECT_EQ(url.scheme(), "mailto");
  EXPECT_EQ(url.path(), "crash@example.com");
  QUrlQuery query(url);
  EXPECT_TRUE(query.queryItemValue("subject").endsWith(" Crash Report"));
  // Full decoding is asked for because Qt's default form may leave some characters
  // percent-encoded, and the comparison is with the plain report text.
  EXPECT_EQ(query.queryItemValue("body", QUrl::FullyDecoded), "report text");
  EXPECT_EQ(recorded_.stops, 1);
}

TEST_F(CrashWindow, AnAddressThatMakesNoMailURLOpensNothingButEndsTheWindow) {
  // One address is empty and one holds a space. The other two hold `?` or `&`, which could add
  // fields of their own, such as a second recipient or another body, to the mail URL.
  for (const char* address : {"", "a@b.example?cc=other@c.example", "x y@z", "a@b&body=x"}) {
    // Starts each address from zero, so the single stop expected below belongs to this address
    // alone.
    recorded_ = {};
    auto model = std::make_shared<CrashReporterViewModel>(report_, address);
    EXPECT_FALSE(with([&] { return model->emailReport(); })) << address;
    EXPECT_TRUE(recorded_.opened.empty()) << address;
    EXPECT_EQ(recorded_.stops, 1) << address;
  }
}

TEST_F(CrashWindow, AMailURLTooLongToOpenIsCutWithANote) {
  // Repeats one line until the text reaches at least 400 KiB, or 409,600 bytes. The line mixes in
  // non-ASCII letters, a slash and an ampersand, since escaping makes a URL longer than its text:
  // `ü` is two bytes in UTF-8 and six characters as `%C3%BC`.
  std::string huge;
  while (huge.size() < 400 * 1024) huge += "frame ünïcode / 0x7f00 & more\n";
  auto url = crashReportMailURL("crash@example.com", "Tavrel", huge);
  ASSERT_TRUE(url);
  // The limit applies to the finished, encoded URL, not to the report text before escaping.
  EXPECT_LE(url->size(), kMaxMailURLLength);
  const QString body =
      QUrlQuery(QUrl(QString::fromStdString(*url))).queryItemValue("body", QUrl::FullyDecoded);
  EXPECT_TRUE(body.contains("cut to fit into an e-mail"));
  // An intact first line after decoding shows that the text is kept from its start and that the
  // ampersand did not end the body field early.
  EXPECT_TRUE(body.startsWith("frame ünïcode / 0x7f00 & more\n"));
}

TEST_F(CrashWindow, AMailApplicationThatCannotBeOpenedKeepsTheWindowAndSaysSo) {
  recorded_.mailOpens = false;
  auto model = std::make_shared<CrashReporterViewModel>(report_, "crash@example.com");
  CrashReporterView view(model);
  with([&] { view.emailButton()->click(); });
  EXPECT_EQ(recorded_.opened.size(), 1u);
  EXPECT_EQ(recorded_.stops, 0);
  // The view is never shown here, so a visibility check would fail for any child. `isHidden()`
  // tells only whether the label itself was hidden.
  EXPECT_FALSE(view.errorLabel()->isHidden());
  EXPECT_TRUE(view.errorLabel()->text().contains("crash@example.com"));
}

TEST_F(CrashWindow, ALongLineIsCutWhereItIsShownAndCopiedWhole) {
  const std::string line(kMaxCrashReportBytes, 'x');
  // The second long line starts with a letter of two bytes in UTF-8, so it has
  // `kMaxShownLineLength` + 2 bytes but one character fewer. A cut that counts bytes must cope
  // with such a letter.
  report_.contents =
      "Backtrace:\n" + line + "\n\u00e9" + std::string(kMaxShownLineLength, 'y') + "\nlast line\n";
  auto model = std::make_shared<CrashReporterViewModel>(report_, "crash@example.com");
  CrashReporterView view(model);
  const QStringList shown = view.details()->toPlainText().split('\n');
  // Four lines of text and the empty piece after the final newline make five.
  ASSERT_EQ(shown.size(), 5);
  EXPECT_EQ(shown[0], "Backtrace:");
  for (int i : {1, 2}) {
    // The 64 extra characters leave room for the note that ends a cut line.
    EXPECT_LT(shown[i].size(), static_cast<qsizetype>(kMaxShownLineLength + 64)) << i;
    EXPECT_TRUE(shown[i].endsWith("more bytes not shown]")) << i;
  }
  EXPECT_EQ(shown[3], "last line");
  with([&] { view.copyButton()->click(); });
  // The copy is compared with the full contents, so shortening is for display only.
  EXPECT_EQ(recorded_.copied.back(), report_.contents);
  // The confirmation's timer runs out, as it would before the window closes.
  executor_.runUntilIdle();
  clock_->advance(2s);
  executor_.runUntilIdle();
  EXPECT_EQ(view.copyButton()->text(), "Copy to Clipboard");
}

TEST_F(CrashWindow, ShowRunsAWindowOnlyForANewReportAndMarksItSeenOnceDismissed) {
  std::vector<std::filesystem::path> seen;
  int runs = 0;
  std::optional<CrashReport> next;
  std::vector<std::thread::id> lookups;
  // Captures by reference, so setting `next` between the two calls changes what the same setup
  // reports: no report at first, then one.
  auto setup = [&](platform::DependencyValues& v) {
    CrashReporterClient client;
    client.mostRecent = [&] {
      lookups.push_back(std::this_thread::get_id());
      return next;
    };
    client.markSeen = [&](std::filesystem::path url) { seen.push_back(url); };
    v.set<CrashReporterClient>(client);
    QuorKit::NSApplicationClient application;
    // Stands in for the modal loop: it shows the window, checks it and returns at once, so the
    // test doesn't block.
    application.runModal = [&](QWidget* window) -> QuorKit::NSModalResponse {
      ++runs;
      window->show();
      // `seen` has to be empty at this point and hold the report's path after `show` returns,
      // which fixes the order: dismissal first, then the mark.
      EXPECT_TRUE(seen.empty()) << "marked seen while it is still on screen";
      auto* view = window->findChild<CrashReporterView*>();
      EXPECT_TRUE(view && view->titleLabel()->text().endsWith(" Quit Unexpectedly"));
      return QuorKit::NSModalResponseStop;
    };
    v.set<QuorKit::NSApplicationClient>(application);
  };
  platform::withDependencies(setup, [] { CrashReporterWindow::show("crash@example.com"); });
  EXPECT_EQ(runs, 0);
  next = report_;
  platform::withDependencies(setup, [] { CrashReporterWindow::show("crash@example.com"); });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(seen, std::vector<std::filesystem::path>{report_.url});
  // Reading and naming a report's frames is no work for the main thread.
  ASSERT_EQ(lookups.size(), 2u);
  for (const auto& thread : lookups) EXPECT_NE(thread, std::this_thread::get_id());
}

// What the launch runs: the live lookup, then the window. The window comes up with the report as
// written, before any symbol table is read, and the frames get their names while it is up.
TEST_F(CrashWindow, TheReportShowsAtOnceAndItsFramesAreNamedWhileItIsUp) {
  crashtest::StateHome home;
  crashtest::Defaults defaults;
  const auto module = home.root / "module.so";
  crashtest::writeElfWithFunctions(module, 100);
  // Each address lies 4 bytes past the start of a function, so a named frame must read as the
  // function plus 4. Both indexes are below the 100 functions written to the module.
  const auto written = crashtest::reportWithFrames(
      {{module, crashtest::functionOffset(7) + 4}, {module, crashtest::functionOffset(42) + 4}});
  home.write("Tavrel-2099-01-01-000000.ips", written);
  std::string shownFirst, shownLater;
  auto setup = [&](platform::DependencyValues& v) {
    crashtest::lookupDependencies(defaults)(v);
    // The live client takes the place of the stub used in the test above, so the report comes from
    // the file just written.
    v.set<CrashReporterClient>(CrashReporterClient::liveValue());
    QuorKit::NSApplicationClient application;
    application.runModal = [&](QWidget* window) -> QuorKit::NSModalResponse {
      window->show();
      auto* details = window->findChild<CrashReporterView*>()->details();
      // Read before any events are dispatched, so this captures the text the window came up with.
      shownFirst = details->toPlainText().toStdString();
      // Dispatches events while it waits, so that the named text can reach the widget. It looks
      // for the second frame's name and gives up after 30 seconds.
      testsupport::waitUntilDispatching(
          [&] { return details->toPlainText().contains("function_42"); }, 30s);
      shownLater = details->toPlainText().toStdString();
      return QuorKit::NSModalResponseStop;
    };
    v.set<QuorKit::NSApplicationClient>(application);
  };
  platform::withDependencies(setup, [] { CrashReporterWindow::show("crash@example.com"); });
  EXPECT_EQ(shownFirst, written);
  // Function 7 starts at offset 0x1070 in the module, so 4 bytes further gives the `+0x1074`
  // expected here.
  EXPECT_NE(shownLater.find("+0x1074  0x7f0000001000  function_7 + 4\n"), std::string::npos)
      << shownLater;
  EXPECT_NE(shownLater.find("  function_42 + 4\n"), std::string::npos);
}

}  // namespace
}  // namespace QuorKitPrivate
