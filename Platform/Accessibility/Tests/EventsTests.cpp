// AT-SPI events on the bus: the match rule for a listened type, and the type back from a signal.
// Event details come from other applications, so a malformed one must not reach a match rule.

#include <atspi/atspi-constants.h>
#include <gtest/gtest.h>

#include "Platform/Accessibility/Internal/Events.h"
#include "Platform/Accessibility/Internal/FieldReads.h"
#include "Platform/Accessibility/Internal/Presentation.h"

namespace {

using namespace platform::ax::detail;
using platform::ax::Toolkit;

// The first part of the type selects the interface, the second becomes the member in CamelCase
// (state-changed gives StateChanged), and the optional third becomes arg0. Without a third part
// the rule has no arg0, so it matches the signal whatever its detail is.
TEST(Events, AListenedTypeBecomesTheMatchRuleOfItsSignal) {
  struct Row {
    const char* type;
    // Empty when the type must be refused instead of being turned into a rule.
    std::optional<std::string> rule;
  };
  const Row rows[] = {
      {"object:state-changed:focused",
       "type='signal',interface='org.a11y.atspi.Event.Object',member='StateChanged',"
       "arg0='focused'"},
      {"object:property-change:accessible-name",
       "type='signal',interface='org.a11y.atspi.Event.Object',member='PropertyChange',"
       "arg0='accessible-name'"},
      {"object:children-changed",
       "type='signal',interface='org.a11y.atspi.Event.Object',member='ChildrenChanged'"},
      {"window:activate",
       "type='signal',interface='org.a11y.atspi.Event.Window',member='Activate'"},
      {"object:state-changed:it's", std::nullopt},  // a quote would end the rule's value
      {"object", std::nullopt},
      {"Object:StateChanged", std::nullopt},
      {"object::focused", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    EXPECT_EQ(matchRuleForEventType(row.type), row.rule);
  }
}

// Builds a signal in memory, without a bus connection. The caller owns the returned message and
// has to unref it. A null detail leaves the body without arguments, which differs from an empty
// detail string.
DBusMessage* signal(const char* iface, const char* member, const char* detail, int detail1) {
  DBusMessage* m = dbus_message_new_signal("/org/a11y/atspi/accessible/7", iface, member);
  // A bus daemon normally fills in the sender. This message passes through none, so the name is
  // set by hand; the test expects it as the bus half of the event's source.
  dbus_message_set_sender(m, ":1.42");
  // The append call is variadic and takes the address of each value, so the variables must have
  // exactly the width that DBUS_TYPE_INT32 names.
  dbus_int32_t d1 = detail1, d2 = 0;
  if (detail)
    dbus_message_append_args(m, DBUS_TYPE_STRING, &detail, DBUS_TYPE_INT32, &d1, DBUS_TYPE_INT32,
                             &d2, DBUS_TYPE_INVALID);
  return m;
}

TEST(Events, ASignalGivesItsEventTypeSourceAndDetail) {
  struct Row {
    const char* iface;
    const char* member;
    const char* detail;
    // Empty when the signal must not yield an event, either because its interface is not an event
    // interface or because its arguments are absent.
    std::optional<std::string> type;
  };
  const Row rows[] = {
      {"org.a11y.atspi.Event.Object", "StateChanged", "focused", "object:state-changed:focused"},
      {"org.a11y.atspi.Event.Object", "ChildrenChanged", "add", "object:children-changed:add"},
      {"org.a11y.atspi.Event.Object", "PropertyChange", "accessible-name",
       "object:property-change:accessible-name"},
      {"org.a11y.atspi.Event.Window", "Activate", "", "window:activate"},
      {"org.a11y.atspi.Cache", "AddAccessible", "", std::nullopt},
      {"org.a11y.atspi.Event.Object", "StateChanged", nullptr, std::nullopt},  // no arguments
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.iface) + "." + row.member);
    DBusMessage* m = signal(row.iface, row.member, row.detail, 1);
    const auto event = eventFromSignal(m);
    // Released before the event is inspected, so the event must hold its own copies of the type
    // and source; anything still pointing into the message would dangle in the checks below.
    dbus_message_unref(m);
    // Fatal on a mismatch, because the checks below dereference both optionals. Once it passes,
    // both are set or both are empty, and the empty case leaves the loop body at the next line.
    ASSERT_EQ(event.has_value(), row.type.has_value());
    if (!event) continue;
    EXPECT_EQ(event->type, *row.type);
    EXPECT_EQ(event->source, (ObjectPath{":1.42", "/org/a11y/atspi/accessible/7"}));
    EXPECT_EQ(event->detail1, 1);
  }
}

// The sign differs by toolkit. A GTK entry that lacks the visible state while a sibling has it is
// hidden, whereas one that is visible but not enabled is merely disabled. A Qt entry counts as
// hidden only when it is both not enabled and without a size: either sign alone also occurs on
// entries that are shown or not yet laid out.
TEST(HiddenMenuEntries, EachToolkitsSignOfAHiddenEntry) {
  // The ATSPI state constants are bit positions, not masks. The shift is done in 64 bits to match
  // the width of the state set.
  constexpr std::uint64_t kEnabled = 1ULL << ATSPI_STATE_ENABLED;
  constexpr std::uint64_t kVisible = 1ULL << ATSPI_STATE_VISIBLE;
  struct Row {
    const char* what;
    Toolkit toolkit;
    std::uint64_t states;
    // Tells whether the menu shows the visible state on some entry at all. Without that, a missing
    // visible state says nothing about a single entry.
    bool siblingVisible;
    bool zeroSized;
    bool hidden;
  };
  const Row rows[] = {
      {"GTK entry of a closed menu", Toolkit::gtk, kEnabled | kVisible, true, false, false},
      {"GTK hidden entry", Toolkit::gtk, kEnabled, true, false, true},
      {"GTK disabled entry", Toolkit::gtk, kVisible, true, false, false},
      {"no entry of the menu visible: say nothing", Toolkit::other, kEnabled, false, false, false},
      {"Qt entry of a closed menu", Toolkit::qt, kEnabled, false, false, false},
      {"Qt disabled entry, laid out", Toolkit::qt, 0, false, false, false},
      {"Qt separator", Toolkit::qt, 0, false, false, false},
      {"Qt hidden action", Toolkit::qt, 0, false, true, true},
      {"Qt enabled entry without a size yet", Toolkit::qt, kEnabled, false, true, false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(isHiddenMenuEntry(row.toolkit, row.states, row.siblingVisible, row.zeroSized),
              row.hidden)
        << row.what;
}

}  // namespace

// A menu's opening is told once, on the menu: GTK 3 shows every entry of a menu (never the menu),
// Qt the popup menu; the menu bar's own entries show with their window and open nothing.
TEST(Events, AShowingChangeIsAboutTheMenuThatHoldsIt) {
  struct Row {
    const char* what;
    std::uint32_t role;
    // Empty when the source has no parent role to go by, as in the context menu row.
    std::optional<std::uint32_t> parentRole;
    ShowingMenu menu;
  };
  // The role alone does not decide: ATSPI_ROLE_MENU gives parent inside another menu, source
  // without a parent role, and none inside a menu bar.
  const Row rows[] = {
      {"GTK entry of an open menu", ATSPI_ROLE_MENU_ITEM, ATSPI_ROLE_MENU, ShowingMenu::parent},
      {"GTK check entry", ATSPI_ROLE_CHECK_MENU_ITEM, ATSPI_ROLE_MENU, ShowingMenu::parent},
      {"GTK separator", ATSPI_ROLE_SEPARATOR, ATSPI_ROLE_MENU, ShowingMenu::parent},
      {"GTK submenu entry", ATSPI_ROLE_MENU, ATSPI_ROLE_MENU, ShowingMenu::parent},
      {"Qt entry of a popup", ATSPI_ROLE_MENU_ITEM, ATSPI_ROLE_POPUP_MENU, ShowingMenu::parent},
      {"Qt popup menu", ATSPI_ROLE_POPUP_MENU, ATSPI_ROLE_MENU_ITEM, ShowingMenu::source},
      {"context menu", ATSPI_ROLE_MENU, std::nullopt, ShowingMenu::source},
      {"GTK menu-bar entry", ATSPI_ROLE_MENU, ATSPI_ROLE_MENU_BAR, ShowingMenu::none},
      {"Qt menu-bar entry", ATSPI_ROLE_MENU_ITEM, ATSPI_ROLE_MENU_BAR, ShowingMenu::none},
      {"menu bar", ATSPI_ROLE_MENU_BAR, ATSPI_ROLE_FILLER, ShowingMenu::none},
      {"button", ATSPI_ROLE_PUSH_BUTTON, ATSPI_ROLE_FILLER, ShowingMenu::none},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(showingMenu(row.role, row.parentRole), row.menu);
  }
}
