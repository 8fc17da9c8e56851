#include <gtest/gtest.h>

#include <sstream>

#include "Packages/MenuBarService/Public/MenuBarServiceClient.h"
#include "Packages/TavrelCLICore/Internal/CLIError.h"
#include "Packages/TavrelCLICore/Internal/CLIOutput.h"
#include "Packages/TavrelCLICore/Internal/MenuItemOperations.h"
#include "Packages/TavrelCLICore/Internal/TavrelCLI.h"
#include "Platform/Dependencies/Testing.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"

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
       "No Accessibility permissions. Grant access in System Settings\xE2\x80\xA6"},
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

// Runs the command tree with the workspace and the engine replaced.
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
          values.update<QuorKit::NSWorkspaceClient>([&](QuorKit::NSWorkspaceClient& c) {
            c.menuBarOwningApplication = [this]() -> QuorKit::NSRunningApplicationPtr {
              if (!hasOwner) return nullptr;
              QuorKit::NSRunningApplication::Description d;
              d.pid = 4242;
              d.bundleIdentifier = "org.example.app";
              return std::make_shared<QuorKit::NSRunningApplication>(
                  d, QuorKit::NSRunningApplication::State{});
            };
          });
          values.update<MenuBarService::MenuBarServiceClient>(
              [&](MenuBarService::MenuBarServiceClient& c) {
                c.getMenuBar = [this](MenuBarService::MenuBarServiceFetchRequest request)
                    -> platform::Task<std::vector<MenuItem>> {
                  requests.push_back(request);
                  if (failure) throw *failure;
                  co_return menuBar;
                };
              });
        },
        [&] { return runTavrelCLI(static_cast<int>(args.size()), args.data(), out, err); });
    return CliRun{status, out.str(), err.str()};
  }

  bool hasOwner = true;
  std::optional<MenuBarError> failure;
  std::vector<MenuItem> menuBar{item({0, 0}, "File", MenuItem::Role::menuBarItem,
                                     {item({0, 0, 0}, "New/Old", MenuItem::Role::menuItem)})};
  std::vector<MenuBarService::MenuBarServiceFetchRequest> requests;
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

}  // namespace
}  // namespace TavrelCLICore
