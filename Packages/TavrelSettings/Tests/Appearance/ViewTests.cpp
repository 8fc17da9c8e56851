/*
 * Drives the appearance pane, its theme editor and its colour wells as real widgets, and checks
 * both what they show and what reaches the stored settings. The pane tests build a store around
 * Feature::reduce, give it to the view, act through selections, clicks and emitted signals, and
 * read the outcome back through platform::Shared. Custom themes a test needs are stored before the
 * view is built. The palette test works on the application-wide palette, which later tests share,
 * so it puts the original back at the end.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <cstdlib>

#include "Packages/TavrelSettings/Internal/AppearanceSettings/AppearanceSettingsView.h"
#include "Packages/TavrelSettings/Internal/AppearanceSettings/ThemeEditorView.h"
#include "Packages/TavrelSettings/Internal/AppearanceSettings/ThemePreview.h"
#include "Packages/TavrelSettings/Tests/Support/DefaultsFixture.h"
#include "Packages/TavrelSettings/Tests/Support/QtApp.h"
#include "Packages/TavrelSettings/Tests/Support/TestThemes.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "QuorKit/Dependencies/DesktopAppearancePortal.h"
#include "QuorKit/Dependencies/NSApplicationClient.h"
#include "QuorKit/Dependencies/SoundClient.h"
#include "TestSupport/AccessibleChange.h"
#include "TestSupport/QtWait.h"

namespace TavrelSettings {
namespace {

using Feature = AppearanceSettingsFeature;

using settingstests::app;
using settingstests::screenshotPath;

// Fixes the base theme so that tests name only an id and a name. The third argument selects
// another overload, so this does not call itself.
Theme customTheme(std::string id, std::string name) {
  return customTheme(std::move(id), std::move(name), catppuccinTheme());
}

// Walks the whole tree, nested rows included, since themes can sit below a folder row. The first
// row whose first column matches wins; an unknown name gives null, so callers that dereference the
// result must name a theme that is in the table.
QTreeWidgetItem* row(QTreeWidget* table, const std::string& name) {
  for (QTreeWidgetItemIterator it(table); *it != nullptr; ++it) {
    if ((*it)->text(0).toStdString() == name) return *it;
  }
  return nullptr;
}

// The defaults fixture is set up first, then app(), because Qt needs its application object before
// the first widget is built.
class AppearanceView : public settingstests::DefaultsTest {
 protected:
  void SetUp() override {
    DefaultsTest::SetUp();
    app();
  }
  // The store is given this executor's address, so it lives in the fixture and outlasts the views,
  // which are locals of the test bodies. No test here steps it: the checks rest on what a view
  // does at once.
  platform::ManualExecutor executor;
  AppearanceSettingsStore makeStore() {
    return AppearanceSettingsStore(
        Feature::State{}, &Feature::reduce,
        platform::StoreOptions{&executor, [](platform::DependencyValues& v) {
                                 // Ids of themes made during a test cannot be predicted with the
                                 // live generator, so the checks on new themes go by name.
                                 v.set<platform::UUIDGenerator>(
                                     platform::UUIDGenerator::liveValue());
                                 // An empty function in place of the sound, so that test runs are
                                 // silent.
                                 v.set<QuorKit::SoundClient>(QuorKit::SoundClient{[] {}});
                               }});
  }
};

TEST_F(AppearanceView, TableSelectionDrivesPreviewRemoveButtonAndMenus) {
  platform::Shared<std::vector<Theme>>(customThemesSetting()).set({customTheme("mine", "Mine")});
  AppearanceSettingsView view(makeStore());
  view.show();

  EXPECT_EQ(view.preview()->theme().id, "default-light");
  EXPECT_FALSE(view.removeButton()->isEnabled());
  // Index 0 is the system theme and index 8, the last, is the one custom theme. A further built-in
  // theme would change both the count and that last index.
  ASSERT_EQ(view.lightPicker()->count(), 9);
  EXPECT_EQ(view.lightPicker()->itemText(0), "System Light");
  EXPECT_EQ(view.lightPicker()->itemText(8), "Mine");
  EXPECT_EQ(view.darkPicker()->currentText(), "System Dark");

  row(view.table(), "Dracula")->setSelected(true);
  EXPECT_EQ(view.preview()->theme().id, "dracula");
  EXPECT_FALSE(view.removeButton()->isEnabled());
  // In a multiple selection mode setSelected adds to the selection, so Dracula has to be cleared
  // for Mine to stand alone.
  view.table()->clearSelection();
  row(view.table(), "Mine")->setSelected(true);
  EXPECT_EQ(view.preview()->theme().id, "mine");
  EXPECT_TRUE(view.removeButton()->isEnabled());

  // The caller owns the menus. They are built for the ids passed in, not for the selection: Mine
  // is still selected while the second menu acts on Dracula.
  std::unique_ptr<QMenu> folderMenu(view.makeContextMenu({"custom-themes"}));
  std::unique_ptr<QMenu> themeMenu(view.makeContextMenu({"dracula"}));
  ASSERT_EQ(folderMenu->actions().size(), 2);
  EXPECT_FALSE(folderMenu->actions()[0]->isEnabled());
  EXPECT_FALSE(folderMenu->actions()[1]->isEnabled());
  EXPECT_TRUE(themeMenu->actions()[0]->isEnabled());
  themeMenu->actions()[1]->trigger();  // Duplicate
  // The copy is appended, hence back(). With one custom theme stored it is numbered 2; the editor
  // test starts with none and gets "Custom 1".
  EXPECT_EQ(platform::Shared<std::vector<Theme>>(customThemesSetting()).get().back().name,
            "Custom 2 (Copy of Dracula)");
  EXPECT_NE(row(view.table(), "Custom 2 (Copy of Dracula)"), nullptr);

  view.subtitlesToggle()->setChecked(false);
  EXPECT_FALSE(platform::Shared<bool>(showSubtitlesSetting()).get());
  // Changing a combo box from code does not emit activated, so the signal is emitted by hand as a
  // user's choice would. What is stored is the theme's id, "mine", not the text shown.
  view.darkPicker()->activated(view.darkPicker()->findText("Mine"));
  EXPECT_EQ(platform::Shared<std::string>(selectedDarkThemeSetting()).get(), "mine");
}

TEST_F(AppearanceView, TheEditorSheetEditsACopyAndSavesOnOK) {
  AppearanceSettingsView view(makeStore());
  view.show();
  view.addButton()->click();
  ASSERT_NE(view.editorSheet(), nullptr);
  ThemeEditorView* editor = view.editorView();
  EXPECT_TRUE(editor->form()->isEnabled());
  EXPECT_EQ(editor->nameField()->text(), "Custom 1");
  EXPECT_EQ(editor->colorWells().size(), 8u);
  // Without a shift modifier the key types a small x, at the end of the name.
  QTest::keyClick(editor->nameField(), Qt::Key_X);
  EXPECT_EQ(editor->preview()->theme().name, "Custom 1x");
  // Set over the accessibility bus (voice control), not typed: kept all the same.
  testsupport::replaceTextAccessibly(editor->nameField(), "Night");
  EXPECT_EQ(editor->preview()->theme().name, "Night");
  editor->textSizeSlider()->setValue(editor->textSizeSlider()->maximum());
  // Two-point steps from the desktop font size: the last step lies within two points of twice it.
  EXPECT_LE(editor->preview()->theme().textSize, maximumThemeTextSize());
  // With a 13-point desktop font, for example, the limit is 26 and the steps end at 25, above 24.
  // At exactly 24 one more step would still have fitted, so the bound is strict.
  EXPECT_GT(editor->preview()->theme().textSize, maximumThemeTextSize() - 2);
  editor->colorWells()[0]->colorPicked(QColor::fromHsvF(0.0f, 1.0f, 1.0f, 0.5f));
  // Hue 0 at full saturation and value is pure red. QColor keeps channels in 16 bits, so 0.5 comes
  // back as 32768/65535, about 0.500008; hence the tolerance.
  EXPECT_NEAR(editor->preview()->theme().text.red, 1, 1e-4);
  EXPECT_NEAR(editor->preview()->theme().text.alpha, 0.5, 1e-4);
  // Until OK is clicked the edits live in the editor's copy alone.
  EXPECT_TRUE(platform::Shared<std::vector<Theme>>(customThemesSetting()).get().empty());
  editor->okButton()->click();
  EXPECT_EQ(view.editorSheet(), nullptr);
  const auto stored = platform::Shared<std::vector<Theme>>(customThemesSetting()).get();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name, "Night");

  // A built-in theme opens read-only; closing the sheet dismisses it.
  view.table()->clearSelection();
  row(view.table(), "Gruvbox")->setSelected(true);
  view.table()->itemDoubleClicked(row(view.table(), "Gruvbox"), 0);
  ASSERT_NE(view.editorView(), nullptr);
  EXPECT_FALSE(view.editorView()->form()->isEnabled());
  EXPECT_FALSE(view.editorView()->colorWells()[3]->isEnabled());
  EXPECT_FALSE(view.editorView()->okButton()->isEnabled());
  EXPECT_TRUE(view.editorView()->cancelButton()->isEnabled());
  view.editorSheet()->reject();
  EXPECT_EQ(view.editorSheet(), nullptr);
}

TEST(ThemeColorWell, SetsOnlyChangedColoursAndReportsToTheLatestCallback) {
  app();
  ThemeColorWell well;
  well.setColor({0.5, 0.25, 1, 1});
  well.setColor({0.5, 0.25, 1, 1});
  // The second setColor passes an equal colour and must not count.
  EXPECT_EQ(well.colorSetCount(), 1);
  std::vector<Theme::Color> first, second;
  well.setColorDidChange([&](Theme::Color c) { first.push_back(c); });
  well.colorPicked(QColor::fromRgbF(0.2f, 0.4f, 0.6f, 0.8f));
  well.setColorDidChange([&](Theme::Color c) { second.push_back(c); });
  well.colorPicked(QColor());  // no colour at all: transparent black
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NEAR(first[0].blue, 0.6, 1e-4);
  ASSERT_EQ(second.size(), 1u);
  // An invalid QColor still reports full alpha, so copying its channels would give opaque black;
  // the zero alpha needs the invalid case handled separately.
  EXPECT_EQ(second[0], (Theme::Color{0, 0, 0, 0}));
}

// Without a portal preference the desktop palette decides: its window lightness gives light or
// dark, and its highlight colours become the system themes' selected colours. (In tests the portal
// client knows nothing, as on a desktop without the portal.)
TEST(SystemAppearance, FollowsThePaletteWithoutAPortal) {
  app();
  using Portal = QuorKit::DesktopAppearancePortal;
  // 1 asks for dark and 2 for light. 0, no preference, and unknown numbers give nothing, which
  // leaves the decision to the palette.
  EXPECT_EQ(Portal::colorSchemeFromValue(0), std::nullopt);
  EXPECT_EQ(Portal::colorSchemeFromValue(1), 1u);
  EXPECT_EQ(Portal::colorSchemeFromValue(2), 2u);
  EXPECT_EQ(Portal::colorSchemeFromValue(3), std::nullopt);

  const auto application = QuorKit::NSApplicationClient::liveValue();
  const QPalette original = QApplication::palette();
  QPalette dark = original;
  dark.setColor(QPalette::Window, QColor(30, 30, 30));
  // Three different channel values in each colour, so that swapped channels or swapped roles would
  // show.
  dark.setColor(QPalette::Highlight, QColor(10, 200, 30));
  dark.setColor(QPalette::HighlightedText, QColor(250, 240, 230));
  QApplication::setPalette(dark);
  QCoreApplication::processEvents();
  EXPECT_TRUE(application.currentAppearance().isDark());
  const Theme theme = systemDarkTheme();
  EXPECT_EQ(theme.selectedContent, Theme::Color::fromQColor(QColor(250, 240, 230)));
  EXPECT_EQ(theme.selectedContentBackground, Theme::Color::fromQColor(QColor(10, 200, 30)));

  QPalette light = original;
  light.setColor(QPalette::Window, QColor(128, 128, 128));  // the middle counts as light
  QApplication::setPalette(light);
  EXPECT_FALSE(application.currentAppearance().isDark());
  QApplication::setPalette(original);
  QCoreApplication::processEvents();
}

// Not a check, so off in test runs: with TAVREL_SETTINGS_SCREENSHOT set (under a real X display)
// and --gtest_also_run_disabled_tests, shows the pane with a custom theme selected and saves what
// the screen shows.
TEST_F(AppearanceView, DISABLED_Screenshot) {
  if (screenshotPath() == nullptr) GTEST_SKIP() << "TAVREL_SETTINGS_SCREENSHOT not set";
  platform::Shared<std::vector<Theme>>(customThemesSetting())
      .set({customTheme("mine", "Mine"), customTheme("night", "Night Owl")});
  AppearanceSettingsView view(makeStore());
  view.resize(560, 640);
  view.show();
  // Pictures of what is on the screen: each waits for its window to be exposed.
  const auto exposed = [](const QWidget* w) {
    // Null until the editor exists, and windowHandle() is null until the native window does, so
    // both are tested before isExposed().
    return w != nullptr && w->isVisible() && w->window()->windowHandle() != nullptr &&
           w->window()->windowHandle()->isExposed();
  };
  row(view.table(), "Solarized Dark")->setSelected(true);
  ASSERT_TRUE(testsupport::waitUntilDispatching([&] { return exposed(&view); }));
  const QString path = QString::fromLocal8Bit(screenshotPath());
  EXPECT_TRUE(view.screen()->grabWindow(0).save(path));
  view.table()->itemDoubleClicked(row(view.table(), "Mine"), 0);
  ASSERT_TRUE(testsupport::waitUntilDispatching(
      [&] { return exposed(view.findChild<ThemeEditorView*>()); }));
  // replace() edits in place, hence the copy of path. "pane.png" gives "pane-editor.png"; the path
  // must contain ".png" for the second picture to get its own name.
  EXPECT_TRUE(view.screen()->grabWindow(0).save(QString(path).replace(".png", "-editor.png")));
}

}  // namespace
}  // namespace TavrelSettings
