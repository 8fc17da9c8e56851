/*
 * Gives callers a compile-time link between an accessibility attribute and the C++ type of its
 * value. Each constant turns an AttributeName into its text through the Attribute constructor and
 * fixes T, so code that takes an Attribute<T> can deduce what to convert to or from. The constants
 * hold no element and no value; they are immutable and can be shared by all callers. T is a
 * declaration, not a check: an element of another process may still lack the attribute or answer
 * with something else. Where T is CFTypeRef the object stays untyped, and the caller must test its
 * kind before use.
 */
#pragma once

// One typed attribute per attribute name: the type its value is read and written as.

#include <cstdint>
#include <string>
#include <vector>

#include "Ulmora/Public/Attribute.h"

namespace Ulmora::Attributes {

// The element type depends on the control, so the caller names it, as in
// allowedValues<std::int64_t>. Each T makes a separate constant with the same attribute name.
// Instantiated variable templates have no guaranteed initialisation order, so another static
// initialiser should not read one.
template <class T>
inline const Attribute<std::vector<T>> allowedValues{AttributeName::allowedValues};
inline const Attribute<bool> alternateUIVisible{AttributeName::alternateUIVisible};
// An element, not a number or text: the date and time fields name the parts of a control, and what
// a part shows is read from that element in a second step.
inline const Attribute<UIElement> AMPMField{AttributeName::AMPMField};
// The constants ending in Parameterized need an argument, here a character range, so they belong
// with parameterizedAttributeValue; attributeValue has no place to pass one.
inline const Attribute<CFTypeRef> attributedStringForRangeParameterized{
    AttributeName::attributedStringForRangeParameterized};
inline const Attribute<CFTypeRef> boundsForRangeParameterized{
    AttributeName::boundsForRangeParameterized};
inline const Attribute<UIElement> cancelButton{AttributeName::cancelButton};
// The parameter is an array of two numbers, column first and then row, as the name says. Swapping
// them asks for a different cell.
inline const Attribute<CFTypeRef> cellForColumnAndRowParameterized{
    AttributeName::cellForColumnAndRowParameterized};
// Compare visibleChildren and selectedChildren, which are narrower lists. The elements are handles
// into a live interface, so one may already be invalid when it is used.
inline const Attribute<std::vector<UIElement>> children{AttributeName::children};
inline const Attribute<CFTypeRef> clearButton{AttributeName::clearButton};
// Reading a window button gives its element and does nothing to the window; acting on it takes a
// separate performAction on that element.
inline const Attribute<UIElement> closeButton{AttributeName::closeButton};
inline const Attribute<std::int64_t> columnCount{AttributeName::columnCount};
inline const Attribute<CFTypeRef> columnHeaderUIElements{AttributeName::columnHeaderUIElements};
// A CFRange is a start and a length, not a start and an end. A cell with location 2 and length 1
// lies in column 2 alone; length 2 means it spans columns 2 and 3.
inline const Attribute<CFRange> columnIndexRange{AttributeName::columnIndexRange};
inline const Attribute<std::vector<UIElement>> columns{AttributeName::columns};
inline const Attribute<CFTypeRef> columnTitles{AttributeName::columnTitles};
inline const Attribute<std::vector<UIElement>> contents{AttributeName::contents};
inline const Attribute<CFTypeRef> criticalValue{AttributeName::criticalValue};
inline const Attribute<UIElement> dayField{AttributeName::dayField};
inline const Attribute<UIElement> decrementButton{AttributeName::decrementButton};
inline const Attribute<UIElement> defaultButton{AttributeName::defaultButton};
inline const Attribute<std::string> description{AttributeName::description};
// The outline attributes fit together: disclosedByRow leads up to the parent row, disclosedRows
// down to the child rows, disclosing says whether the row is open, and disclosureLevel is its
// depth, with 0 for a top row.
inline const Attribute<UIElement> disclosedByRow{AttributeName::disclosedByRow};
inline const Attribute<std::vector<UIElement>> disclosedRows{AttributeName::disclosedRows};
inline const Attribute<bool> disclosing{AttributeName::disclosing};
inline const Attribute<std::int64_t> disclosureLevel{AttributeName::disclosureLevel};
// The API gives this as URL text, so a local document usually appears as a file URL and not as a
// plain path.
inline const Attribute<std::string> document{AttributeName::document};
inline const Attribute<bool> edited{AttributeName::edited};
inline const Attribute<bool> elementBusy{AttributeName::elementBusy};
inline const Attribute<bool> enabled{AttributeName::enabled};
inline const Attribute<bool> expanded{AttributeName::expanded};
inline const Attribute<UIElement> extrasMenuBar{AttributeName::extrasMenuBar};
inline const Attribute<std::string> filename{AttributeName::filename};
inline const Attribute<bool> focused{AttributeName::focused};
// Asked of the system-wide element, while focusedWindow and mainWindow are asked of an application
// element.
inline const Attribute<UIElement> focusedApplication{AttributeName::focusedApplication};
inline const Attribute<UIElement> focusedUIElement{AttributeName::focusedUIElement};
inline const Attribute<UIElement> focusedWindow{AttributeName::focusedWindow};
// Origin and size in one read. Reading position and size separately can mix two moments if the
// window moves between the calls.
inline const Attribute<CGRect> frame{AttributeName::frame};
inline const Attribute<bool> frontmost{AttributeName::frontmost};
inline const Attribute<UIElement> fullScreenButton{AttributeName::fullScreenButton};
inline const Attribute<UIElement> growArea{AttributeName::growArea};
// A template for the same reason as allowedValues: the name alone does not settle the element
// type.
template <class T>
inline const Attribute<std::vector<T>> handles{AttributeName::handles};
inline const Attribute<UIElement> header{AttributeName::header};
inline const Attribute<std::string> help{AttributeName::help};
inline const Attribute<bool> hidden{AttributeName::hidden};
inline const Attribute<UIElement> horizontalScrollBar{AttributeName::horizontalScrollBar};
inline const Attribute<std::string> horizontalUnitDescription{
    AttributeName::horizontalUnitDescription};
inline const Attribute<std::string> horizontalUnits{AttributeName::horizontalUnits};
inline const Attribute<UIElement> hourField{AttributeName::hourField};
// Set by the application's developer and not shown to the user, so it suits matching better than
// title or description, which change with the language.
inline const Attribute<std::string> identifier{AttributeName::identifier};
inline const Attribute<UIElement> incrementButton{AttributeName::incrementButton};
inline const Attribute<UIElement> incrementor{AttributeName::incrementor};
// Keep the namespace qualifier on short names like this one: after a using-directive, index can
// clash with the C library function of that name.
inline const Attribute<std::int64_t> index{AttributeName::index};
inline const Attribute<std::int64_t> insertionPointLineNumber{
    AttributeName::insertionPointLineNumber};
inline const Attribute<bool> isApplicationRunning{AttributeName::isApplicationRunning};
inline const Attribute<bool> isEditable{AttributeName::isEditable};
inline const Attribute<std::vector<UIElement>> labelUIElements{AttributeName::labelUIElements};
inline const Attribute<std::string> labelValue{AttributeName::labelValue};
inline const Attribute<CFTypeRef> layoutPointForScreenPointParameterized{
    AttributeName::layoutPointForScreenPointParameterized};
inline const Attribute<CFTypeRef> layoutSizeForScreenSizeParameterized{
    AttributeName::layoutSizeForScreenSizeParameterized};
inline const Attribute<CFTypeRef> lineForIndexParameterized{
    AttributeName::lineForIndexParameterized};
inline const Attribute<std::vector<UIElement>> linkedUIElements{AttributeName::linkedUIElements};
inline const Attribute<bool> main{AttributeName::main};
inline const Attribute<UIElement> mainWindow{AttributeName::mainWindow};
inline const Attribute<std::string> markerType{AttributeName::markerType};
inline const Attribute<std::string> markerTypeDescription{AttributeName::markerTypeDescription};
inline const Attribute<UIElement> markerUIElements{AttributeName::markerUIElements};
inline const Attribute<UIElement> matteContentUIElement{AttributeName::matteContentUIElement};
inline const Attribute<CFTypeRef> matteHole{AttributeName::matteHole};
// Left untyped, like minValue, valueIncrement, warningValue and criticalValue, because controls
// differ in the kind of number they use. Check the object's type before converting it.
inline const Attribute<CFTypeRef> maxValue{AttributeName::maxValue};
inline const Attribute<UIElement> menuBar{AttributeName::menuBar};
// A shortcut may be given as a character, a glyph number or a virtual key code, so a missing
// character does not prove that the menu item has no shortcut.
inline const Attribute<std::string> menuItemCmdChar{AttributeName::menuItemCmdChar};
inline const Attribute<std::int64_t> menuItemCmdGlyph{AttributeName::menuItemCmdGlyph};
// Not a plain integer because the API's encoding is easy to misread: zero means Command alone, and
// a separate bit says that Command is not used.
inline const Attribute<MenuItemModifiers> menuItemCmdModifiers{AttributeName::menuItemCmdModifiers};
inline const Attribute<std::int64_t> menuItemCmdVirtualKey{AttributeName::menuItemCmdVirtualKey};
inline const Attribute<std::string> menuItemMarkChar{AttributeName::menuItemMarkChar};
inline const Attribute<UIElement> menuItemPrimaryUIElement{AttributeName::menuItemPrimaryUIElement};
inline const Attribute<UIElement> minimizeButton{AttributeName::minimizeButton};
inline const Attribute<bool> minimized{AttributeName::minimized};
inline const Attribute<UIElement> minuteField{AttributeName::minuteField};
inline const Attribute<CFTypeRef> minValue{AttributeName::minValue};
inline const Attribute<bool> modal{AttributeName::modal};
inline const Attribute<UIElement> monthField{AttributeName::monthField};
inline const Attribute<std::vector<UIElement>> nextContents{AttributeName::nextContents};
inline const Attribute<std::int64_t> numberOfCharacters{AttributeName::numberOfCharacters};
inline const Attribute<bool> orderedByRow{AttributeName::orderedByRow};
// Holds the API's own string, as sortDirection does, so compare it with the API's constants and
// not with display text.
inline const Attribute<std::string> orientation{AttributeName::orientation};
inline const Attribute<UIElement> overflowButton{AttributeName::overflowButton};
inline const Attribute<UIElement> parent{AttributeName::parent};
inline const Attribute<std::string> placeholderValue{AttributeName::placeholderValue};
// The top-left corner in screen coordinates, with y growing downwards. With position 100, 50 and
// size 300 by 200, the bottom-right corner is at 400, 250.
inline const Attribute<CGPoint> position{AttributeName::position};
inline const Attribute<std::vector<UIElement>> previousContents{AttributeName::previousContents};
inline const Attribute<UIElement> proxy{AttributeName::proxy};
inline const Attribute<CFTypeRef> rangeForIndexParameterized{
    AttributeName::rangeForIndexParameterized};
inline const Attribute<CFTypeRef> rangeForLineParameterized{
    AttributeName::rangeForLineParameterized};
inline const Attribute<CFTypeRef> rangeForPositionParameterized{
    AttributeName::rangeForPositionParameterized};
// A fixed string meant for code, refined by subrole. roleDescription is the localised wording for
// people, so comparisons should use role.
inline const Attribute<std::string> role{AttributeName::role};
inline const Attribute<std::string> roleDescription{AttributeName::roleDescription};
inline const Attribute<std::int64_t> rowCount{AttributeName::rowCount};
inline const Attribute<CFTypeRef> rowHeaderUIElements{AttributeName::rowHeaderUIElements};
inline const Attribute<CFRange> rowIndexRange{AttributeName::rowIndexRange};
inline const Attribute<std::vector<UIElement>> rows{AttributeName::rows};
inline const Attribute<CFTypeRef> RTFForRangeParameterized{AttributeName::RTFForRangeParameterized};
inline const Attribute<CFTypeRef> screenPointForLayoutPointParameterized{
    AttributeName::screenPointForLayoutPointParameterized};
inline const Attribute<CFTypeRef> screenSizeForLayoutSizeParameterized{
    AttributeName::screenSizeForLayoutSizeParameterized};
inline const Attribute<CFTypeRef> searchButton{AttributeName::searchButton};
inline const Attribute<UIElement> secondField{AttributeName::secondField};
inline const Attribute<bool> selected{AttributeName::selected};
inline const Attribute<CFTypeRef> selectedCells{AttributeName::selectedCells};
inline const Attribute<std::vector<UIElement>> selectedChildren{AttributeName::selectedChildren};
inline const Attribute<std::vector<UIElement>> selectedColumns{AttributeName::selectedColumns};
inline const Attribute<std::vector<UIElement>> selectedRows{AttributeName::selectedRows};
inline const Attribute<std::string> selectedText{AttributeName::selectedText};
// Length 0 means an insertion point and no selection. In the text "hello world", location 6 and
// length 5 select "world", which is what selectedText then holds.
inline const Attribute<CFRange> selectedTextRange{AttributeName::selectedTextRange};
// Untyped because it is a list of wrapped ranges, for text views that allow several selections at
// once; selectedTextRange holds a single range.
inline const Attribute<CFTypeRef> selectedTextRanges{AttributeName::selectedTextRanges};
inline const Attribute<CFTypeRef> servesAsTitleForUIElements{
    AttributeName::servesAsTitleForUIElements};
inline const Attribute<CFRange> sharedCharacterRange{AttributeName::sharedCharacterRange};
inline const Attribute<std::vector<UIElement>> sharedFocusElements{
    AttributeName::sharedFocusElements};
inline const Attribute<std::vector<UIElement>> sharedTextUIElements{
    AttributeName::sharedTextUIElements};
inline const Attribute<UIElement> shownMenuUIElement{AttributeName::shownMenuUIElement};
inline const Attribute<CGSize> size{AttributeName::size};
inline const Attribute<std::string> sortDirection{AttributeName::sortDirection};
inline const Attribute<std::vector<UIElement>> splitters{AttributeName::splitters};
inline const Attribute<std::string> statusLabel{AttributeName::statusLabel};
inline const Attribute<CFTypeRef> stringForRangeParameterized{
    AttributeName::stringForRangeParameterized};
// Takes a character index and answers with the range around it that shares one style, so a caller
// can walk text by continuing at location plus length.
inline const Attribute<CFTypeRef> styleRangeForIndexParameterized{
    AttributeName::styleRangeForIndexParameterized};
inline const Attribute<std::string> subrole{AttributeName::subrole};
inline const Attribute<std::vector<UIElement>> tabs{AttributeName::tabs};
inline const Attribute<std::string> text{AttributeName::text};
inline const Attribute<std::string> title{AttributeName::title};
inline const Attribute<UIElement> titleUIElement{AttributeName::titleUIElement};
inline const Attribute<UIElement> toolbarButton{AttributeName::toolbarButton};
inline const Attribute<UIElement> topLevelUIElement{AttributeName::topLevelUIElement};
inline const Attribute<std::string> unitDescription{AttributeName::unitDescription};
inline const Attribute<std::string> units{AttributeName::units};
// Declared as text, so callers work with a std::string and not with a URL object.
inline const Attribute<std::string> URL{AttributeName::URL};
// Asks for text, although the API's value varies by role and is a number for a check box, for
// instance. To ask for another type, build an Attribute of that type from the same AttributeName.
inline const Attribute<std::string> value{AttributeName::value};
inline const Attribute<std::string> valueDescription{AttributeName::valueDescription};
inline const Attribute<CFTypeRef> valueIncrement{AttributeName::valueIncrement};
inline const Attribute<bool> valueWraps{AttributeName::valueWraps};
inline const Attribute<UIElement> verticalScrollBar{AttributeName::verticalScrollBar};
inline const Attribute<std::string> verticalUnitDescription{AttributeName::verticalUnitDescription};
inline const Attribute<std::string> verticalUnits{AttributeName::verticalUnits};
inline const Attribute<CFTypeRef> visibleCells{AttributeName::visibleCells};
// Character positions, not lines or pixels: location 120 and length 80 mean that characters 120 to
// 199 are in view.
inline const Attribute<CFRange> visibleCharacterRange{AttributeName::visibleCharacterRange};
inline const Attribute<std::vector<UIElement>> visibleChildren{AttributeName::visibleChildren};
inline const Attribute<std::vector<UIElement>> visibleColumns{AttributeName::visibleColumns};
inline const Attribute<std::vector<UIElement>> visibleRows{AttributeName::visibleRows};
inline const Attribute<std::string> visibleText{AttributeName::visibleText};
inline const Attribute<CFTypeRef> warningValue{AttributeName::warningValue};
// The window that contains the element, whereas topLevelUIElement may also be a sheet or drawer.
inline const Attribute<UIElement> window{AttributeName::window};
inline const Attribute<std::vector<UIElement>> windows{AttributeName::windows};
inline const Attribute<UIElement> yearField{AttributeName::yearField};
inline const Attribute<UIElement> zoomButton{AttributeName::zoomButton};

}  // namespace Ulmora::Attributes
