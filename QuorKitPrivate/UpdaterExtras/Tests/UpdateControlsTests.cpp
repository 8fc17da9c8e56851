/*
 * Exercises the controls that tell a user about updates: the menu item, the general menu button
 * and two forms of the settings view. The fixture installs a manually run main executor, so work
 * queued on it moves forward when a test calls runUntilIdle(), and expectations come after such a
 * run. The flag tests share one controller: an assignment posts a notification, a stream carries
 * it, and the button's dot follows. The first settings view is checked against in-memory defaults,
 * the second against a fake updater whose feed the test writes by hand.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Dependencies/Testing.h"
#include "QuorKit/Dependencies/BundleClient.h"
#include "QuorKitPrivate/UpdaterExtras/GeneralMenuButton.h"
#include "QuorKitPrivate/UpdaterExtras/Tests/TestSupport.h"
#include "QuorKitPrivate/UpdaterExtras/UpdaterController.h"
#include "QuorKitPrivate/UpdaterExtras/UpdatesMenuItem.h"
#include "QuorKitPrivate/UpdaterExtras/UpdatesSettingsView.h"
#include "QuorKitPrivate/UpdaterExtras/UpdatesSettingsViewV2.h"

namespace {

using namespace UpdaterExtras;

// The shared controller outlives each test, so SetUp puts its flag back to false; otherwise one
// test's result would depend on which ran before it.
class UpdateControls : public ::testing::Test {
 protected:
  void SetUp() override {
    updatertest::application();
    // Installed before the flag is reset, so that whatever the reset queues lands on this executor
    // and is run off before the test body starts.
    platform::setMainExecutor(&main);
    UpdaterController::shared().setAreUpdatesAvailable(false);
    main.runUntilIdle();
  }
  void TearDown() override {
    // Leftover jobs run while the executor is still installed. The pointer is then cleared because
    // the executor is a member of the fixture and dies with it.
    main.runUntilIdle();
    platform::setMainExecutor(nullptr);
  }
  // Takes the values already buffered in a stream that stays open. The loop would wait on next()
  // without end, so it is cancelled once idle, and the second run lets the coroutine finish before
  // `out`, which it writes through a pointer, is returned.
  std::vector<bool> drain(platform::AsyncStream<bool>& stream) {
    std::vector<bool> out;
    // The lambda captures nothing and takes pointers as parameters, since parameters are copied
    // into the coroutine frame while captures would die with this temporary closure.
    auto task = [](platform::AsyncStream<bool>* s, std::vector<bool>* o) -> platform::Task<void> {
      while (auto v = co_await s->next()) o->push_back(*v);
    }(&stream, &out);
    auto handle = platform::spawn(std::move(task), main);
    main.runUntilIdle();
    handle.cancel();
    main.runUntilIdle();
    return out;
  }
  platform::ManualExecutor main;
};

TEST_F(UpdateControls, FlagIsAnnouncedOnEveryAssignmentToListenersThatAreThere) {
  auto& controller = UpdaterController::shared();
  controller.setAreUpdatesAvailable(true);  // before anyone listens: never replayed
  auto stream = controller.areUpdatesAvailableStream();
  main.runUntilIdle();
  controller.setAreUpdatesAvailable(true);
  controller.setAreUpdatesAvailable(true);
  // Notifications of that name whose object is no bool are dropped.
  platform::dependency<NotificationCenterClient>().center->post(
      {kAreUpdatesAvailableNotification, std::string("yes")});
  platform::dependency<NotificationCenterClient>().center->post(
      {kAreUpdatesAvailableNotification, {}});
  controller.setAreUpdatesAvailable(false);
  // The repeated true is delivered twice because an assignment counts even when the value is
  // unchanged. The string and the empty object posted before the final false add no entries.
  EXPECT_EQ(drain(stream), (std::vector<bool>{true, true, false}));
}

TEST_F(UpdateControls, CheckForUpdatesItemIsRetitledAndAlwaysEnabled) {
  auto& controller = UpdaterController::shared();
  CheckForUpdates item;
  EXPECT_EQ(item.text(), QString::fromUtf8("Check for Updates\u2026"));
  EXPECT_EQ(item.property("target").value<QObject*>(), &controller);
  controller.didFindValidUpdate({});
  // The title is checked after validate(), the call that brings the item in line with the last
  // result the controller was told.
  item.validate();
  EXPECT_EQ(item.text(), QString::fromUtf8("Updates Available\u2026"));
  EXPECT_TRUE(item.isEnabled());
  controller.didNotFindUpdate();
  item.validate();
  EXPECT_EQ(item.text(), QString::fromUtf8("Check for Updates\u2026"));

  QAction other("Other");
  // An action with some other selector keeps its title, but validation still enables it, even
  // though it was disabled just before.
  other.setProperty("selector", QString("somethingElse:"));
  other.setEnabled(false);
  EXPECT_TRUE(controller.validateMenuItem(&other));
  EXPECT_EQ(other.text(), "Other");
  EXPECT_TRUE(other.isEnabled());
}

TEST_F(UpdateControls, MenuButtonDotFollowsTheFlagWhileInAWindowShownOrNot) {
  auto& controller = UpdaterController::shared();
  QMenu menu;
  // The panel that holds the button is hidden nearly all the time.
  QWidget panel, elsewhere;
  struct Case {
    const char* name;
    std::function<GeneralMenuButton*()> make;
  };
  // A button can get its window from the constructor or from a later setParent(). Both must start
  // the following of updates, so the same steps run for each.
  const Case cases[] = {
      {"made in its window", [&] { return new GeneralMenuButton(&panel); }},
      {"put into its window",
       [&] {
         auto* button = new GeneralMenuButton();
         button->setParent(&panel);
         return button;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controller.setAreUpdatesAvailable(false);
    // The button also has a widget parent, but it is destroyed at the end of each round, before
    // the panels. Deleting a child takes it off its parent's list, so it is not deleted twice.
    std::unique_ptr<GeneralMenuButton> button(c.make());
    button->setGeneralMenu(&menu);
    button->resize(30, 24);
    main.runUntilIdle();
    ASSERT_TRUE(button->isFollowingUpdates());
    EXPECT_TRUE(button->updateAvailableOverlayDot()->isHidden());
    controller.setAreUpdatesAvailable(true);
    main.runUntilIdle();
    EXPECT_FALSE(button->updateAvailableOverlayDot()->isHidden());
    panel.show();  // a hidden widget is laid out when it is shown
    // QRect counts its right edge as left + width - 1, so at a width of 30 the dot's top right
    // corner is at (29, 0).
    EXPECT_EQ(button->updateAvailableOverlayDot()->geometry().topRight(),
              QPoint(button->width() - 1, 0));
    panel.hide();
    controller.setAreUpdatesAvailable(false);
    main.runUntilIdle();
    EXPECT_TRUE(button->updateAvailableOverlayDot()->isHidden());

    // Out of any window it misses what is posted, and learns again from the next value.
    button->setParent(nullptr);
    main.runUntilIdle();
    EXPECT_FALSE(button->isFollowingUpdates());
    // Posted while the button has no window. Joining `elsewhere` does not replay it, so the dot
    // stays hidden although the flag is already true; assigning true again is what shows it.
    controller.setAreUpdatesAvailable(true);
    button->setParent(&elsewhere);
    main.runUntilIdle();
    EXPECT_TRUE(button->updateAvailableOverlayDot()->isHidden());
    controller.setAreUpdatesAvailable(true);
    main.runUntilIdle();
    EXPECT_FALSE(button->updateAvailableOverlayDot()->isHidden());
  }
}

TEST_F(UpdateControls, UpdatesRowWritesOnlyWhatTheUserChanges) {
  updatertest::MemoryDefaults defaults;
  defaults.client().setBool(false, UpdaterKeys::automaticallyChecks);
  defaults.client().setBool(true, UpdaterKeys::automaticallyDownloads);
  // The controller's updater is asked for inside the override so that it is built over these
  // defaults and this bundle.
  platform::withDependencies(
      [&](platform::DependencyValues& v) {
        v.set<QuorKit::UserDefaultsClient>(defaults.client());
        QuorKit::BundleClient bundles;
        bundles.main = [] {
          return QuorKit::Bundle{"/opt/tavrel", "com.quenmoss.Tavrel",
                                 QuorKit::InfoDictionary{{"CFBundleVersion", "1.0"}}};
        };
        v.set<QuorKit::BundleClient>(bundles);
      },
      [] { UpdaterController::shared().updaterController(); });
  // Taken after the updater is built, so that anything written during that step is not blamed on
  // the views. Building two rows must then leave the values untouched.
  const auto before = *defaults.values;
  UpdatesSettingsView row("Software Updates:");
  UpdatesSettingsView again("Software Updates:");
  EXPECT_EQ(*defaults.values, before);
  EXPECT_EQ(row.label()->text(), "Software Updates:");
  EXPECT_FALSE(row.automaticallyChecksToggle()->isChecked());
  EXPECT_TRUE(row.automaticallyDownloadsToggle()->isChecked());
  // The stored choice and the ability to change it are separate: the box is ticked from the stored
  // true, yet greyed out while automatic checks are off.
  EXPECT_FALSE(row.automaticallyDownloadsToggle()->isEnabled());

  row.automaticallyChecksToggle()->setChecked(true);
  EXPECT_TRUE(row.automaticallyDownloadsToggle()->isEnabled());
  EXPECT_TRUE(defaults.client().bool_(UpdaterKeys::automaticallyChecks));
  row.automaticallyDownloadsToggle()->setChecked(false);
  EXPECT_FALSE(defaults.client().bool_(UpdaterKeys::automaticallyDownloads));
  // Turning checks off leaves the download setting as it was.
  row.automaticallyDownloadsToggle()->setChecked(true);
  row.automaticallyChecksToggle()->setChecked(false);
  EXPECT_TRUE(defaults.client().bool_(UpdaterKeys::automaticallyDownloads));
  EXPECT_FALSE(row.automaticallyDownloadsToggle()->isEnabled());
}

TEST_F(UpdateControls, SecondFormShowsWhatItsStateOffers) {
  namespace S = UpdaterManagerStates;
  updatertest::FakeUpdater fake;
  auto view = platform::withDependencies(
      [&](platform::DependencyValues& v) {
        fake.install(v);
        QuorKit::BundleClient bundles;
        bundles.main = [] {
          return QuorKit::Bundle{"/opt/tavrel", "com.quenmoss.Tavrel",
                                 QuorKit::InfoDictionary{{"CFBundleShortVersionString", "1.4"}}};
        };
        v.set<QuorKit::BundleClient>(bundles);
      },
      [] { return std::make_unique<UpdatesSettingsViewV2>("Status:"); });
  // isVisible() is true only if the ancestors are shown too, so the progress bar expectation below
  // needs the view on screen. isHidden() looks at the widget's own flag alone.
  view->show();
  main.runUntilIdle();
  EXPECT_TRUE(view->lastCheckedLabel()->parentWidget()->isHidden());  // no check yet
  EXPECT_EQ(view->primaryButton()->text(), "Check");
  EXPECT_FALSE(view->automaticallyDownloadsToggle()->isEnabled());

  view->automaticallyChecksToggle()->setChecked(true);
  EXPECT_TRUE(fake.checks);
  EXPECT_TRUE(view->automaticallyDownloadsToggle()->isEnabled());  // after reading it back

  fake.feed->yield(S::downloadStarted{100});
  main.runUntilIdle();
  EXPECT_EQ(view->primaryButton()->text(), "Check");
  EXPECT_FALSE(view->primaryButton()->isEnabled());
  EXPECT_TRUE(view->progressBar()->isVisible());
  EXPECT_EQ(view->progressBar()->maximum(), 0);  // indeterminate
  fake.feed->yield(S::extractionProgressed{0.25});
  main.runUntilIdle();
  // The bar counts in thousandths, so a fraction of 0.25 becomes 250.
  EXPECT_EQ(view->progressBar()->value(), 250);

  // What the feed says is shown as written, never as markup.
  fake.feed->yield(S::available{"<font color=red size=7>2.0</font>", "<img src=\"file:///x.png\">",
                                false, S::UpdateStage::notDownloaded, std::nullopt});
  main.runUntilIdle();
  EXPECT_TRUE(view->titleLabel()->text().contains("<font"));
  EXPECT_TRUE(updatertest::showsAsPlainText(view->titleLabel()));
  EXPECT_TRUE(updatertest::showsAsPlainText(view->releaseNotesLabel()));

  // Set before the state is sent, because the view picks the date up when a state arrives, and the
  // row that was hidden then appears.
  fake.lastCheck = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  fake.feed->yield(S::failed{{UpdateError::Code::network, "The update feed could not be read"}});
  main.runUntilIdle();
  EXPECT_EQ(view->titleLabel()->text(), "The update feed could not be read");
  EXPECT_FALSE(view->lastCheckedLabel()->parentWidget()->isHidden());
  EXPECT_TRUE(view->primaryButton()->isEnabled());
  // click() does nothing on a disabled button, so the check count also depends on the failure
  // having enabled it again.
  view->primaryButton()->click();
  EXPECT_EQ(fake.checkCalls, 1);
}

}  // namespace
