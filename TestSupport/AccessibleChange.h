#pragma once
// The ways a person changes a control besides the pointer and the keyboard: through its
// accessibility interface, as a screen reader or voice control does. Qt then changes the control
// without a click (a check box is toggled) and without typing (a field's text is set).

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLineEdit>
#include <stdexcept>

namespace testsupport {

enum class BoxChange { click, accessibilityAction };

inline constexpr BoxChange kBoxChanges[] = {BoxChange::click, BoxChange::accessibilityAction};

inline const char* boxChangeName(BoxChange how) {
  return how == BoxChange::click ? "click" : "accessibility action";
}

// Throws when the box offers no toggle action: a test then has changed nothing.
inline void changeBox(QAbstractButton* box, BoxChange how) {
  if (how == BoxChange::click) {
    box->click();
    return;
  }
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
  QAccessibleActionInterface* actions = accessible ? accessible->actionInterface() : nullptr;
  const QString toggle = QAccessibleActionInterface::toggleAction();
  if (!actions || !actions->actionNames().contains(toggle)) {
    throw std::runtime_error("the box offers no accessibility toggle action");
  }
  actions->doAction(toggle);
}

// The field's whole text replaced through its editable-text interface, as the accessibility bus's
// SetTextContents does. Throws when the field offers none.
inline void replaceTextAccessibly(QLineEdit* field, const QString& text) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
  QAccessibleEditableTextInterface* editable =
      accessible ? accessible->editableTextInterface() : nullptr;
  if (!editable) throw std::runtime_error("the field offers no editable-text interface");
  editable->replaceText(0, static_cast<int>(field->text().size()), text);
}

}  // namespace testsupport
