#pragma once
// Qt does not expose the widget of a QWidgetAction to accessibility: its menu item has no
// children, so a Help-menu search finds no field. The sample application installs this factory,
// which gives the menu item of an action marked with kSearchFieldProperty the line edit as its
// one child (menu > item > text field), the shape a Help-menu search looks for.

#include <QString>

class QAccessibleInterface;
class QObject;

namespace testsupport::sample {

inline constexpr char kSearchFieldProperty[] = "tavrelSearchField";

QAccessibleInterface* searchFieldAccessibleFactory(const QString& className, QObject* object);

}  // namespace testsupport::sample
