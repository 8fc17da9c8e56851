/*
 * Gives marked tool buttons an accessible interface that exposes their menu, and lets an item's
 * action close the whole menu. useMenuButtonAccessible marks a button with a property; the factory
 * it installs answers only for marked buttons, so other widgets keep their usual interface. The
 * interface holds no state of its own and reads the button and its menu at each call, so a menu
 * set or removed later is reflected.
 */
#include "QuorKitPrivate/QuorUILib/MenuButtonAccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMenu>
#include <QMetaObject>
#include <QToolButton>

namespace QuorKitPrivate {

namespace {

class MenuButtonAccessible final : public QAccessibleWidget {
 public:
  explicit MenuButtonAccessible(QToolButton* button)
      : QAccessibleWidget(button, QAccessible::ButtonMenu) {}

  // Named by its accessible name, else by its text ("+"), as Qt names a button.
  QString text(QAccessible::Text t) const override {
    QString out = QAccessibleWidget::text(t);
    if (t == QAccessible::Name && out.isEmpty()) out = button()->text();
    return out;
  }
  int childCount() const override { return menu() ? 1 : 0; }
  QAccessibleInterface* child(int index) const override {
    return index == 0 && menu() ? QAccessible::queryAccessibleInterface(menu()) : nullptr;
  }
  // Must agree with child(): the menu is at 0, and a null or foreign interface gives -1.
  int indexOfChild(const QAccessibleInterface* child) const override {
    return child != nullptr && menu() && child->object() == menu() ? 0 : -1;
  }
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.hasPopup = menu() != nullptr;
    state.pressed = button()->isDown();
    return state;
  }
  QStringList actionNames() const override {
    QStringList names;
    // Offered only when doAction would act on them, that is, with the button enabled and a menu
    // set.
    if (widget()->isEnabled() && menu()) names << showMenuAction() << pressAction();
    return names + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    if (name != showMenuAction() && name != pressAction()) return QAccessibleWidget::doAction(name);
    // Checked again, as the button may have changed since the action names were read.
    if (!widget()->isEnabled() || !menu()) return;
    // The menu runs a loop of its own until it closes: queued, so that the call that asked is
    // answered first.
    QMetaObject::invokeMethod(button(), &QToolButton::showMenu, Qt::QueuedConnection);
  }

 private:
  // The cast holds because the constructor accepts nothing but a QToolButton.
  QToolButton* button() const { return static_cast<QToolButton*>(widget()); }
  QMenu* menu() const { return button()->menu(); }
};

constexpr const char* kMenuButton = "quorMenuButton";

// Connects each menu of the tree to the top one, so an item deep in a submenu closes everything.
// Items added later to a connected menu are covered, as the signal is the menu's; submenus added
// later are not.
void closeWhenAnItemActs(QMenu* top, QMenu* menu) {
  QObject::connect(menu, &QMenu::triggered, top, [top] {
    // More than one menu may report the same item; after the first close the others find the top
    // menu hidden.
    if (top->isVisible()) top->close();
  });
  for (QAction* item : menu->actions()) {
    if (item->menu() != nullptr) closeWhenAnItemActs(top, item->menu());
  }
}

QAccessibleInterface* markedMenuButtonAccessible(const QString&, QObject* object) {
  auto* button = qobject_cast<QToolButton*>(object);
  // Null tells Qt that this factory has no answer, and it goes on to its other ones.
  if (button == nullptr || !button->property(kMenuButton).toBool()) return nullptr;
  return new MenuButtonAccessible(button);
}

}  // namespace

QAccessibleInterface* menuButtonAccessible(QToolButton* button) {
  return new MenuButtonAccessible(button);
}

void useMenuButtonAccessible(QToolButton* button) {
  // The static runs the installation once per process, on the first call.
  [[maybe_unused]] static const bool installed = [] {
    QAccessible::installFactory(markedMenuButtonAccessible);
    return true;
  }();
  // Set before the query below, since the factory looks for this mark when Qt asks it for an
  // interface.
  button->setProperty(kMenuButton, true);
  QAccessibleInterface* made = QAccessible::queryAccessibleInterface(button);
  // The query returns an interface Qt already holds, if there is one. Deleting one of another type
  // clears it from Qt's cache, so the next query reaches the factory.
  if (made != nullptr && dynamic_cast<MenuButtonAccessible*>(made) == nullptr)
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void closeWholeMenuWhenAnItemActs(QMenu* menu) {
  if (menu != nullptr) closeWhenAnItemActs(menu, menu);
}

}  // namespace QuorKitPrivate
