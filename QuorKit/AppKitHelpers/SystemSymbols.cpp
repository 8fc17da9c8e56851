#include "QuorKit/AppKitHelpers/SystemSymbols.h"

#include <array>
#include <utility>

namespace QuorKit {

namespace {

// clang-format off
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kSymbolIcons = {{
  {"info.circle",         "help-about"},
  {"gear",                "preferences-system"},
  {"power",               "application-exit"},
  {"questionmark.circle", "help-contents"},
  {"questionmark.app",    "dialog-question"},
  {"magnifyingglass",     "edit-find"},
  {"doc.text",            "text-x-generic"},
  {"folder",              "folder"},
  {"keyboard",            "input-keyboard"},
  {"exclamationmark.triangle", "dialog-warning"},
  {"xmark.circle",        "dialog-error"},
  {"terminal",            "utilities-terminal"},
}};
// clang-format on

}  // namespace

std::optional<std::string_view> themeIconNameForSymbol(std::string_view symbol) {
  for (const auto& [name, icon] : kSymbolIcons) {
    if (name == symbol) return icon;
  }
  return std::nullopt;
}

std::optional<QIcon> systemSymbolImage(std::string_view symbol) {
  auto name = themeIconNameForSymbol(symbol);
  if (!name) return std::nullopt;
  const auto themeName = QString::fromUtf8(name->data(), static_cast<qsizetype>(name->size()));
  if (!QIcon::hasThemeIcon(themeName)) return std::nullopt;
  return QIcon::fromTheme(themeName);
}

}  // namespace QuorKit
