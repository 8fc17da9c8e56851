#include <gtest/gtest.h>

#include <QFile>
#include <QIcon>
#include <set>
#include <string>

#include "QuorKit/AppKitHelpers/SystemSymbols.h"
#include "TestApplication.h"

namespace {

using namespace QuorKit;

// A session whose icon theme has none of the icons (a bare window manager, or a theme without
// symbolic icons) still shows every symbol: from the copies bundled with the program.
TEST(SystemSymbols, EverySymbolHasAnIconWithoutAnyIconTheme) {
  apptest::application();
  const QString theme = QIcon::themeName();
  const QStringList searchPaths = QIcon::themeSearchPaths();
  QIcon::setThemeSearchPaths({});
  QIcon::setThemeName(QStringLiteral("no-such-theme"));
  installIconFallbacks();
  std::set<std::string_view> symbols;
  for (const auto& row : kSymbolIcons) {
    EXPECT_TRUE(symbols.insert(row.symbol).second) << "two rows for " << row.symbol;
    const auto symbol = SymbolName::named(row.symbol);
    ASSERT_TRUE(symbol) << row.symbol;
    EXPECT_EQ(symbol->themeIconName(), row.icon);
    const auto icon = systemSymbolImage(*symbol);
    ASSERT_TRUE(icon) << row.symbol << ": no icon " << row.icon;
    EXPECT_FALSE(icon->pixmap(16, 16).isNull())
        << row.symbol << ": " << row.icon << " draws nothing";
  }
  // The program's own icon is bundled too (About, the welcome window, window icons).
  EXPECT_FALSE(QIcon::fromTheme(QStringLiteral("com.quenmoss.Tavrel")).isNull());
  EXPECT_FALSE(SymbolName::named("no.such.symbol"));
  EXPECT_FALSE(systemSymbolImage(SymbolName()));
  QIcon::setThemeSearchPaths(searchPaths);
  QIcon::setThemeName(theme);
}

}  // namespace
