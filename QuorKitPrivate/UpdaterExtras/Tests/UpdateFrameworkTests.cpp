/*
 * Covers the update framework from the bottom up: ordering versions, parsing the feed, running
 * whole checks against a local HTTP server, and the message boxes a user sees. In the middle part
 * an Updater reads its feed address from in-memory defaults, fetches the feed and reports to a
 * recording driver and delegate. The driver answers questions at once, so its list of events gives
 * the order of a check from start to end. Network work finishes later than the call that starts
 * it, so tests wait with spinUntil() before looking at results.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <string>
#include <vector>

#include "Platform/Dependencies/Testing.h"
#include "QuorKitPrivate/UpdaterExtras/Internal/Appcast.h"
#include "QuorKitPrivate/UpdaterExtras/Internal/StandardUserDriver.h"
#include "QuorKitPrivate/UpdaterExtras/Internal/Updater.h"
#include "QuorKitPrivate/UpdaterExtras/Internal/VersionComparison.h"
#include "QuorKitPrivate/UpdaterExtras/Tests/TestSupport.h"

namespace {

using namespace UpdaterExtras;
using updatertest::feedOf;
using updatertest::FeedServer;
using updatertest::MemoryDefaults;
using updatertest::spinUntil;

// Parts compare as numbers, so 1.10 is above 1.9 and 1.02 equals 1.2. Absent parts count as zero,
// which makes 1.2 equal 1.2.0 and an empty version equal 0. A letter suffix puts a version before
// its plain release: 2.0b1 is below 2.0.
TEST(VersionComparison, OrdersReleaseVersions) {
  struct Case {
    const char* lhs;
    const char* rhs;
    int expected;
  };
  const Case cases[] = {
      {"1.2", "1.2.0", 0},  {"1.2.1", "1.2", 1},   {"1.10", "1.9", 1},    {"1.02", "1.2", 0},
      {"2.0b1", "2.0", -1}, {"2.0b2", "2.0b1", 1}, {"2.0", "10", -1},     {"1.0-rc1", "1.0", -1},
      {"", "0", 0},         {"3", "", 1},          {"1.0.0.1", "1.0", 1}, {"1.0a", "1.0b", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareVersions(c.lhs, c.rhs), c.expected) << c.lhs << " vs " << c.rhs;
    // The swapped pair must give the exact negative, so an ordering that holds in one direction
    // only is caught: 1 for 1.10 against 1.9 means -1 for 1.9 against 1.10.
    EXPECT_EQ(compareVersions(c.rhs, c.lhs), -c.expected) << c.rhs << " vs " << c.lhs;
  }
}

TEST(Appcast, ReadsItemsAndRefusesWhatIsNotAFeed) {
  // The first item's version fields carry a namespace prefix and the second's do not, yet both are
  // read. The prefix is bound to an arbitrary name, so a field is recognised without relying on a
  // particular namespace.
  const QByteArray feed =
      "<rss version='2.0' xmlns:q='urn:x'><channel><item><q:version>210</q:version>"
      "<q:displayVersion>2.1</q:displayVersion><description><![CDATA[<b>New</b>]]></description>"
      "<link>https://example.org/download</link></item>"
      "<item><version>200</version><link>file:///etc/passwd</link><informationOnly/></item>"
      "<item><title>no version: left out</title></item></channel></rss>";
  auto parsed = parseAppcast(feed);
  ASSERT_TRUE(std::holds_alternative<std::vector<AppcastItem>>(parsed));
  const auto& items = std::get<std::vector<AppcastItem>>(parsed);
  // Three items go in and two come out. An item without a version is dropped and does not spoil
  // the rest of the feed.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].version, "210");
  EXPECT_EQ(items[0].displayVersion, "2.1");
  EXPECT_EQ(items[0].releaseNotes, "<b>New</b>");
  EXPECT_EQ(items[0].downloadPage, QUrl("https://example.org/download"));
  // The second item gives no display version, so its plain version is shown in its place.
  EXPECT_EQ(items[1].displayVersion, "200");
  // A page the browser would hand to a local handler is never offered.
  EXPECT_FALSE(items[1].downloadPage.has_value());
  EXPECT_TRUE(items[1].isInformationOnly);
  // Only an item strictly above the given version counts. Against 205 the candidates 210 and 200
  // leave 210; against 210 nothing is left.
  EXPECT_EQ(newestItem(items, "205")->version, "210");
  EXPECT_FALSE(newestItem(items, "210").has_value());

  // Being well-formed XML is not enough: <rss/> has the right root but no channel, and the html
  // page has the wrong root. Both are refused like broken or empty text.
  for (const char* bad :
       {"", "<rss><channel><item>", "<html><body/></html>", "<rss/>", "not xml at all"}) {
    EXPECT_TRUE(std::holds_alternative<AppcastParseError>(parseAppcast(bad))) << bad;
  }
}

TEST(Appcast, DeepNestingIsRefusedAtItsCapWithoutRecursion) {
  // `depth` elements, one in another, with text at the bottom.
  const auto nested = [](int depth) {
    // nested(2) gives <p><p>deep</p></p>, so `depth` counts exactly the levels added below the
    // element that holds the text.
    return QByteArray("<p>").repeated(depth) + "deep" + QByteArray("</p>").repeated(depth);
  };
  // `inChannel` goes before the item, so nesting can be placed outside any item as well as inside
  // one. The cap has to hold even in places whose content is not used.
  const auto feed = [](const QByteArray& inItem, const QByteArray& inChannel = {}) {
    return "<rss><channel>" + inChannel + "<item><version>9</version>" + inItem +
           "</item></channel></rss>";
  };
  // rss, channel, item and description take the first four levels.
  const int roomInNotes = kMaximumAppcastDepth - 4;
  struct Case {
    const char* name;
    QByteArray feed;
    std::optional<std::string> notes;  // none: refused
  };
  const Case cases[] = {
      {"notes down to the cap", feed("<description>" + nested(roomInNotes) + "</description>"),
       "deep"},
      {"notes one past the cap", feed("<description>" + nested(roomInNotes + 1) + "</description>"),
       std::nullopt},
      {"100,000 levels in the notes", feed("<description>" + nested(100'000) + "</description>"),
       std::nullopt},
      {"100,000 levels in an unknown field", feed("<extra>" + nested(100'000) + "</extra>"),
       std::nullopt},
      {"100,000 levels beside the items", feed({}, nested(100'000)), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parseAppcast(c.feed);
    const auto* error = std::get_if<AppcastParseError>(&parsed);
    const auto* items = std::get_if<std::vector<AppcastItem>>(&parsed);
    if (c.notes) {
      EXPECT_TRUE(items && items->at(0).releaseNotes == c.notes) << (error ? error->message : "");
    } else {
      // The message must speak of nesting, so that a feed refused for some other reason does not
      // pass as a depth refusal.
      EXPECT_TRUE(error && error->message.find("nested") != std::string::npos)
          << (error ? error->message : "parsed");
    }
  }
}

// Records what the updater tells its user driver, and answers a found update with `choice`.
struct RecordingDriver final : UserDriver {
  // Tests compare the whole list, so an extra, absent or reordered call fails as surely as a wrong
  // one.
  std::vector<std::string> events;
  std::vector<UpdateError> errors;
  std::optional<AppcastItem> found;
  UpdateChoice choice = UpdateChoice::dismiss;
  bool showScheduled = true;
  // Kept so that a test can cancel later, once the request is known to be under way.
  std::function<void()> cancel;

  void showUpdatePermissionRequest(std::function<void(UpdatePermissionResponse)> reply) override {
    events.push_back("permission");
    // Answers at once. The leading true switches automatic checks on, which a test later reads
    // back from the updater.
    reply({true, false, false});
  }
  void showUserInitiatedUpdateCheck(std::function<void()> cancelCheck) override {
    events.push_back("checking");
    cancel = std::move(cancelCheck);
  }
  void showUpdateFound(const AppcastItem& update, UpdateStageValue,
                       std::function<void(UpdateChoice)> reply) override {
    // Recorded before the reply, because the reply can lead straight to a further call such as the
    // dismissal, and the list would then show the two in the wrong order.
    events.push_back("found " + update.displayVersion);
    found = update;
    reply(choice);
  }
  void showUpdateNotFound(const UpdateError& error, std::function<void()> ack) override {
    events.push_back("not found");
    errors.push_back(error);
    ack();
  }
  void showUpdaterError(const UpdateError& error, std::function<void()> ack) override {
    events.push_back("error");
    errors.push_back(error);
    ack();
  }
  void dismissUpdateInstallation() override { events.push_back("dismiss"); }
  // Adds no event, so a scheduled update that is turned down here leaves the list empty.
  bool shouldShowScheduledUpdate(const AppcastItem&, bool) override { return showScheduled; }
};

// Holds one entry per verdict, true for an update found and false for none. A check that fails
// adds nothing, so an empty list after an error is meaningful.
struct RecordingDelegate final : UpdaterDelegate {
  std::vector<bool> results;
  void didFindValidUpdate(const AppcastItem&) override { results.push_back(true); }
  void didNotFindUpdate() override { results.push_back(false); }
};

class UpdaterAgainstFeed : public ::testing::Test {
 protected:
  // Before any socket: a QTcpServer made without an application object never sees a connection.
  QApplication& app = updatertest::application();

  // What `body` makes, reading `feedURL` with the test's defaults, browser and date.
  template <class Make>
  auto make(const std::string& feedURL, Make body) {
    // With an empty address nothing is written, which leaves the setting absent; that is how the
    // case without a configured feed is made.
    if (!feedURL.empty())
      defaults.client().setAny(platform::DefaultsValue(feedURL), UpdaterKeys::feedURL);
    return platform::withDependencies(
        [&](platform::DependencyValues& v) {
          v.set<QuorKit::UserDefaultsClient>(defaults.client());
          QuorKit::NSWorkspaceClient workspace;
          // Pages are noted down and no browser is started. Returning true tells the caller that
          // the page was opened.
          workspace.open = [this](QUrl url) {
            opened.push_back(url);
            return true;
          };
          v.set<QuorKit::NSWorkspaceClient>(workspace);
          v.set<platform::DateGenerator>(platform::DateGenerator::constant(
              std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))));
        },
        body);
  }

  // An updater for version "1.5" reading `feedURL`; opened pages land in `opened`.
  std::unique_ptr<Updater> makeUpdater(const std::string& feedURL) {
    // The updater gets plain pointers to the fixture's driver and delegate. Tests keep the updater
    // in a local variable, so it is gone before either of them.
    return make(feedURL, [&] { return std::make_unique<Updater>("1.5", &driver, &delegate); });
  }

  // `events` is the total length the driver's list must reach, including entries from earlier
  // checks that were not cleared. A failed ASSERT here leaves only this helper, and the calling
  // test carries on.
  void check(Updater& updater, size_t events) {
    updater.checkForUpdates();
    ASSERT_TRUE(spinUntil([&] { return driver.events.size() >= events; }))
        << ::testing::PrintToString(driver.events);
  }

  FeedServer server;
  MemoryDefaults defaults;
  RecordingDriver driver;
  RecordingDelegate delegate;
  std::vector<QUrl> opened;
};

TEST_F(UpdaterAgainstFeed, NoUpdateWhenTheFeedHasNothingNewer) {
  // The best version on offer equals the updater's own 1.5, and an equal version is no update.
  server.serve(feedOf({{"1.4", "https://example.org/1.4"}, {"1.5", "https://example.org/1.5"}}));
  auto updater = makeUpdater(server.url());
  ASSERT_FALSE(updater->start().has_value());
  // Three events are awaited because start() has asked for permission first; the check itself adds
  // two.
  check(*updater, 3);
  EXPECT_EQ(driver.events, (std::vector<std::string>{"permission", "checking", "not found"}));
  EXPECT_EQ(delegate.results, std::vector<bool>{false});
  EXPECT_EQ(driver.errors.at(0).code, UpdateError::Code::noUpdate);
  EXPECT_TRUE(updater->automaticallyChecksForUpdates());  // from the permission answer
  EXPECT_TRUE(updater->lastUpdateCheckDate().has_value());
}

TEST_F(UpdaterAgainstFeed, FoundUpdateOpensOnlyItsDownloadPage) {
  server.serve(feedOf({{"1.6", "https://example.org/1.6"}, {"2.0", "https://example.org/2.0"}}));
  // start() is not called here, so no permission question comes before the check.
  auto updater = makeUpdater(server.url());
  driver.choice = UpdateChoice::install;
  check(*updater, 3);
  EXPECT_EQ(driver.events, (std::vector<std::string>{"checking", "found 2.0", "dismiss"}));
  EXPECT_EQ(driver.found->releaseNotes, "Notes for 2.0");
  EXPECT_EQ(delegate.results, std::vector<bool>{true});
  // The feed also holds 1.6, which is newer than 1.5 too, but only the page of the newest item is
  // opened.
  EXPECT_EQ(opened, std::vector<QUrl>{QUrl("https://example.org/2.0")});

  // Skipped, it stays quiet in scheduled checks but not when the user asks.
  driver.choice = UpdateChoice::skip;
  driver.events.clear();
  check(*updater, 3);
  driver.events.clear();
  updater->checkForUpdatesInBackground();
  // The installing check and the skipping check gave one verdict each, so the third entry belongs
  // to the background check. It is false because the only candidate has been skipped.
  ASSERT_TRUE(spinUntil([&] { return delegate.results.size() == 3; }));
  EXPECT_EQ(delegate.results.back(), false);
  EXPECT_TRUE(driver.events.empty());
  // The one page is from the install choice; skipping opened nothing.
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(UpdaterAgainstFeed, ScheduledUpdateIsShownOnlyWhereTheDriverAgrees) {
  server.serve(feedOf({{"1.6", "https://example.org/1.6"}}));
  auto updater = makeUpdater(server.url());
  driver.showScheduled = false;
  updater->checkForUpdatesInBackground();
  ASSERT_TRUE(spinUntil([&] { return !delegate.results.empty(); }));
  // The delegate still hears that an update exists when the driver declines to show it, so a quiet
  // indicator can work without a box.
  EXPECT_EQ(delegate.results, std::vector<bool>{true});
  EXPECT_TRUE(driver.events.empty());
}

TEST_F(UpdaterAgainstFeed, FailuresReachTheUserWithTheirReason) {
  struct Case {
    const char* name;
    QByteArray body;
    QByteArray status;
    bool closeServer;
    UpdateError::Code code;
  };
  const Case cases[] = {
      {"malformed", "<rss><channel><item><version>9</version>", "200 OK", false,
       UpdateError::Code::malformedFeed},
      {"html page", "<html><body>Moved</body></html>", "200 OK", false,
       UpdateError::Code::malformedFeed},
      {"http error", "gone", "404 Not Found", false, UpdateError::Code::network},
      {"server gone", "", "200 OK", true, UpdateError::Code::network},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FeedServer local;
    local.serve(c.body, c.status);
    RecordingDriver fresh;
    // Reset by assignment because the updater is given the address of this very member.
    driver = fresh;
    delegate.results.clear();
    auto updater = makeUpdater(local.url());
    // Closed only after its address has gone into the settings, so the updater tries to reach a
    // port that no longer answers.
    if (c.closeServer) local.close();
    check(*updater, 2);
    EXPECT_EQ(driver.events, (std::vector<std::string>{"checking", "error"}));
    EXPECT_EQ(driver.errors.at(0).code, c.code);
    EXPECT_FALSE(driver.errors.at(0).message.empty());
    // A failed check is no verdict on whether an update exists.
    EXPECT_TRUE(delegate.results.empty());
  }
}

TEST_F(UpdaterAgainstFeed, WithoutASafeFeedItNeverConnects) {
  struct Case {
    std::string url;
    UpdateError::Code code;
    const char* text;
  };
  const Case cases[] = {
      {"", UpdateError::Code::noFeedURL, "come from the system's package manager"},
      {"http://example.org/appcast.xml", UpdateError::Code::insecureFeedURL, "not an https"},
      {"file:///tmp/appcast.xml", UpdateError::Code::insecureFeedURL, "not an https"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // make() writes nothing for an empty address, so each case has to begin from empty settings or
    // it could read an earlier address.
    defaults.values->clear();
    driver = RecordingDriver{};
    auto updater = makeUpdater(c.url);
    auto error = updater->start();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, c.code);
    EXPECT_NE(error->message.find(c.text), std::string::npos) << error->message;
    updater->checkForUpdates();
    // The single event shows that the address is refused before a check begins: there is no
    // "checking" entry ahead of the error, and the reason is the same one start() returned.
    ASSERT_EQ(driver.events, std::vector<std::string>{"error"});
    EXPECT_EQ(driver.errors.at(0).code, c.code);
  }
  EXPECT_TRUE(server.requests.empty());
}

TEST_F(UpdaterAgainstFeed, AStoppedCheckSaysWhyAndTheNextOneRuns) {
  using nettest::Answer;
  using namespace std::chrono_literals;
  // A host that is not this machine, serving a newer release.
  nettest::TestHTTPServer elsewhere(QHostAddress::AnyIPv4);
  // Its release is newer than 1.5, so following the redirect would show up as a found update as
  // well as a recorded request.
  elsewhere.answer({Answer::Kind::respond, "200 OK", feedOf({{"2.0", "https://example.org/2"}})});
  const std::string outside = elsewhere.url("/appcast.xml");
  struct Case {
    const char* name;
    Answer answer;
    bool cancel;
    UpdateError expected;
  };
  // The first body is 4096 bytes against the limit of 2048 set below. The endless one has no final
  // size to judge, so it must be cut off while it is being read. The silent one gives nothing to
  // react to and ends through the user's cancel.
  const Case cases[] = {
      {"feed too large",
       {Answer::Kind::respond, "200 OK", QByteArray(4096, ' ')},
       false,
       {UpdateError::Code::malformedFeed, "The update feed is too large."}},
      {"feed without end",
       {Answer::Kind::endless},
       false,
       {UpdateError::Code::malformedFeed, "The update feed is too large."}},
      {"feed trickling a byte at a time",
       {Answer::Kind::trickle},
       false,
       {UpdateError::Code::network, "The update feed could not be read: it took too long."}},
      {"cancelled by the user",
       {Answer::Kind::silent},
       true,
       {UpdateError::Code::cancelled, "The update check was cancelled."}},
      {"redirected off this machine",
       {Answer::Kind::redirect, "302 Found", {}, outside.c_str()},
       false,
       {UpdateError::Code::insecureFeedURL,
        "The update feed was redirected to \"" + outside + "\", which is not an https address."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FeedServer local;
    local.answer(c.answer);
    driver = RecordingDriver{};
    auto updater = makeUpdater(local.url());
    // The total limit is far below the trickle's fifty seconds; the pause limit is not.
    updater->setFeedLimits({2048, 1s, 60s});
    updater->checkForUpdates();
    if (c.cancel) {
      // Waiting for the request to arrive makes sure that the cancel meets a check in flight and
      // not one that has yet to connect.
      ASSERT_TRUE(spinUntil([&] { return local.requests.size() == 1; }, 30000));
      driver.cancel();
    }
    // Records the failure and goes on to the next case, where an ASSERT would end the whole test
    // and hide the remaining results.
    if (!spinUntil([&] { return driver.events.size() >= 2; }, 30000)) {
      ADD_FAILURE() << "the check never ended";
      continue;
    }
    EXPECT_EQ(driver.events, (std::vector<std::string>{"checking", "error"}));
    if (!driver.errors.empty()) {
      // Compares the complete error, code and wording, since the text is what the user reads.
      EXPECT_EQ(driver.errors[0], c.expected) << driver.errors[0].message;
    }
    EXPECT_FALSE(updater->sessionInProgress());
    // The next check runs rather than finding one still in progress.
    local.serve(feedOf({{"1.5", "https://example.org/1.5"}}));
    // Two events are left from the stopped check and two more come from this one, so the fourth,
    // at index 3, is its outcome. The feed now offers 1.5, the updater's own version.
    check(*updater, 4);
    EXPECT_EQ(driver.events.at(3), "not found");
  }
  // Nothing was fetched from the other host.
  EXPECT_TRUE(elsewhere.requests.empty());
}

TEST_F(UpdaterAgainstFeed, CancelInTheCheckingBoxEndsTheCheckWithoutAnErrorBox) {
  server.answer({nettest::Answer::Kind::silent});
  defaults.client().setBool(false, UpdaterKeys::automaticallyChecks);  // asks nothing at start
  auto controller = make(server.url(), [] {
    return std::make_unique<StandardUpdaterController>("1.5", nullptr, nullptr);
  });
  controller->checkForUpdates();
  // The box is there as soon as checkForUpdates() returns, before the server has seen anything, so
  // no waiting is needed here.
  auto* checking = controller->userDriver().currentBox();
  ASSERT_NE(checking, nullptr);
  EXPECT_EQ(checking->text(), QString::fromUtf8("Checking for updates\u2026"));
  // The cancel button is pressed only once the request has reached the server, which then stays
  // silent, so nothing but the cancel can end this check.
  ASSERT_TRUE(spinUntil([&] { return server.requests.size() == 1; }, 30000));
  checking->button(QMessageBox::Cancel)->click();
  ASSERT_TRUE(spinUntil([&] { return !controller->updater().sessionInProgress(); }, 30000));
  // The user's own cancel needs no answer: the box goes and none takes its place.
  ASSERT_TRUE(spinUntil([&] { return controller->userDriver().currentBox() == nullptr; }, 30000))
      << controller->userDriver().currentBox()->text().toStdString() << " "
      << controller->userDriver().currentBox()->informativeText().toStdString();
}

TEST(StandardUserDriver, FeedTextIsShownAsPlainText) {
  updatertest::application();
  // If a label treated this as rich text, the tags would disappear from view and a local image
  // would be loaded.
  const std::string markup =
      "<font color=red size=7>BIG</font><img src=\"file:///usr/share/pixmaps/debian-logo.png\">";
  StandardUserDriver driver(nullptr);
  struct Case {
    const char* name;
    std::function<void()> show;
  };
  const Case cases[] = {
      {"a found update",
       [&] {
         driver.showUpdateFound({"9", markup, markup, QUrl("https://example.org/9"), false},
                                UpdateStageValue::notDownloaded, [](UpdateChoice) {});
       }},
      {"an error quoting the feed",
       [&] {
         driver.showUpdaterError(
             {UpdateError::Code::malformedFeed, "The update feed could not be read: " + markup},
             [] {});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.show();
    ASSERT_NE(driver.currentBox(), nullptr);
    int quoting = 0;
    // findChildren() searches the whole tree below the box, so the labels that the message box
    // creates for its own texts are included.
    for (auto* label : driver.currentBox()->findChildren<QLabel*>()) {
      // Labels with fixed wording only are not at issue. Counting the others keeps the test from
      // passing when the feed's text appears in no label.
      if (!label->text().contains("<font")) continue;
      ++quoting;
      EXPECT_TRUE(updatertest::showsAsPlainText(label)) << label->text().toStdString();
    }
    EXPECT_GE(quoting, 1);
  }
}

}  // namespace
