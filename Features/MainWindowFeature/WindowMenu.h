#pragma once

#include <QAction>
#include <QKeySequence>
#include <QList>
#include <array>

#include "Features/Global/OutlineItem.h"

class QWidget;

namespace Tavrel {

// The panel's commands for the status menu and the header's menu button. Tavrel's own commands
// use Ctrl, and their labels read "Ctrl+…". Each action keeps its key in the property
// "tavrelShortcut"; installWindowShortcuts binds the keys on the panel, so hidden commands (reveal,
// quick select) still work from the keyboard.
struct WindowMenuItems {
  QAction* showHide = nullptr;  // "Show <name>"; the application retitles and handles it
  QAction* separator = nullptr;
  QAction* revealMenuItem = nullptr;       // hidden, Ctrl+Return; the application's
  QAction* focusSearchField = nullptr;     // Ctrl+F; the main view's
  QAction* view = nullptr;                 // submenu "View"
  QAction* viewAsList = nullptr;           // Ctrl+L, checkable; the window's
  QAction* viewAsOutline = nullptr;        // Ctrl+O, checkable; the window's
  QAction* resetWindowPosition = nullptr;  // the window's
  QAction* quickSelect = nullptr;          // hidden submenu "Quick Select"
  // "Item 1".."Item 9", Ctrl+1..9, data() = tag 0..8
  std::array<QAction*, kQuickSelectCount> quickSelectItems{};

  // The seven top-level items, in menu order.
  QList<QAction*> topLevel() const;
};

// New actions each call, owned by `parent`.
WindowMenuItems makeWindowMenuItems(QObject* parent);

// Binds every command key of `items` on `window` (window-wide), triggering the action.
void installWindowShortcuts(QWidget* window, const WindowMenuItems& items);

// "Ctrl+F" for Ctrl+F: how labels show Tavrel's own keys.
QString shortcutLabel(const QKeySequence& sequence);

}  // namespace Tavrel
