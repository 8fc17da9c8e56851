/*
 * Follows update states from the framework's reports through the manager to the settings page. The
 * manager turns each driver call into a state, remembers the latest and passes it to its
 * subscribers' streams; the view model turns a state into a title, a button and a progress bar.
 * The first tests call the manager directly, one runs the real manager, updater and view against a
 * local server, and the last group feeds hand-made states to the view model. That last group runs
 * on a manual executor, so a state counts as handled only after runUntilIdle().
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <cmath>
#include <limits>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/QtMainExecutor.h"
#include "Platform/Dependencies/Testing.h"
#include "QuorKitPrivate/UpdaterExtras/Tests/TestSupport.h"
#include "QuorKitPrivate/UpdaterExtras/UpdateSettingsViewModel.h"
#include "QuorKitPrivate/UpdaterExtras/UpdaterManager.h"
#include "QuorKitPrivate/UpdaterExtras/UpdatesSettingsViewV2.h"

namespace {

using namespace UpdaterExtras;
namespace S = UpdaterManagerStates;
using updatertest::spinUntil;

// Collects what one subscriber's stream delivers.
struct Subscriber {
  platform::AsyncStream<UpdaterManagerState> stream;
  std::vector<UpdaterManagerState> received;

  // makeStream() gives two ends: the reading end stays here and the writing end goes to the
  // manager. start() both subscribes and asks the updater to start, so a failed start is already
  // among the first states received.
  explicit Subscriber(UpdaterManager& manager) {
    auto [s, continuation] = platform::AsyncStream<UpdaterManagerState>::makeStream();
    stream = std::move(s);
    manager.start(continuation);
  }
  // Takes what is buffered, without waiting.
  void drain() {
    // A private executor lets this subscriber be read without running the Qt event loop or
    // touching the main executor.
    platform::ManualExecutor loop;
    auto task = [](Subscriber* self) -> platform::Task<void> {
      while (auto state = co_await self->stream.next()) self->received.push_back(*state);
    }(this);
    auto handle = platform::spawn(std::move(task), loop);
    loop.runUntilIdle();
    // The stream is still open, so the loop is left waiting and has to be cancelled. The second
    // run lets it finish while the local executor still exists.
    handle.cancel();
    loop.runUntilIdle();
  }
};

class UpdaterManagerTest : public ::testing::Test {
 protected:
  QApplication& app = updatertest::application();
  updatertest::MemoryDefaults defaults;
  // Members are initialised in order, so the application object and the defaults exist before the
  // manager is built from them. No feed address is set, which makes every start in these tests
  // fail.
  std::unique_ptr<UpdaterManager> manager = platform::withDependencies(
      [&](platform::DependencyValues& v) { v.set<QuorKit::UserDefaultsClient>(defaults.client()); },
      [] {
        QuorKit::Bundle bundle{"/opt/tavrel", "com.quenmoss.Tavrel",
                               QuorKit::InfoDictionary{{"CFBundleVersion", "1.0"}}};
        return std::make_unique<UpdaterManager>(bundle, bundle);
      });
};

TEST_F(UpdaterManagerTest, EverySubscriberGetsEveryLaterStateAndAFailedStart) {
  // No feed configured: starting fails, and the failure reaches the subscriber that started it.
  Subscriber first(*manager);
  // Arrives between the two subscriptions, so only the first subscriber may see it.
  manager->showDownloadDidReceiveData(100);
  Subscriber second(*manager);
  manager->showDownloadDidReceiveData(200);
  manager->showDownloadDidReceiveData(300);
  first.drain();
  second.drain();
  // In order these are the first start's failure, 100, the second start's failure, 200 and 300.
  // The second subscriber joins at the third of them and so receives three.
  ASSERT_EQ(first.received.size(), 5u);
  const auto* failure = std::get_if<S::failed>(&first.received[0]);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->error.code, UpdateError::Code::noFeedURL);
  // Pieces, not a running total.
  EXPECT_EQ(first.received[1], UpdaterManagerState(S::downloadProgressed{100}));
  // A second start asks the framework again; its failure reaches both.
  EXPECT_TRUE(std::holds_alternative<S::failed>(first.received[2]));
  EXPECT_EQ(first.received[4], UpdaterManagerState(S::downloadProgressed{300}));
  // The second never sees what came before it, but does see its own start's failure.
  ASSERT_EQ(second.received.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<S::failed>(second.received[0]));
  EXPECT_EQ(second.received[1], UpdaterManagerState(S::downloadProgressed{200}));
}

TEST_F(UpdaterManagerTest, AnEndedStreamIsDroppedFromTheTable) {
  {
    Subscriber gone(*manager);
    EXPECT_EQ(manager->subscriberCount(), 1u);
  }
  // The entry need not be gone the moment the stream is destroyed, so the test waits for the count
  // to fall to zero.
  ASSERT_TRUE(spinUntil([&] { return manager->subscriberCount() == 0; }));
  manager->showDownloadDidStartExtractingUpdate();  // yields to nobody, and does not crash
  // The latest state is kept even when there is nobody to send it to.
  EXPECT_EQ(manager->state(), UpdaterManagerState(S::extractionStarted{}));
}

TEST_F(UpdaterManagerTest, ReportsBecomeStatesAndQuestionsAreAnsweredWithoutTheUser) {
  struct Case {
    const char* name;
    std::function<void(UpdaterManager&)> report;
    UpdaterManagerState expected;
  };
  // Takes a plain int so that a stage outside the known ones, such as 7, can be passed in as well.
  const auto found = [](int stage) {
    return [stage](UpdaterManager& m) {
      m.showUpdateFound({"7", "2.0", std::string("notes"), std::nullopt, false},
                        static_cast<UpdateStageValue>(stage),
                        [](UpdateChoice c) { EXPECT_EQ(c, UpdateChoice::dismiss); });
    };
  };
  // Carries the display version 2.0; the item's internal version 7 does not appear in the state.
  const auto available = [](S::UpdateStage stage) {
    return S::available{"2.0", std::string("notes"), false, stage, std::nullopt};
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // An unknown stage falls back to notDownloaded. Progress is held between 0 and 1, so 1.5 becomes
  // 1 and -0.2 becomes 0. NaN compares false with everything and would slip through a plain clamp,
  // so it has a case of its own and also becomes 0.
  const Case cases[] = {
      {"found, stage 0", found(0), available(S::UpdateStage::notDownloaded)},
      {"found, stage 1", found(1), available(S::UpdateStage::downloaded)},
      {"found, stage 2", found(2), available(S::UpdateStage::installing)},
      {"found, stage 7", found(7), available(S::UpdateStage::notDownloaded)},
      {"progress 1.5", [](UpdaterManager& m) { m.showExtractionReceivedProgress(1.5); },
       S::extractionProgressed{1.0}},
      {"progress -0.2", [](UpdaterManager& m) { m.showExtractionReceivedProgress(-0.2); },
       S::extractionProgressed{0.0}},
      {"progress NaN", [nan](UpdaterManager& m) { m.showExtractionReceivedProgress(nan); },
       S::extractionProgressed{0.0}},
      {"length", [](UpdaterManager& m) { m.showDownloadDidReceiveExpectedContentLength(4096); },
       S::downloadStarted{4096}},
      {"installing", [](UpdaterManager& m) { m.showInstallingUpdate(true, [] {}); },
       S::installing{true}},
      {"not found",
       [](UpdaterManager& m) {
         m.showUpdateNotFound({UpdateError::Code::noUpdate, "x"}, [] {});
       },
       S::notFound{{UpdateError::Code::noUpdate, "x"}}},
      {"installed", [](UpdaterManager& m) { m.showUpdateInstalledAndRelaunched(false, [] {}); },
       S::installedAndRelaunched{false}},
      {"ready",
       [](UpdaterManager& m) {
         m.showReadyToInstallAndRelaunch(
             [](UpdateChoice c) { EXPECT_EQ(c, UpdateChoice::dismiss); });
       },
       S::readyToInstallAndRelaunch{}},
      {"dismissed", [](UpdaterManager& m) { m.dismissUpdateInstallation(); }, S::dismissed{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case begins from the dismissed state. Otherwise the NaN case could be satisfied by the
    // 0.0 that the -0.2 case left behind.
    manager->dismissUpdateInstallation();
    c.report(*manager);
    ASSERT_TRUE(spinUntil([&] { return manager->state() == c.expected; }));
  }

  // The permission question echoes the updater's settings and publishes nothing.
  defaults.client().setBool(true, UpdaterKeys::automaticallyChecks);
  std::optional<UpdatePermissionResponse> answer;
  // Compared again after the answer, to show that the question leaves the published state alone.
  const auto before = manager->state();
  manager->showUpdatePermissionRequest([&](UpdatePermissionResponse r) { answer = r; });
  ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
  EXPECT_TRUE(answer->automaticUpdateChecks);
  EXPECT_EQ(answer->automaticUpdateDownloading, false);
  EXPECT_FALSE(answer->sendSystemProfile);
  EXPECT_EQ(manager->state(), before);
}

// The second form over the real manager and updater, reading a feed on 127.0.0.1.
TEST(UpdaterManagerAgainstFeed, TheSecondFormKeepsWhatTheCheckFound) {
  updatertest::application();
  // The check needs real network events, so main-thread work goes through Qt's event loop here and
  // not through a manual executor.
  platform::QtMainExecutor qtMain;
  platform::setMainExecutor(&qtMain);
  // Both version keys hold the same value, so the page shows plain 1.5 without a build number in
  // brackets.
  const QuorKit::Bundle bundle{
      "/opt/tavrel", "com.quenmoss.Tavrel",
      QuorKit::InfoDictionary{{"CFBundleShortVersionString", "1.5"}, {"CFBundleVersion", "1.5"}}};
  using nettest::Answer;
  const auto feed = [](const char* version) {
    return Answer{Answer::Kind::respond, "200 OK",
                  updatertest::feedOf({{version, "https://example.org/download"}})};
  };
  struct Case {
    const char* name;
    Answer answer;
    const char* title;
    const char* button;
  };
  const Case cases[] = {
      {"a newer release", feed("2.0"), "A new version is available \u2014 2.0, you have 1.5",
       "Download"},
      {"nothing newer", feed("1.5"), "You have the latest version \u2014 1.5", "Check"},
      {"a feed without end", {Answer::Kind::endless}, "The update feed is too large.", "Check"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    updatertest::FeedServer server;
    server.answer(c.answer);
    updatertest::MemoryDefaults defaults;
    defaults.client().setAny(platform::DefaultsValue(server.url()), UpdaterKeys::feedURL);
    // Declared ahead of the override because the client below reaches the manager through this
    // variable. The view comes after it, so it is also destroyed first.
    std::unique_ptr<UpdaterManager> manager;
    std::unique_ptr<UpdatesSettingsViewV2> view;
    platform::withDependencies(
        [&](platform::DependencyValues& v) {
          v.set<QuorKit::UserDefaultsClient>(defaults.client());
          v.set<platform::DateGenerator>(platform::DateGenerator::constant(
              std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))));
          QuorKit::BundleClient bundles;
          bundles.main = [bundle] { return bundle; };
          v.set<QuorKit::BundleClient>(bundles);
          v.set<UpdaterManagerClient>(
              UpdaterManagerClient::over([&]() -> UpdaterManager& { return *manager; }));
        },
        [&] {
          // The manager has to exist before the view, whose client dereferences the pointer
          // whenever it asks for the manager.
          manager = std::make_unique<UpdaterManager>(bundle, bundle);
          view = std::make_unique<UpdatesSettingsViewV2>("Status:");
        });
    view->primaryButton()->click();
    // True once the check has an outcome of any kind. The states passed on the way do not count,
    // and the title wait below then tells which outcome it was.
    const auto checked = [&] {
      return std::visit(
          [](const auto& s) {
            using T = std::decay_t<decltype(s)>;
            return std::is_same_v<T, S::available> || std::is_same_v<T, S::notFound> ||
                   std::is_same_v<T, S::failed>;
          },
          manager->state());
    };
    EXPECT_TRUE(spinUntil(checked, 30000)) << "state " << manager->state().index();
    // The view follows the manager through a stream and may lag behind it, so its title gets a
    // wait of its own. The button is read only after the title has changed.
    EXPECT_TRUE(spinUntil([&] { return view->titleLabel()->text() == QString(c.title); }, 30000))
        << view->titleLabel()->text().toStdString();
    EXPECT_EQ(view->primaryButton()->text().toStdString(), c.button);
    EXPECT_TRUE(view->primaryButton()->isEnabled());
    // Ends the view's observation while the manager and the server are still alive.
    view.reset();
  }
  // The ended observation finishes in jobs already posted to the executor.
  QCoreApplication::sendPostedEvents();
  // The executor is a local variable, so the global pointer must not outlast this function.
  platform::setMainExecutor(nullptr);
}

class UpdateSettingsViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::setMainExecutor(&main); }
  // Destroying the model ends its observation, and that end is itself work on the executor. It has
  // to run before the executor is taken away.
  void TearDown() override {
    model.reset();
    main.runUntilIdle();
    platform::setMainExecutor(nullptr);
  }
  void make(QuorKit::InfoDictionary info = {{"CFBundleShortVersionString", "1.4"},
                                            {"CFBundleVersion", "1.4"}}) {
    // The model is built inside the override so that it picks up the fake updater.
    model = platform::withDependencies([&](platform::DependencyValues& v) { fake.install(v); },
                                       [&] {
                                         return std::make_unique<UpdateSettingsViewModel>(
                                             QuorKit::Bundle{"/opt/tavrel", std::nullopt, info});
                                       });
    // Lets the model begin observing before a test sends anything.
    main.runUntilIdle();
  }
  // Delivers one state and lets the model take it in fully, so expectations can follow directly.
  // It needs a model from make() to be listening.
  void send(UpdaterManagerState state) {
    fake.feed->yield(std::move(state));
    main.runUntilIdle();
  }

  platform::ManualExecutor main;
  updatertest::FakeUpdater fake;
  std::unique_ptr<UpdateSettingsViewModel> model;
};

TEST_F(UpdateSettingsViewModelTest, EachStateShowsItsTitleButtonAndProgress) {
  using B = UpdateSettingsViewModel::ButtonText;
  const auto page = QUrl("https://example.org/2.0");
  // The available rows show that the button's wording and its use are decided separately: without
  // a page it still reads as a download but is disabled, and an already downloaded update offers
  // installation, also disabled. Of the progress states, only extraction yields a fraction;
  // received pieces leave the bar indeterminate.
  struct Case {
    const char* name;
    UpdaterManagerState state;
    std::string title;
    B button;
    bool disabled, barHidden, indeterminate;
    std::optional<double> progress;
  };
  // clang-format off
  const Case cases[] = {
    {"available, page",   S::available{"2.0", "n", false, S::UpdateStage::notDownloaded, page},
     "A new version is available \u2014 2.0, you have 1.4", B::download, false, true, false, {}},
    {"available, no page", S::available{"2.0", "n", false, S::UpdateStage::notDownloaded, {}},
     "A new version is available \u2014 2.0, you have 1.4", B::download, true, true, false, {}},
    {"available, downloaded", S::available{"2.0", "n", false, S::UpdateStage::downloaded, page},
     "A new version is available \u2014 2.0, you have 1.4", B::installAndRelaunch, true, true, false, {}},
    {"not found", S::notFound{{UpdateError::Code::noUpdate, "x"}},
     "You have the latest version \u2014 1.4", B::check, false, true, false, {}},
    {"failed", S::failed{{UpdateError::Code::network, "The update feed could not be read: refused"}},
     "The update feed could not be read: refused", B::check, false, true, false, {}},
    {"download started", S::downloadStarted{10},  "Downloading...", B::check, true, false, true, {}},
    {"download piece",   S::downloadProgressed{5}, "Downloading...", B::check, true, false, true, {}},
    {"extracting",       S::extractionStarted{},   "Downloading...", B::check, true, false, true, {}},
    {"extraction 40%",   S::extractionProgressed{0.4}, "Downloading...", B::check, true, false, false, 0.4},
    {"ready",            S::readyToInstallAndRelaunch{}, "Installing...", B::installAndRelaunch, true, true, false, {}},
    {"installing",       S::installing{false}, "Installing...", B::check, true, false, true, {}},
    {"installed",        S::installedAndRelaunched{true}, "", B::check, false, true, false, {}},
    {"idle",             S::idle{},      "", B::check, false, true, false, {}},
    {"dismissed",        S::dismissed{}, "", B::check, false, true, false, {}},
  };
  // clang-format on
  make();
  // One model goes through all the rows in order, so every state must also clear what the one
  // before it set. The ready row, for example, has to drop the 0.4 left by extraction.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    send(c.state);
    EXPECT_EQ(model->title(), c.title);
    EXPECT_EQ(model->buttonText(), c.button);
    EXPECT_EQ(model->isPrimaryButtonDisabled(), c.disabled);
    EXPECT_EQ(model->isProgressBarHidden(), c.barHidden);
    EXPECT_EQ(model->isProgressIndeterminate(), c.indeterminate);
    EXPECT_EQ(model->progress(), c.progress);
  }
}

TEST_F(UpdateSettingsViewModelTest, ReleaseNotesStayWhileDownloadingAndClearWhenDone) {
  make();
  send(S::available{"2.0", "Fixes", false, S::UpdateStage::notDownloaded, std::nullopt});
  // Download states carry no notes of their own, so the model has to hold on to those that came
  // with the available state.
  send(S::downloadProgressed{10});
  EXPECT_EQ(model->releaseNotes(), "Fixes");
  send(S::extractionProgressed{0.5});
  send(S::readyToInstallAndRelaunch{});
  EXPECT_EQ(model->releaseNotes(), "Fixes");
  // Reaching the ready state keeps the notes but drops the 0.5 from extraction.
  EXPECT_EQ(model->progress(), std::nullopt);
  send(S::failed{{UpdateError::Code::network, "down"}});
  EXPECT_EQ(model->releaseNotes(), std::nullopt);
}

TEST_F(UpdateSettingsViewModelTest, ThePrimaryButtonDoesWhatItsStateOffers) {
  make();
  // Changed after the model was built, so the date can only match if the action reads it again.
  fake.lastCheck = std::chrono::system_clock::time_point(std::chrono::seconds(1000));
  model->performPrimaryAction();  // idle: a check, and the date is read afresh
  EXPECT_EQ(fake.checkCalls, 1);
  EXPECT_EQ(model->lastUpdateCheckDate(), fake.lastCheck);
  send(S::available{
      "2.0", {}, false, S::UpdateStage::notDownloaded, QUrl("https://example.org/dl")});
  model->performPrimaryAction();
  // Still one: with a page on offer the button opens that page and starts no check.
  EXPECT_EQ(fake.checkCalls, 1);
  EXPECT_EQ(fake.opened, std::vector<QUrl>{QUrl("https://example.org/dl")});
  send(S::downloadStarted{1});
  // The button is disabled during a download, but the method can be called directly, and it must
  // then do nothing by itself.
  model->performPrimaryAction();
  EXPECT_EQ(fake.checkCalls, 1);

  model->setAutomaticallyChecksForUpdates(true);
  EXPECT_TRUE(fake.checks);
  // Reading the value back through the model shows that it was refreshed as well as passed on to
  // the updater.
  EXPECT_TRUE(model->automaticallyChecksForUpdates());
}

TEST_F(UpdateSettingsViewModelTest, VersionLineAndTheEndOfTheObservation) {
  struct Case {
    QuorKit::InfoDictionary info;
    const char* expected;
  };
  // Equal values are shown once, and a differing build number goes in brackets, as in 1.4 (140).
  // With only a build number that stands alone, and with neither the line reads Unknown.
  const Case cases[] = {
      {{{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", "1.4"}}, "1.4"},
      {{{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", "140"}}, "1.4 (140)"},
      {{{"CFBundleVersion", "140"}}, "140"},
      {{}, "Unknown"},
  };
  for (const auto& c : cases) {
    make(c.info);
    EXPECT_EQ(model->currentVersion(), c.expected);
  }
  ASSERT_TRUE(model->isObserving());
  // A copy of the writing end, kept so that it can still be asked about the stream after the model
  // has gone.
  auto feed = *fake.feed;
  model.reset();
  // The end of the observation travels through the executor, so the stream is looked at only after
  // a run.
  main.runUntilIdle();
  // Gone with its model: the manager's side of the stream sees the end.
  EXPECT_TRUE(feed.isTerminated());
}

}  // namespace
