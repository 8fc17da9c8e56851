/*
 * Tests the script table's reducer with the workspace, the file manager and the script scanner all
 * replaced by stubs that write into one Calls record. A test plays the scripts folder by yielding
 * scans into the stream the reducer last asked for, then receives the resulting update. Commands
 * are checked by what reached the record, which also proves what was not called. The watch runs
 * from OnAppear to OnDisappear, so a test that starts it ends it too. A last test checks the order
 * and size of the panes themselves.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QTreeWidget>

#include "Packages/TavrelSettings/Internal/UserScripts/UserScriptTableFeature.h"
#include "Packages/TavrelSettings/Public/Settings.h"
#include "Packages/TavrelSettings/Public/SettingsPanes.h"
#include "Packages/TavrelSettings/Tests/Support/DefaultsFixture.h"
#include "Packages/TavrelSettings/Tests/Support/QtApp.h"
#include "Packages/UserScriptService/UserScriptManagerClient.h"
#include "Platform/Store/TestStore.h"
#include "QuorKit/Dependencies/FileManagerClient.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"

namespace TavrelSettings {
namespace {

using Feature = UserScriptTableFeature;
using Store = platform::TestStore<Feature::State, Feature::Action>;
using UserScriptService::UserScript;

// Builds the path from both names, so script("Alpha", "a1") is /scripts/Alpha/a1.sh. Equal
// arguments give equal scripts, which lets expectations be written without keeping the originals.
UserScript script(std::string app, std::string title, std::string kind = "shell script") {
  return {"/scripts/" + app + "/" + title + ".sh", title, kind, app, app, ""};
}
std::vector<std::string> titles(const std::vector<UserScript>& scripts) {
  std::vector<std::string> out;
  for (const auto& s : scripts) out.push_back(s.title);
  return out;
}

// The stubs hold a reference to this record, so it must be declared before the store and outlive
// it.
struct Calls {
  std::vector<std::string> opened, revealed, openedWith;
  int scriptsCalls = 0;
  // Belongs to the newest stream only; it is empty until the reducer has asked for scripts once.
  std::optional<platform::AsyncThrowingStream<UserScriptService::ScriptScan>::Continuation> feed;
  bool folderFails = false;
};

// The feature is copied into the reducer, so its hooks must be set before this call. Changing the
// caller's feature afterwards has no effect.
std::unique_ptr<Store> makeStore(Calls& calls, Feature feature = {}) {
  return std::make_unique<Store>(
      Feature::State{},
      [feature](Feature::State& s, const Feature::Action& a) { return feature.reduce(s, a); },
      [&calls](platform::DependencyValues& v) {
        QuorKit::NSWorkspaceClient workspace;
        workspace.open = [&calls](QUrl url) {
          calls.opened.push_back(url.toString().toStdString());
          return true;
        };
        workspace.activateFileViewerSelecting = [&calls](std::vector<QUrl> urls) {
          for (auto& u : urls) calls.revealed.push_back(u.toLocalFile().toStdString());
          return true;
        };
        // Records script and application in one string, so a test can check the pairing. The null
        // result stands for no running application.
        workspace.openURLsWithApplicationAt = [&calls](std::vector<QUrl> urls, QUrl app,
                                                       QuorKit::NSWorkspaceOpenConfiguration)
            -> platform::Task<QuorKit::NSRunningApplicationPtr> {
          calls.openedWith.push_back(urls.front().toLocalFile().toStdString() + " with " +
                                     app.toLocalFile().toStdString());
          co_return nullptr;
        };
        v.set<QuorKit::NSWorkspaceClient>(workspace);
        QuorKit::FileManagerClient files;
        // The reducer is expected to ask for the folder to be created if needed. With folderFails
        // set the stub throws, and the text of that error later shows up in the message to the
        // user.
        files.url = [&calls](QuorKit::SearchPathDirectory, QuorKit::SearchPathDomainMask,
                             std::optional<QuorKit::URL>, bool create) -> QuorKit::URL {
          if (calls.folderFails) throw std::runtime_error("Permission denied");
          EXPECT_TRUE(create);
          return "/home/u/.local/share/scripts";
        };
        v.set<QuorKit::FileManagerClient>(files);
        UserScriptService::UserScriptManagerClient manager;
        // Every call makes a new stream and overwrites the feed, so after a second OnAppear a
        // yield goes to the second watch.
        manager.scripts = [&calls]() -> platform::Task<UserScriptService::ScriptScanStream> {
          ++calls.scriptsCalls;
          auto [stream, continuation] =
              platform::AsyncThrowingStream<UserScriptService::ScriptScan>::makeStream();
          calls.feed = continuation;
          co_return std::move(stream);
        };
        v.set<UserScriptService::UserScriptManagerClient>(manager);
      });
}

class Scripts : public settingstests::DefaultsTest {};

TEST_F(Scripts, TheListFollowsTheFolderWhileShownSortedByTheChosenColumn) {
  Calls calls;
  auto store = makeStore(calls);
  store->send(Feature::OnAppear{});
  // The feed is set as soon as send returns; the tests below rely on this and yield without
  // waiting.
  ASSERT_TRUE(calls.feed);
  // The folders arrive with Beta first, while the rows are expected with Alpha first: the order
  // comes from the sort, not from the scan.
  calls.feed->yield(UserScriptService::ScriptScan{
      {{"org.b", {script("Beta", "b1")}}, {"org.a", {script("Alpha", "a1")}}}});
  store->receive<Feature::ScriptsUpdated>([&](auto& s) {
    s.items = {script("Alpha", "a1"), script("Beta", "b1")};
  });
  // Appearing again while the watch runs replaces it: one watch, never two.
  store->send(Feature::OnAppear{});
  // The second OnAppear asked for scripts again, yet only one effect is running, so the first
  // watch was cancelled.
  EXPECT_EQ(calls.scriptsCalls, 2);
  EXPECT_EQ(store->effectsInFlight(), 1u);

  // Name sorts in the file manager's order: case-insensitive, digits by value.
  store->send(Feature::SortChanged{{{Feature::Column::name, false}}}, [](auto& s) {
    // The false asks for descending order, which turns the two rows around at once, without a new
    // scan.
    s.sort = {{Feature::Column::name, false}};
    s.items = {script("Beta", "b1"), script("Alpha", "a1")};
  });
  calls.feed->yield(UserScriptService::ScriptScan{
      {{"org.a",
        {script("Alpha", "Item 10"), script("Alpha", "item 2"), script("Alpha", "Item 1")}}}});
  // Descending by value gives 10, 2, 1. Comparing digits as characters would put "item 2" ahead of
  // "Item 10", and so would comparing by case, since lower-case letters have the higher codes.
  store->receive<Feature::ScriptsUpdated>([&](auto& s) {
    s.items = {script("Alpha", "Item 10"), script("Alpha", "item 2"), script("Alpha", "Item 1")};
  });
  // All equal under the comparator: the previous order stays.
  store->send(Feature::SortChanged{{{Feature::Column::kind, true}}}, [](auto& s) {
    // All three scripts have the same kind. Only the sort setting changes, which requires a stable
    // sort.
    s.sort = {{Feature::Column::kind, true}};
  });
  EXPECT_EQ(titles(store->state().items),
            (std::vector<std::string>{"Item 10", "item 2", "Item 1"}));

  // Leaving must end the watch, otherwise its effect would still be counted as running.
  store->send(Feature::OnDisappear{});
  EXPECT_EQ(store->effectsInFlight(), 0u);
}

TEST_F(Scripts, CommandsActOnTheSelectedScriptAndTheEditorNeverRunsIt) {
  Calls calls;
  Feature feature;
  // A fixed desktop entry keeps the test independent of the editor set on the machine.
  feature.textEditor = [] {
    return std::optional<std::string>("/usr/share/applications/ed.desktop");
  };
  auto store = makeStore(calls, feature);
  // Nothing selected, or a selection no longer listed: nothing is called.
  store->send(Feature::RevealScriptButtonClicked{});
  store->send(Feature::OpenInExternalEditorButtonClicked{});
  // A selection that matches no row is accepted into the state; the commands look it up among the
  // rows and find nothing.
  const auto gone = script("Alpha", "gone").url;
  store->send(Feature::SelectionChanged{gone}, [&](auto& s) { s.selection = gone; });
  store->send(Feature::RevealScriptButtonClicked{});
  EXPECT_TRUE(calls.revealed.empty());

  // The script has to be listed before it can be selected for a command, so the watch is started
  // and fed first.
  store->send(Feature::OnAppear{});
  calls.feed->yield(UserScriptService::ScriptScan{{{"org.a", {script("Alpha", "a1")}}}});
  store->receive<Feature::ScriptsUpdated>([&](auto& s) { s.items = {script("Alpha", "a1")}; });
  const auto url = script("Alpha", "a1").url;
  store->send(Feature::SelectionChanged{url}, [&](auto& s) { s.selection = url; });
  store->send(Feature::RevealScriptButtonClicked{});
  store->send(Feature::OpenInExternalEditorButtonClicked{});
  EXPECT_EQ(calls.revealed, (std::vector<std::string>{url.string()}));
  // Opened by the text editor's desktop entry, not by the handler of its own type.
  EXPECT_EQ(calls.openedWith,
            (std::vector<std::string>{url.string() + " with /usr/share/applications/ed.desktop"}));
  // The plain open call would leave the choice of program to the file type, so it must not have
  // been used for the script.
  EXPECT_TRUE(calls.opened.empty());

  store->send(Feature::OpenHelpButtonClicked{});
  store->send(Feature::OpenScriptsFolderButtonClicked{});
  EXPECT_EQ(calls.opened,
            (std::vector<std::string>{scriptsHelpURL(), "file:///home/u/.local/share/scripts"}));
  // A folder that cannot be found or made is reported, not dropped.
  calls.folderFails = true;
  store->send(Feature::OpenScriptsFolderButtonClicked{}, [](auto& s) {
    s.commandError = Feature::CommandError{
        "Open Scripts Folder", "The scripts folder cannot be opened: Permission denied"};
  });
  // Still the help page and the folder from before: the failed command opened nothing.
  EXPECT_EQ(calls.opened.size(), 2u);
  store->send(Feature::OnDisappear{});
}

// Without a text editor the script is opened by nothing (its own type's handler may run it), and
// the person is told how to set one; a later command that works takes the message away.
TEST_F(Scripts, WithoutATextEditorThePersonIsToldHowToSetOne) {
  Calls calls;
  Feature feature;
  std::optional<std::string> editor;
  // Captures the variable by reference, so the test can set an editor later even though the store
  // has its own copy of the feature.
  feature.textEditor = [&] { return editor; };
  auto store = makeStore(calls, feature);
  store->send(Feature::OnAppear{});
  calls.feed->yield(UserScriptService::ScriptScan{{{"org.a", {script("Alpha", "a1")}}}});
  store->receive<Feature::ScriptsUpdated>([&](auto& s) { s.items = {script("Alpha", "a1")}; });
  const auto url = script("Alpha", "a1").url;
  store->send(Feature::SelectionChanged{url}, [&](auto& s) { s.selection = url; });
  // The message names the script by its title and is compared word for word, so a change of
  // wording must be made here too.
  store->send(Feature::OpenInExternalEditorButtonClicked{}, [](auto& s) {
    s.commandError = Feature::CommandError{
        "Open in External Editor",
        "No text editor is set, so \u201Ca1\u201D was not opened. Choose a default application "
        "for plain text in your desktop\u2019s settings, or run: xdg-mime default "
        "<editor>.desktop text/plain"};
  });
  EXPECT_TRUE(calls.openedWith.empty());
  EXPECT_TRUE(calls.opened.empty());
  editor = "/usr/share/applications/ed.desktop";
  // The same command now succeeds, and that success is what clears the earlier message.
  store->send(Feature::OpenInExternalEditorButtonClicked{},
              [](auto& s) { s.commandError.reset(); });
  EXPECT_EQ(calls.openedWith.size(), 1u);
  store->send(Feature::OnDisappear{});
}

// Checks the label, identifier and symbol of each pane at its position, so reordering the panes
// fails as well as renaming one.
TEST(SettingsPanes, AppearanceRulesAndScriptsInOrder) {
  settingstests::app();
  auto panes = makeSettingsPanes();
  ASSERT_EQ(panes.size(), 3u);
  const std::vector<std::tuple<std::string, std::string, std::string>> expected{
      {"Appearance", "appearance", "paintpalette"},
      {"Rules", "rules", "scroll"},
      {"Scripts", "scripts", "curlybraces"}};
  for (std::size_t i = 0; i < panes.size(); ++i) {
    const std::string symbol(panes[i].systemImage.name());
    EXPECT_EQ(
        std::tie(panes[i].label, panes[i].identifier, symbol),
        std::tie(std::get<0>(expected[i]), std::get<1>(expected[i]), std::get<2>(expected[i])));
    ASSERT_TRUE(panes[i].viewController);
    // All the pages share one width, so switching between panes does not change it.
    EXPECT_EQ(panes[i].viewController->width(), 480);
  }
  // 270 points of table plus the insets (14 above, 20 below).
  EXPECT_EQ(panes[1].viewController->height(), 270 + 34);
  // The pages have no parent at this point, so the test has to delete them itself.
  for (auto& pane : panes) delete pane.viewController.data();
}

}  // namespace
}  // namespace TavrelSettings
