/*
 * Builds the application's main menu and status menu, and ties the status menu to the two places
 * that open it, the tray icon and the panel's menu button. assembleStatusMenu joins the hidden
 * face item, the caller's items and the standard items into one QMenu and hooks validation to its
 * aboutToShow, so the update and float items are brought in line whichever of the two opens it.
 * dressStatusItem then hands that single menu to both. The tray image comes from a chain of
 * sources that ends in one drawn at run time.
 */
#include "QuorKitPrivate/QuorAgentApp/StatusMenu.h"

#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <algorithm>

#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Logging/Logger.h"
#include "QuorKit/AppKitHelpers/MenuBuilder.h"
#include "QuorKit/AppKitHelpers/SystemSymbols.h"
#include "QuorKit/Dependencies/BundleClient.h"
#include "QuorKit/Helpers/BundleName.h"
#include "QuorKitPrivate/SettingsKit/SettingsWindowController.h"
#include "QuorKitPrivate/UpdaterExtras/GeneralMenuButton.h"
#include "QuorKitPrivate/UpdaterExtras/UpdatesMenuItem.h"

namespace QuorAgentApp {

namespace MB = QuorKit::MenuBuilder;

namespace {

// Returns the same pointer it was given, so it can wrap an item inside a list being built. A
// symbol without an image leaves the item as it was.
QAction* withSymbol(QAction* item, QuorKit::SymbolName symbol) {
  if (auto icon = QuorKit::systemSymbolImage(symbol)) item->setIcon(*icon);
  return item;
}

// A tray refuses an icon without an image: without artwork of its own, the item shows the app
// name's initial in a circle.
QIcon fallbackStatusItemImage() {
  QIcon icon;
  // One drawing per size lets the icon offer a sharp image near the size the tray asks for,
  // instead of scaling a single one.
  for (int size : {16, 22, 24, 32, 48}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto colour = QApplication::palette().color(QPalette::WindowText);
    // The ring thickens with the size: 16 gives a pen of about 1.3 pixels, 48 gives 4. The floor
    // of 1 would count only for sizes under 12.
    painter.setPen(QPen(colour, std::max(1.0, size / 12.0)));
    painter.drawEllipse(QRectF(1, 1, size - 2, size - 2));
    auto font = painter.font();
    // Multiplying first matters in integer arithmetic: 16 * 6 / 10 is 9 pixels, while 6 / 10 on
    // its own would be 0.
    font.setPixelSize(size * 6 / 10);
    font.setBold(true);
    painter.setFont(font);
    const auto name = QString::fromStdString(QuorKit::mainBundleName());
    // An empty app name leaves only the circle, since left(1) of an empty string is empty.
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, name.left(1).toUpper());
    // Painting ends before the pixmap is handed over, so the icon gets a finished image that no
    // painter still holds.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

MenuItems mainMenu(const QString& settingsSelector, QObject* target) {
  return {MB::applicationMenu(settingsSelector, target), MB::fileMenu(), MB::editMenu(),
          MB::windowMenu(qApp), MB::helpMenu(qApp, "showHelp:", qApp)};
}

MenuItems standardStatusItems(const QString& settingsSelector, QObject* target) {
  auto* quit = MB::quitItem();
  // Quit goes to the application object, which the first responder chain ends in.
  QObject::connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);
  return {
      MB::aboutItem("orderFrontStandardAboutPanel:", target),
      MB::separator(),
      MB::settingsItem(settingsSelector, target),
      withSymbol(new UpdaterExtras::CheckForUpdates(), "square.and.arrow.down"),
      MB::separator(),
      withSymbol(new QuorKitPrivate::ToggleSettingsWindowFloats(), "rectangle.stack"),
      MB::separator(),
      MB::helpItem("openOnlineHelp:", target),
      MB::separator(),
      quit,
  };
}

QAction* makeHiddenItem() {
  auto* item = MB::makeItem(QString(), std::nullopt, nullptr, QString());
  withSymbol(item, "ellipsis.circle");
  item->setVisible(false);
  return item;
}

QMenu* assembleStatusMenu(const MenuItems& menuItems, const MenuItems& debugMenuItems,
                          QObject* target) {
  MenuItems items{makeHiddenItem()};
  items.insert(items.end(), menuItems.begin(), menuItems.end());
  // Two application items give 1 + 2 + 1 + 10 = 14 entries before the debug items; none give 11,
  // with no separator under the hidden item.
  if (!menuItems.empty()) items.push_back(MB::separator());
  const auto standard = standardStatusItems("orderFrontSettingsWindow:", target);
  items.insert(items.end(), standard.begin(), standard.end());
  items.insert(items.end(), debugMenuItems.begin(), debugMenuItems.end());
  auto* menu = MB::makeMenu(QString::fromStdString(QuorKit::mainBundleName()), items);
  // The menu is also the context object of the connection, so the lambda cannot run with a pointer
  // to a destroyed menu.
  QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] { validateMenuItems(menu); });
  return menu;
}

// Looks at the menu's direct actions only and does not enter submenus. An action of another type
// fails both casts and is passed over.
void validateMenuItems(QMenu* menu) {
  for (auto* action : menu->actions()) {
    if (auto* check = qobject_cast<UpdaterExtras::CheckForUpdates*>(action)) check->validate();
    if (auto* floats = qobject_cast<QuorKitPrivate::ToggleSettingsWindowFloats*>(action))
      floats->validateMenuItem();
  }
}

QIcon statusItemImage() {
  for (const char* path : {":/StatusItem.svg", ":/StatusItem.png"}) {
    if (QFile::exists(path)) return QIcon(path);
  }
  const auto identifier = platform::dependency<QuorKit::BundleClient>().main().identifier;
  // The theme is asked first because fromTheme returns a null icon for an unknown name, and
  // returning that here would cut off the two fallbacks below.
  if (identifier && QIcon::hasThemeIcon(QString::fromStdString(*identifier)))
    return QIcon::fromTheme(QString::fromStdString(*identifier));
  if (!QApplication::windowIcon().isNull()) return QApplication::windowIcon();
  return fallbackStatusItemImage();
}

void dressStatusItem(QSystemTrayIcon* statusItem, QMenu* menu,
                     UpdaterExtras::GeneralMenuButton* generalMenuButton) {
  if (statusItem) {
    statusItem->setIcon(statusItemImage());
    statusItem->setToolTip(QString::fromStdString(QuorKit::mainBundleName()));
    // A left click opens the same menu as the context click: the item has no action of its own.
    QObject::connect(statusItem, &QSystemTrayIcon::activated, menu,
                     [menu](QSystemTrayIcon::ActivationReason reason) {
                       // Only Trigger is handled: the context click is already served by
                       // setContextMenu below.
                       if (reason == QSystemTrayIcon::Trigger) menu->popup(QCursor::pos());
                     });
  }
  // The button gets its menu before the return for a missing status item, so the commands stay
  // reachable through the panel without one.
  if (generalMenuButton) generalMenuButton->setGeneralMenu(menu);
  if (!statusItem) return;
  statusItem->setContextMenu(menu);
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    statusItem->show();
  } else if (static bool said = false; !said) {
    // The flag is static and so shared by the whole process: a second status item dressed without
    // a tray adds no second line.
    said = true;
    platform::Logger(platform::logs::quorKitPrivate)
        .notice(
            "no system tray in this session: the status item is not shown; the panel's menu "
            "button and the hot key reach every command");
  }
}

}  // namespace QuorAgentApp
