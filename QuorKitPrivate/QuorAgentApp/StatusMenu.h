#pragma once

#include <QAction>
#include <QMenu>
#include <QString>
#include <vector>

class QSystemTrayIcon;

namespace UpdaterExtras {
class GeneralMenuButton;
}

namespace QuorAgentApp {

using MenuItems = std::vector<QAction*>;

// The five top-level items of the main menu: the application menu (its "Settings…" sends
// `settingsSelector` to `target`), File, Edit, Window and Help.
MenuItems mainMenu(const QString& settingsSelector, QObject* target);

// The ten standard items of the status menu, made afresh at each call: About, separator,
// Settings…, Check for Updates…, separator, Float Settings Window on Top, separator, Help,
// separator, Quit. About and Help send their selectors to `target`; Quit quits the application.
MenuItems standardStatusItems(const QString& settingsSelector, QObject* target);

// The status menu's hidden first item: no title, no action, the ellipsis symbol. A pull-down
// button shows it as its face; menus never list it.
QAction* makeHiddenItem();

// The status menu titled with the app name: the hidden item, the application's items, a
// separator only when there are some, the standard items, then the debug items unchanged. The
// menu takes ownership of every item. Its items are validated each time it is about to show.
QMenu* assembleStatusMenu(const MenuItems& menuItems, const MenuItems& debugMenuItems,
                          QObject* target);

// Brings the titles and check marks of items that follow outside state (Check for Updates…,
// Float Settings Window on Top) in line, as a menu does before it shows.
void validateMenuItems(QMenu* menu);

// Gives the tray icon its image and its menu, and the menu button the same menu. With no tray in
// the session the icon stays hidden and the log says so once: the panel's own menu button and the
// hot key reach every command.
void dressStatusItem(QSystemTrayIcon* statusItem, QMenu* menu,
                     UpdaterExtras::GeneralMenuButton* generalMenuButton);

// The "StatusItem" image: the application's resource ":/StatusItem.svg" or ":/StatusItem.png",
// else the theme icon named after the main bundle's identifier, else the application's window
// icon, else a drawn circle with the app name's initial.
QIcon statusItemImage();

}  // namespace QuorAgentApp
