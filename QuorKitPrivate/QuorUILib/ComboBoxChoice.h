#pragma once

class QComboBox;

namespace QuorKitPrivate {

// An item of a combo box's list chosen through its accessible action (Toggle, a screen reader's
// or voice control's "activate") sets the combo box, closes the list and emits activated, as a
// click on the item does. Qt's action only selects the item in the list's view: a combo box that
// acts on activated would store nothing, and an open list would go on holding the keyboard.
// Call it once the combo box has its model; the keyboard and the pointer work as before.
void chooseItemsThroughTheirAction(QComboBox* combo);

}  // namespace QuorKitPrivate
