// Transcripts against real applications in the private desktop session: mousepad (GTK 3) and
// tavrel-sample-app (Qt 6).

#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <thread>

#include "TestSupport/AppProcess.h"
#include "TestSupport/PlainAtspiWalk.h"
#include "TestSupport/SampleApp/SampleMenus.h"
#include "TestSupport/WaitUntil.h"
#include "Ulmora/Public/AXClient.h"
#include "Ulmora/Public/AXClientMock.h"
#include "Ulmora/Public/Attributes.h"

namespace Ulmora {
namespace {

namespace ax = platform::ax;
namespace A = Attributes;
using namespace std::chrono_literals;

struct Item {
  std::string role;
  std::string title;
  bool enabled = true;
  std::optional<std::string> mark;
  std::optional<std::string> cmdChar;
  std::optional<std::int64_t> glyph;
  std::optional<MenuItemModifiers> modifiers;
  UIElement element;
  std::vector<Item> children;
};

// Reads the tree as the menu walk does: one multiple read per element.
Item read(AXClientProtocol& client, const UIElement& element) {
  auto [title, children, enabled, mark, cmdChar, glyph, modifiers, identifier, role] =
      client.typedAttributeValues(element, false, A::title, A::children, A::enabled,
                                  A::menuItemMarkChar, A::menuItemCmdChar, A::menuItemCmdGlyph,
                                  A::menuItemCmdModifiers, A::identifier, A::role);
  Item item{role.value_or(""),
            title.value_or(""),
            enabled.value_or(true),
            mark,
            cmdChar,
            glyph,
            modifiers,
            element,
            {}};
  for (const auto& child : children.value_or(std::vector<UIElement>{}))
    item.children.push_back(read(client, child));
  return item;
}

const Item* find(const Item& root, const std::vector<std::string>& path) {
  const Item* at = &root;
  for (const auto& title : path) {
    const Item* next = nullptr;
    for (const auto& child : at->children) {
      const Item& candidate = child.role == "AXMenu" && !child.children.empty() ? child : child;
      if (candidate.title == title) next = &candidate;
    }
    if (!next) return nullptr;
    // Step through the menu element under an item.
    at = next->children.size() == 1 && next->children.front().role == "AXMenu"
             ? &next->children.front()
             : next;
  }
  return at;
}

const Item& item(const Item& root, const std::vector<std::string>& path) {
  std::vector<std::string> parents(path.begin(), path.end() - 1);
  const Item* menu = parents.empty() ? &root : find(root, parents);
  if (!menu) throw std::runtime_error("no menu for " + path.back());
  for (const auto& child : menu->children)
    if (child.title == path.back()) return child;
  throw std::runtime_error("no item " + path.back());
}

int countEntries(const Item& item) {
  int n = 0;
  for (const auto& child : item.children)
    n += (child.role == "AXMenu" ? 0 : 1) + countEntries(child);
  return n;
}

void expectMacShape(const Item& menuBar) {
  EXPECT_EQ(menuBar.role, "AXMenuBar");
  for (const auto& entry : menuBar.children) {
    SCOPED_TRACE(entry.title);
    EXPECT_EQ(entry.role, "AXMenuBarItem");
    ASSERT_EQ(entry.children.size(), 1u);
    EXPECT_EQ(entry.children.front().role, "AXMenu");
  }
}

// Everything the walk shows of a tree, one line per element.
void describe(const Item& item, const std::string& path, std::string& out) {
  out += path + "|" + item.role + "|" + (item.enabled ? "on" : "off") + "|" +
         item.mark.value_or("-") + "|" + item.cmdChar.value_or("-") + "|" +
         std::to_string(item.glyph.value_or(-1)) + "|" +
         std::to_string(item.modifiers ? item.modifiers->rawValue() : 99u) + "\n";
  for (const auto& child : item.children)
    describe(child, child.role == "AXMenu" ? path : path + "/" + child.title, out);
}
std::string describe(const Item& item) {
  std::string out;
  describe(item, "", out);
  return out;
}

// Presses an element over a connection of its own, as another process would: this layer sees
// only the application's change events.
bool pressFromElsewhere(const UIElement& element) {
  auto object = ax::cf_cast<ax::UIElementObject>(element.ref);
  if (!object) return false;
  DBusConnection* session = dbus_bus_get_private(DBUS_BUS_SESSION, nullptr);
  if (!session) return false;
  bool pressed = false;
  DBusMessage* ask =
      dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
  DBusMessage* answer = dbus_connection_send_with_reply_and_block(session, ask, 2000, nullptr);
  const char* address = nullptr;
  if (answer &&
      dbus_message_get_args(answer, nullptr, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID)) {
    if (DBusConnection* a11y = dbus_connection_open_private(address, nullptr)) {
      if (dbus_bus_register(a11y, nullptr)) {
        DBusMessage* press = dbus_message_new_method_call(
            object->bus().c_str(), object->path().c_str(), "org.a11y.atspi.Action", "DoAction");
        dbus_int32_t index = 0;
        dbus_message_append_args(press, DBUS_TYPE_INT32, &index, DBUS_TYPE_INVALID);
        if (DBusMessage* done =
                dbus_connection_send_with_reply_and_block(a11y, press, 2000, nullptr)) {
          pressed = true;
          dbus_message_unref(done);
        }
        dbus_message_unref(press);
      }
      dbus_connection_close(a11y);
      dbus_connection_unref(a11y);
    }
  }
  if (answer) dbus_message_unref(answer);
  dbus_message_unref(ask);
  dbus_connection_close(session);
  dbus_connection_unref(session);
  return pressed;
}

// Each look is a few calls to the application.
constexpr auto kLookInterval = 50ms;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
  return testsupport::waitUntil(condition, timeout, kLookInterval);
}

// Once the application is off the accessibility desktop, its bus name or socket is gone too.
bool leftTheDesktop(pid_t pid) {
  return testsupport::waitUntil([&] { return !testsupport::waitForAtspiApplication(pid, 0ms); },
                                10s, kLookInterval);
}

// Whether reading `element` is refused as an invalid element. The registry and this process hear
// of an application's exit on connections of their own, so after leftTheDesktop this process may
// hear of it a moment later: the caller waits for the first refusal, then expects it to stay.
bool refusedAsInvalid(AXClientProtocol& client, const UIElement& element) {
  try {
    client.typedAttributeValues(element, false, A::title, A::enabled);
    return false;
  } catch (const AXClientError& e) {
    EXPECT_EQ(e.value, AXClientError::invalidUIElement);
    return true;
  }
}

struct Desktop : ::testing::Test {
  std::shared_ptr<AXClientProtocol> client = AXClientKey::liveValue();
  UIElement menuBarOf(pid_t pid) {
    UIElement bar;
    EXPECT_TRUE(eventually([&] {
      try {
        bar = client->typedAttributeValue(client->application(pid), A::menuBar);
        return true;
      } catch (const AXClientError&) {
        return false;
      }
    }));
    return bar;
  }
};

TEST_F(Desktop, TrustedInsideTheSession) {
  EXPECT_TRUE(client->isProcessTrusted(false));
}

TEST_F(Desktop, MousepadMenusComeOutInTheMacShape) {
  auto mousepad = testsupport::startMousepad();
  const Item bar = read(*client, menuBarOf(mousepad.pid()));
  expectMacShape(bar);
  EXPECT_EQ(countEntries(bar), testsupport::plainAtspiWalkOfPid(mousepad.pid()).entries);

  const auto& fresh = item(bar, {"File", "New"});
  EXPECT_EQ(fresh.role, "AXMenuItem");
  EXPECT_EQ(fresh.cmdChar, "n");
  ASSERT_TRUE(fresh.modifiers);
  EXPECT_EQ(fresh.modifiers->label(), "\u2303");
  EXPECT_EQ(item(bar, {"File", "New Window"}).modifiers->label(), "\u2303\u21E7");
  EXPECT_EQ(item(bar, {"Edit", "Delete Line"}).glyph, 10);
  EXPECT_FALSE(item(bar, {"File", "Reload"}).enabled);
  EXPECT_EQ(item(bar, {"File", "Open Recent", "Clear History"}).title, "Clear History");
  EXPECT_EQ(item(bar, {"View", "Color Scheme", "None"}).mark, "\u2713");
  EXPECT_EQ(item(bar, {"Search", "Incremental Search"}).mark, std::nullopt);
}

TEST_F(Desktop, ConcurrentWalksAgreeWithOneWalk) {
  auto mousepad = testsupport::startMousepad();
  const UIElement bar = menuBarOf(mousepad.pid());
  const std::string expected = describe(read(*client, bar));
  ASSERT_NE(expected.find("/View/Color Scheme/None|AXMenuItem|on|\u2713"), std::string::npos);
  for (int round = 0; round < 3; ++round) {
    ax::invalidateCaches();  // one walk builds the subtree while the others read it
    std::vector<std::string> seen(4);
    std::vector<std::thread> walkers;
    for (auto& out : seen)
      walkers.emplace_back([&, out = &out] {
        try {
          *out = describe(read(*client, bar));
        } catch (const AXClientError& e) {
          *out = "error " + std::to_string(static_cast<int>(e.value));
        }
      });
    for (auto& walker : walkers) walker.join();
    for (const auto& out : seen) EXPECT_EQ(out, expected);
  }
}

TEST_F(Desktop, TheFirstEntryReadKeepsTheWholeMenuBarForTheOthers) {
  auto mousepad = testsupport::startMousepad();
  const auto entries = client->typedAttributeValue(menuBarOf(mousepad.pid()), A::children);
  ASSERT_GT(entries.size(), 1u);
  // A freshly started mousepad may still announce a change of its own while it settles, and a
  // change rightly drops the kept menu bar; so the reads are measured until a round passes with
  // no such change. Without the kept menu bar every round fails.
  bool keptForTheOthers = false;
  testsupport::waitUntil(
      [&] {
        ax::invalidateCaches();
        const auto start = ax::backendStatistics();
        const Item first = read(*client, entries.front());
        const auto afterFirst = ax::backendStatistics();
        std::string all;
        for (const auto& entry : entries) all += describe(read(*client, entry));
        const auto end = ax::backendStatistics();
        keptForTheOthers = afterFirst.snapshotsBuilt - start.snapshotsBuilt == 1u &&
                           end.messagesSent - afterFirst.messagesSent == 0u;
        EXPECT_NE(all.find("|AXMenuBarItem|"), std::string::npos);
        EXPECT_EQ(first.title, "File");
        return keptForTheOthers;
      },
      5s, 300ms);
  EXPECT_TRUE(keptForTheOthers)
      << "each read of a later entry built a snapshot or sent messages of its own";
}

TEST_F(Desktop, AChangeInTheApplicationShowsInTheNextReadsDespiteAKeptSubtree) {
  auto mousepad = testsupport::startMousepad();
  const UIElement bar = menuBarOf(mousepad.pid());
  const Item before = read(*client, bar);
  const Item& lineNumbers = item(before, {"View", "Line Numbers"});
  ASSERT_EQ(lineNumbers.mark, std::nullopt);
  ASSERT_TRUE(pressFromElsewhere(lineNumbers.element));
  // Reads every 50 ms keep the subtree alive; only the application's change event can drop it
  // before it is 2 s old.
  EXPECT_TRUE(eventually(
      [&] {
        return item(read(*client, bar), {"View", "Line Numbers"}).mark == "\u2713";
      },
      1500ms));
}

// A change event makes stale only what it names: Line Numbers toggled from elsewhere is read live
// with its menu, without reading the menu bar again, and the other menus are still served from
// the kept read. (One event used to drop everything kept, and a menu made anew every few
// milliseconds then made every read of a walk read the whole menu bar again.)
TEST_F(Desktop, AChangeInOneMenuLeavesTheKeptMenuBarServingTheOthers) {
  auto mousepad = testsupport::startMousepad();
  const UIElement bar = menuBarOf(mousepad.pid());
  const auto entries = client->typedAttributeValue(bar, A::children);
  ASSERT_GT(entries.size(), 2u);
  std::optional<UIElement> viewEntry;
  for (const auto& entry : entries)
    if (read(*client, entry).title == "View") viewEntry = entry;
  ASSERT_TRUE(viewEntry);
  // Rounds until one passes: a kept read lives 2 s, which a loaded machine may use up, and a
  // freshly started mousepad may announce changes of its own.
  std::string failure = "no round";
  const bool passed = testsupport::waitUntil(
      [&] {
        ax::invalidateCaches();
        const Item tree = read(*client, bar);
        const Item& before = item(tree, {"View", "Line Numbers"});
        const std::optional<std::string> toggled =
            before.mark ? std::nullopt : std::optional<std::string>("\u2713");
        const auto start = ax::backendStatistics();
        if (!pressFromElsewhere(before.element)) return (failure = "press failed"), false;
        if (!eventually(
                [&] {
                  const Item view = read(*client, *viewEntry);  // the entry, over its menu
                  return view.children.size() == 1 &&
                         item(view.children.front(), {"Line Numbers"}).mark == toggled;
                },
                1500ms))
          return (failure = "the change never showed"), false;
        const auto afterChange = ax::backendStatistics();
        const std::string file = describe(read(*client, entries.front()));
        const auto end = ax::backendStatistics();
        if (afterChange.snapshotsBuilt != start.snapshotsBuilt)
          return (failure = "the changed menu read the menu bar again"), false;
        if (end.messagesSent != afterChange.messagesSent ||
            end.snapshotsBuilt != start.snapshotsBuilt)
          return (failure = "File was read again after View changed"), false;
        EXPECT_NE(file.find("/New|"), std::string::npos) << file;
        return true;
      },
      15s, 300ms);
  EXPECT_TRUE(passed) << failure;
  // Line Numbers as it was for the next test.
  const Item tree = read(*client, bar);
  const Item& after = item(tree, {"View", "Line Numbers"});
  if (after.mark) pressFromElsewhere(after.element);
}

TEST_F(Desktop, PressingFileNewOpensASecondDocumentInMousepad) {
  auto mousepad = testsupport::startMousepad();
  const Item bar = read(*client, menuBarOf(mousepad.pid()));
  client->perform(item(bar, {"File", "New"}).element, Action::press);
  EXPECT_TRUE(eventually([&] {
    auto window =
        client->typedAttributeValue(client->application(mousepad.pid()), A::focusedWindow);
    return client->typedAttributeValue(window, A::title).find("Untitled 2") != std::string::npos;
  }));
}

TEST_F(Desktop, SampleAppMenusMatchItsTable) {
  auto sample = testsupport::startSampleApp();
  const Item bar = read(*client, menuBarOf(sample.pid()));
  expectMacShape(bar);
  namespace s = testsupport::sample;
  for (std::size_t i = 0; i < s::kMenuCount; ++i) {
    const auto& entry = s::kMenus[i];
    if (entry.kind == s::EntryKind::separator || entry.kind == s::EntryKind::searchField ||
        !entry.visible)
      continue;
    const auto path = s::titlePath(i);
    SCOPED_TRACE(path.back());
    const Item& it = item(bar, path);
    EXPECT_EQ(it.enabled, entry.enabled);
    EXPECT_EQ(it.mark.has_value(), entry.checked);
  }
  // clang-format off
  struct Row { std::vector<std::string> path; std::optional<std::string> character; std::optional<std::int64_t> glyph; std::string label; };
  const Row rows[] = {
    {{"File", "New"},                   "N",          std::nullopt, "\u2303"},
    {{"File", "Save As\u2026"},         "S",          std::nullopt, "\u2303\u21E7"},
    {{"View", "Zoom In"},               "+",          std::nullopt, "\u2303"},
    {{"View", "Full Screen"},           std::nullopt, 121,          ""},
    {{"Go", "Back"},                    std::nullopt, 100,          "\u2325"},
    {{"Go", "Delete Backward"},         std::nullopt, 23,           ""},
    {{"Tools", "Command Palette"},      "K",          std::nullopt, "\u2318"},
    {{"Tools", "Everything"},           "M",          std::nullopt, "\u2303\u2325\u21E7\u2318"},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path.back());
    const Item& it = item(bar, row.path);
    EXPECT_EQ(it.cmdChar, row.character);
    EXPECT_EQ(it.glyph, row.glyph);
    ASSERT_TRUE(it.modifiers);
    EXPECT_EQ(it.modifiers->label(), row.label);
  }
}

TEST_F(Desktop, PressReachesTheSampleApp) {
  auto sample = testsupport::startSampleApp();
  const Item bar = read(*client, menuBarOf(sample.pid()));
  client->perform(item(bar, {"Edit", "Find", "Find Next"}).element, Action::press);
  const auto record = testsupport::waitForPressRecord(sample.pressLog(), 1, 5000ms);
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record.front(), testsupport::sample::pressRecordLine({"Edit", "Find", "Find Next"}));
}

TEST_F(Desktop, AFrozenTargetCannotCompleteWithinTheTimeout) {
  auto mousepad = testsupport::startMousepad();
  const UIElement bar = menuBarOf(mousepad.pid());
  auto app = client->application(mousepad.pid());
  ASSERT_EQ(client->setMessagingTimeout(app, 0.5f), ax::kAXErrorSuccess);
  ax::invalidateCaches();  // no menu subtree kept from earlier reads
  ASSERT_EQ(::kill(mousepad.pid(), SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  try {
    read(*client, bar);
    ADD_FAILURE() << "a frozen application answered";
  } catch (const AXClientError& e) {
    EXPECT_EQ(e.value, AXClientError::cannotComplete);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  ::kill(mousepad.pid(), SIGCONT);
  EXPECT_NO_THROW(read(*client, bar));
}

TEST_F(Desktop, AQuitTargetGivesInvalidUIElement) {
  auto sample = testsupport::startSampleApp();
  const Item bar = read(*client, menuBarOf(sample.pid()));
  const UIElement fresh = item(bar, {"File", "New"}).element;
  sample.stop();
  ASSERT_TRUE(leftTheDesktop(sample.pid()));
  ASSERT_TRUE(eventually([&] { return refusedAsInvalid(*client, fresh); }))
      << "a quit application answered";
  EXPECT_TRUE(refusedAsInvalid(*client, fresh)) << "a quit application answered again";
  try {
    client->typedAttributeValue(client->application(sample.pid()), A::menuBar);
    ADD_FAILURE();
  } catch (const AXClientError& e) {
    EXPECT_EQ(e.value, AXClientError::invalidUIElement);
  }
}

// GTK answers over its own socket, not the bus: its end must read the same.
TEST_F(Desktop, AQuitGtkTargetGivesInvalidUIElement) {
  auto mousepad = testsupport::startMousepad();
  const Item bar = read(*client, menuBarOf(mousepad.pid()));
  const UIElement fresh = item(bar, {"File", "New"}).element;
  mousepad.stop();
  ASSERT_TRUE(leftTheDesktop(mousepad.pid()));
  ASSERT_TRUE(eventually([&] { return refusedAsInvalid(*client, fresh); }))
      << "a quit application answered";
  EXPECT_TRUE(refusedAsInvalid(*client, fresh)) << "a quit application answered again";
}

TEST_F(Desktop, MockAndLiveAgreeOnTheTypedLayer) {
  auto sample = testsupport::startSampleApp();
  const Item bar = read(*client, menuBarOf(sample.pid()));
  const UIElement target = item(bar, {"Edit", "Find", "Options", "Whole Words"}).element;
  const auto names = ax::CFArrayCreate(
      {ax::CFStringCreate("AXTitle"), ax::CFStringCreate("AXEnabled"),
       ax::CFStringCreate("AXMenuItemMarkChar"), ax::CFStringCreate("AXMenuItemCmdGlyph")});
  CFArrayRef raw;
  ASSERT_EQ(client->attributeValueMultiple(target, names, 0, &raw), ax::kAXErrorSuccess);

  AXClientMock mock;
  mock._attributeValueMultiple = [raw](UIElementMockRef, CFArrayRef, std::uint32_t,
                                       CFArrayRef* out) {
    *out = raw;
    return ax::kAXErrorSuccess;
  };
  // The live answer holds a boxed error for the missing glyph: the mock decodes it with the
  // live value functions.
  mock._getAXValueTypeID = [] { return ax::AXValueGetTypeID(); };
  mock._getAXValueType = [](UIElementValueMockRef) { return ax::kAXValueTypeAXError; };
  const UIElement mockElement{std::make_shared<const UIElementMock>("whole-words")};
  const auto live = client->typedAttributeValues(target, false, A::title, A::enabled,
                                                 A::menuItemMarkChar, A::menuItemCmdGlyph);
  const auto scripted = mock.typedAttributeValues(mockElement, false, A::title, A::enabled,
                                                  A::menuItemMarkChar, A::menuItemCmdGlyph);
  EXPECT_EQ(live, scripted);
  EXPECT_EQ(std::get<0>(live), "Whole Words");
  EXPECT_EQ(std::get<2>(live), "\u2713");
}

}  // namespace
}  // namespace Ulmora
