#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/Foundation/ModifierMasks.h"

namespace QuorKit {

// AppKit-shaped menus on Qt: an item is a QAction (a separator is a separator action, a submenu
// hangs on the action), a menu a QMenu. Items carry their selector in the property "selector" and
// their AppKit key equivalent and modifier mask in "keyEquivalent" and
// "keyEquivalentModifierMask"; their Qt shortcut uses Ctrl for Command, the primary modifier here.
// An item without a target sends its selector to the focused widget (the first responder), as a
// slot of the same name without the colon ("copy:" calls copy() of a focused line edit).
namespace MenuBuilder {

using Items = std::vector<QAction*>;

// clang-format off
inline constexpr std::uint64_t kCommand = platform::cocoaModifiers::command,
                               kOption = platform::cocoaModifiers::option,
                               kControl = platform::cocoaModifiers::control,
                               kShift = platform::cocoaModifiers::shift;
// clang-format on

// A menu of `title` whose items are `items`, in order; the menu takes ownership of them.
QMenu* makeMenu(const QString& title, const Items& items);
// The application menu bar: a menu titled with the application name.
QMenu* makeMenu(const Items& items);
// An item; a non-empty `items` becomes a submenu of the same title.
QAction* makeItem(const QString& title, std::optional<QString> selector, QObject* target,
                  const QString& keyEquivalent, const Items& items = {});
QAction* separator();
QAction* submenuItem(const QString& title, const Items& items);
QAction* headerItem(const QString& title);

// Stock menus and items. Each call makes new objects.
QAction* applicationMenu(const QString& settingsSelector, QObject* settingsTarget);
QAction* fileMenu();
QAction* editMenu();
QAction* formatMenu();
QAction* viewMenu();
QAction* windowMenu(QObject* application);
QAction* helpMenu(QObject* application, const QString& helpSelector, QObject* helpTarget);
QMenu* standardMainMenu(const QString& settingsSelector, QObject* settingsTarget);

QAction* aboutItem(const QString& selector, QObject* target);
QAction* settingsItem(const QString& selector, QObject* target);
QAction* servicesMenu(QObject* application);
QAction* helpItem(const QString& selector, QObject* target);
QAction* quitItem();
// Any stock entry by its factory name ("cutItem", "findMenu", ...); nullptr for an unknown name.
QAction* stock(const char* factory);

// The action's submenu items (empty without a submenu), separators included.
Items submenuItems(const QAction* item);

}  // namespace MenuBuilder
}  // namespace QuorKit
