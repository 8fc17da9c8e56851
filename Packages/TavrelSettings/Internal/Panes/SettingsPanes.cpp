/*
 * Assembles the application's settings panes and the extra rows of the General pane. Each table
 * view gets its own store, made from an empty state and its feature's reducer, and is then wrapped
 * by page in a host widget with the common insets and width. The hosts are created without a
 * parent, so whoever receives the panes has to take them over.
 */
#include "Packages/TavrelSettings/Public/SettingsPanes.h"

#include <QVBoxLayout>

#include "Packages/TavrelSettings/Internal/AppearanceSettings/AppearanceSettingsView.h"
#include "Packages/TavrelSettings/Internal/GeneralExtras/GeneralSettingsLeadingView.h"
#include "Packages/TavrelSettings/Internal/RuleEditor/RulesSettingsView.h"
#include "Packages/TavrelSettings/Internal/UserScripts/ScriptsSettingsView.h"
#include "QuorKitPrivate/QuorUILib/SettingsTable.h"

namespace TavrelSettings {
namespace {

// clang-format off
constexpr int kPaneWidth   = 480;
constexpr int kTableHeight = 270;
// clang-format on

// The pane's page: the view at a fixed height where it has one, with the standard insets,
// reporting the settings window's width and the height it needs now.
QWidget* page(QWidget* view, std::optional<int> height) {
  auto* host = new QWidget;
  auto* layout = new QVBoxLayout(host);
  QuorKitPrivate::settingsInsets(layout);
  if (height) view->setFixedHeight(*height);
  layout->addWidget(view);
  // A view of fixed height cannot grow, so the stretch takes the spare space and keeps it at the
  // top. Without a height the view itself may fill the page.
  if (height) layout->addStretch(1);
  // Asked after the view is in the layout, so the hint includes it: for a table, 270 plus the
  // insets.
  host->resize(kPaneWidth, host->sizeHint().height());
  return host;
}

}  // namespace

std::vector<QuorKitPrivate::Pane> makeSettingsPanes() {
  auto* rules = new RulesTableView(
      RulesTableStore(MenuBarRulesTableFeature::State{}, &MenuBarRulesTableFeature::reduce));
  // This reducer is a member function, so the lambda keeps its own copy of the feature; the local
  // one ends with this function while the store lives on.
  const UserScriptTableFeature scriptsFeature;  // effectID "settingsPaneScriptManager"
  auto* scripts = new UserScriptTableView(
      UserScriptTableStore(UserScriptTableFeature::State{},
                           [scriptsFeature](UserScriptTableFeature::State& state,
                                            const UserScriptTableFeature::Action& action) {
                             return scriptsFeature.reduce(state, action);
                           }));
  return {
      {"Appearance", "appearance", "paintpalette", page(AppearanceSettingsView::makePane(), {})},
      {"Rules", "rules", "scroll", page(rules, kTableHeight)},
      {"Scripts", "scripts", "curlybraces", page(scripts, kTableHeight)},
  };
}

QWidget* makeGeneralSettingsLeadingView(QWidget* parent) {
  return new GeneralSettingsLeadingView(parent);
}

}  // namespace TavrelSettings
