/*
 * Builds AppKit-shaped menus out of QActions and QMenus. Stock entries come from a constant table:
 * stock finds a row by name, fromRow turns it into an action through makeItem, and a row that
 * lists entries goes back through stock for each of them, so a whole menu tree grows from one
 * name. makeItem records the selector, target and key as dynamic properties, and a trigger reads
 * selector and target back to call a matching slot. Ownership runs downwards: a menu is the parent
 * of its actions, and an action schedules its submenu for deletion when it is destroyed.
 */
#include "QuorKit/AppKitHelpers/MenuBuilder.h"

#include <QApplication>
#include <QKeySequence>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <string_view>
#include <vector>

#include "QuorKit/AppKitHelpers/SystemSymbols.h"
#include "QuorKit/Helpers/BundleName.h"

namespace QuorKit::MenuBuilder {

namespace {

// Zero works as a marker, not as a mask: shortcutFor turns it into Command and fromRow leaves the
// settings of makeItem alone. A key with no modifier at all therefore cannot be written in the
// table.
constexpr std::uint64_t kDefault = 0;  // AppKit's default mask: Command alone

// One stock entry. A title's "%" stands for the application name. A row with `submenu` lists
// the factory names of its entries ("-" is a separator).
struct StockRow {
  // The lookup key for findRow, which returns the first match, so a second row with the same name
  // would never be reached.
  std::string_view factory;
  std::string_view title;
  std::string_view selector;  // empty: no action
  // An empty key gives no shortcut. An upper-case letter adds Shift, so "S" on saveAsItem becomes
  // Ctrl+Shift+S while "s" on saveItem is Ctrl+S.
  std::string_view key;
  // Any other value replaces the default instead of adding to it, so a row that wants Command as
  // well must name it, as kCommand | kOption does.
  std::uint64_t modifiers = kDefault;
  // Tells apart rows that share a selector: Find has 1 and Find Next has 2, both with
  // performFindPanelAction:. It ends up in the action's data, and zero is not stored.
  int tag = 0;
  SymbolName symbol;
  // Each name must be one that stock knows, because a null entry would be dereferenced in
  // makeMenu. A menu must not list itself, directly or through another menu, or building it would
  // recurse without end.
  std::vector<std::string_view> submenu = {};
};

// Rows name only the fields they set; the rest keep their defaults.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// clang-format off
const StockRow kStock[] = {
  {"hideItem", "Hide %", "hide:", "h"},
  {"hideOthersItem", "Hide Others", "hideOtherApplications:", "h", kCommand | kOption},
  {"showAllItem", "Show All", "unhideAllApplications:", ""},
  {"quitItem", "Quit %", "terminate:", "q", kDefault, 0, "power"},
  {"newItem", "New", "newDocument:", "n"},
  {"openItem", "Open\u2026", "openDocument:", "o"},
  {"clearMenuItem", "Clear Menu", "clearRecentDocuments:", ""},
  {"openRecentMenu", "Open Recent", "", "", kDefault, 0, "", {"clearMenuItem"}},
  {"closeItem", "Close", "performClose:", "w"},
  {"saveItem", "Save\u2026", "saveDocument:", "s"},
  {"saveAsItem", "Save As\u2026", "saveDocumentAs:", "S"},
  {"revertToSavedItem", "Revert to Saved", "revertDocumentToSaved:", "r"},
  {"pageSetupItem", "Page Setup\u2026", "runPageLayout:", "P"},
  {"printItem", "Print\u2026", "printDocument:", "p"},
  {"undoItem", "Undo", "undo", "z"},
  {"redoItem", "Redo", "redo", "Z"},
  {"cutItem", "Cut", "cut:", "x"},
  {"copyItem", "Copy", "copy:", "c"},
  {"pasteItem", "Paste", "paste:", "v"},
  {"pasteAndMatchStyleItem", "Paste and Match Style", "pasteAsPlainText:", "v", kCommand | kOption | kShift},
  {"deleteItem", "Delete", "delete:", ""},
  {"selectAllItem", "Select All", "selectAll:", "a"},
  {"findItem", "Find\u2026", "performFindPanelAction:", "f", kDefault, 1},
  {"findAndReplaceItem", "Find and Replace\u2026", "performFindPanelAction:", "f", kCommand | kOption, 12},
  {"findNextItem", "Find Next", "performFindPanelAction:", "g", kDefault, 2},
  {"findPreviousItem", "Find Previous", "performFindPanelAction:", "G", kDefault, 3},
  {"useSelectionForFindItem", "Use Selection for Find", "performFindPanelAction:", "e", kDefault, 7},
  {"jumpToSelectionItem", "Jump to Selection", "centerSelectionInVisibleArea:", "j"},
  {"findMenu", "Find", "", "", kDefault, 0, "", {"findItem", "findAndReplaceItem", "findNextItem",
      "findPreviousItem", "useSelectionForFindItem", "jumpToSelectionItem"}},
  {"showSpellingAndGrammarItem", "Show Spelling and Grammar", "showGuessPanel:", ":"},
  {"checkDocumentNowItem", "Check Document Now", "checkSpelling:", ";"},
  {"checkSpellingWhileTypingItem", "Check Spelling While Typing", "toggleContinuousSpellChecking:", ""},
  {"checkGrammarWithSpellingItem", "Check Grammar With Spelling", "toggleGrammarChecking:", ""},
  {"correctSpellingAutomaticallyItem", "Correct Spelling Automatically", "toggleAutomaticSpellingCorrection:", ""},
  {"spellingAndGrammarMenu", "Spelling and Grammar", "", "", kDefault, 0, "", {"showSpellingAndGrammarItem",
      "checkDocumentNowItem", "-", "checkSpellingWhileTypingItem", "checkGrammarWithSpellingItem",
      "correctSpellingAutomaticallyItem"}},
  {"showSubstitutionsItem", "Show Substitutions", "orderFrontSubstitutionsPanel:", ""},
  {"smartCopyPasteItem", "Smart Copy/Paste", "toggleSmartInsertDelete:", ""},
  {"smartQuotesItem", "Smart Quotes", "toggleAutomaticQuoteSubstitution:", ""},
  {"smartDashesItem", "Smart Dashes", "toggleAutomaticDashSubstitution:", ""},
  {"smartLinksItem", "Smart Links", "toggleAutomaticLinkDetection:", ""},
  {"dataDetectorsItem", "Data Detectors", "toggleAutomaticDataDetection:", ""},
  {"textReplacementItem", "Text Replacement", "toggleAutomaticTextReplacement:", ""},
  {"substitutionsMenu", "Substitutions", "", "", kDefault, 0, "", {"showSubstitutionsItem", "-",
      "smartCopyPasteItem", "smartQuotesItem", "smartDashesItem", "smartLinksItem",
      "dataDetectorsItem", "textReplacementItem"}},
  {"makeUpperCaseItem", "Make Upper Case", "uppercaseWord:", ""},
  {"makeLowerCaseItem", "Make Lower Case", "lowercaseWord:", ""},
  {"capitalizeItem", "Capitalize", "capitalizeWord:", ""},
  {"transformationsMenu", "Transformations", "", "", kDefault, 0, "", {"makeUpperCaseItem",
      "makeLowerCaseItem", "capitalizeItem"}},
  {"startSpeakingItem", "Start Speaking", "startSpeaking:", ""},
  {"stopSpeakingItem", "Stop Speaking", "stopSpeaking:", ""},
  {"speechMenu", "Speech", "", "", kDefault, 0, "", {"startSpeakingItem", "stopSpeakingItem"}},
  {"showFontsItem", "Show Fonts", "orderFrontFontPanel:", "t"},
  {"boldItem", "Bold", "addFontTrait:", "b", kDefault, 2},
  {"italicItem", "Italic", "addFontTrait:", "i", kDefault, 1},
  {"underlineItem", "Underline", "underline:", "u"},
  {"biggerItem", "Bigger", "modifyFont:", "+", kDefault, 3},
  {"smallerItem", "Smaller", "modifyFont:", "-", kDefault, 4},
  {"kernUseDefaultItem", "Use Default", "useStandardKerning:", ""},
  {"kernUseNoneItem", "Use None", "turnOffKerning:", ""},
  {"tightenItem", "Tighten", "tightenKerning:", ""},
  {"loosenItem", "Loosen", "loosenKerning:", ""},
  {"kernMenu", "Kern", "", "", kDefault, 0, "", {"kernUseDefaultItem", "kernUseNoneItem",
      "tightenItem", "loosenItem"}},
  {"ligaturesUseDefaultItem", "Use Default", "useStandardLigatures:", ""},
  {"ligaturesUseNoneItem", "Use None", "turnOffLigatures:", ""},
  {"ligaturesUseAllItem", "Use All", "useAllLigatures:", ""},
  {"ligaturesMenu", "Ligatures", "", "", kDefault, 0, "", {"ligaturesUseDefaultItem",
      "ligaturesUseNoneItem", "ligaturesUseAllItem"}},
  {"baselineUseDefaultItem", "Use Default", "unscript:", ""},
  {"superscriptItem", "Superscript", "superscript:", ""},
  {"subscriptItem", "Subscript", "subscript:", ""},
  {"raiseItem", "Raise", "raiseBaseline:", ""},
  {"lowerItem", "Lower", "lowerBaseline:", ""},
  {"baselineMenu", "Baseline", "", "", kDefault, 0, "", {"baselineUseDefaultItem", "superscriptItem",
      "subscriptItem", "raiseItem", "lowerItem"}},
  {"showColorsItem", "Show Colors", "orderFrontColorPanel:", "C"},
  {"copyStyleItem", "Copy Style", "copyFont:", "c", kCommand | kOption},
  {"pasteStyleItem", "Paste Style", "pasteFont:", "v", kCommand | kOption},
  {"fontMenu", "Font", "", "", kDefault, 0, "", {"showFontsItem", "boldItem", "italicItem",
      "underlineItem", "-", "biggerItem", "smallerItem", "-", "kernMenu", "ligaturesMenu",
      "baselineMenu", "-", "showColorsItem", "-", "copyStyleItem", "pasteStyleItem"}},
  {"alignLeftItem", "Align Left", "alignLeft:", "{"},
  {"centerItem", "Center", "alignCenter:", "|"},
  {"justifyItem", "Justify", "alignJustified:", ""},
  {"alignRightItem", "Align Right", "alignRight:", "}"},
  {"paragraphDefaultItem", "\tDefault", "makeBaseWritingDirectionNatural:", ""},
  {"paragraphLeftToRightItem", "\tLeft to Right", "makeBaseWritingDirectionLeftToRight:", ""},
  {"paragraphRightToLeftItem", "\tRight to Left", "makeBaseWritingDirectionRightToLeft:", ""},
  {"selectionDefaultItem", "\tDefault", "makeTextWritingDirectionNatural:", ""},
  {"selectionLeftToRightItem", "\tLeft to Right", "makeTextWritingDirectionLeftToRight:", ""},
  {"selectionRightToLeftItem", "\tRight to Left", "makeTextWritingDirectionRightToLeft:", ""},
  {"writingDirectionMenu", "Writing Direction", "", "", kDefault, 0, "", {"paragraphHeaderItem",
      "paragraphDefaultItem", "paragraphLeftToRightItem", "paragraphRightToLeftItem", "-",
      "selectionHeaderItem", "selectionDefaultItem", "selectionLeftToRightItem",
      "selectionRightToLeftItem"}},
  {"showRulerItem", "Show Ruler", "toggleRuler:", ""},
  {"copyRulerItem", "Copy Ruler", "copyRuler:", "c", kCommand | kControl},
  {"pasteRulerItem", "Paste Ruler", "pasteRuler:", "v", kCommand | kControl},
  {"textMenu", "Text", "", "", kDefault, 0, "", {"alignLeftItem", "centerItem", "justifyItem",
      "alignRightItem", "-", "writingDirectionMenu", "-", "showRulerItem", "copyRulerItem",
      "pasteRulerItem"}},
  {"showToolbarItem", "Show Toolbar", "toggleToolbarShown:", "t", kCommand | kOption},
  {"customizeToolbarItem", "Customize Toolbar\u2026", "runToolbarCustomizationPalette:", ""},
  {"showSidebarItem", "Show Sidebar", "toggleSidebar:", "s", kCommand | kControl},
  {"enterFullScreenItem", "Enter Full Screen", "toggleFullScreen:", "f", kCommand | kControl},
  {"minimizeItem", "Minimize", "performMiniaturize:", "m"},
  {"zoomItem", "Zoom", "performZoom:", ""},
  {"bringAllToFrontItem", "Bring All to Front", "arrangeInFront:", ""},
  {"fileMenu", "File", "", "", kDefault, 0, "", {"newItem", "openItem", "openRecentMenu", "-",
      "closeItem", "saveItem", "saveAsItem", "revertToSavedItem", "-", "pageSetupItem", "printItem"}},
  {"editMenu", "Edit", "", "", kDefault, 0, "", {"undoItem", "redoItem", "-", "cutItem", "copyItem",
      "pasteItem", "pasteAndMatchStyleItem", "deleteItem", "selectAllItem", "-", "findMenu",
      "spellingAndGrammarMenu", "substitutionsMenu", "transformationsMenu", "speechMenu"}},
  {"formatMenu", "Format", "", "", kDefault, 0, "", {"fontMenu", "textMenu"}},
  {"viewMenu", "View", "", "", kDefault, 0, "", {"showToolbarItem", "customizeToolbarItem", "-",
      "showSidebarItem", "enterFullScreenItem"}},
};
// clang-format on
#pragma GCC diagnostic pop

QString applicationName() {
  return QString::fromStdString(mainBundleName());
}

// Passes the size along because a string_view need not end in a null character.
QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The Qt shortcut of an AppKit key equivalent: Command is Ctrl here, Control is Super; an
// upper-case letter implies Shift.
QKeySequence shortcutFor(const QString& key, std::uint64_t mask) {
  // Without this an item with no key would get a sequence made of modifiers alone.
  if (key.isEmpty()) return {};
  // The default is resolved before the tests below, so "n" with kDefault gives Ctrl+N.
  if (mask == kDefault) mask = kCommand;
  QString text;
  if (mask & kControl) text += "Meta+";
  if (mask & kCommand) text += "Ctrl+";
  if (mask & kOption) text += "Alt+";
  // Only a single letter can imply Shift. Symbols such as "{" or "?" are passed on as they are, so
  // "?" gives Ctrl+? with no Shift added.
  const bool upper = key.size() == 1 && key[0].isLetter() && key[0].isUpper();
  if ((mask & kShift) || upper) text += "Shift+";
  // Letters are put in upper case only after their case has been read for Shift. For example "v"
  // with Command, Option and Shift gives Ctrl+Alt+Shift+V, and "G" with the default mask gives
  // Ctrl+Shift+G.
  text += key.size() == 1 && key[0].isLetter() ? key.toUpper() : key;
  // Portable text keeps the modifier names above independent of the user's language.
  return QKeySequence::fromString(text, QKeySequence::PortableText);
}

// Runs on each trigger and reads the properties then, so a selector or target changed after the
// item was made takes effect. "paste:" becomes the slot name "paste"; "undo" has no colon and
// stays as it is.
void sendToFirstResponder(QAction* item) {
  const auto selector = item->property("selector").toString();
  if (selector.isEmpty()) return;
  QString slot = selector;
  if (slot.endsWith(':')) slot.chop(1);
  QObject* target = item->property("target").value<QObject*>();
  // The focus is looked up at the moment of the trigger. With no target and no focused widget the
  // trigger does nothing.
  if (!target) target = QApplication::focusWidget();
  if (!target) return;
  const auto name = slot.toLatin1();
  // Only a slot or invokable method that can be called without arguments matches. Checking first
  // makes an unsupported selector a silent no-op, where invokeMethod would log a warning. The
  // search stops at this one object and does not go on to its parents.
  if (target->metaObject()->indexOfMethod(QMetaObject::normalizedSignature(name + "()")) >= 0) {
    QMetaObject::invokeMethod(target, name.constData());
  }
}

// Compares names exactly, case included. The returned pointer refers to the constant table, so it
// stays valid and must not be deleted.
const StockRow* findRow(std::string_view factory) {
  for (const auto& row : kStock) {
    if (row.factory == factory) return &row;
  }
  return nullptr;
}

// Children are built first because makeItem needs the full list to create the submenu. For
// findMenu this calls stock six times, and each call comes back here with the row of one entry.
QAction* fromRow(const StockRow& row) {
  Items children;
  for (auto entry : row.submenu) {
    // "-" has no row of its own, so it is handled before the lookup. The copy into a std::string
    // supplies the null-terminated text that stock expects.
    children.push_back(entry == "-" ? separator() : stock(std::string(entry).c_str()));
  }
  QString title = qs(row.title);
  // Replaces each "%" in the title, so a literal percent sign cannot appear in a stock title.
  title.replace('%', applicationName());
  std::optional<QString> selector;
  // An empty selector is left as nullopt, not passed as an empty string, so that makeItem connects
  // no trigger handler to the item.
  if (!row.selector.empty()) selector = qs(row.selector);
  auto* item = makeItem(title, selector, nullptr, qs(row.key), children);
  // makeItem has already set Command and its shortcut. Both the property and the shortcut have to
  // be replaced together, or the recorded mask and the working key would disagree.
  if (row.modifiers != kDefault) {
    item->setProperty("keyEquivalentModifierMask", QVariant::fromValue<qulonglong>(row.modifiers));
    item->setShortcut(shortcutFor(qs(row.key), row.modifiers));
  }
  // Items without a tag keep an invalid QVariant as their data, which reads as 0 through toInt.
  if (row.tag) item->setData(row.tag);
  if (auto icon = systemSymbolImage(row.symbol)) item->setIcon(*icon);
  return item;
}

QAction* withSymbol(QAction* item, SymbolName symbol) {
  if (auto icon = systemSymbolImage(symbol)) item->setIcon(*icon);
  return item;
}

}  // namespace

// The returned menu has no parent, so the caller owns it. The items must not be null.
QMenu* makeMenu(const QString& title, const Items& items) {
  auto* menu = new QMenu(title);
  for (auto* item : items) {
    // addAction does not take ownership, so the parent is set explicitly; deleting the menu then
    // deletes its actions, and through them their submenus.
    item->setParent(menu);
    menu->addAction(item);
  }
  return menu;
}

QMenu* makeMenu(const Items& items) {
  return makeMenu(applicationName(), items);
}

// The common route by which the items here other than separators are made. A null target is stored
// as such and means the focused widget at trigger time. An empty `items` creates no submenu, so
// menu() is then null.
QAction* makeItem(const QString& title, std::optional<QString> selector, QObject* target,
                  const QString& keyEquivalent, const Items& items) {
  auto* item = new QAction(title);
  item->setProperty("selector", selector.value_or(QString()));
  item->setProperty("target", QVariant::fromValue<QObject*>(target));
  item->setProperty("keyEquivalent", keyEquivalent);
  // The recorded mask is Command, the same one shortcutFor derives from kDefault on the next line;
  // the two must stay in step.
  item->setProperty("keyEquivalentModifierMask", QVariant::fromValue<qulonglong>(kCommand));
  item->setShortcut(shortcutFor(keyEquivalent, kDefault));
  if (!items.empty()) {
    auto* submenu = makeMenu(title, items);
    submenu->setParent(nullptr);
    item->setMenu(submenu);
    // The action owns its submenu: QAction does not.
    QObject::connect(item, &QObject::destroyed, submenu, &QObject::deleteLater);
  }
  // Decided once, at creation: an item made with nullopt stays inert even if its "selector"
  // property is set later. Using the item as context drops the connection when the item is
  // destroyed.
  if (selector) {
    QObject::connect(item, &QAction::triggered, item, [item] { sendToFirstResponder(item); });
  }
  return item;
}

QAction* separator() {
  auto* item = new QAction();
  item->setSeparator(true);
  return item;
}

// With an empty list this gives a plain item without a submenu.
QAction* submenuItem(const QString& title, const Items& items) {
  return makeItem(title, std::nullopt, nullptr, QString(), items);
}

// A disabled item serves as a caption over the entries that follow it, as "Paragraph" and
// "Selection" do in the writing direction menu.
QAction* headerItem(const QString& title) {
  auto* item = makeItem(title, std::nullopt, nullptr, QString());
  item->setEnabled(false);
  return item;
}

// The two headers have no table row because they must be disabled, so they are answered before the
// lookup. `factory` must not be null.
QAction* stock(const char* factory) {
  const std::string_view name(factory);
  if (name == "paragraphHeaderItem") return headerItem("Paragraph");
  if (name == "selectionHeaderItem") return headerItem("Selection");
  if (name == "quitItem") return quitItem();
  const auto* row = findRow(name);
  return row ? fromRow(*row) : nullptr;
}

// Has no key equivalent, so the item gets no shortcut.
QAction* aboutItem(const QString& selector, QObject* target) {
  return withSymbol(makeItem("About " + applicationName(), selector, target, QString()),
                    "info.circle");
}

QAction* settingsItem(const QString& selector, QObject* target) {
  return withSymbol(makeItem(QString::fromUtf8("Settings\u2026"), selector, target, ","), "gear");
}

QAction* helpItem(const QString& selector, QObject* target) {
  return withSymbol(makeItem(applicationName() + " Help", selector, target, "?"),
                    "questionmark.circle");
}

QAction* quitItem() {
  // The result of findRow is used unchecked, so the quitItem row must stay in the table.
  return fromRow(*findRow("quitItem"));
}

QAction* servicesMenu(QObject* application) {
  auto* item = makeItem("Services", std::nullopt, nullptr, QString());
  // Always a submenu, even an empty one: the desktop has no services to fill it.
  auto* submenu = new QMenu("Services");
  // makeItem creates no submenu for an empty list, so this one is attached by hand, with the same
  // deletion on destroyed that makeItem arranges.
  item->setMenu(submenu);
  QObject::connect(item, &QObject::destroyed, submenu, &QObject::deleteLater);
  // Stored as a QObject*, so a reader has to ask the variant for that type and cast to QMenu.
  if (application) application->setProperty("servicesMenu", QVariant::fromValue<QObject*>(submenu));
  return item;
}

// Only About and Services are tied to the application object. The hide, show and quit items have
// no target, so their selectors go to the focused widget, as does Settings when settingsTarget is
// null.
QAction* applicationMenu(const QString& settingsSelector, QObject* settingsTarget) {
  return submenuItem(
      applicationName(),
      {aboutItem("orderFrontStandardAboutPanel:", qApp), separator(),
       settingsItem(settingsSelector, settingsTarget), separator(), servicesMenu(qApp), separator(),
       stock("hideItem"), stock("hideOthersItem"), stock("showAllItem"), separator(), quitItem()});
}

QAction* fileMenu() {
  return stock("fileMenu");
}
QAction* editMenu() {
  return stock("editMenu");
}
QAction* formatMenu() {
  return stock("formatMenu");
}
QAction* viewMenu() {
  return stock("viewMenu");
}

// The list is never empty, so item->menu() is a real menu when it is published on the application.
// That menu belongs to the returned item and goes away with it.
QAction* windowMenu(QObject* application) {
  auto* item = submenuItem("Window", {stock("minimizeItem"), stock("zoomItem"), separator(),
                                      stock("bringAllToFrontItem")});
  if (application)
    application->setProperty("windowsMenu", QVariant::fromValue<QObject*>(item->menu()));
  return item;
}

// Publishes its submenu in the same way as windowMenu; a null application skips that step only.
QAction* helpMenu(QObject* application, const QString& helpSelector, QObject* helpTarget) {
  auto* item = submenuItem("Help", {helpItem(helpSelector, helpTarget)});
  if (application)
    application->setProperty("helpMenu", QVariant::fromValue<QObject*>(item->menu()));
  return item;
}

// Needs a live QApplication, since qApp is the target of some items and receives the servicesMenu,
// windowsMenu and helpMenu properties. A second call overwrites those three with the menus of the
// new bar.
QMenu* standardMainMenu(const QString& settingsSelector, QObject* settingsTarget) {
  return makeMenu({applicationMenu(settingsSelector, settingsTarget), fileMenu(), editMenu(),
                   formatMenu(), viewMenu(), windowMenu(qApp), helpMenu(qApp, "showHelp:", qApp)});
}

// Returns the actions in menu order. They still belong to the menu, so the caller must not delete
// them; a null item gives an empty list.
Items submenuItems(const QAction* item) {
  Items out;
  if (!item || !item->menu()) return out;
  for (auto* action : item->menu()->actions()) out.push_back(action);
  return out;
}

}  // namespace QuorKit::MenuBuilder
