#include "QuorKit/AppKitHelpers/SystemSymbols.h"

#include <QDir>

// The bundled icons live in this library's resource file; a static library's resources are
// registered only when asked.
static void initBundledIcons() {
  Q_INIT_RESOURCE(BundledIcons);
}

namespace QuorKit {

namespace {

// clang-format off
constexpr const char* kBundledIconFolder   = ":/com.quenmoss.Tavrel/icons";
// Where the desktop names no theme, the freedesktop theme most sessions install.
constexpr const char* kFallbackThemeName   = "Adwaita";
// clang-format on

}  // namespace

std::optional<std::string_view> themeIconNameForSymbol(std::string_view symbol) {
  if (const auto found = SymbolName::named(symbol)) return found->themeIconName();
  return std::nullopt;
}

std::optional<QIcon> systemSymbolImage(SymbolName symbol) {
  if (symbol.empty()) return std::nullopt;
  installIconFallbacks();  // the bundled copy answers wherever the theme has no icon
  const auto name = symbol.themeIconName();
  const QIcon icon =
      QIcon::fromTheme(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
  if (icon.isNull()) return std::nullopt;
  return icon;
}

void installIconFallbacks() {
  static const bool installed = [] {
    initBundledIcons();
    QStringList paths = QIcon::fallbackSearchPaths();
    if (!paths.contains(QLatin1String(kBundledIconFolder))) {
      paths.append(QLatin1String(kBundledIconFolder));
    }
    QIcon::setFallbackSearchPaths(paths);
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
      QIcon::setThemeName(QLatin1String(kFallbackThemeName));
    }
    return true;
  }();
  (void)installed;
}

}  // namespace QuorKit
