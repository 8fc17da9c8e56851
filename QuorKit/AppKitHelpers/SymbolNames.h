#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>

namespace QuorKit {

// clang-format off
// Every symbol name the code draws (the system's, and the program's own "submenu"), with the
// freedesktop icon that stands for it. The icons are symbolic (one-colour) ones, as the symbols
// are; a copy of each is bundled with the program (installIconFallbacks), so a symbol always has
// its icon.
struct SymbolIcon {
  std::string_view symbol;
  std::string_view icon;
};
inline constexpr SymbolIcon kSymbolIcons[] = {
  {"accessibility",                       "preferences-desktop-accessibility-symbolic"},
  {"arrow.counterclockwise",              "view-refresh-symbolic"},
  {"bolt.fill",                           "thunderbolt-symbolic"},
  {"checkmark.circle",                    "object-select-symbolic"},
  {"checkmark.circle.fill",               "object-select-symbolic"},
  {"clock.fill",                          "document-open-recent-symbolic"},
  {"curlybraces",                         "utilities-terminal-symbolic"},
  {"curlybraces.square",                  "utilities-terminal-symbolic"},
  {"doc.text",                            "text-x-generic-symbolic"},
  {"ellipsis.circle",                     "view-more-symbolic"},
  {"exclamationmark.square.fill",         "dialog-warning-symbolic"},
  {"exclamationmark.triangle",            "dialog-warning-symbolic"},
  {"exclamationmark.triangle.fill",       "dialog-warning-symbolic"},
  {"externaldrive",                       "drive-harddisk-symbolic"},
  {"eye",                                 "view-reveal-symbolic"},
  {"filemenu.and.selection",              "view-list-symbolic"},
  {"folder",                              "folder-symbolic"},
  {"folder.fill",                         "folder-symbolic"},
  {"gear",                                "preferences-system-symbolic"},
  {"gearshape",                           "preferences-system-symbolic"},
  {"info.circle",                         "help-about-symbolic"},
  {"keyboard",                            "input-keyboard-symbolic"},
  {"list.bullet",                         "view-list-bullet-symbolic"},
  {"list.bullet.badge.ellipsis",          "view-list-symbolic"},
  {"list.bullet.indent",                  "format-indent-more-symbolic"},
  {"magnifyingglass",                     "system-search-symbolic"},
  {"menubar.rectangle",                   "open-menu-symbolic"},
  {"minus",                               "list-remove-symbolic"},
  {"paintpalette",                        "applications-graphics-symbolic"},
  {"paintpalette.fill",                   "applications-graphics-symbolic"},
  {"plus",                                "list-add-symbolic"},
  {"power",                               "application-exit-symbolic"},
  {"questionmark.app",                    "dialog-question-symbolic"},
  {"questionmark.app.dashed",             "dialog-question-symbolic"},
  {"questionmark.circle",                 "help-browser-symbolic"},
  {"record.circle",                       "media-record-symbolic"},
  {"rectangle.and.text.magnifyingglass",  "edit-find-symbolic"},
  {"rectangle.stack",                     "window-new-symbolic"},
  {"scroll",                              "edit-find-replace-symbolic"},
  {"square.and.arrow.down",               "software-update-available-symbolic"},
  {"square.and.pencil",                   "document-edit-symbolic"},
  {"submenu",                             "pan-end-symbolic"},
  {"terminal",                            "utilities-terminal-symbolic"},
  {"trash",                               "user-trash-symbolic"},
  {"xmark.circle",                        "edit-clear-symbolic"},
  {"xmark.circle.fill",                   "edit-clear-symbolic"},
  {"xmark.octagon.fill",                  "dialog-error-symbolic"},
};
// clang-format on

// The row of `symbol` in kSymbolIcons, or -1. An index, not a pointer: sanitizer builds cannot
// compare pointers into the table during constant evaluation.
constexpr int findSymbolIcon(std::string_view symbol) {
  for (std::size_t i = 0; i < std::size(kSymbolIcons); ++i) {
    if (kSymbolIcons[i].symbol == symbol) return static_cast<int>(i);
  }
  return -1;
}

// A system symbol name that the table above maps. Written as a literal, a name without a row
// does not compile (the throw below is not a constant expression); names that arrive as data go
// through `named`. Empty: no symbol.
class SymbolName final {
 public:
  constexpr SymbolName() = default;
  // "" is no symbol.
  consteval SymbolName(const char* name) : row_(findSymbolIcon(name)) {  // NOLINT: from literals
    if (row_ < 0 && *name != '\0') throw "a system symbol name without a row in kSymbolIcons";
  }
  static constexpr std::optional<SymbolName> named(std::string_view name) {
    SymbolName out;
    out.row_ = findSymbolIcon(name);
    if (out.row_ < 0) return std::nullopt;
    return out;
  }

  constexpr bool empty() const { return row_ < 0; }
  constexpr std::string_view name() const { return empty() ? "" : kSymbolIcons[row_].symbol; }
  constexpr std::string_view themeIconName() const {
    return empty() ? "" : kSymbolIcons[row_].icon;
  }
  friend constexpr bool operator==(SymbolName a, SymbolName b) { return a.row_ == b.row_; }

 private:
  int row_ = -1;
};

}  // namespace QuorKit
