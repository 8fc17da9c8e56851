/*
 * Tests image descriptors first as values, by equality and hash, and then as sources of images. A
 * stubbed workspace client shows which kinds of descriptor ask for a file's icon, and the live
 * client resolves desktop entries against a small icon theme written to a temporary folder. That
 * last test changes Qt's process-wide icon settings, so it saves them first and puts them back at
 * the end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QIcon>
#include <QImage>
#include <filesystem>
#include <fstream>

#include "QuorKit/Tests/AppKitHelpers/TestApplication.h"

#include "Platform/Dependencies/Testing.h"
#include "QuorKit/AppKitHelpers/NSImageDescriptor.h"
#include "QuorKit/AppKitHelpers/SystemSymbols.h"

namespace {

using namespace QuorKit;
using D = NSImageDescriptor;

TEST(NSImageDescriptor, EqualityAndHashFollowCaseAndPayload) {
  const D symbolPlain{D::SystemSymbol{"gear", std::nullopt}};
  const D symbolDescribed{D::SystemSymbol{"gear", "Settings"}};
  // The name and the path hold the same string, so only the kind of descriptor can tell them
  // apart.
  const D name{D::Name{"/usr/share/x"}};
  const D path{D::Path{"/usr/share/x"}};
  const D type{D::ContentType{"application/x-desktop"}};
  const std::vector<D> distinct{symbolPlain, symbolDescribed, name, path, type};
  for (std::size_t i = 0; i < distinct.size(); ++i) {
    // Compares each pair in both orders and each value with itself, so equality must be symmetric
    // and reflexive too.
    for (std::size_t j = 0; j < distinct.size(); ++j)
      EXPECT_EQ(distinct[i] == distinct[j], i == j) << i << j;
  }
  // Canonically equivalent spellings (precomposed and decomposed e-acute) are one path.
  const D composed{D::Path{"/tmp/caf\xC3\xA9"}};
  const D decomposed{D::Path{"/tmp/cafe\xCC\x81"}};
  EXPECT_EQ(composed, decomposed);
  EXPECT_EQ(composed.hash(), decomposed.hash());
  EXPECT_EQ(D(D::SystemSymbol{"gear", "Settings"}).hash(), symbolDescribed.hash());
}

TEST(NSImageDescriptor, MissingImagesGiveNone) {
  apptest::application();
  NSWorkspaceClient workspace;
  int fileIcons = 0;
  workspace.iconForFile = [&](std::string) {
    ++fileIcons;
    return NSImage();
  };
  EXPECT_FALSE(D(D::Name{"no-such-resource"}).image(workspace));
  EXPECT_FALSE(D(D::SystemSymbol{"no.such.symbol", std::nullopt}).image(workspace));
  EXPECT_TRUE(D(D::Path{"/usr"}).image(workspace));
  // The count of one shows that the name and the symbol failed without falling back to a file
  // icon; only the path asked for one.
  EXPECT_EQ(fileIcons, 1);
  EXPECT_EQ(themeIconNameForSymbol("questionmark.app"), "dialog-question-symbolic");
}

// The search field and the application picker show an application by its desktop entry's icon;
// only an entry whose icon no theme has, or that names none, gets the generic icon of its type.
TEST(NSImageDescriptor, ApplicationIconsComeFromTheirDesktopEntries) {
  apptest::application();
  namespace fs = std::filesystem;
  // The process id keeps test processes that run at the same time out of each other's folders.
  const fs::path root =
      fs::temp_directory_path() / ("tavrel-app-icons-" + std::to_string(getpid()));
  fs::create_directories(root / "icons" / "fixture" / "48x48" / "apps");
  // Qt finds a theme's icons through this index, so the folder listed here must match the one
  // created above. The stream is a temporary, so the file is closed and complete before the theme
  // is selected.
  std::ofstream(root / "icons" / "fixture" / "index.theme")
      << "[Icon Theme]\nName=fixture\nDirectories=48x48/apps\n\n"
      << "[48x48/apps]\nSize=48\nType=Fixed\n";
  auto picture = [](const fs::path& file, Qt::GlobalColor color) {
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(color);
    EXPECT_TRUE(image.save(QString::fromStdString(file.string())));
  };
  picture(root / "icons" / "fixture" / "48x48" / "apps" / "org.example.Themed.png", Qt::red);
  picture(root / "picture.png", Qt::blue);
  const QStringList searchPaths = QIcon::themeSearchPaths();
  const QString theme = QIcon::themeName();
  QIcon::setThemeSearchPaths({QString::fromStdString((root / "icons").string())});
  QIcon::setThemeName(QStringLiteral("fixture"));

  const NSWorkspaceClient workspace = NSWorkspaceClient::liveValue();
  // Taken after the fixture theme is set, so that the generic icon and the icons compared with it
  // are looked up under the same theme.
  const QImage generic =
      qIcon(workspace.iconForContentType("application/x-desktop")).pixmap(48, 48).toImage();
  struct Case {
    const char* name;
    std::string iconLine;
    std::optional<QColor> centre;  // none: the generic icon
  };
  const Case cases[] = {
      {"a theme icon", "Icon=org.example.Themed\n", QColor(Qt::red)},
      {"a picture file", "Icon=" + (root / "picture.png").string() + "\n", QColor(Qt::blue)},
      {"a name no theme has", "Icon=org.example.Missing\n", std::nullopt},
      {"no icon", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path entry = root / "org.example.App.desktop";
    // Each case overwrites the same entry, since opening an ofstream truncates the file. The
    // temporary stream closes at the end of the statement, so image() reads the finished text.
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=App\nExec=true\n"
                         << c.iconLine;
    const auto icon = D(D::Path{entry.string()}).image(workspace);
    ASSERT_TRUE(icon);
    const QImage image = icon->pixmap(48, 48).toImage();
    if (c.centre) {
      ASSERT_FALSE(image.isNull());
      // The pictures are filled with one colour, so the middle pixel of the 48 by 48 image is
      // enough to tell which was used.
      EXPECT_EQ(image.pixelColor(24, 24), *c.centre);
    } else {
      EXPECT_EQ(image, generic);
    }
  }
  QIcon::setThemeSearchPaths(searchPaths);
  QIcon::setThemeName(theme);
  fs::remove_all(root);
}

}  // namespace
