/*
 * Tests the list of applications excluded from the global shortcut, first as a reducer without
 * widgets, then through the general settings view and its sheet. Both work on the same stored
 * setting, which storeApps() fills and stored() reads back. The reducer's rows are distinct and
 * sorted, while the stored list stays as it was until an application is added or removed.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

#include "Packages/TavrelSettings/Internal/DisabledApps/DisabledAppsTableFeature.h"
#include "Packages/TavrelSettings/Internal/DisabledApps/DisabledAppsTableView.h"
#include "Packages/TavrelSettings/Internal/GeneralExtras/GeneralSettingsLeadingView.h"
#include "Packages/TavrelSettings/Tests/Support/DefaultsFixture.h"
#include "Packages/TavrelSettings/Tests/Support/QtApp.h"
#include "Platform/Store/TestStore.h"
#include "QuorKitPrivate/QuorUILib/SimpleDialog.h"

namespace TavrelSettings {
namespace {

using Feature = DisabledAppsTableFeature;
using Store = platform::TestStore<Feature::State, Feature::Action>;
using Item = QuorKit::AppPickerItem;

// Identifiers that name no installed application: their names are the identifiers themselves.
std::vector<Item> items(std::vector<std::string> ids) {
  std::vector<Item> out;
  for (auto& id : ids) out.push_back({std::move(id)});
  return out;
}
// Binds a new holder per call, so the result is what the store has now and not a value kept by the
// test.
std::vector<std::string> stored() {
  return platform::Shared<std::vector<std::string>>(globalShortcutExcludedAppsSetting()).get();
}
void storeApps(std::vector<std::string> ids) {
  platform::Shared<std::vector<std::string>>(globalShortcutExcludedAppsSetting()).set(ids);
}

class DisabledApps : public settingstests::DefaultsTest {};

TEST_F(DisabledApps, AppearingShowsDistinctRowsSortedAndWritesNothing) {
  // Unsorted and with a repeat, so a write on appearing would show as a changed list.
  storeApps({"zz.app", "aa.app", "zz.app"});
  Store s(Feature::State{}, Feature::reduce);
  // The lambda edits the expected state, which the test store compares with what the reducer
  // produced.
  s.send(Feature::OnAppear{}, [](auto& st) { st.items = items({"aa.app", "zz.app"}); });
  EXPECT_EQ(stored(), (std::vector<std::string>{"zz.app", "aa.app", "zz.app"}));

  // Adding one already listed adds no row, but the list is written back without repeats.
  s.send(Feature::OnNewItemFormCompletion{items({"zz.app", "mm.app"})}, [](auto& st) {
    st.items = items({"aa.app", "mm.app", "zz.app"});
  });
  EXPECT_EQ(stored(), (std::vector<std::string>{"aa.app", "mm.app", "zz.app"}));

  // A new sort order re-sorts the rows; the stored order follows at the next change only.
  s.send(Feature::SortChanged{{Feature::SortOrder{false}}}, [](auto& st) {
    // Here false means descending: the rows run from zz.app to aa.app.
    st.sort = {Feature::SortOrder{false}};
    st.items = items({"zz.app", "mm.app", "aa.app"});
  });
  EXPECT_EQ(stored(), (std::vector<std::string>{"aa.app", "mm.app", "zz.app"}));

  // gone.app has no row; deleting must pass over it and still clear it from the selection.
  s.send(Feature::SelectionChanged{{"mm.app", "zz.app", "gone.app"}}, [](auto& st) {
    st.selection = {"mm.app", "zz.app", "gone.app"};
  });
  s.send(Feature::DeleteButtonClicked{}, [](auto& st) {
    st.items = items({"aa.app"});
    st.selection.clear();
  });
  EXPECT_EQ(stored(), (std::vector<std::string>{"aa.app"}));
  s.send(Feature::DeleteButtonClicked{});  // nothing selected: nothing happens

  s.send(Feature::CreateButtonClicked{}, [](auto& st) { st.isNewItemFormShown = true; });
  s.send(Feature::ToggleIsNewItemFormShown{false}, [](auto& st) { st.isNewItemFormShown = false; });
}

class GeneralExtras : public settingstests::DefaultsTest {
 protected:
  // This override hides the base SetUp, so the base has to be called for the defaults store to be
  // prepared. Qt needs an application object before a widget is made, hence app() here.
  void SetUp() override {
    settingstests::DefaultsTest::SetUp();
    settingstests::app();
  }
};

TEST_F(GeneralExtras, ToggleStoresAtOnceAndTheSheetReloadsTheListEachTime) {
  GeneralSettingsLeadingView view;
  EXPECT_FALSE(view.clearSearchStateToggle()->isChecked());
  EXPECT_FALSE(view.isAppPickerSheetShown());
  view.clearSearchStateToggle()->click();
  EXPECT_TRUE(platform::Shared<bool>(clearSearchStateImmediatelySetting()).get());

  // Stored after the view was built, so the sheet must load the list when it opens.
  storeApps({"b.app"});
  view.disableInAppsButton()->click();
  ASSERT_TRUE(view.isAppPickerSheetShown());
  ASSERT_NE(view.disabledAppsView(), nullptr);
  view.sheet()->show();
  EXPECT_EQ(view.disabledAppsView()->table()->topLevelItemCount(), 1);
  // Nothing is selected yet, so there is nothing to remove.
  EXPECT_FALSE(view.disabledAppsView()->removeButton()->isEnabled());
  view.sheet()->closeButton()->click();
  EXPECT_FALSE(view.isAppPickerSheetShown());

  // Changed while the sheet is closed: the second opening must show both rows, sorted, and not the
  // single earlier one.
  storeApps({"b.app", "a.app"});
  view.disableInAppsButton()->click();
  view.sheet()->show();
  // Fetched again instead of reusing a pointer from the first opening, which may no longer be the
  // table shown.
  auto* table = view.disabledAppsView()->table();
  ASSERT_EQ(table->topLevelItemCount(), 2);
  EXPECT_EQ(table->topLevelItem(0)->text(0), QString("a.app"));
}

}  // namespace
}  // namespace TavrelSettings
