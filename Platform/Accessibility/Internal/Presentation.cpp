/*
 * Turns an AT-SPI role, together with the parent's role, the view and the state bits, into an AX
 * role name, and answers the questions about menu structure that go with it. The functions keep no
 * state and make no calls to the application, so an answer is only as current as the values passed
 * in. The test for a menu container underlies the test for an opener, and axRole uses both before
 * it falls back on a fixed table of names.
 */
#include "Platform/Accessibility/Internal/Presentation.h"

#include <atspi/atspi.h>

#include <array>
#include <string_view>

namespace platform::ax::detail {

namespace {

// One row of the fallback table. The role is the lookup key, and axRole takes the first row that
// matches, so a second row for the same role would have no effect.
struct RoleName {
  std::uint32_t role;
  std::string_view axRole;
};

// clang-format off
constexpr std::array kRoleNames = {
  RoleName{ATSPI_ROLE_APPLICATION,       "AXApplication"},
  RoleName{ATSPI_ROLE_FRAME,             "AXWindow"},
  RoleName{ATSPI_ROLE_WINDOW,            "AXWindow"},
  RoleName{ATSPI_ROLE_DIALOG,            "AXWindow"},
  RoleName{ATSPI_ROLE_FILE_CHOOSER,      "AXWindow"},
  RoleName{ATSPI_ROLE_ALERT,             "AXWindow"},
  RoleName{ATSPI_ROLE_MENU_BAR,          "AXMenuBar"},
  RoleName{ATSPI_ROLE_POPUP_MENU,        "AXMenu"},
  RoleName{ATSPI_ROLE_MENU,              "AXMenu"},
  RoleName{ATSPI_ROLE_MENU_ITEM,         "AXMenuItem"},
  RoleName{ATSPI_ROLE_CHECK_MENU_ITEM,   "AXMenuItem"},
  RoleName{ATSPI_ROLE_RADIO_MENU_ITEM,   "AXMenuItem"},
  RoleName{ATSPI_ROLE_TEAROFF_MENU_ITEM, "AXMenuItem"},
  RoleName{ATSPI_ROLE_PUSH_BUTTON,       "AXButton"},
  RoleName{ATSPI_ROLE_TOGGLE_BUTTON,     "AXCheckBox"},
  RoleName{ATSPI_ROLE_CHECK_BOX,         "AXCheckBox"},
  RoleName{ATSPI_ROLE_RADIO_BUTTON,      "AXRadioButton"},
  RoleName{ATSPI_ROLE_ENTRY,             "AXTextField"},
  RoleName{ATSPI_ROLE_PASSWORD_TEXT,     "AXTextField"},
  RoleName{ATSPI_ROLE_TEXT,              "AXTextArea"},
  RoleName{ATSPI_ROLE_LABEL,             "AXStaticText"},
  RoleName{ATSPI_ROLE_STATIC,            "AXStaticText"},
  RoleName{ATSPI_ROLE_SCROLL_BAR,        "AXScrollBar"},
  RoleName{ATSPI_ROLE_SCROLL_PANE,       "AXScrollArea"},
  RoleName{ATSPI_ROLE_SLIDER,            "AXSlider"},
  RoleName{ATSPI_ROLE_COMBO_BOX,         "AXComboBox"},
  RoleName{ATSPI_ROLE_LIST,              "AXList"},
  RoleName{ATSPI_ROLE_LIST_BOX,          "AXList"},
  RoleName{ATSPI_ROLE_TABLE,             "AXTable"},
  RoleName{ATSPI_ROLE_TREE,              "AXOutline"},
  RoleName{ATSPI_ROLE_TREE_TABLE,        "AXOutline"},
  RoleName{ATSPI_ROLE_TOOL_BAR,          "AXToolbar"},
  RoleName{ATSPI_ROLE_FILLER,            "AXGroup"},
  RoleName{ATSPI_ROLE_PANEL,             "AXGroup"},
  RoleName{ATSPI_ROLE_PAGE_TAB_LIST,     "AXTabGroup"},
  RoleName{ATSPI_ROLE_IMAGE,             "AXImage"},
  RoleName{ATSPI_ROLE_ICON,              "AXImage"},
  RoleName{ATSPI_ROLE_LINK,              "AXLink"},
  RoleName{ATSPI_ROLE_PROGRESS_BAR,      "AXProgressIndicator"},
  RoleName{ATSPI_ROLE_HEADING,           "AXHeading"},
  RoleName{ATSPI_ROLE_DOCUMENT_WEB,      "AXWebArea"},
  RoleName{ATSPI_ROLE_SPLIT_PANE,        "AXSplitGroup"},
};
// clang-format on

}  // namespace

bool isMenuRole(std::uint32_t role) {
  switch (role) {
    case ATSPI_ROLE_MENU_BAR:
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_POPUP_MENU:
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM:
      return true;
    default:
      return false;
  }
}

// The state's value is a bit position, not a mask, so it must be below 64 for the shift to be
// defined.
bool hasStateBit(std::uint64_t states, AtspiStateType state) {
  return (states >> state) & 1U;
}

bool isMenuContainerRole(std::uint32_t role) {
  return role == ATSPI_ROLE_MENU_BAR || role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_POPUP_MENU;
}

// An unknown parent gives false, so a menu read without its parent's role is named as a menu, not
// as an item.
bool isMenuOpener(std::uint32_t role, std::optional<std::uint32_t> parentRole) {
  return role == ATSPI_ROLE_MENU && parentRole && isMenuContainerRole(*parentRole);
}

ShowingMenu showingMenu(std::uint32_t role, std::optional<std::uint32_t> parentRole) {
  // The parent is tested first: a submenu's entry inside a menu is itself a menu, yet its showing
  // change is about the menu around it.
  if (parentRole && (*parentRole == ATSPI_ROLE_MENU || *parentRole == ATSPI_ROLE_POPUP_MENU))
    return ShowingMenu::parent;
  // A menu with no known parent counts as its own source, while one directly under a menu bar
  // falls through to none.
  if ((role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_POPUP_MENU) &&
      !(parentRole && *parentRole == ATSPI_ROLE_MENU_BAR))
    return ShowingMenu::source;
  return ShowingMenu::none;
}

std::string axRole(std::uint32_t role, std::optional<std::uint32_t> parentRole,
                   UIElementObject::View view, std::uint64_t states) {
  // Must come before the role tests: an opener in a menu bar is AXMenuBarItem in its other view,
  // and the same role and parent would give that name here too.
  if (view == UIElementObject::View::menuOf) return "AXMenu";
  const bool inMenuBar = parentRole && *parentRole == ATSPI_ROLE_MENU_BAR;
  const bool inMenu = parentRole && isMenuContainerRole(*parentRole);
  if (isMenuOpener(role, parentRole) || role == ATSPI_ROLE_MENU_ITEM)
    return inMenuBar ? "AXMenuBarItem" : "AXMenuItem";
  // Separators keep their place among a menu's items, as the platform's do.
  if (role == ATSPI_ROLE_SEPARATOR) return inMenu ? "AXMenuItem" : "AXSplitter";
  // Only single-line text is caught here; multi-line text goes on to the table and becomes
  // AXTextArea.
  if (role == ATSPI_ROLE_TEXT && !(states & (1ull << ATSPI_STATE_MULTI_LINE))) return "AXTextField";
  for (const auto& entry : kRoleNames)
    if (entry.role == role) return std::string(entry.axRole);
  return "AXUnknown";
}

}  // namespace platform::ax::detail
