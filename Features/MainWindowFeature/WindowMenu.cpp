/*
 * Builds the panel's menu actions and connects their keys. command() makes an action and stores
 * its key as a dynamic property; makeWindowMenuItems() arranges the actions into a top level and
 * two submenus. installWindowShortcuts() reads the property back and makes a QShortcut that
 * triggers the action, so the items have to be made first. No handler is connected here: the code
 * only triggers the actions.
 */
#include "Features/MainWindowFeature/WindowMenu.h"

#include <QMenu>
#include <QShortcut>
#include <QWidget>

#include "Features/Global/Constants.h"
#include "QuorKit/AppKitHelpers/SystemSymbols.h"
#include "QuorKit/Features/HotKeyManager/ShortcutText.h"

namespace Tavrel {

namespace {

constexpr const char* kShortcutProperty = "tavrelShortcut";

// With a key, text() becomes title, tab and label, and QMenu draws the part after the tab in its
// shortcut column. Code that needs the bare title cannot take text() as it is.
QAction* command(QObject* parent, const QString& title, const char* name,
                 QuorKit::SymbolName symbol, const QKeySequence& key = {}) {
  auto* action = new QAction(parent);
  action->setObjectName(QString::fromLatin1(name));
  if (auto icon = QuorKit::systemSymbolImage(symbol)) action->setIcon(*icon);
  // The key is bound by installWindowShortcuts, never by the action itself: a hidden action's
  // own shortcut would not fire.
  action->setText(key.isEmpty() ? title : title + QLatin1Char('\t') + shortcutLabel(key));
  // Without a key the property stays unset and reads back as an empty sequence, which
  // installWindowShortcuts skips.
  if (!key.isEmpty()) action->setProperty(kShortcutProperty, key);
  return action;
}

}  // namespace

// Uses only the first chord of the sequence. Modifiers come out as symbols in a fixed order, so
// Ctrl+Shift+F gives U+2303, U+21E7 and F before linuxShortcutText() turns the string into the
// label.
QString shortcutLabel(const QKeySequence& sequence) {
  if (sequence.isEmpty()) return {};
  const QKeyCombination combination = sequence[0];
  QString out;
  const auto mods = combination.keyboardModifiers();
  if (mods & Qt::ControlModifier) out += QChar(0x2303);
  if (mods & Qt::AltModifier) out += QChar(0x2325);
  if (mods & Qt::ShiftModifier) out += QChar(0x21E7);
  if (mods & Qt::MetaModifier) out += QChar(0x2318);
  const Qt::Key key = combination.key();
  if (key == Qt::Key_Return) {
    out += QChar(0x21A9);
  } else {
    out += QKeySequence(key).toString();
  }
  return QString::fromStdString(QuorKit::linuxShortcutText(out.toStdString()));
}

QList<QAction*> WindowMenuItems::topLevel() const {
  return {showHide, separator,           revealMenuItem, focusSearchField,
          view,     resetWindowPosition, quickSelect};
}

WindowMenuItems makeWindowMenuItems(QObject* parent) {
  WindowMenuItems items;
  auto* quickMenu = new QMenu(QStringLiteral("Quick Select"));
  for (int n = 1; n <= kQuickSelectCount; ++n) {
    // Qt's digit keys are consecutive, so n = 3 gives Key_3, tag 2 and slot 2. All these items
    // share one object name, so data() is what tells them apart.
    auto* item = command(parent, QStringLiteral("Item %1").arg(n), "quickSelectItem", {},
                         QKeySequence(Qt::ControlModifier | Qt::Key(Qt::Key_0 + n)));
    item->setData(n - 1);
    quickMenu->addAction(item);
    items.quickSelectItems[n - 1] = item;
  }
  items.quickSelect = new QAction(QStringLiteral("Quick Select"), parent);
  items.quickSelect->setMenu(quickMenu);
  items.quickSelect->setVisible(false);
  // A QMenu takes only a widget as parent and setMenu() does not take ownership, so the menu's end
  // is tied to the parent's by hand.
  QObject::connect(parent, &QObject::destroyed, quickMenu, &QObject::deleteLater);

  items.showHide =
      command(parent, QStringLiteral("Show ") + QString::fromStdString(applicationName()),
              "toggleMainWindow", "eye");
  items.separator = new QAction(parent);
  items.separator->setSeparator(true);
  items.revealMenuItem = command(parent, QStringLiteral("Reveal Menu Item"), "revealMenuItem", {},
                                 QKeySequence(Qt::ControlModifier | Qt::Key_Return));
  items.revealMenuItem->setVisible(false);
  items.focusSearchField =
      command(parent, QStringLiteral("Move Focus to Search Field"), "focusSearchField",
              "magnifyingglass", QKeySequence(Qt::ControlModifier | Qt::Key_F));

  items.viewAsList = command(parent, QStringLiteral("as List"), "viewAsList", "list.bullet",
                             QKeySequence(Qt::ControlModifier | Qt::Key_L));
  items.viewAsOutline =
      command(parent, QStringLiteral("as Outline"), "viewAsOutline", "list.bullet.indent",
              QKeySequence(Qt::ControlModifier | Qt::Key_O));
  items.viewAsList->setCheckable(true);
  items.viewAsOutline->setCheckable(true);
  auto* viewMenu = new QMenu(QStringLiteral("View"));
  viewMenu->addAction(items.viewAsList);
  viewMenu->addAction(items.viewAsOutline);
  QObject::connect(parent, &QObject::destroyed, viewMenu, &QObject::deleteLater);
  items.view = command(parent, QStringLiteral("View"), "view", "list.bullet.badge.ellipsis");
  items.view->setMenu(viewMenu);

  items.resetWindowPosition = command(parent, QStringLiteral("Reset Window Position"),
                                      "resetWindowPosition", "arrow.counterclockwise");
  return items;
}

// A new command with a key has to join this list, or its label shows a key that does nothing. Call
// this once per window: a second QShortcut with the same key makes Qt report it as ambiguous
// instead of activating it.
void installWindowShortcuts(QWidget* window, const WindowMenuItems& items) {
  std::vector<QAction*> bound = {items.revealMenuItem, items.focusSearchField, items.viewAsList,
                                 items.viewAsOutline};
  bound.insert(bound.end(), items.quickSelectItems.begin(), items.quickSelectItems.end());
  for (QAction* action : bound) {
    const auto key = action->property(kShortcutProperty).value<QKeySequence>();
    if (key.isEmpty()) continue;
    auto* shortcut = new QShortcut(key, window);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, action, &QAction::trigger);
  }
}

}  // namespace Tavrel
