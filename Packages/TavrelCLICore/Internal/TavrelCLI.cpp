#include "Packages/TavrelCLICore/Internal/TavrelCLI.h"

#include <CLI/CLI.hpp>

#include <ostream>

#include "Packages/TavrelCLICore/Internal/CLIError.h"
#include "Packages/TavrelCLICore/Internal/MenuItemOperations.h"
#include "Platform/Concurrency/Task.h"

namespace TavrelCLICore {
namespace {

// The en dashes (U+2013) in these texts are the tool's own spelling.
constexpr const char* kRootAbstract = "A command\u2013line interface to Tavrel.";
constexpr const char* kListAbstract = "List all menu items of the menu bar owning application.";
constexpr const char* kListDiscussion =
    "The output of this command is a JSON\u2013compatible string that resolves into a top "
    "level\u2013dictionary. This dictionary contains a single key, \"items\", whose value is an "
    "array of objects, each of which has the following shape:\n"
    "- title: a string.\n"
    "- path: an array of strings, representing the titles of the menu items leading to this "
    "item, including the title of the item itself.\n"
    "- indices: an array of integers, representing the positional indices of the menu items "
    "leading to this item, including the index of the item itself.\n"
    "- shortcut: an optional string, representing the menu item's key equivalent.\n"
    "- mark: an optional string. This is the character prefixing some menu items, usually a "
    "checkmark.\n"
    "- bundle_id: an optional string (an application may not have a bundle identifier).\n"
    "The response doesn't include menu bar items, sub\u2013menus or disabled menu items.";
constexpr const char* kPredicateHelp = "An NSPredicate compatible format string.";
constexpr const char* kPredicateDiscussion =
    "The predicate supports the following properties:\n"
    "- title: string.\n"
    "- path: string.\n"
    "- appName: string.\n"
    "- bundleIdentifier: string.\n"
    "- index: integer.\n"
    "- depth: integer.\n"
    "To learn how to properly specify the values of these properties, see Tavrel's online user "
    "guide.";
constexpr const char* kSelectAbstract = "Click the specified menu item.";
constexpr const char* kPathHelp =
    "A list composed of the positional indices of the menu item's ancestors, and the menu "
    "item's own index.";

// CLI11 prints option help on one line; the predicate's discussion goes in the footer.
std::string listFooter() {
  return std::string(kListDiscussion) + "\n\n--predicate: " + kPredicateDiscussion;
}

int fail(std::ostream& err, const std::string& message) {
  err << "Error: " << message << '\n';
  return 1;
}

}  // namespace

int runTavrelCLI(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app{kRootAbstract, "tavrel-cli"};
  app.require_subcommand(0, 1);

  TavrelCLI::List list;
  CLI::App* listCommand = app.add_subcommand("list", kListAbstract);
  listCommand->footer(listFooter());
  listCommand->add_option("-p,--predicate", list.predicate, kPredicateHelp);

  TavrelCLI::Select select;
  CLI::App* selectCommand = app.add_subcommand("select", kSelectAbstract);
  selectCommand->add_option("path", select.path, kPathHelp)->required();
  // Indices are numbers: "-1" is an index (out of range), not an option.
  selectCommand->positionals_at_end();

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    out << app.help("", CLI::AppFormatMode::All);
    return 0;
  } catch (const CLI::ParseError& error) {
    return fail(err, error.what());
  }

  try {
    if (listCommand->parsed()) {
      std::string json = platform::blockingWait(listMenuItems(list.predicate));
      out << json << '\n';
      return 0;
    }
    if (selectCommand->parsed()) {
      selectMenuItem(select.path);
      return 0;
    }
  } catch (...) {
    return fail(err, toCLIError(std::current_exception()).message());
  }
  // The root has no run of its own.
  out << app.help();
  return 0;
}

}  // namespace TavrelCLICore
