#pragma once

class QAccessibleInterface;
class QMenu;
class QToolButton;

namespace QuorKitPrivate {

// What a screen reader or voice control finds of a tool button that opens its menu at once (an
// instant pop-up). Qt's own tool-button interface leaves ShowMenu without effect there and lists
// no child, and Qt lists no pop-up among the application's windows: the menu could not be opened
// or reached. This one opens the menu on ShowMenu and Press as a click does, and has the menu as
// its one child, shown or not, as a combo box has its list.
QAccessibleInterface* menuButtonAccessible(QToolButton* button);

// Gives this instant pop-up button that interface, replacing one Qt made before (setting a name
// announces it, and so makes it).
void useMenuButtonAccessible(QToolButton* button);

// An item's accessible action triggers it and leaves the open menu up, where a click closes it:
// the pop-up would go on holding the keyboard and the pointer. Has `menu` close as a whole when an
// item of it or of a submenu it has now acts; a menu closed already is left as it is.
void closeWholeMenuWhenAnItemActs(QMenu* menu);

}  // namespace QuorKitPrivate
