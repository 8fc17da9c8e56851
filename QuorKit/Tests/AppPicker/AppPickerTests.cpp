/*
 * Tests the application picker: the rows it lists, how an item gets its name and icon, and how
 * choosing, importing and dropping change the selection. A stub workspace replaces the desktop's
 * own, so the results do not depend on what is installed. The picker holds its choice outside
 * itself, reading it through one callback and writing it through another, which lets the last test
 * follow a single variable through a series of actions.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Platform/Dependencies/Testing.h"
#include "QuorKit/AppKitHelpers/SystemSymbols.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"
#include "QuorKit/Features/AppPicker/AppPicker.h"
#include "TestSupport/QtApp.h"

namespace {

using namespace QuorKit;
using Selection = AppPicker::Selection;
using Kind = Selection::Kind;

QApplication& app() {
  return testsupport::qtApplication("AppPickerTests");
}

// A workspace that knows two applications by desktop-entry path.
NSWorkspaceClient workspace() {
  // The two known identifiers resolve to paths that do not exist, so no entry can be read there
  // and names fall back to the file name.
  NSWorkspaceClient c;
  c.urlForApplication = [](std::string id) -> std::optional<QUrl> {
    if (id == "org.example.Zeta" || id == "org.example.Alpha") {
      return QUrl::fromLocalFile(QString::fromStdString("/nonexistent/" + id + ".desktop"));
    }
    return std::nullopt;
  };
  c.iconForFile = [](std::string) { return NSImage(); };
  return c;
}

template <class F>
auto withWorkspace(F body) {
  // The stub is in force only while the body runs, so whatever looks up the workspace has to be
  // called inside it.
  return platform::withDependencies(
      [](platform::DependencyValues& v) { v.set<NSWorkspaceClient>(workspace()); }, body);
}

const std::map<std::string, AppPickerItem> kStandard = {
    {"org.example.Zeta", {"org.example.Zeta"}}, {"org.example.Alpha", {"org.example.Alpha"}}};

TEST(AppPicker, RowsListStandardAppsByNameAndAnOutsideChoiceAboveOther) {
  withWorkspace([] {
    using Row = AppPicker::Row;
    // A default-made row stands for a divider.
    const Row none{Selection{Kind::none, {}}, "None"}, divider{},
        other{Selection{Kind::other, {}}, "Other..."};
    // Names fall back to the file name when no entry is installed; sorted as plain text.
    const Row alpha{Selection{Kind::app, "org.example.Alpha"}, "org.example.Alpha"};
    const Row zeta{Selection{Kind::app, "org.example.Zeta"}, "org.example.Zeta"};
    EXPECT_EQ(AppPicker::rows(std::nullopt, kStandard),
              (std::vector{none, divider, alpha, zeta, divider, other}));
    // A current choice that is already among the standard applications adds no row.
    EXPECT_EQ(AppPicker::rows("org.example.Zeta", kStandard),
              (std::vector{none, divider, alpha, zeta, divider, other}));
    const Row outside{Selection{Kind::app, "com.unknown.App"}, "com.unknown.App"};
    // An application outside the standard set gets a section of its own between the standard ones
    // and the last row, so the current choice can still be shown.
    EXPECT_EQ(AppPicker::rows("com.unknown.App", kStandard),
              (std::vector{none, divider, alpha, zeta, divider, outside, divider, other}));
  });
}

TEST(AppPickerItem, UnknownApplicationsAreNamedByTheirIdentifier) {
  withWorkspace([] {
    EXPECT_EQ(AppPickerItem{"com.unknown.App"}.name(), "com.unknown.App");
    EXPECT_EQ(AppPickerItem{"org.example.Zeta"}.name(), "org.example.Zeta");
    EXPECT_EQ(AppPickerItem{"a"}, AppPickerItem{"a"});
  });
}

// Without an icon theme and without the bundled copies (a Qt without its SVG icon engine loads
// none of them) no symbol has an icon: an application the workspace does not know gets an empty
// image.
TEST(AppPickerItem, AnUnknownApplicationWithoutAnyLoadableIconHasAnEmptyImage) {
  app();
  QuorKit::installIconFallbacks();
  // These icon settings are static and shared by the whole process, so they are saved here and put
  // back at the end for the tests that follow.
  const QString theme = QIcon::themeName();
  const QStringList searchPaths = QIcon::themeSearchPaths();
  const QStringList fallbackPaths = QIcon::fallbackSearchPaths();
  QIcon::setThemeSearchPaths({});
  QIcon::setFallbackSearchPaths({});
  QIcon::setThemeName(QStringLiteral("no-such-theme"));
  ASSERT_FALSE(systemSymbolImage("questionmark.app"));
  withWorkspace([] { EXPECT_TRUE(AppPickerItem{"com.unknown.App"}.icon().isNull()); });
  QIcon::setThemeSearchPaths(searchPaths);
  QIcon::setFallbackSearchPaths(fallbackPaths);
  QIcon::setThemeName(theme);
}

TEST(AppPicker, ChoosingImportingAndDropping) {
  app();
  withWorkspace([] {
    std::optional<std::string> chosen;
    // The variable is the only record of the choice: the picker reads it through the first
    // callback and sets it through the second.
    AppPicker picker([&] { return chosen; }, [&](std::optional<std::string> v) { chosen = v; });
    std::vector<std::string> importerAnswer;
    int importerRuns = 0;
    // Stands in for the file dialog and counts its runs; an empty answer means that the user
    // cancelled.
    picker.runImporter = [&] {
      ++importerRuns;
      return importerAnswer;
    };
    EXPECT_EQ(picker.currentText(), "None");

    picker.choose(Selection{Kind::app, "org.example.Zeta"});
    EXPECT_EQ(chosen, "org.example.Zeta");
    picker.choose(Selection{Kind::other, {}});  // dialog cancelled
    EXPECT_EQ(importerRuns, 1);
    EXPECT_EQ(chosen, "org.example.Zeta");
    // Of two imported applications the first one becomes the choice.
    importerAnswer = {"com.unknown.App", "com.second.App"};
    picker.choose(Selection{Kind::other, {}});
    EXPECT_EQ(chosen, "com.unknown.App");
    EXPECT_EQ(picker.currentText(), "com.unknown.App");  // the extra row is selected
    picker.choose(Selection{Kind::none, {}});
    EXPECT_EQ(chosen, std::nullopt);

    namespace fs = std::filesystem;
    auto dir = fs::temp_directory_path() / "apppicker-test";
    fs::create_directories(dir);
    std::ofstream(dir / "org.example.Dropped.desktop") << "[Desktop Entry]\nName=Dropped\n";
    std::ofstream(dir / "notes.txt") << "x";
    // Has the right extension and is still refused, so the extension alone does not make a file
    // acceptable.
    std::ofstream(dir / "..evil.desktop") << "x";
    auto url = [&](const char* name) {
      return QUrl::fromLocalFile(QString::fromStdString((dir / name).string()));
    };
    // With no usable file the drop is refused and the choice stays empty.
    EXPECT_FALSE(picker.handleDrop({url("notes.txt"), url("..evil.desktop")}));
    EXPECT_EQ(chosen, std::nullopt);
    // An unusable file ahead of a good one does not spoil the drop. The choice becomes the file
    // name without its extension, not the Name written in the entry.
    EXPECT_TRUE(picker.handleDrop({url("notes.txt"), url("org.example.Dropped.desktop")}));
    EXPECT_EQ(chosen, "org.example.Dropped");
    fs::remove_all(dir);
  });
}

}  // namespace
