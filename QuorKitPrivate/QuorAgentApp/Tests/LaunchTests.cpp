/*
 * Launches the agent with faked clients and checks the order of its steps, its menus, its settings
 * panes and what its commands reach. The AgentLaunch fixture supplies a configuration and a launch
 * under the fakes, and the tests then compare the shared log with a full list of expected steps or
 * inspect the delegate's menus and windows. The last two tests call the settings notice functions
 * directly on an in-memory store, without a launch. Most checks run over tables of cases, each
 * named in the trace so a failure shows which one it was.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <set>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Defaults/Tests/DefaultsTestSupport.h"
#include "Platform/Dependencies/Testing.h"
#include "QuorKit/Features/HotKeyManager/HotKeyManager.h"
#include "QuorKitPrivate/InputSourceKit/InputSourcePickerView.h"
#include "QuorKitPrivate/QuorAgentApp/GeneralSettingsView.h"
#include "QuorKitPrivate/QuorAgentApp/SettingsSetAside.h"
#include "QuorKitPrivate/QuorAgentApp/StatusMenu.h"
#include "QuorKitPrivate/QuorAgentApp/Tests/AgentAppTestSupport.h"
#include "QuorKitPrivate/QuorAgentWindow/PreferredScreenSettingView.h"
#include "QuorKitPrivate/QuorUILib/SettingsTable.h"
#include "QuorKitPrivate/SettingsKit/MenuBarExtraSettingView.h"
#include "QuorKitPrivate/SettingsKit/SettingsWindowController.h"
#include "QuorKitPrivate/UpdaterExtras/GeneralMenuButton.h"
#include "QuorKitPrivate/UpdaterExtras/UpdaterController.h"
#include "QuorKitPrivate/UpdaterExtras/UpdatesMenuItem.h"
#include "QuorKitPrivate/UpdaterExtras/UpdatesSettingsView.h"

namespace {

using namespace QuorAgentApp;
using agentapptest::FakeClients;
using agentapptest::TestDelegate;
using Steps = std::vector<std::string>;

class AgentLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", ::testing::TempDir().c_str(), 1);
    // Widgets need an application object, so it comes before anything that builds menus or panes.
    updatertest::application();
    platform::setMainExecutor(&main);
    // The app name is read once per process; make it Tavrel's.
    fakes.with([] { QuorKit::mainBundleName(); });
  }
  void TearDown() override {
    // The delegate is destroyed first, while the executor is still set. Pool work is then waited
    // for so that what it posts is there to be run, and the executor is detached last.
    delegate.reset();
    platform::waitForBackgroundWork();  // work on its way back from the pool is run, not dropped
    main.runUntilIdle();
    platform::setMainExecutor(nullptr);
  }

  // A fresh configuration for each launch. Some of its values come back in the expected log: one
  // permission and the width of 520 appear in the onboarding step, while the height is left at its
  // default.
  QuorAgentAppConfig config() {
    QuorAgentAppConfig c;
    c.permissions = {{QuorKitPrivate::Permission::Kind::accessibility, "to read menus", true, {}}};
    c.helpURL = QUrl("https://example.org/help");
    c.crashReportEmail = "support@example.org";
    c.analyticsAppID = "3F2A8C51-6B0E-4D97-A1C4-95E7D2B03F68";
    c.onboardingWindowWidth = 520;
    // Made anew at each call, so that no two launches share a pane widget.
    auto* pane = new QWidget();
    c.settingsPanes = {{"Rules", "rules", "list.bullet", pane}};
    auto log = fakes.log;
    // Reads `delegate` when it is called, not when the configuration is made. That works because
    // launch stores the delegate before it starts the launch sequence.
    c.performMigrations = [log, this] {
      log->push_back(std::string("performMigrations") +
                     (delegate->statusMenu() ? " (menus built)" : ""));
    };
    return c;
  }

  // When called in a loop, the new delegate is constructed before the assignment destroys the
  // previous one.
  void launch(QuorAgentAppConfig c) {
    fakes.with([&] {
      delegate = std::make_unique<TestDelegate>(std::move(c), fakes.log);
      delegate->applicationDidFinishLaunching();
    });
  }

  platform::ManualExecutor main;
  FakeClients fakes;
  std::unique_ptr<TestDelegate> delegate;
};

TEST_F(AgentLaunch, StepsRunInOrderAndTheMigrationRunsOnce) {
  const std::string flag = "analyticsExistingCustomerMigrationDidRun";
  const std::string appID = "3F2A8C51-6B0E-4D97-A1C4-95E7D2B03F68";
  const Steps head = {"config"};
  // Shared by all cases: only the steps between "config" and these differ. The list also fixes
  // that the menus exist before the application's migrations run, that analytics start after the
  // migration has had its say, and that the regular activation policy lasts only for onboarding.
  const Steps tail = {
      "performMigrations (menus built)",
      "crashReport support@example.org",
      "analytics.start " + appID,
      "activationPolicy regular",
      "onboarding.show 1 " + appID + " 520x700 (menu assigned)",
      "activationPolicy accessory",
  };
  // `migration` holds the steps expected from the analytics migration, and `analyticsAfter` the
  // state the launch must leave behind.
  struct Case {
    const char* name;
    bool flagSet, onboarded, analyticsOn;
    Steps migration;
    bool analyticsAfter;
  };
  // Analytics are switched off in one case only: the migration has not run, the person was
  // onboarded before and analytics are on. A new user is not even asked for the analytics state.
  // The flag is written in every case, even when it was already set.
  const Case cases[] = {
      {"new user",
       false,
       false,
       true,
       {"defaults.bool " + flag, "onboarding.getIsOnboarded", "defaults.setBool " + flag + "=true"},
       true},
      {"onboarded before, analytics on",
       false,
       true,
       true,
       {"defaults.bool " + flag, "onboarding.getIsOnboarded", "analytics.getIsEnabled",
        "analytics.setIsEnabled false", "defaults.setBool " + flag + "=true"},
       false},
      {"onboarded before, analytics off",
       false,
       true,
       false,
       {"defaults.bool " + flag, "onboarding.getIsOnboarded", "analytics.getIsEnabled",
        "defaults.setBool " + flag + "=true"},
       false},
      {"migration already ran",
       true,
       true,
       true,
       {"defaults.bool " + flag, "defaults.setBool " + flag + "=true"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes.log->clear();
    // The flag written by the previous case would otherwise make this one look already migrated.
    fakes.defaults.values->clear();
    if (c.flagSet) (*fakes.defaults.values)[flag] = true;
    fakes.onboarded = c.onboarded;
    fakes.analyticsEnabled = c.analyticsOn;
    launch(config());
    Steps expected = head;
    expected.insert(expected.end(), c.migration.begin(), c.migration.end());
    expected.insert(expected.end(), tail.begin(), tail.end());
    // Whole lists are compared, so an extra, repeated or misplaced step fails as surely as a
    // missing one.
    EXPECT_EQ(*fakes.log, expected);
    EXPECT_EQ(fakes.analyticsEnabled, c.analyticsAfter);

    const auto& panes = delegate->settingsWindowController()->panes();
    // The general pane comes first, then the one pane from the configuration.
    ASSERT_EQ(panes.size(), 2u);
    EXPECT_EQ(panes[0].identifier, "general");
    EXPECT_EQ(panes[0].label, "General");
    EXPECT_EQ(panes[0].systemImage.name(), "gearshape");
    EXPECT_EQ(panes[1].identifier, "rules");
    // The tray icon and the panel's button must hold the very same menu object, not two equal
    // menus.
    EXPECT_EQ(delegate->statusItem()->contextMenu(), delegate->statusMenu());
    EXPECT_EQ(delegate->generalMenuButton()->menu(), delegate->statusMenu());
    EXPECT_EQ(delegate->helpURL(), QUrl("https://example.org/help"));
  }
}

TEST_F(AgentLaunch, QuittingFromOnboardingEndsTheLaunchWithoutPanes) {
  fakes.onboardingResult = QuorKitPrivate::OnboardingResult::userQuit;
  launch(config());
  // The return to the accessory policy is still the last step after quitting, so the launch stops
  // between it and the making of the panes.
  EXPECT_EQ(fakes.log->back(), "activationPolicy accessory");
  EXPECT_TRUE(delegate->settingsWindowController()->panes().empty());
}

// Turns a menu into text, one entry per action: "---" for a separator, otherwise an optional
// "[hidden]", the title and the shortcut, as in "Quit Tavrel Ctrl+Q". The untitled hidden item
// becomes just "[hidden]".
std::vector<std::string> describe(QMenu* menu) {
  std::vector<std::string> out;
  for (auto* a : menu->actions()) {
    if (a->isSeparator()) {
      out.push_back("---");
    } else {
      out.push_back((a->isVisible() ? "" : "[hidden]") + a->text().toStdString() +
                    (a->shortcut().isEmpty() ? "" : " " + a->shortcut().toString().toStdString()));
    }
  }
  return out;
}

TEST_F(AgentLaunch, StatusMenuHoldsTheApplicationsItemsThenTheStandardOnes) {
  // The ten standard entries in order, which both cases below must contain as one unbroken run.
  const Steps standard = {
      "About Tavrel",
      "---",
      "Settings\u2026 Ctrl+,",
      "Check for Updates\u2026",
      "---",
      "Float Settings Window on Top",
      "---",
      "Tavrel Help Ctrl+?",
      "---",
      "Quit Tavrel Ctrl+Q",
  };
  struct Case {
    const char* name;
    std::vector<const char*> items, debug;
    Steps expected;
  };
  std::vector<Case> cases = {
      {"no items", {}, {}, {}},
      {"items and debug items", {"Show Panel", "Open Rules"}, {"Dump State"}, {}},
  };
  // The expected lists are put together here because they share the standard entries. Without
  // application items no separator follows the hidden item; with them there is one, while the
  // debug item follows Quit directly.
  cases[0].expected = {"[hidden]"};
  cases[0].expected.insert(cases[0].expected.end(), standard.begin(), standard.end());
  cases[1].expected = {"[hidden]", "Show Panel", "Open Rules", "---"};
  cases[1].expected.insert(cases[1].expected.end(), standard.begin(), standard.end());
  cases[1].expected.push_back("Dump State");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = config();
    // New actions for each launch, since the assembled menu takes ownership of them.
    for (auto* t : c.items) cfg.menuItems.push_back(new QAction(t));
    for (auto* t : c.debug) cfg.debugMenuItems.push_back(new QAction(t));
    launch(std::move(cfg));
    EXPECT_EQ(describe(delegate->statusMenu()), c.expected);
  }
  // The main menu: application, File, Edit, Window, Help.
  Steps top;
  // These belong to the delegate of the last case, which is still alive after the loop.
  for (auto* a : delegate->mainMenu()->actions()) top.push_back(a->text().toStdString());
  EXPECT_EQ(top, (Steps{"Tavrel", "File", "Edit", "Window", "Help"}));
}

TEST_F(AgentLaunch, StatusMenuCommandsReachTheirTargets) {
  auto cfg = config();
  launch(std::move(cfg));
  auto* menu = delegate->statusMenu();
  // Finds an action by the start of its title, which spares the lookups the trailing ellipsis or
  // app name. Returns null when nothing matches; separators and the hidden item have no title to
  // match.
  const auto item = [&](const QString& prefix) -> QAction* {
    for (auto* a : menu->actions())
      if (a->text().startsWith(prefix)) return a;
    return nullptr;
  };
  // Drops the launch's own steps, so that only what the commands do is compared.
  fakes.log->clear();
  // The commands look up their clients when they run, so they have to be triggered while the fakes
  // are in force.
  fakes.with([&] {
    item("Settings")->trigger();
    item("Tavrel Help")->trigger();
    delegate->submitFeedback();  // no feedback address: nothing
    item("About")->trigger();
  });
  // Settings and About each bring the application forward, and Help opens the configured address.
  // Feedback leaves no entry, which the exact comparison confirms.
  EXPECT_EQ(*fakes.log, (Steps{"activate ignoringOtherApps", "open https://example.org/help",
                               "activate ignoringOtherApps"}));
  EXPECT_TRUE(delegate->settingsWindowController()->window()->isVisible());
  bool aboutShown = false;
  for (auto* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && w->windowTitle() == "About Tavrel") aboutShown = true;
  }
  EXPECT_TRUE(aboutShown);

  // The update item follows the controller when the menu is about to show.
  auto* check = qobject_cast<UpdaterExtras::CheckForUpdates*>(item("Check for Updates"));
  ASSERT_NE(check, nullptr);
  // The controller is shared by the whole process, so the value is put back at the end for the
  // tests that follow.
  UpdaterExtras::UpdaterController::shared().setAreUpdatesAvailable(true);
  // Sending the signal by hand runs the validation that assembleStatusMenu connected, without
  // opening a popup that would wait for input.
  fakes.with([&] { Q_EMIT menu->aboutToShow(); });
  EXPECT_EQ(check->text(), QString::fromUtf8("Updates Available\u2026"));
  UpdaterExtras::UpdaterController::shared().setAreUpdatesAvailable(false);
}

TEST_F(AgentLaunch, GeneralPaneStartsWithTheLeadingRowsAndHasTheConfiguredWidth) {
  fakes.with([&] {
    QSystemTrayIcon tray;
    // Once without and once with rows supplied by the application, since these change what the
    // pane begins with.
    for (bool leading : {false, true}) {
      SCOPED_TRACE(leading);
      std::function<QWidget*()> make;
      if (leading) make = [] { return new QLabel("Hot key"); };
      auto panes = makeSettingsPanes(&tray, {}, make, "id", 480, {});
      ASSERT_EQ(panes.size(), 1u);
      auto* view = qobject_cast<GeneralSettingsView*>(panes[0].viewController.data());
      ASSERT_NE(view, nullptr);
      const auto rows = view->rows();
      if (leading) {
        EXPECT_EQ(qobject_cast<QLabel*>(rows[0])->text(), "Hot key");
        // A leading row is followed by a divider that sets it apart from the standard rows.
        EXPECT_NE(dynamic_cast<QuorKitPrivate::SettingsDivider*>(rows[1]), nullptr);
      } else {
        EXPECT_NE(qobject_cast<QuorKitPrivate::MenuBarExtraSettingView*>(rows[0]), nullptr);
      }
      EXPECT_EQ(rows.back(), view->permissionsButton());
      EXPECT_EQ(view->minimumWidth(), 480);
      // The fields of the labelled rows start in one column.
      view->resize(480, view->sizeHint().height());
      // The view is not shown here, so the layout has to be applied by hand before the positions
      // of its children mean anything.
      view->layout()->activate();
      // A set keeps equal positions once: fields at 150, 150 and 150 leave one entry, while 150,
      // 150 and 162 leave two and fail. An empty set fails too, so at least one labelled row must
      // be found.
      std::set<int> fieldStarts;
      for (QWidget* row : rows) {
        // A row lays out its own children, so its layout needs activating as well as the view's.
        if (row->layout() != nullptr) row->layout()->activate();
        if (auto* updates = qobject_cast<UpdaterExtras::UpdatesSettingsView*>(row)) {
          fieldStarts.insert(updates->findChild<QCheckBox*>()->x());
        } else if (auto* screen = qobject_cast<QuorKitPrivate::PreferredScreenSettingView*>(row)) {
          fieldStarts.insert(screen->findChild<QComboBox*>()->x());
        } else if (auto* input = qobject_cast<QuorKitPrivate::InputSourcePickerView*>(row)) {
          fieldStarts.insert(input->picker()->x());
        }
      }
      EXPECT_EQ(fieldStarts.size(), 1u) << "fields start at " << fieldStarts.size() << " places";
      view->permissionsButton()->click();
      EXPECT_TRUE(view->isPermissionsSheetShown());
      view->permissionsButton()->click();
      // No event loop is running here, so pending deferred deletions are delivered by hand before
      // checking that the sheet has gone.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      EXPECT_FALSE(view->isPermissionsSheetShown());
      delete view;
    }
  });
}

// Settings lost to a file that could not be read took the analytics opt-out along, and one that
// says neither yes nor no reads as "on" to a Boolean read: analytics stay off, the log says why,
// and the person hears where the old file went.
TEST_F(AgentLaunch, UnreadableSettingsNeverSwitchAnalyticsBackOn) {
  using SetAside = platform::DefaultsStore::SetAside;
  using V = platform::DefaultsValue;
  // An empty `optOut` means that the key is absent from the store. The cases fall into three
  // groups: a file set aside, an opt-out value that gives no answer, and values that do. Number
  // and text forms such as 0, " No " and "YES" count as answers, so they leave analytics alone.
  const struct {
    const char* name;
    std::optional<SetAside> aside;
    std::optional<V> optOut;
    bool turnedOff;
    std::string said;  // in the notice; empty: no notice
  } cases[] = {
      {"moved aside", SetAside{"the file is not valid JSON", "/c/defaults.json.corrupt-1"},
       std::nullopt, true, "the old file is now /c/defaults.json.corrupt-1"},
      {"left in place", SetAside{"Permission denied", std::nullopt}, std::nullopt, true,
       "left where it is"},
      {"an opt-out the store could not keep", std::nullopt,
       V(V::Dictionary{{"$omitted", "text that is not UTF-8"}}), true, ""},
      {"an opt-out written as a list", std::nullopt, V(V::Array{}), true, ""},
      {"an opt-out written as a word", std::nullopt, V("x"), true, ""},
      {"an opt-out written as a URL", std::nullopt, V(V::Url{"not a URL"}), true, ""},
      {"an opt-out written as data", std::nullopt, V(V::Data{1}), true, ""},
      {"read, opted in", std::nullopt, V(false), false, ""},
      {"read, opted in as a number", std::nullopt, V(0), false, ""},
      {"read, opted in as text", std::nullopt, V(" No "), false, ""},
      {"read, opted out as text", std::nullopt, V("YES"), false, ""},
      {"read, never chosen", std::nullopt, std::nullopt, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    updatertest::MemoryDefaults defaults;
    if (c.optOut) (*defaults.values)[std::string(QuorAnalytics::kAnalyticsDisabledKey)] = *c.optOut;
    // Empty means that setIsEnabled was not called, which is different from being called with
    // either value.
    std::optional<bool> enabled;
    QuorAnalytics::AnalyticsServiceClient analytics;
    analytics.setIsEnabled = [&](bool on) { enabled = on; };
    platform::testing::LogCapture log;
    const auto notice = keepPrivacyAfterUnreadableSettings(c.aside, defaults.client(), analytics);
    // Where nothing is wrong the function must not touch the setting at all; calling it with true
    // would fail here as well.
    EXPECT_EQ(enabled, c.turnedOff ? std::optional(false) : std::nullopt);
    EXPECT_EQ(log.contains("analytics stay off"), c.turnedOff) << log.lines().size();
    // A file set aside comes with no stored value in these cases, so there is only something to
    // quote when the opt-out itself was at fault.
    if (c.turnedOff && c.optOut) {
      EXPECT_TRUE(log.contains("holds " + c.optOut->description()))
          << (log.lines().empty() ? "nothing logged" : log.lines().front());
    }
    // Only a file set aside produces a notice. An opt-out that gives no answer switches analytics
    // off and is logged, but nothing is shown.
    ASSERT_EQ(notice.has_value(), !c.said.empty());
    if (notice) {
      EXPECT_NE(notice->content.body.find(c.said), std::string::npos) << notice->content.body;
      // Reading `aside` is fine here: after the check above a notice exists only in cases with an
      // expected text, and each of those has one.
      EXPECT_NE(notice->content.body.find(c.aside->reason), std::string::npos);
      EXPECT_NE(notice->content.body.find("Analytics stay off"), std::string::npos);
    }
  }
}

// A preset shortcut the hot-key manager refuses does nothing when pressed: the person hears which
// one and why, once, with the launch's other settings notices.
TEST_F(AgentLaunch, ARefusedStoredShortcutIsTold) {
  using V = platform::DefaultsValue;
  // Builds one table entry in the form the store keeps, a dictionary with a key code and a
  // modifier mask; a mask of 0 means the key alone.
  auto entry = [](std::int64_t keyCode, std::int64_t modifiers) {
    return V(V::Dictionary{{"keyCode", V(keyCode)}, {"modifiers", V(modifiers)}});
  };
  // Two cases are refused, A and Return without a modifier. F1 without one is accepted, so a
  // missing modifier alone does not decide it. A missing table gives no notice either.
  const struct {
    const char* name;
    std::optional<V> table;
    std::string said;  // empty: no notice
  } cases[] = {
      {"a alone", V(V::Dictionary{{"1", entry(0, 0)}}), "The keyboard shortcut A in its settings"},
      {"Return alone beside a usable one",
       V(V::Dictionary{{"1", entry(36, 0)}, {"2", entry(49, 6144)}}), "shortcut Return in"},
      {"Ctrl+Alt+Space", V(V::Dictionary{{"1", entry(49, 6144)}}), ""},
      {"F1 alone", V(V::Dictionary{{"1", entry(122, 0)}}), ""},
      {"no table", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    updatertest::MemoryDefaults defaults;
    // Without a table the key stays absent, rather than holding an empty dictionary.
    if (c.table) (*defaults.values)[std::string(QuorKit::kShortcutsDefaultsKey)] = *c.table;
    const auto notice = refusedShortcutNotice(defaults.client());
    ASSERT_EQ(notice.has_value(), !c.said.empty());
    // The check above has already confirmed that no notice was expected, so there is no content to
    // look at.
    if (!notice) continue;
    EXPECT_EQ(notice->content.title, "Keyboard Shortcut Not Used");
    // With a usable shortcut beside the refused one, the text "shortcut Return in" also shows that
    // Return is the only one named, since nothing stands between it and the next word.
    EXPECT_NE(notice->content.body.find(c.said), std::string::npos) << notice->content.body;
    // The reason must be the hot-key manager's own message, so the notice and the manager give the
    // same explanation.
    EXPECT_NE(notice->content.body.find(QuorKit::kInvalidShortcutMessage), std::string::npos);
  }
}

}  // namespace
