/*
 * Puts a marked QWidgetAction into the accessibility tree as a menu item whose only child is its
 * line edit. Qt calls the factory for an object, and the interface it returns works out the menu
 * from the action's parent and the field from its default widget on each call. Nothing is stored
 * but a QPointer to the action, so once the action is gone the lookups yield null and the item
 * turns invalid.
 */
#include "TestSupport/SampleApp/SearchFieldAccessible.h"

#include <QAccessibleObject>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QWidgetAction>

namespace testsupport::sample {
namespace {

class SearchFieldItem final : public QAccessibleObject {
 public:
  explicit SearchFieldItem(QWidgetAction* action) : QAccessibleObject(action), action_(action) {}

  bool isValid() const override { return action_ && menu() && field(); }
  QWindow* window() const override {
    const QMenu* m = menu();
    return m ? m->windowHandle() : nullptr;
  }
  QAccessibleInterface* parent() const override {
    return QAccessible::queryAccessibleInterface(menu());
  }
  QAccessibleInterface* child(int index) const override {
    return index == 0 ? QAccessible::queryAccessibleInterface(field()) : nullptr;
  }
  int childCount() const override { return field() ? 1 : 0; }
  // Compares the objects behind the interfaces, not the interface pointers.
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child && field() && child->object() == field() ? 0 : -1;
  }
  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name && action_ ? action_->text() : QString();
  }
  QRect rect() const override {
    const QLineEdit* f = field();
    return f && f->isVisible() ? QRect(f->mapToGlobal(QPoint(0, 0)), f->size()) : QRect();
  }
  QAccessible::Role role() const override { return QAccessible::MenuItem; }
  QAccessible::State state() const override {
    QAccessible::State s;
    s.disabled = !action_ || !action_->isEnabled();
    s.invisible = !menu() || !menu()->isVisible();
    return s;
  }

 private:
  // The action has to be created with the QMenu as its parent; being added to a menu is not
  // enough.
  QMenu* menu() const { return action_ ? qobject_cast<QMenu*>(action_->parent()) : nullptr; }
  QLineEdit* field() const {
    return action_ ? qobject_cast<QLineEdit*>(action_->defaultWidget()) : nullptr;
  }

  QPointer<QWidgetAction> action_;
};

}  // namespace

QAccessibleInterface* searchFieldAccessibleFactory(const QString&, QObject* object) {
  auto* action = qobject_cast<QWidgetAction*>(object);
  if (action && action->property(kSearchFieldProperty).toBool()) return new SearchFieldItem(action);
  // A null result leaves the object to Qt's other factories and its own handling.
  return nullptr;
}

}  // namespace testsupport::sample
