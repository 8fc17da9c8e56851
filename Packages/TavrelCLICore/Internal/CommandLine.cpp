/*
 * Turns the program's arguments into a command to run or an exit status, and writes results and
 * errors with the status that goes with each. The parser declares its options with CLI11, which
 * fills local variables during the parse; these are then moved or converted into the returned
 * value, and no command is run here. A help request and a usage error both arrive as exceptions
 * and leave as a finished status, taken from the return value of the function that wrote the text.
 */
#include "Packages/TavrelCLICore/Internal/CommandLine.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ostream>

namespace TavrelCLICore {
namespace {

// The en dashes (U+2013) in these texts are the tool's own spelling.
constexpr const char* kRootAbstract = "A command\u2013line interface to Tavrel.";
constexpr const char* kListAbstract = "List all menu items of the menu bar owning application.";
// The keys described here are the ones writeJSON writes, so a change to either has to be made in
// both. An optional value that is absent has its key left out, not written as null.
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
constexpr const char* kTitleHelp =
    "The titles of the menu item's ancestors and its own, as list prints them in \"path\", one "
    "--title each; fewer name the last levels, the item's own title last. The item is pressed "
    "only while it still shows them: when the application changed its menus since list, the item "
    "with these titles is pressed where it now is, or nothing is.";
// Indices count from zero, and pressAt ignores the value of the first, which stands for the menu
// bar: "0 1 5" is the sixth item in the menu of the second menu-bar entry.
constexpr const char* kPathHelp =
    "A list composed of the positional indices of the menu item's ancestors, and the menu "
    "item's own index.";

// CLI11 prints option help on one line; the predicate's discussion goes in the footer.
std::string listFooter() {
  return std::string(kListDiscussion) + "\n\n--predicate: " + kPredicateDiscussion;
}

// Index paths are decimal whatever they look like: "010" is 10, never octal, and "0x10", "+1",
// " 1" or a number past int are refused, because a misread index presses another item.
std::vector<int> decimalPath(const std::vector<std::string>& words) {
  std::vector<int> path;
  path.reserve(words.size());
  for (const std::string& word : words) {
    const char* first = word.data();
    const char* last = first + word.size();
    // One leading minus is let through if a digit follows, so "-1" becomes -1 and is turned down
    // later as naming no item, while "-" alone and an empty word fail here.
    const bool digitsOnly = !word.empty() && (word.front() == '-' ? word.size() > 1 : true) &&
                            std::all_of(word.begin() + (word.front() == '-' ? 1 : 0), word.end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
    int value = 0;
    const auto [end, error] = std::from_chars(first, last, value, 10);
    // A number too large for int, such as "99999999999", passes the digit test and is caught by
    // the error code.
    if (!digitsOnly || error != std::errc() || end != last) {
      throw CLI::ConversionError("path", std::vector<std::string>{word});
    }
    path.push_back(value);
  }
  return path;
}

}  // namespace

int writeError(std::ostream& err, const std::string& message) {
  err << "Error: " << message << '\n';
  return 1;
}

// Shares the flush and the failure report with the overload below by wrapping the text in a
// writer.
int writeResult(std::ostream& out, std::ostream& err, const std::string& text,
                std::string_view end) {
  return writeResult(
      out, err, [&](std::ostream& stream) { stream << text; }, end);
}

int writeResult(std::ostream& out, std::ostream& err,
                const std::function<void(std::ostream&)>& write, std::string_view end) {
  // Cleared first so that a value left by an earlier call is not reported as the cause of this
  // failure.
  errno = 0;
  write(out);
  out << end;
  // Buffered output may fail only when it is flushed, so the stream is tested after this.
  out.flush();
  if (out) return 0;
  const int error = errno;
  return writeError(
      err, std::string("Failed to write the result to standard output") +
               (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) + ".");
}

CommandLine parseCommandLine(int argc, const char* const* argv, std::ostream& out,
                             std::ostream& err) {
  CLI::App app{kRootAbstract, "tavrel-cli"};
  app.require_subcommand(0, 1);

  // CLI11 holds a reference to the predicate and fills it during the parse, so this object must
  // stay in place until then.
  TavrelCLI::List list;
  CLI::App* listCommand = app.add_subcommand("list", kListAbstract);
  listCommand->footer(listFooter());
  listCommand->add_option("-p,--predicate", list.predicate, kPredicateHelp);

  // Kept as text so that decimalPath, not the library's own number conversion, decides what counts
  // as an index.
  std::vector<std::string> pathWords;
  CLI::App* selectCommand = app.add_subcommand("select", kSelectAbstract);
  std::vector<std::string> titles;
  // Each use takes one value and repeated uses add up in order: "-t File -t Open 0 1 5" gives the
  // titles File and Open and leaves three index words.
  selectCommand->add_option("-t,--title", titles, kTitleHelp)
      ->expected(1)
      ->allow_extra_args(false)  // the indices that follow are no titles
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->type_name("TITLE");
  selectCommand->add_option("path", pathWords, kPathHelp)->required()->type_name("INT");
  // Indices are numbers: "-1" is an index (out of range), not an option.
  selectCommand->positionals_at_end();

  CommandLine parsed;
  try {
    app.parse(argc, argv);
    // list prints no empty title (an untitled level is left out of "path"): an empty one is a
    // mistake in the command, said before any application is read. CLI11 passes an empty value
    // by its validators.
    if (std::find(titles.begin(), titles.end(), std::string()) != titles.end()) {
      throw CLI::ValidationError("--title",
                                 "a title is never empty; list prints the titles in "
                                 "\"path\"");
    }
    // Converted inside the try block, so that a refused index word is reported as a usage error.
    if (selectCommand->parsed()) parsed.select = TavrelCLI::Select{decimalPath(pathWords), titles};
  } catch (const CLI::CallForHelp&) {
    parsed.finished = writeResult(out, err, app.help(), "");
  } catch (const CLI::CallForAllHelp&) {
    parsed.finished = writeResult(out, err, app.help("", CLI::AppFormatMode::All), "");
  } catch (const CLI::ParseError& error) {
    parsed.finished = writeError(err, error.what());
  }
  // A subcommand may already count as parsed when a later argument fails, so a finished run
  // returns before that is looked at.
  if (parsed.finished) return parsed;
  if (listCommand->parsed()) {
    parsed.list = std::move(list);
  } else if (!parsed.select) {
    // The root has no run of its own.
    parsed.finished = writeResult(out, err, app.help(), "");
  }
  return parsed;
}

}  // namespace TavrelCLICore
