/*
 * Turns the enumerators of seven accessibility vocabularies into their raw AX texts and back. Each
 * vocabulary has one constant table of enumerator and text pairs, used from two sides: rawValue
 * takes the row at the enumerator's numeric value, and fromRawValue scans for an equal text and
 * returns the enumerator stored beside it. A row therefore has to sit at the position of its
 * enumerator. The tables do not change, so the functions share no mutable state and may be called
 * in any order.
 */
#include "Ulmora/Public/Vocabulary.h"

namespace Ulmora {

namespace {
// clang-format off
constexpr std::array<std::pair<AttributeName, std::string_view>, 155> kAttributeNameRaw = {{
  {AttributeName::allowedValues, "AXAllowedValues"},
  {AttributeName::alternateUIVisible, "AXAlternateUIVisible"},
  {AttributeName::AMPMField, "AXAMPMField"},
  {AttributeName::attributedStringForRangeParameterized, "AXAttributedStringForRange"},
  {AttributeName::boundsForRangeParameterized, "AXBoundsForRange"},
  {AttributeName::cancelButton, "AXCancelButton"},
  {AttributeName::cellForColumnAndRowParameterized, "AXCellForColumnAndRow"},
  {AttributeName::children, "AXChildren"},
  {AttributeName::clearButton, "AXClearButton"},
  {AttributeName::closeButton, "AXCloseButton"},
  {AttributeName::columnCount, "AXColumnCount"},
  {AttributeName::columnHeaderUIElements, "AXColumnHeaderUIElements"},
  {AttributeName::columnIndexRange, "AXColumnIndexRange"},
  {AttributeName::columns, "AXColumns"},
  {AttributeName::columnTitles, "AXColumnTitles"},
  {AttributeName::contents, "AXContents"},
  {AttributeName::criticalValue, "AXCriticalValue"},
  {AttributeName::dayField, "AXDayField"},
  {AttributeName::decrementButton, "AXDecrementButton"},
  {AttributeName::defaultButton, "AXDefaultButton"},
  {AttributeName::description, "AXDescription"},
  {AttributeName::disclosedByRow, "AXDisclosedByRow"},
  {AttributeName::disclosedRows, "AXDisclosedRows"},
  {AttributeName::disclosing, "AXDisclosing"},
  {AttributeName::disclosureLevel, "AXDisclosureLevel"},
  {AttributeName::document, "AXDocument"},
  {AttributeName::edited, "AXEdited"},
  {AttributeName::elementBusy, "AXElementBusy"},
  {AttributeName::enabled, "AXEnabled"},
  {AttributeName::expanded, "AXExpanded"},
  {AttributeName::extrasMenuBar, "AXExtrasMenuBar"},
  {AttributeName::filename, "AXFilename"},
  {AttributeName::focused, "AXFocused"},
  {AttributeName::focusedApplication, "AXFocusedApplication"},
  {AttributeName::focusedUIElement, "AXFocusedUIElement"},
  {AttributeName::focusedWindow, "AXFocusedWindow"},
  {AttributeName::frame, "AXFrame"},
  {AttributeName::frontmost, "AXFrontmost"},
  {AttributeName::fullScreenButton, "AXFullScreenButton"},
  {AttributeName::growArea, "AXGrowArea"},
  {AttributeName::handles, "AXHandles"},
  {AttributeName::header, "AXHeader"},
  {AttributeName::help, "AXHelp"},
  {AttributeName::hidden, "AXHidden"},
  {AttributeName::horizontalScrollBar, "AXHorizontalScrollBar"},
  {AttributeName::horizontalUnitDescription, "AXHorizontalUnitDescription"},
  {AttributeName::horizontalUnits, "AXHorizontalUnits"},
  {AttributeName::hourField, "AXHourField"},
  {AttributeName::identifier, "AXIdentifier"},
  {AttributeName::incrementButton, "AXIncrementButton"},
  {AttributeName::incrementor, "AXIncrementor"},
  {AttributeName::index, "AXIndex"},
  {AttributeName::insertionPointLineNumber, "AXInsertionPointLineNumber"},
  {AttributeName::isApplicationRunning, "AXIsApplicationRunning"},
  {AttributeName::isEditable, "AXIsEditable"},
  {AttributeName::labelUIElements, "AXLabelUIElements"},
  {AttributeName::labelValue, "AXLabelValue"},
  {AttributeName::layoutPointForScreenPointParameterized, "AXLayoutPointForScreenPoint"},
  {AttributeName::layoutSizeForScreenSizeParameterized, "AXLayoutSizeForScreenSize"},
  {AttributeName::lineForIndexParameterized, "AXLineForIndex"},
  {AttributeName::linkedUIElements, "AXLinkedUIElements"},
  {AttributeName::main, "AXMain"},
  {AttributeName::mainWindow, "AXMainWindow"},
  {AttributeName::markerType, "AXMarkerType"},
  {AttributeName::markerTypeDescription, "AXMarkerTypeDescription"},
  {AttributeName::markerUIElements, "AXMarkerUIElements"},
  {AttributeName::matteContentUIElement, "AXMatteContentUIElement"},
  {AttributeName::matteHole, "AXMatteHole"},
  {AttributeName::maxValue, "AXMaxValue"},
  {AttributeName::menuBar, "AXMenuBar"},
  {AttributeName::menuItemCmdChar, "AXMenuItemCmdChar"},
  {AttributeName::menuItemCmdGlyph, "AXMenuItemCmdGlyph"},
  {AttributeName::menuItemCmdModifiers, "AXMenuItemCmdModifiers"},
  {AttributeName::menuItemCmdVirtualKey, "AXMenuItemCmdVirtualKey"},
  {AttributeName::menuItemMarkChar, "AXMenuItemMarkChar"},
  {AttributeName::menuItemPrimaryUIElement, "AXMenuItemPrimaryUIElement"},
  {AttributeName::minimizeButton, "AXMinimizeButton"},
  {AttributeName::minimized, "AXMinimized"},
  {AttributeName::minuteField, "AXMinuteField"},
  {AttributeName::minValue, "AXMinValue"},
  {AttributeName::modal, "AXModal"},
  {AttributeName::monthField, "AXMonthField"},
  {AttributeName::nextContents, "AXNextContents"},
  {AttributeName::numberOfCharacters, "AXNumberOfCharacters"},
  {AttributeName::orderedByRow, "AXOrderedByRow"},
  {AttributeName::orientation, "AXOrientation"},
  {AttributeName::overflowButton, "AXOverflowButton"},
  {AttributeName::parent, "AXParent"},
  {AttributeName::placeholderValue, "AXPlaceholderValue"},
  {AttributeName::position, "AXPosition"},
  {AttributeName::previousContents, "AXPreviousContents"},
  {AttributeName::proxy, "AXProxy"},
  {AttributeName::rangeForIndexParameterized, "AXRangeForIndex"},
  {AttributeName::rangeForLineParameterized, "AXRangeForLine"},
  {AttributeName::rangeForPositionParameterized, "AXRangeForPosition"},
  {AttributeName::role, "AXRole"},
  {AttributeName::roleDescription, "AXRoleDescription"},
  {AttributeName::rowCount, "AXRowCount"},
  {AttributeName::rowHeaderUIElements, "AXRowHeaderUIElements"},
  {AttributeName::rowIndexRange, "AXRowIndexRange"},
  {AttributeName::rows, "AXRows"},
  {AttributeName::RTFForRangeParameterized, "AXRTFForRange"},
  {AttributeName::screenPointForLayoutPointParameterized, "AXScreenPointForLayoutPoint"},
  {AttributeName::screenSizeForLayoutSizeParameterized, "AXScreenSizeForLayoutSize"},
  {AttributeName::searchButton, "AXSearchButton"},
  {AttributeName::UIElementCountForSearchPredicateParameterized, "AXUIElementCountForSearchPredicate"},
  {AttributeName::UIElementsForSearchPredicateParameterized, "AXUIElementsForSearchPredicate"},
  {AttributeName::secondField, "AXSecondField"},
  {AttributeName::selected, "AXSelected"},
  {AttributeName::selectedCells, "AXSelectedCells"},
  {AttributeName::selectedChildren, "AXSelectedChildren"},
  {AttributeName::selectedColumns, "AXSelectedColumns"},
  {AttributeName::selectedRows, "AXSelectedRows"},
  {AttributeName::selectedText, "AXSelectedText"},
  {AttributeName::selectedTextRange, "AXSelectedTextRange"},
  {AttributeName::selectedTextRanges, "AXSelectedTextRanges"},
  {AttributeName::servesAsTitleForUIElements, "AXServesAsTitleForUIElements"},
  {AttributeName::sharedCharacterRange, "AXSharedCharacterRange"},
  {AttributeName::sharedFocusElements, "AXSharedFocusElements"},
  {AttributeName::sharedTextUIElements, "AXSharedTextUIElements"},
  {AttributeName::shownMenuUIElement, "AXShownMenuUIElement"},
  {AttributeName::size, "AXSize"},
  {AttributeName::sortDirection, "AXSortDirection"},
  {AttributeName::splitters, "AXSplitters"},
  {AttributeName::statusLabel, "AXStatusLabel"},
  {AttributeName::stringForRangeParameterized, "AXStringForRange"},
  {AttributeName::styleRangeForIndexParameterized, "AXStyleRangeForIndex"},
  {AttributeName::subrole, "AXSubrole"},
  {AttributeName::tabs, "AXTabs"},
  {AttributeName::text, "AXText"},
  {AttributeName::title, "AXTitle"},
  {AttributeName::titleUIElement, "AXTitleUIElement"},
  {AttributeName::toolbarButton, "AXToolbarButton"},
  {AttributeName::topLevelUIElement, "AXTopLevelUIElement"},
  {AttributeName::unitDescription, "AXUnitDescription"},
  {AttributeName::units, "AXUnits"},
  {AttributeName::URL, "AXURL"},
  {AttributeName::value, "AXValue"},
  {AttributeName::valueDescription, "AXValueDescription"},
  {AttributeName::valueIncrement, "AXValueIncrement"},
  {AttributeName::valueWraps, "AXValueWraps"},
  {AttributeName::verticalScrollBar, "AXVerticalScrollBar"},
  {AttributeName::verticalUnitDescription, "AXVerticalUnitDescription"},
  {AttributeName::verticalUnits, "AXVerticalUnits"},
  {AttributeName::visibleCells, "AXVisibleCells"},
  {AttributeName::visibleCharacterRange, "AXVisibleCharacterRange"},
  {AttributeName::visibleChildren, "AXVisibleChildren"},
  {AttributeName::visibleColumns, "AXVisibleColumns"},
  {AttributeName::visibleRows, "AXVisibleRows"},
  {AttributeName::visibleText, "AXVisibleText"},
  {AttributeName::warningValue, "AXWarningValue"},
  {AttributeName::window, "AXWindow"},
  {AttributeName::windows, "AXWindows"},
  {AttributeName::yearField, "AXYearField"},
  {AttributeName::zoomButton, "AXZoomButton"},
}};
// clang-format on
}  // namespace
// Picks the text by position and does not look at the enumerator stored in the row. Value 4 reads
// row 4, which holds boundsForRangeParameterized and "AXBoundsForRange". A row inserted at a
// different place than its case in the enum still compiles, but gives the cases in between a
// neighbour's text.
std::string_view rawValue(AttributeName value) {
  // The value must be a declared enumerator, as the index is not checked. The returned view points
  // into a string literal, so it stays valid for the whole run of the program and its data ends in
  // a null character.
  return kAttributeNameRaw[static_cast<std::size_t>(value)].second;
}
// Looks the text up in full and case sensitively. For parameterized attributes the text lacks the
// suffix of the case name: "AXBoundsForRange" is found, "AXBoundsForRangeParameterized" is not.
// The argument is read during the call and not kept, so a view of a temporary string will do.
template <>
std::optional<AttributeName> fromRawValue<AttributeName>(std::string_view text) {
  // Rows are tried from the top and the first equal text wins. "AXAllowedValues" is found after
  // one comparison, while "AXZoomButton" and unknown texts take all 155, so code that asks often
  // does better to keep the enumerator.
  for (const auto& [value, raw] : kAttributeNameRaw)
    if (raw == text) return value;
  // An unknown name is an ordinary result that the caller has to check for. This covers an empty
  // text too, as long as the table is full: too few rows for the size in the array type would
  // leave pairs at the end with an empty text and the first enumerator, and an empty text would
  // then match.
  return std::nullopt;
}

namespace {
// clang-format off
constexpr std::array<std::pair<Role, std::string_view>, 65> kRoleRaw = {{
  {Role::application, "AXApplication"},
  {Role::browser, "AXBrowser"},
  {Role::busyIndicator, "AXBusyIndicator"},
  {Role::button, "AXButton"},
  {Role::cell, "AXCell"},
  {Role::checkBox, "AXCheckBox"},
  {Role::colorWell, "AXColorWell"},
  {Role::column, "AXColumn"},
  {Role::comboBox, "AXComboBox"},
  {Role::dateField, "AXDateField"},
  {Role::disclosureTriangle, "AXDisclosureTriangle"},
  {Role::dockItem, "AXDockItem"},
  {Role::drawer, "AXDrawer"},
  {Role::grid, "AXGrid"},
  {Role::group, "AXGroup"},
  {Role::growArea, "AXGrowArea"},
  {Role::handle, "AXHandle"},
  {Role::helpTag, "AXHelpTag"},
  {Role::image, "AXImage"},
  {Role::incrementor, "AXIncrementor"},
  {Role::layoutArea, "AXLayoutArea"},
  {Role::layoutItem, "AXLayoutItem"},
  {Role::levelIndicator, "AXLevelIndicator"},
  {Role::link, "AXLink"},
  {Role::list, "AXList"},
  {Role::matte, "AXMatte"},
  {Role::menu, "AXMenu"},
  {Role::menuBar, "AXMenuBar"},
  {Role::menuBarItem, "AXMenuBarItem"},
  {Role::menuButton, "AXMenuButton"},
  {Role::menuItem, "AXMenuItem"},
  {Role::outline, "AXOutline"},
  {Role::popUpButton, "AXPopUpButton"},
  {Role::popover, "AXPopover"},
  {Role::progressIndicator, "AXProgressIndicator"},
  {Role::radioButton, "AXRadioButton"},
  {Role::radioGroup, "AXRadioGroup"},
  {Role::relevanceIndicator, "AXRelevanceIndicator"},
  {Role::row, "AXRow"},
  {Role::ruler, "AXRuler"},
  {Role::rulerMarker, "AXRulerMarker"},
  {Role::scrollArea, "AXScrollArea"},
  {Role::scrollBar, "AXScrollBar"},
  {Role::sheet, "AXSheet"},
  {Role::slider, "AXSlider"},
  {Role::sortButton, "AXSortButton"},
  {Role::splitGroup, "AXSplitGroup"},
  {Role::splitter, "AXSplitter"},
  {Role::staticText, "AXStaticText"},
  {Role::systemWide, "AXSystemWide"},
  {Role::tabGroup, "AXTabGroup"},
  {Role::table, "AXTable"},
  {Role::textArea, "AXTextArea"},
  {Role::textField, "AXTextField"},
  {Role::timeField, "AXTimeField"},
  {Role::toolbar, "AXToolbar"},
  {Role::unknown, "AXUnknown"},
  {Role::valueIndicator, "AXValueIndicator"},
  {Role::window, "AXWindow"},
  {Role::dateTimeArea, "AXDateTimeArea"},
  {Role::heading, "AXHeading"},
  {Role::imageMap, "AXImageMap"},
  {Role::listMarker, "AXListMarker"},
  {Role::page, "AXPage"},
  {Role::webArea, "AXWebArea"},
}};
// clang-format on
}  // namespace
// The table follows the order of the enum and not the alphabet: dateTimeArea, heading and four
// more cases come after window. Sorting the rows would leave fromRawValue working and make this
// function return wrong texts.
std::string_view rawValue(Role value) {
  // For example, menuBarItem is row 28 counted from 0, which gives "AXMenuBarItem".
  return kRoleRaw[static_cast<std::size_t>(value)].second;
}
// The template argument decides which table is searched, and that matters because vocabularies
// share texts. "AXSortButton" and "AXUnknown" exist both as a role and as a subrole, and
// "AXIncrementor" and "AXMenuBar" both as a role and as an attribute name.
template <>
std::optional<Role> fromRawValue<Role>(std::string_view text) {
  // Whole texts are compared, so "AXMenu" gives menu and is not confused with "AXMenuBar" or
  // "AXMenuItem", which begin the same way.
  for (const auto& [value, raw] : kRoleRaw)
    if (raw == text) return value;
  // Differs from Role::unknown, which is returned when the text is literally "AXUnknown". A text
  // missing from the table gives no role at all, so callers have two cases to handle.
  return std::nullopt;
}

namespace {
// clang-format off
constexpr std::array<std::pair<SubRole, std::string_view>, 45> kSubRoleRaw = {{
  {SubRole::applicationDockItem, "AXApplicationDockItem"},
  {SubRole::closeButton, "AXCloseButton"},
  {SubRole::contentList, "AXContentList"},
  {SubRole::decrementArrow, "AXDecrementArrow"},
  {SubRole::decrementPage, "AXDecrementPage"},
  {SubRole::definitionList, "AXDefinitionList"},
  {SubRole::descriptionList, "AXDescriptionList"},
  {SubRole::dialog, "AXDialog"},
  {SubRole::dockExtraDockItem, "AXDockExtraDockItem"},
  {SubRole::documentDockItem, "AXDocumentDockItem"},
  {SubRole::floatingWindow, "AXFloatingWindow"},
  {SubRole::folderDockItem, "AXFolderDockItem"},
  {SubRole::fullScreenButton, "AXFullScreenButton"},
  {SubRole::incrementArrow, "AXIncrementArrow"},
  {SubRole::incrementPage, "AXIncrementPage"},
  {SubRole::minimizeButton, "AXMinimizeButton"},
  {SubRole::minimizedWindowDockItem, "AXMinimizedWindowDockItem"},
  {SubRole::outlineRow, "AXOutlineRow"},
  {SubRole::processSwitcherList, "AXProcessSwitcherList"},
  {SubRole::ratingIndicator, "AXRatingIndicator"},
  {SubRole::searchField, "AXSearchField"},
  {SubRole::secureTextField, "AXSecureTextField"},
  {SubRole::separatorDockItem, "AXSeparatorDockItem"},
  {SubRole::sortButton, "AXSortButton"},
  {SubRole::standardWindow, "AXStandardWindow"},
  {SubRole::switch_, "AXSwitch"},
  {SubRole::systemDialog, "AXSystemDialog"},
  {SubRole::systemFloatingWindow, "AXSystemFloatingWindow"},
  {SubRole::tableRow, "AXTableRow"},
  {SubRole::textAttachment, "AXTextAttachment"},
  {SubRole::textLink, "AXTextLink"},
  {SubRole::timeline, "AXTimeline"},
  {SubRole::toggle, "AXToggle"},
  {SubRole::toolbarButton, "AXToolbarButton"},
  {SubRole::trashDockItem, "AXTrashDockItem"},
  {SubRole::URLDockItem, "AXURLDockItem"},
  {SubRole::unknown, "AXUnknown"},
  {SubRole::zoomButton, "AXZoomButton"},
  {SubRole::collectionList, "AXCollectionList"},
  {SubRole::decorative, "AXDecorative"},
  {SubRole::menuBarExtra, "AXMenuExtra"},
  {SubRole::notificationCenterBanner, "AXNotificationCenterBanner"},
  {SubRole::sectionList, "AXSectionList"},
  {SubRole::suggestion, "AXSuggestion"},
  {SubRole::tabButton, "AXTabButton"},
}};
// clang-format on
}  // namespace
// Goes through the table because the text cannot be built from the case name: menuBarExtra, row
// 40, gives "AXMenuExtra", and switch_ gives "AXSwitch", its underscore being there since switch
// is a C++ keyword.
std::string_view rawValue(SubRole value) {
  // Rows and enum have to grow together. More rows than the size in the array type do not compile,
  // but a size raised without a new row does, and the case at that position would get an empty
  // text.
  return kSubRoleRaw[static_cast<std::size_t>(value)].second;
}
// Inverse of the function above for the 45 listed texts. "AXMenuExtra" gives menuBarExtra, while
// "AXMenuBarExtra", the spelling the case name suggests, gives nullopt.
template <>
std::optional<SubRole> fromRawValue<SubRole>(std::string_view text) {
  // The enumerator comes from the matching row itself, so this direction does not depend on the
  // order of the rows, unlike rawValue.
  for (const auto& [value, raw] : kSubRoleRaw)
    if (raw == text) return value;
  // "AXButton" ends here, for instance: it is a role and has no row in this table.
  return std::nullopt;
}

namespace {
// clang-format off
constexpr std::array<std::pair<Action, std::string_view>, 12> kActionRaw = {{
  {Action::cancel, "AXCancel"},
  {Action::confirm, "AXConfirm"},
  {Action::decrement, "AXDecrement"},
  {Action::delete_, "AXDelete"},
  {Action::increment, "AXIncrement"},
  {Action::pick, "AXPick"},
  {Action::press, "AXPress"},
  {Action::raise, "AXRaise"},
  {Action::showAlternateUI, "AXShowAlternateUI"},
  {Action::showDefaultUI, "AXShowDefaultUI"},
  {Action::showMenu, "AXShowMenu"},
  {Action::scrollToVisible, "AXScrollToVisible"},
}};
// clang-format on
}  // namespace
// The result is the text for the accessibility API and not a label for users. press is row 6 and
// gives "AXPress"; delete_ gives "AXDelete", with the underscore that avoids the C++ keyword left
// out.
std::string_view rawValue(Action value) {
  // scrollToVisible stands last, after showMenu, so this table is not alphabetical either. Its
  // position 11 has to stay equal to the enumerator's value.
  return kActionRaw[static_cast<std::size_t>(value)].second;
}
// Letter case counts: "AXPress" gives press, while "axpress" gives nullopt. Text from a source
// with other spelling has to be normalised before the call.
template <>
std::optional<Action> fromRawValue<Action>(std::string_view text) {
  // At most 12 comparisons, so a plain scan does without a second structure that would have to be
  // kept in step with the table.
  for (const auto& [value, raw] : kActionRaw)
    if (raw == text) return value;
  // An action name outside these 12 cannot be expressed as an Action, so a caller that needs it
  // has to keep the text itself.
  return std::nullopt;
}

namespace {
// clang-format off
constexpr std::array<std::pair<AXNotification, std::string_view>, 41> kAXNotificationRaw = {{
  {AXNotification::mainWindowChanged, "AXMainWindowChanged"},
  {AXNotification::focusedWindowChanged, "AXFocusedWindowChanged"},
  {AXNotification::focusedUIElementChanged, "AXFocusedUIElementChanged"},
  {AXNotification::applicationActivated, "AXApplicationActivated"},
  {AXNotification::applicationDeactivated, "AXApplicationDeactivated"},
  {AXNotification::applicationHidden, "AXApplicationHidden"},
  {AXNotification::applicationShown, "AXApplicationShown"},
  {AXNotification::windowCreated, "AXWindowCreated"},
  {AXNotification::windowMoved, "AXWindowMoved"},
  {AXNotification::windowResized, "AXWindowResized"},
  {AXNotification::windowMiniaturized, "AXWindowMiniaturized"},
  {AXNotification::windowDeminiaturized, "AXWindowDeminiaturized"},
  {AXNotification::drawerCreated, "AXDrawerCreated"},
  {AXNotification::sheetCreated, "AXSheetCreated"},
  {AXNotification::helpTagCreated, "AXHelpTagCreated"},
  {AXNotification::valueChanged, "AXValueChanged"},
  {AXNotification::uiElementDestroyed, "AXUIElementDestroyed"},
  {AXNotification::elementBusyChanged, "AXElementBusyChanged"},
  {AXNotification::menuOpened, "AXMenuOpened"},
  {AXNotification::menuClosed, "AXMenuClosed"},
  {AXNotification::menuItemSelected, "AXMenuItemSelected"},
  {AXNotification::rowCountChanged, "AXRowCountChanged"},
  {AXNotification::rowExpanded, "AXRowExpanded"},
  {AXNotification::rowCollapsed, "AXRowCollapsed"},
  {AXNotification::selectedCellsChanged, "AXSelectedCellsChanged"},
  {AXNotification::unitsChanged, "AXUnitsChanged"},
  {AXNotification::selectedChildrenMoved, "AXSelectedChildrenMoved"},
  {AXNotification::selectedChildrenChanged, "AXSelectedChildrenChanged"},
  {AXNotification::resized, "AXResized"},
  {AXNotification::moved, "AXMoved"},
  {AXNotification::created, "AXCreated"},
  {AXNotification::selectedRowsChanged, "AXSelectedRowsChanged"},
  {AXNotification::selectedColumnsChanged, "AXSelectedColumnsChanged"},
  {AXNotification::selectedTextChanged, "AXSelectedTextChanged"},
  {AXNotification::titleChanged, "AXTitleChanged"},
  {AXNotification::layoutChanged, "AXLayoutChanged"},
  {AXNotification::announcementRequested, "AXAnnouncementRequested"},
  {AXNotification::uiElementsKey, "AXUIElementsKey"},
  {AXNotification::priorityKey, "AXPriorityKey"},
  {AXNotification::announcementKey, "AXAnnouncementKey"},
  {AXNotification::uiElementTitleKey, "AXUIElementTitleKey"},
}};
// clang-format on
}  // namespace
// The last four rows, from uiElementsKey to uiElementTitleKey, have texts that end in Key, and
// they are converted like the others. Case names that begin with uiElement have UI in capitals in
// the text: uiElementDestroyed gives "AXUIElementDestroyed".
std::string_view rawValue(AXNotification value) {
  // titleChanged, for example, has the value 34 and reads row 34, "AXTitleChanged".
  return kAXNotificationRaw[static_cast<std::size_t>(value)].second;
}
// Gives a caller that receives notification names as text a way to tell known from unknown ones.
// "AXMenuOpened" becomes menuOpened, while a name such as "AXNotANotification" becomes nullopt,
// without an exception.
template <>
std::optional<AXNotification> fromRawValue<AXNotification>(std::string_view text) {
  // "AXMoved" and "AXWindowMoved", like "AXResized" and "AXWindowResized", are separate cases.
  // Comparing whole texts keeps them apart, which a search for a part of the text would not.
  for (const auto& [value, raw] : kAXNotificationRaw)
    if (raw == text) return value;
  // Reached after all 41 rows have failed to match. Adding support for a further notification
  // takes an enumerator and a row at the same position, plus the new count in the array type.
  return std::nullopt;
}

namespace {
// clang-format off
constexpr std::array<std::pair<SortDirection, std::string_view>, 3> kSortDirectionRaw = {{
  {SortDirection::ascending, "AXAscendingSortDirection"},
  {SortDirection::descending, "AXDescendingSortDirection"},
  {SortDirection::unknown, "AXUnknownSortDirection"},
}};
// clang-format on
}  // namespace
// Here the case name sits in the middle of the text: ascending, row 0, gives
// "AXAscendingSortDirection". The unknown direction has a text of its own at row 2.
std::string_view rawValue(SortDirection value) {
  return kSortDirectionRaw[static_cast<std::size_t>(value)].second;
}
// Expects the full text with its ending. "AXAscending" gives nullopt, and so does
// "AXSortDirection", which names the attribute and not one of its values.
template <>
std::optional<SortDirection> fromRawValue<SortDirection>(std::string_view text) {
  for (const auto& [value, raw] : kSortDirectionRaw)
    if (raw == text) return value;
  // Means that the text is not a sort direction of this table. The case SortDirection::unknown is
  // returned for "AXUnknownSortDirection" and does not serve as a fallback.
  return std::nullopt;
}

namespace {
// clang-format off
constexpr std::array<std::pair<Orientation, std::string_view>, 3> kOrientationRaw = {{
  {Orientation::horizontal, "AXHorizontalOrientation"},
  {Orientation::vertical, "AXVerticalOrientation"},
  {Orientation::unknown, "AXUnknownOrientation"},
}};
// clang-format on
}  // namespace
// Built like the sort directions, with the case name between AX and the ending: vertical, row 1,
// gives "AXVerticalOrientation".
std::string_view rawValue(Orientation value) {
  return kOrientationRaw[static_cast<std::size_t>(value)].second;
}
// The plain "AXUnknown" of roles and subroles is not accepted here: the unknown orientation is
// spelled "AXUnknownOrientation".
template <>
std::optional<Orientation> fromRawValue<Orientation>(std::string_view text) {
  for (const auto& [value, raw] : kOrientationRaw)
    if (raw == text) return value;
  // No default orientation is assumed. A caller that wants Orientation::unknown for unrecognised
  // texts has to ask for it, for example with value_or.
  return std::nullopt;
}

}  // namespace Ulmora
