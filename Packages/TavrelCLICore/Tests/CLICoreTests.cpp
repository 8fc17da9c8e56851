#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "Packages/MenuBarService/Public/MenuBarService.h"
#include "Packages/MenuBarService/Public/MenuBarServiceClient.h"
#include "Packages/MenuBarService/Public/PressGuards.h"
#include "Packages/MenuBarService/Tests/MockMenuBar.h"
#include "Packages/TavrelCLICore/Internal/CLIError.h"
#include "Packages/TavrelCLICore/Internal/CLIOutput.h"
#include "Packages/TavrelCLICore/Internal/MenuItemOperations.h"
#include "Packages/TavrelCLICore/Internal/PressKeys.h"
#include "Packages/TavrelCLICore/Internal/TavrelCLI.h"
#include "Platform/Dependencies/Testing.h"
#include "Ulmora/Public/AXClient.h"

namespace TavrelCLICore {
namespace {

using MenuBarService::MenuBarError;
using MenuBarService::MenuItem;

MenuItem item(std::vector<int> id, std::optional<std::string> title, MenuItem::Role role,
              std::vector<MenuItem> children = {}) {
  MenuItem m;
  m.id = MenuBarService::IndexPath(id.begin(), id.end());
  m.title = title;
  m.role = role;
  m.depth = static_cast<int>(id.size());
  m.children = std::move(children);
  return m;
}

TEST(CLIOutput, EncodesCompactlyWithSlashesEscapedAndAbsentKeysLeftOut) {
  CLIOutput output{{
      CLIItem{.title = "Open/Close",
              .path = {"File", "Open/Close"},
              .indices = {0, 0, 1},
              .shortcut = std::nullopt,
              .mark = std::nullopt,
              .bundleId = std::nullopt},
      CLIItem{.title = "Tab\t\"q\" \xC3\xA9\xE2\x80\xA6",
              .path = {"Edit"},
              .indices = {0, 1, 0},
              .shortcut = "\xE2\x8C\x83S",
              .mark = "\xE2\x9C\x93",
              .bundleId = "org.xfce.mousepad"},
  }};
  EXPECT_EQ(encodeJSON(output),
            "{\"items\":[{\"title\":\"Open\\/Close\",\"path\":[\"File\",\"Open\\/Close\"],"
            "\"indices\":[0,0,1]},{\"title\":\"Tab\\t\\\"q\\\" \xC3\xA9\xE2\x80\xA6\","
            "\"path\":[\"Edit\"],\"indices\":[0,1,0],\"shortcut\":\"\xE2\x8C\x83S\","
            "\"mark\":\"\xE2\x9C\x93\",\"bundle_id\":\"org.xfce.mousepad\"}]}");
  EXPECT_EQ(encodeJSON(CLIOutput{}), "{\"items\":[]}");
}

TEST(CLIOutput, InvalidUtf8IsAnErrorNotGarbage) {
  CLIOutput output{{CLIItem{.title = "bad \xFF",
                            .path = {},
                            .indices = {0},
                            .shortcut = std::nullopt,
                            .mark = std::nullopt,
                            .bundleId = std::nullopt}}};
  EXPECT_THROW(encodeJSON(output), std::invalid_argument);
  // Written as it is made: a bad text anywhere leaves the whole output unwritten.
  CLIOutput late;
  for (int i = 0; i < 200; ++i)
    late.items.push_back(CLIItem{.title = std::string(1024, 'a'), .path = {}, .indices = {i}});
  late.items.back().mark = "bad \xFF";
  std::ostringstream written;
  EXPECT_THROW(writeJSON(written, late), std::invalid_argument);
  EXPECT_EQ(written.str(), "");
}

// Output larger than the pieces it is written in comes out whole and in order.
TEST(CLIOutput, ALargeListingIsWrittenWhole) {
  CLIOutput output;
  for (int i = 0; i < 300; ++i) {
    const std::string title = std::to_string(i) + std::string(1000, '/');
    output.items.push_back(CLIItem{.title = title, .path = {"File", title}, .indices = {0, 0, i}});
  }
  std::ostringstream written;
  writeJSON(written, output);
  const nlohmann::json items = nlohmann::json::parse(written.str()).at("items");
  ASSERT_EQ(items.size(), output.items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].at("title"), output.items[i].title) << i;
    EXPECT_EQ(items[i].at("indices").back(), static_cast<int>(i));
  }
}

// The text is written by hand for speed: every string comes out as a JSON library writes it
// (compact, UTF-8 kept, "/" escaped), and what the library refuses is refused.
TEST(CLIOutput, StringsAreWrittenAsAJSONLibraryWritesThem) {
  std::string controls;
  for (char c = 0; c < 0x20; ++c) controls += c;
  const std::string texts[] = {
      "", "plain", controls, "\x7f del", "q\"uote\\back/slash",
      "\xC3\xA9\xE2\x80\xA6 \xF0\x9F\x98\x80", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF",
      // Not UTF-8: a stray continuation, overlong forms, a surrogate, past U+10FFFF, cut short.
      "\x80", "\xC0\x80", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x80",
      "\xF5\x80\x80\x80"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    std::string expected;
    try {
      const std::string written = nlohmann::json(text).dump(
          -1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::strict);
      for (char c : written) expected += c == '/' ? std::string("\\/") : std::string(1, c);
    } catch (const nlohmann::json::type_error&) {
      expected.clear();
    }
    const CLIOutput output{{CLIItem{.title = text,
                                    .path = {text},
                                    .indices = {0, -1, 2147483647},
                                    .shortcut = std::nullopt,
                                    .mark = text,
                                    .bundleId = std::nullopt}}};
    if (expected.empty()) {
      EXPECT_THROW(encodeJSON(output), std::invalid_argument);
      continue;
    }
    EXPECT_EQ(encodeJSON(output), "{\"items\":[{\"title\":" + expected + ",\"path\":[" + expected +
                                      "],\"indices\":[0,-1,2147483647],\"mark\":" + expected +
                                      "}]}");
  }
}

TEST(CLIOutput, ListsMenuItemsMenuByMenuWithSubmenuEntriesAfterTheirMenu) {
  // File: New, Open Recent (A, B), Close (disabled: Print) ; Edit: Undo, excluded Redo.
  MenuItem recent = item({0, 0, 1}, "Open Recent", MenuItem::Role::subMenu,
                         {item({0, 0, 1, 0}, "A", MenuItem::Role::menuItem),
                          item({0, 0, 1, 1}, "B", MenuItem::Role::menuItem)});
  MenuItem print = item({0, 0, 3}, "Print", MenuItem::Role::menuItem);
  print.isEnabled = false;
  MenuItem separator = item({0, 0, 4}, std::nullopt, MenuItem::Role::menuItem);
  separator.validity.invalidReason = MenuItem::Validity::Reason::noTitle;
  MenuItem file = item({0, 0}, "File", MenuItem::Role::menuBarItem,
                       {item({0, 0, 0}, "New", MenuItem::Role::menuItem), recent,
                        item({0, 0, 2}, "Close", MenuItem::Role::menuItem), print, separator});
  MenuItem redo = item({0, 1, 1}, "Redo", MenuItem::Role::menuItem);
  redo.validity.invalidReason = MenuItem::Validity::Reason::userExcluded;
  MenuItem undo = item({0, 1, 0}, "Undo", MenuItem::Role::menuItem);
  undo.commandLabel = "\xE2\x8C\x83Z";
  MenuItem edit = item({0, 1}, "Edit", MenuItem::Role::menuBarItem, {undo, redo});

  CLIOutput output = makeCLIOutput({file, edit}, std::nullopt);
  std::vector<std::string> titles;
  for (const CLIItem& i : output.items) titles.push_back(i.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"New", "Close", "A", "B", "Undo"}));
  EXPECT_EQ(output.items[2].indices, (std::vector<int>{0, 0, 1, 0}));
  EXPECT_EQ(output.items[4].shortcut, "\xE2\x8C\x83Z");
  EXPECT_FALSE(output.items[0].bundleId.has_value());
}

TEST(CLIError, MessagesAreTheToolsOwnTexts) {
  struct Row {
    CLIError error;
    const char* message;
  };
  const Row rows[] = {
      {CLIError::menuBar(MenuBarError::apiDisabled),
       "The accessibility bus is missing or switched off. Switch on your desktop\xE2\x80\x99s "
       "accessibility (assistive technologies) or start the accessibility bus "
       "(at-spi-bus-launcher --a11y=1)."},
      {CLIError::menuBar(MenuBarError::invalidMenuBar),
       "This app has no menu bar, or a non\xE2\x80\x93standard one."},
      {CLIError::menuBar(MenuBarError::rulesTooStrict),
       "Menu items found but all have been excluded because of your rules. Consider relaxing "
       "them."},
      {CLIError::menuBar(MenuBarError::timedOut),
       "This app is busy or unresponsive. Please try again later."},
      {CLIError::menuBar(MenuBarError::elementNotFound),
       "Failed to select this menu item. Please try again later."},
      {CLIError::menuBar(MenuBarError::elementDisabled),
       "Failed to click this menu item because it\xE2\x80\x99s disabled. Please try again later."},
      {CLIError::menuBar(MenuBarError::unknown),
       "Failed to click this menu item because of an unknown error. Please try again later."},
      {CLIError::invalidApp(), "Failed to get the menu bar owning application."},
      {CLIError::unknown(), "An unknown error has occurred."},
  };
  for (const Row& row : rows) EXPECT_EQ(row.error.message(), row.message);
}

TEST(CLIError, ToCLIErrorKeepsCasesAndFoldsTheRest) {
  auto convert = [](auto error) { return toCLIError(std::make_exception_ptr(error)); };
  EXPECT_EQ(convert(CLIError::invalidApp()), CLIError::invalidApp());
  EXPECT_EQ(convert(MenuBarError(MenuBarError::timedOut)),
            CLIError::menuBar(MenuBarError::timedOut));
  EXPECT_EQ(convert(std::runtime_error("boom")), CLIError::unknown());
  EXPECT_EQ(convert(42), CLIError::unknown());
}

// File: Open (a submenu), a separator, Quit; Edit: Item 0 ... Item 16; an empty Help menu.
std::vector<MenuBarService::testing::Item> sampleApplication() {
  namespace mock = MenuBarService::testing;
  std::vector<mock::Item> many;
  for (int k = 0; k <= 16; ++k) many.push_back(mock::item("Item " + std::to_string(k)));
  return {mock::menu("File", {mock::menu("Open", {mock::item("Recent")}), mock::item(""),
                              mock::item("Quit")}),
          mock::menu("Edit", std::move(many)), mock::menu("Help", {})};
}

// Runs the command tree with the workspace, the engine and the accessibility client replaced.
struct CliRun {
  int status;
  std::string out;
  std::string err;
};

class CommandTree : public ::testing::Test {
 protected:
  CliRun run(std::vector<const char*> args) {
    args.insert(args.begin(), "tavrel-cli");
    std::ostringstream out, err;
    int status = platform::withDependencies(
        [&](platform::DependencyValues& values) {
          values.set<MenuBarOwnerKey>([this]() -> QuorKit::NSRunningApplicationPtr {
            if (!hasOwner) return nullptr;
            QuorKit::NSRunningApplication::Description d;
            d.pid = 4242;
            d.bundleIdentifier = "org.example.app";
            d.localizedName = "Example";
            return std::make_shared<QuorKit::NSRunningApplication>(
                d, QuorKit::NSRunningApplication::State{});
          });
          values.set<MenuBarService::PressObstacleKey>([this](pid_t, bool) { return obstacle; });
          values.set<PressKeysKey>(
              [this](pid_t, platform::PressClock::time_point) { return pressSession(); });
          values.set<Ulmora::AXClientKey>(
              std::static_pointer_cast<Ulmora::AXClientProtocol>(app.client));
          values.update<MenuBarService::MenuBarServiceClient>(
              [&](MenuBarService::MenuBarServiceClient& c) {
                c.getMenuBar = [this](MenuBarService::MenuBarServiceFetchRequest request)
                    -> platform::Task<MenuBarService::MenuBar> {
                  requests.push_back(request);
                  // A slow target, as the test asks for it.
                  if (slowFetch.count() > 0) std::this_thread::sleep_for(slowFetch);
                  if (failure) throw *failure;
                  co_return MenuBarService::MenuBar{menuBar, cut};
                };
                if (engineParameters)
                  c.getMenuBar =
                      MenuBarService::MenuBarServiceClient::forService(
                          MenuBarService::MenuBarService::make(app.client, *engineParameters))
                          .getMenuBar;
              });
        },
        [&] {
          return runTavrelCLI(static_cast<int>(args.size()), args.data(), out, err, options);
        });
    return CliRun{status, out.str(), err.str()};
  }

  // Pressed items are "AXPress" calls on the mock's element ids ("0.2.10": item 10 of menu 2).
  std::vector<std::string> pressed() const {
    std::vector<std::string> ids;
    for (const auto& call : app.actions())
      if (call.what == "AXPress") ids.push_back(call.element);
    return ids;
  }

  // A `select` and what it should do: press the element with this id, or nothing and say `err`.
  struct SelectRow {
    std::vector<const char*> args;
    const char* pressed;  // element id, or null: nothing pressed
    std::string err = "";
  };
  void expectSelects(const std::vector<SelectRow>& rows) {
    for (const SelectRow& row : rows) {
      std::string args;
      for (const char* arg : row.args) args += std::string(" ") + arg;
      SCOPED_TRACE(args);
      const auto before = pressed().size();
      CliRun r = run(row.args);
      EXPECT_EQ(r.err, row.err);
      EXPECT_EQ(r.status, row.pressed != nullptr ? 0 : 1);
      EXPECT_EQ(pressed().size(), before + (row.pressed != nullptr ? 1 : 0));
      if (row.pressed != nullptr && pressed().size() > before) {
        EXPECT_EQ(pressed().back(), row.pressed);
      }
    }
  }

  RunOptions options{.silentSince = {}, .missingDisplay = {}};
  MenuBarService::testing::MockMenuBar app{sampleApplication()};
  bool hasOwner = true;
  std::chrono::milliseconds slowFetch{0};
  std::optional<MenuBarError> failure;
  std::optional<MenuBarService::MenuBarCut> cut;
  platform::ax::PressObstacle obstacle = platform::ax::PressObstacle::none;
  // Set: the real engine reads `app`, with these caps.
  std::optional<MenuBarService::MenuBarServiceParameters> engineParameters;
  std::vector<MenuItem> menuBar{item({0, 0}, "File", MenuItem::Role::menuBarItem,
                                     {item({0, 0, 0}, "New/Old", MenuItem::Role::menuItem)})};
  std::vector<MenuBarService::MenuBarServiceFetchRequest> requests;

  // A press's session that notes how it ends in `sessionEnds` and withholds `keysWithheld` keys
  // when it ends as unanswered, as the keyboard's hold does.
  class RecordedSession final : public platform::PressSession {
   public:
    explicit RecordedSession(CommandTree* test) : test_(test) {}
    ~RecordedSession() override { end(platform::PressOutcome::cancelled); }
    bool holdsKeys() const override { return true; }
    bool type(const std::vector<platform::Keystroke>&) override { return false; }
    void whenKeyboardBack(std::function<void(bool)> answer) override { answer(true); }
    void whenKeysUp(std::function<void(bool)> answer) override { answer(true); }
    std::size_t end(platform::PressOutcome outcome) override {
      if (std::exchange(ended_, true)) return 0;
      test_->sessionEnds.emplace_back(platform::nameOf(outcome));
      return outcome == platform::PressOutcome::unanswered ? test_->keysWithheld : 0;
    }
    void whenKeysGone(std::function<void(std::size_t)> answer) override {
      answer(test_->keysWithheldLater);
    }

   private:
    CommandTree* test_;
    bool ended_ = false;
  };
  platform::SharedPressSession pressSession() {
    return platform::SharedPressSession::make<RecordedSession>(this);
  }
  std::vector<std::string> sessionEnds;
  std::size_t keysWithheld = 0;
  // What the session answers once the keys have gone after its end.
  std::size_t keysWithheldLater = 0;
};

TEST_F(CommandTree, NoArgumentsPrintsHelpAndSucceeds) {
  CliRun r = run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("A command\xE2\x80\x93line interface to Tavrel."), std::string::npos);
  EXPECT_NE(r.out.find("list"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

TEST_F(CommandTree, ListPrintsOneLineAndPassesThePredicateUnchanged) {
  CliRun plain = run({"list"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out,
            "{\"items\":[{\"title\":\"New\\/Old\",\"path\":[],\"indices\":[0,0,0],"
            "\"bundle_id\":\"org.example.app\"}]}\n");
  CliRun filtered = run({"list", "-p", " title == 'x' "});
  EXPECT_EQ(filtered.status, 0);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].predicates.empty());
  EXPECT_EQ(requests[1].predicates, std::vector<std::string>{" title == 'x' "});
  EXPECT_EQ(requests[1].pid, 4242);
  EXPECT_EQ(requests[1].bundleIdentifier, "org.example.app");
  EXPECT_FALSE(requests[1].appName.has_value());
}

// A read a cap cut short is still the result, printed as ever; standard error says it is cut.
TEST_F(CommandTree, ACutListPrintsWhatWasReadAndSaysItWasCut) {
  const std::string json = run({"list"}).out;
  cut = MenuBarService::MenuBarCut{MenuBarService::MenuBarCut::Cap::entries, 50000, 50000};
  CliRun r = run({"list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, json);
  EXPECT_EQ(r.err, "Showing the first 50,000 menu items: this menu has more.\n");
}

// The engine itself, capped low: the cut is said once, by the command. The engine logs nothing of
// it, since without a journal its log would be a second line on standard error.
TEST_F(CommandTree, ACutReadIsSaidOnceOnStandardError) {
  engineParameters.emplace().maxEntries = 8;
  MenuBarService::testing::LogCapture logs;
  CliRun r = run({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"Item 0\""), std::string::npos) << r.out;
  // Eight entries read, menus among them: the line counts the items `list` printed.
  const auto printed = nlohmann::json::parse(r.out).at("items").size();
  EXPECT_LT(printed, 8u);
  EXPECT_EQ(r.err,
            "Showing the first " + std::to_string(printed) + " menu items: this menu has more.\n");
  EXPECT_EQ(logs.messages(), std::vector<std::string>{});
}

TEST_F(CommandTree, FailuresGoToStandardErrorWithStatusOne) {
  struct Row {
    std::vector<const char*> args;
    bool hasOwner;
    std::optional<MenuBarError> failure;
    std::string err;
  };
  const std::vector<Row> rows = {
      {{"list"}, false, std::nullopt, "Error: Failed to get the menu bar owning application.\n"},
      {{"select", "0", "1"},
       false,
       std::nullopt,
       "Error: Failed to get the menu bar owning application.\n"},
      {{"list"},
       true,
       MenuBarError::rulesTooStrict,
       "Error: Menu items found but all have been excluded because of your rules. Consider "
       "relaxing them.\n"},
      {{"list"},
       true,
       MenuBarError::timedOut,
       "Error: This app is busy or unresponsive. Please try again later.\n"},
  };
  for (const Row& row : rows) {
    hasOwner = row.hasOwner;
    failure = row.failure;
    CliRun r = run(row.args);
    EXPECT_EQ(r.status, 1) << row.err;
    EXPECT_EQ(r.out, "") << row.err;
    EXPECT_EQ(r.err, row.err);
  }
}

TEST_F(CommandTree, ParseErrorsArePrefixedAndNeverReachTheEngine) {
  for (std::vector<const char*> args :
       {std::vector<const char*>{"select", "0", "x"}, std::vector<const char*>{"select"},
        std::vector<const char*>{"frobnicate"}, std::vector<const char*>{"list", "-p"}}) {
    CliRun r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
  }
  EXPECT_TRUE(requests.empty());
}

TEST_F(CommandTree, IndexPathsAreDecimalAndAnythingElseIsRefused) {
  struct Row {
    const char* word;     // the last index, under Edit
    const char* pressed;  // element pressed, or null: refused by the parser
  };
  const Row rows[] = {
      {"10", "0.1.10"},        {"010", "0.1.10"},
      {"0016", "0.1.16"},      {"-0", "0.1.0"},
      {"0x10", nullptr},       {"0b1", nullptr},
      {"1e1", nullptr},        {"+1", nullptr},
      {" 1", nullptr},         {"1 ", nullptr},
      {"", nullptr},           {"-", nullptr},
      {"1.0", nullptr},        {"\xD9\xA1", nullptr},  // ARABIC-INDIC DIGIT ONE
      {"2147483648", nullptr}, {"99999999999999999999", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("'") + row.word + "'");
    const auto before = pressed().size();
    CliRun r = run({"select", "0", "1", row.word});
    if (row.pressed != nullptr) {
      EXPECT_EQ(r.status, 0) << r.err;
      ASSERT_EQ(pressed().size(), before + 1);
      EXPECT_EQ(pressed().back(), row.pressed);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, std::string("Error: Could not convert: path = ") + row.word + "\n");
      EXPECT_EQ(pressed().size(), before);
    }
  }
  // Out of range, but a number: the path names no item.
  EXPECT_EQ(run({"select", "0", "1", "-1"}).err, "Error: No menu item at 0 1 -1.\n");
}

// With the titles `list` printed, `select` presses that item wherever the application's changed
// menus now have it, or nothing: never the item that took its place.
TEST_F(CommandTree, WithTitlesTheListedItemIsPressedWhereItNowIsOrNothingIs) {
  namespace mock = MenuBarService::testing;
  std::vector<mock::Item> edit;
  for (const char* title : {"Item 9", "Item 0", "Item 1", "Item 2", "Item 3"})
    edit.push_back(mock::item(title));
  const std::string gone =
      "Error: The app changed its menus: \u201CItem 7\u201D is no longer in Edit. Nothing was "
      "clicked.\n";
  const std::vector<SelectRow> rows = {
      // Where it was.
      {{"select", "-t", "File", "-t", "Open", "-t", "Recent", "0", "0", "0", "0"}, "0.0.0.0"},
      // Item 3 is one further down now; its old place shows Item 2.
      {{"select", "-t", "Edit", "-t", "Item 3", "0", "1", "3"}, "0.1.4"},
      {{"select", "--title", "Edit", "--title", "Item 3", "0", "1", "40"}, "0.1.4"},
      {{"select", "-t", "Edit", "-t", "Item 7", "0", "1", "7"}, nullptr, gone},
      {{"select", "-t", "Edit", "-t", "Item 1", "0", "0", "2"}, "0.1.2"},
      // Titles that fit nothing along the path never named an item there: no change is claimed.
      {{"select", "-t", "Bogus", "0", "1", "2"},
       nullptr,
       "Error: No menu item at 0 1 2 has the title \u201CBogus\u201D. Nothing was clicked.\n"},
      {{"select", "-t", "File", "-t", "Item 7", "0", "1", "7"},
       nullptr,
       "Error: No menu item at 0 1 7 has the titles \u201CFile \u203A Item 7\u201D. Nothing was "
       "clicked.\n"},
  };
  app.change({mock::menu("File", {mock::menu("Open", {mock::item("Recent")}), mock::item(""),
                                  mock::item("Quit")}),
              mock::menu("Edit", edit), mock::menu("Help", {})});
  expectSelects(rows);
}

// Fewer titles than `list` printed name the item's last levels, its own title last; the menus
// above them are those the indices name. A title alone shows nothing of where the item stood: no
// change is claimed for it.
TEST_F(CommandTree, FewerTitlesNameTheLastLevelsOfThePath) {
  namespace mock = MenuBarService::testing;
  std::vector<mock::Item> edit;
  for (const char* title : {"Undo", "Redo", "", "Cut", "Copy", "Paste", "Paste Special", "Delete",
                            "", "Select None", "Select All"})
    edit.push_back(mock::item(title));
  app.change(
      {mock::menu("File",
                  {mock::menu("Open", {mock::item("Recent")}), mock::item(""), mock::item("Quit")}),
       mock::menu("Edit", edit), mock::menu("", {mock::item("Hidden")}), mock::menu("Help", {})});
  const std::vector<SelectRow> rows = {
      {{"select", "-t", "Paste", "0", "1", "5"}, "0.1.5"},
      {{"select", "-t", "Edit", "-t", "Paste", "0", "1", "5"}, "0.1.5"},
      {{"select", "-t", "Open", "-t", "Recent", "0", "0", "0", "0"}, "0.0.0.0"},
      // Moved within the menu the indices name.
      {{"select", "-t", "Paste", "0", "1", "9"}, "0.1.5"},
      // Under an untitled menu `list` prints the item's title alone.
      {{"select", "-t", "Hidden", "0", "2", "0"}, "0.2.0"},
      {{"select", "-t", "Edit", "0", "1", "10"},
       nullptr,
       "Error: No menu item at 0 1 10 has the title \u201CEdit\u201D. Nothing was clicked.\n"},
      {{"select", "-t", "Nope", "0", "1", "5"},
       nullptr,
       "Error: No menu item at 0 1 5 has the title \u201CNope\u201D. Nothing was clicked.\n"},
      {{"select", "-t", "Nope", "0", "1"},
       nullptr,
       "Error: No menu item at 0 1 has the title \u201CNope\u201D. Nothing was clicked.\n"},
      {{"select", "-t", "Gone", "0", "2", "0"},
       nullptr,
       "Error: No menu item at 0 2 0 has the title \u201CGone\u201D. Nothing was clicked.\n"},
      {{"select", "-t", "Bogus", "-t", "Recent", "0", "0", "0", "0"},
       nullptr,
       "Error: No menu item at 0 0 0 0 has the titles \u201CBogus \u203A Recent\u201D. Nothing "
       "was clicked.\n"},
      // A menu's title given and still shown there, and the item's place gone: the item went.
      {{"select", "-t", "Open", "-t", "Gone", "0", "0", "0", "1"},
       nullptr,
       "Error: The app changed its menus: \u201CGone\u201D is no longer in File \u203A Open. "
       "Nothing was clicked.\n"},
      // Its place still holds an item under another title: a title the menu never had reads the
      // same, and no change is claimed.
      {{"select", "-t", "Open", "-t", "Gone", "0", "0", "0", "0"},
       nullptr,
       "Error: No menu item at 0 0 0 0 has the titles \u201COpen \u203A Gone\u201D. Nothing "
       "was clicked.\n"},
      {{"select", "-t", "Edit", "-t", "Nonexistent", "0", "1", "10"},
       nullptr,
       "Error: No menu item at 0 1 10 has the titles \u201CEdit \u203A Nonexistent\u201D. "
       "Nothing was clicked.\n"},
  };
  expectSelects(rows);
}

// list prints no empty title: an empty one is the command's mistake, said before the
// application in front is even looked for.
TEST_F(CommandTree, AnEmptyTitleIsAUsageError) {
  hasOwner = false;
  for (const std::vector<const char*>& args :
       {std::vector<const char*>{"select", "-t", "", "0", "1", "2"},
        std::vector<const char*>{"select", "-t", "Edit", "--title", "", "0", "1", "2"}}) {
    CliRun r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("a title is never empty"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("changed its menus"), std::string::npos) << r.err;
  }
}

// What the path names instead of an item is said, with the path as given.
TEST_F(CommandTree, OnlyAnItemIsPressedNeverAMenuOrASeparator) {
  constexpr const char* kMenu = " names a menu, not a menu item: select one of its items.\n";
  struct Row {
    std::vector<const char*> args;
    std::string err;
  };
  const Row rows[] = {
      {{"select", "0"}, "Error: No menu item at 0.\n"},                  // the menu bar
      {{"select", "0", "0"}, std::string("Error: 0 0") + kMenu},         // a menu-bar entry
      {{"select", "0", "2"}, std::string("Error: 0 2") + kMenu},         // an empty one
      {{"select", "0", "9"}, "Error: No menu item at 0 9.\n"},           // none there
      {{"select", "0", "0", "0"}, std::string("Error: 0 0 0") + kMenu},  // a submenu entry
      {{"select", "0", "0", "1"}, "Error: No menu item at 0 0 1.\n"},    // a separator
      {{"select", "0", "0", "99"}, "Error: No menu item at 0 0 99.\n"},
      {{"select", "0", "0", "2", "0"}, "Error: No menu item at 0 0 2 0.\n"},  // below an item
  };
  for (const Row& row : rows) {
    CliRun r = run(row.args);
    EXPECT_EQ(r.status, 1) << row.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
  }
  EXPECT_TRUE(pressed().empty());
  EXPECT_EQ(run({"select", "7", "0", "0", "0"}).status, 0);
  EXPECT_EQ(pressed(), std::vector<std::string>{"0.0.0.0"});
}

// A press that did not go through says what stands in the way on the desktop: the application's
// modal dialog, another program's hold on the keyboard (also for an item read as disabled: the
// application greys items while the grab keeps the focus from it), and a press with nothing in
// the way keeps its own message.
TEST_F(CommandTree, AFailedPressSaysWhatStandsInTheWay) {
  namespace mock = MenuBarService::testing;
  using platform::ax::PressObstacle;
  app.rebuild({mock::menu("File", {mock::item("Open", {{"AXEnabled", mock::boolean(false)}}),
                                   mock::item("Save"), mock::item("Quit")})},
              "");
  app.failAction("0.0.1", platform::ax::kAXErrorCannotComplete);  // Save: never answered
  app.failAction("0.0.2", platform::ax::kAXErrorFailure);         // Quit: refused
  const std::string disabled =
      "Error: Failed to click this menu item because it\xE2\x80\x99s disabled. Please try again "
      "later.\n";
  const std::string dialog =
      "Error: Failed to click this menu item because the app has a dialog open. Close the dialog "
      "and try again.\n";
  const std::string keyboard =
      "Error: Failed to click this menu item because another program holds the keyboard. Try "
      "again once it lets go.\n";
  struct Row {
    const char* item;
    PressObstacle obstacle;
    std::string err;
  };
  const Row rows[] = {
      {"0", PressObstacle::none, disabled},
      {"0", PressObstacle::keyboardHeld, keyboard},
      {"0", PressObstacle::modalDialog, dialog},
      {"1", PressObstacle::none,
       "Error: This app is busy or unresponsive. Please try again later.\n"},
      {"1", PressObstacle::keyboardHeld, keyboard},
      {"1", PressObstacle::modalDialog, dialog},
      {"2", PressObstacle::none,
       "Error: Failed to click this menu item because of an unknown error. Please try again "
       "later.\n"},
      {"2", PressObstacle::keyboardHeld, keyboard},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.item) + " " + std::to_string(static_cast<int>(row.obstacle)));
    obstacle = row.obstacle;
    CliRun r = run({"select", "0", "0", row.item});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
  }
  const auto ids = pressed();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "0.0.0"), 0) << "a disabled item was pressed";
}

// One owner of a press's failures: whatever stops the press of File › Quit (the accessibility
// layer's answer to the press or to a read just before it, the guards), the panel's press (the
// engine's click through its client, whose error the "Error" notification shows, and the end the
// panel's effect gives the press's session) and `select` (given the item's titles, as the panel has
// them) say the same and end the person's keys the same way: an application that did not answer
// gets none of them, and the message says so when there were any.
TEST_F(CommandTree, APressFailsWithTheSameTextInThePanelAndInSelect) {
  using MenuBarService::refusalMessage;
  using MenuBarService::refusalOf;
  using Ulmora::AXClientError;
  namespace ax = platform::ax;
  namespace mock = MenuBarService::testing;
  const auto told = [](MenuBarError::Case c) { return std::string(MenuBarError(c).message()); };
  struct Row {
    ax::AXError answer;  // the press's
    ax::PressObstacle obstacle = ax::PressObstacle::none;
    bool disabled = false;
    std::string text;
    const char* ends = "refused";  // the press's session
    // The read of File's title just before the press (the check that the menus are as they were
    // read) fails with this instead.
    std::optional<ax::AXError> titleRead = std::nullopt;
  };
  std::vector<Row> rows;
  for (int c = AXClientError::failure; c <= AXClientError::unknown; ++c) {
    // -25200 ... -25214 in the order of the cases; unknown is any other code.
    const auto code = static_cast<ax::AXError>(c == AXClientError::unknown ? -1 : -25200 - c);
    rows.push_back({.answer = code, .text = told(MenuBarError::unknown)});
  }
  rows[AXClientError::cannotComplete].text = told(MenuBarError::timedOut);
  rows[AXClientError::cannotComplete].ends = "unanswered";
  rows[AXClientError::illegalArgument].text = told(MenuBarError::tooDeep);
  rows[AXClientError::apiDisabled].text = told(MenuBarError::apiDisabled);
  rows[AXClientError::invalidUIElement].text =
      "The app changed its menus: \xE2\x80\x9CQuit\xE2\x80\x9D is no longer in File. Nothing was "
      "clicked.";
  // The guards' own refusals, and what stands in the way of a failed press.
  rows.push_back({.answer = ax::kAXErrorSuccess,
                  .obstacle = ax::PressObstacle::modalDialog,
                  .text = told(MenuBarError::dialogOpen)});
  rows.push_back({.answer = ax::kAXErrorSuccess,
                  .disabled = true,
                  .text = told(MenuBarError::elementDisabled)});
  rows.push_back({.answer = ax::kAXErrorFailure,
                  .obstacle = ax::PressObstacle::keyboardHeld,
                  .text = told(MenuBarError::keyboardHeld)});
  rows.push_back({.answer = ax::kAXErrorFailure,
                  .obstacle = ax::PressObstacle::notAnswering,
                  .text = told(MenuBarError::timedOut),
                  .ends = "unanswered"});
  rows.push_back({.answer = ax::kAXErrorSuccess, .text = "pressed", .ends = "pressed"});
  // The reads before the press fail as the press would.
  const auto failedRead = [&](ax::AXError read, ax::PressObstacle in, std::string text,
                              const char* ends = "refused") {
    rows.push_back({.answer = ax::kAXErrorSuccess,
                    .obstacle = in,
                    .text = std::move(text),
                    .ends = ends,
                    .titleRead = read});
  };
  failedRead(ax::kAXErrorCannotComplete, ax::PressObstacle::none, told(MenuBarError::timedOut),
             "unanswered");
  failedRead(ax::kAXErrorCannotComplete, ax::PressObstacle::keyboardHeld,
             told(MenuBarError::keyboardHeld));
  failedRead(ax::kAXErrorFailure, ax::PressObstacle::none, told(MenuBarError::unknown));
  failedRead(ax::kAXErrorAPIDisabled, ax::PressObstacle::none, told(MenuBarError::apiDisabled));
  // Gone from where it was read, as its press reads the titles (at its first step and its last):
  // looked for again by its titles, and found, but still not showing them at the press.
  failedRead(
      ax::kAXErrorInvalidUIElement, ax::PressObstacle::none,
      "The app changed its menus: \xE2\x80\x9CQuit\xE2\x80\x9D is no longer in File. Nothing "
      "was clicked.");

  // `failReads` makes the row's reads fail once the menus were read.
  const auto panelSays = [&](const std::function<void()>& failReads) {
    auto engine = MenuBarService::MenuBarService::make(app.client);
    const auto client = MenuBarService::MenuBarServiceClient::forService(engine);
    return platform::withDependencies(
        [&](platform::DependencyValues& values) {
          values.set<MenuBarService::PressObstacleKey>([this](pid_t, bool) { return obstacle; });
        },
        [&]() -> std::string {
          platform::blockingWait(client.getMenuBar({4242, "org.example.app", "Example", {}}));
          failReads();
          // As the panel's effect: the session starts with the Return and goes to the press.
          const auto session = pressSession();
          try {
            platform::blockingWait(client.click(4242, {0, 0, 2}, session));
          } catch (const MenuBarError& error) {
            return refusalMessage(error.message(), session->end(refusalOf(&error)));
          } catch (const std::exception& error) {
            return refusalMessage(error.what(), session->end(refusalOf(nullptr)));
          }
          session->end(platform::PressOutcome::pressed);
          return "pressed";
        });
  };
  const auto quit = [](bool disabled) {
    return mock::item("Quit", {{"AXEnabled", mock::boolean(!disabled)}});
  };
  for (const Row& row : rows) {
    app.change({mock::menu(
        "File", {mock::menu("Open", {mock::item("Recent")}), mock::item(""), quit(row.disabled)})});
    app.failAction("0.0.2", row.answer);
    const auto failReads = [&] {
      if (row.titleRead) app.failRead("0.0", "AXTitle", *row.titleRead);
    };
    obstacle = row.obstacle;
    for (const std::size_t withheld : {std::size_t{0}, std::size_t{2}}) {
      SCOPED_TRACE(row.text + " (" + std::to_string(row.answer) + "), withheld " +
                   std::to_string(withheld));
      keysWithheld = withheld;
      const std::string text =
          row.text + (withheld > 0 && std::string_view(row.ends) == "unanswered"
                          ? " Keys typed after Return were not delivered."
                          : "");
      const std::size_t tries = pressed().size();
      sessionEnds.clear();
      EXPECT_EQ(panelSays(failReads), text);
      app.clearReadFailure("0.0", "AXTitle");
      EXPECT_EQ(sessionEnds, std::vector<std::string>{row.ends});
      sessionEnds.clear();
      failReads();
      CliRun r = run({"select", "-t", "File", "-t", "Quit", "0", "0", "2"});
      app.clearReadFailure("0.0", "AXTitle");
      EXPECT_EQ(r.status, row.text == "pressed" ? 0 : 1);
      EXPECT_EQ(r.err, row.text == "pressed" ? "" : "Error: " + text + "\n");
      EXPECT_EQ(sessionEnds, std::vector<std::string>{row.ends});
      if (row.obstacle == ax::PressObstacle::modalDialog || row.disabled) {
        EXPECT_EQ(pressed().size(), tries) << "pressed past a guard";
      }
    }
  }
}

// The item ran, but the keys typed meanwhile were withheld as the hold let them go (no window of
// the application had the keyboard then): select succeeds and says so, as the panel does, without
// telling the person to try again.
TEST_F(CommandTree, ASelectWhoseKeysWereWithheldAfterTheItemRanSaysSo) {
  namespace mock = MenuBarService::testing;
  app.change({mock::menu("File", {mock::item("Open"), mock::item("Quit")})});
  for (const std::size_t withheld : {std::size_t{0}, std::size_t{2}}) {
    SCOPED_TRACE(withheld);
    keysWithheldLater = withheld;
    sessionEnds.clear();
    const CliRun r = run({"select", "0", "0", "1"});
    // The item ran: the command succeeds, and says what became of the keys.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, withheld == 0
                         ? ""
                         : "This menu item ran, but keys typed after Return were not delivered.\n");
    EXPECT_EQ(sessionEnds, std::vector<std::string>{"pressed"});
  }
}

// Without titles to look the item up by, a menu that vanishes while `select` walks the path is
// said to be gone, in the panel's words, not taken for a path that never named an item.
TEST_F(CommandTree, AMenuThatVanishesOnThePathIsSaidToBeGone) {
  app.failRead("0.0", "AXChildren", platform::ax::kAXErrorInvalidUIElement);
  const CliRun r = run({"select", "0", "0", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: " + std::string(MenuBarError(MenuBarError::elementNotFound).message()) + "\n");
  EXPECT_TRUE(pressed().empty());
}

TEST_F(CommandTree, AMalformedRuleIsReportedBeforeTheApplicationIsLookedFor) {
  hasOwner = false;
  CliRun r = run({"list", "-p", "title =="});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: Invalid rule \"title ==\": column", 0), 0u) << r.err;
  EXPECT_TRUE(requests.empty());
}

TEST_F(CommandTree, ALongRuleIsQuotedAroundTheErrorOnly) {
  // 60,000 characters, the mistake in the middle.
  std::string rule;
  for (int k = 0; k < 2000; ++k) rule += "title == 'a' OR ";
  const std::size_t mistake = rule.size();
  rule += "title === 'b'";
  while (rule.size() < 60000) rule += " OR title == 'c'";
  CliRun r = run({"list", "-p", rule.c_str()});
  EXPECT_EQ(r.status, 1);
  EXPECT_LT(r.err.size(), 400u) << r.err.substr(0, 400);
  EXPECT_NE(r.err.find("title === 'b'"), std::string::npos) << r.err;
  // The third "=" is where the parser stops.
  EXPECT_NE(r.err.find("column " + std::to_string(mistake + 9)), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" of " + std::to_string(rule.size()) + ")"), std::string::npos) << r.err;
}

TEST_F(CommandTree, WithoutADisplayTheMessageSaysSo) {
  hasOwner = false;
  options.missingDisplay = [] { return std::optional<std::string>("There is no X display."); };
  EXPECT_EQ(run({"list"}).err, "Error: There is no X display.\n");
  EXPECT_EQ(run({"select", "0", "0", "0"}).err, "Error: There is no X display.\n");
  options.missingDisplay = [] { return std::optional<std::string>(); };
  EXPECT_EQ(run({"list"}).err, "Error: Failed to get the menu bar owning application.\n");
}

// DISPLAY can hold anything: a display nobody serves is named, but only its head.
TEST(MissingDisplay, AnUnservedDisplayIsNamedAndALongNameIsCut) {
  const char* saved = std::getenv("DISPLAY");
  const std::string kept = saved ? saved : "";
  const std::string huge = ":" + std::string(100'000, '9');
  const struct {
    std::string display;
    std::string expected;  // a part of the message
    std::size_t longest;
  } cases[] = {{"", "DISPLAY is not set", 200},
               {":987", "cannot open \":987\"", 200},
               {huge, "cannot open \":999", 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display.substr(0, 10));
    ::setenv("DISPLAY", c.display.c_str(), 1);
    const auto message = missingDisplay();
    ASSERT_TRUE(message);
    EXPECT_NE(message->find(c.expected), std::string::npos) << message->substr(0, 300);
    EXPECT_LE(message->size(), c.longest) << message->substr(0, 300);
  }
  EXPECT_NE(missingDisplay()->find("…\""), std::string::npos);
  if (saved) {
    ::setenv("DISPLAY", kept.c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
}

// An output stream whose writes fail, as on a full disk.
class FailingBuffer final : public std::streambuf {
 protected:
  int_type overflow(int_type) override {
    errno = ENOSPC;
    return traits_type::eof();
  }
};

TEST_F(CommandTree, AResultThatCannotBeWrittenIsAFailure) {
  FailingBuffer full;
  std::ostream out(&full);
  std::ostringstream err;
  const char* args[] = {"tavrel-cli", "list"};
  const int status = platform::withDependencies(
      [&](platform::DependencyValues& values) {
        values.set<MenuBarOwnerKey>([]() -> QuorKit::NSRunningApplicationPtr {
          return std::make_shared<QuorKit::NSRunningApplication>(
              QuorKit::NSRunningApplication::Description{.pid = 4242},
              QuorKit::NSRunningApplication::State{});
        });
        values.update<MenuBarService::MenuBarServiceClient>(
            [&](MenuBarService::MenuBarServiceClient& c) {
              c.getMenuBar = [this](MenuBarService::MenuBarServiceFetchRequest)
                  -> platform::Task<MenuBarService::MenuBar> {
                co_return MenuBarService::MenuBar{menuBar, std::nullopt};
              };
            });
      },
      [&] { return runTavrelCLI(2, args, out, err, options); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err.str(),
            "Error: Failed to write the result to standard output: No space left on device.\n");
}

// The application in front that keeps a call waiting is named once it has not answered for a
// while, with how long the command waits; a slow read of an application that answers is not
// announced, whatever it takes.
TEST_F(CommandTree, AnApplicationThatDoesNotAnswerIsNamedOnce) {
  options.announceAfter = std::chrono::milliseconds(50);
  slowFetch = std::chrono::milliseconds(600);
  std::optional<std::chrono::steady_clock::time_point> silent;
  options.silentSince = [&] { return silent; };
  EXPECT_EQ(run({"list"}).err, "") << "an application that answers";

  silent = std::chrono::steady_clock::now();
  CliRun list = run({"list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(
      list.err,
      "Example (process 4242) is not answering; waiting up to 2 minutes for it\xE2\x80\xA6\n");
  options.onTerminal = true;
  EXPECT_EQ(run({"list"}).err,
            "Example (process 4242) is not answering; waiting up to 2 minutes for it\xE2\x80\xA6 "
            "Press Ctrl-C to stop waiting.\n");

  slowFetch = std::chrono::milliseconds(0);
  options.announceAfter = std::chrono::milliseconds(5000);
  EXPECT_EQ(run({"list"}).err, "") << "an answer in time is not announced";
  EXPECT_EQ(notAnsweringNotice("Mousepad", 7, false),
            "Mousepad (process 7) is not answering; waiting up to 2 minutes for it\xE2\x80\xA6\n");
}

}  // namespace
}  // namespace TavrelCLICore
