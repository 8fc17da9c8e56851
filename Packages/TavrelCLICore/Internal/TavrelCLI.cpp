#include "Packages/TavrelCLICore/Internal/TavrelCLI.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include "Packages/TavrelCLICore/Internal/CLIError.h"
#include "Packages/TavrelCLICore/Internal/MenuItemOperations.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/X11/Connection.h"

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

// Index paths are decimal whatever they look like: "010" is 10, never octal, and "0x10", "+1",
// " 1" or a number past int are refused, because a misread index presses another item.
std::vector<int> decimalPath(const std::vector<std::string>& words) {
  std::vector<int> path;
  path.reserve(words.size());
  for (const std::string& word : words) {
    const char* first = word.data();
    const char* last = first + word.size();
    const bool digitsOnly = !word.empty() && (word.front() == '-' ? word.size() > 1 : true) &&
                            std::all_of(word.begin() + (word.front() == '-' ? 1 : 0), word.end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
    int value = 0;
    const auto [end, error] = std::from_chars(first, last, value, 10);
    if (!digitsOnly || error != std::errc() || end != last) {
      throw CLI::ConversionError("path", std::vector<std::string>{word});
    }
    path.push_back(value);
  }
  return path;
}

// On a terminal, says which application keeps the command waiting once it has waited `delay`,
// and how to stop; the engine's retry for applications that are still starting can take two
// minutes. Silent when the command ends first.
class WaitNotice final {
 public:
  WaitNotice(std::ostream& err, std::chrono::milliseconds delay) : err_(err), delay_(delay) {}
  ~WaitNotice() { finish(); }
  WaitNotice(const WaitNotice&) = delete;
  WaitNotice& operator=(const WaitNotice&) = delete;

  void target(const QuorKit::NSRunningApplication& application) {
    std::string name = application.localizedName().value_or("");
    if (name.empty()) name = application.bundleIdentifier().value_or("The application");
    const std::string text = "Waiting for " + name + " (process " +
                             std::to_string(application.processIdentifier()) +
                             ") to answer\u2026 Press Ctrl-C to stop waiting.\n";
    std::lock_guard lock(mutex_);
    if (thread_.joinable() || done_) return;
    thread_ = std::thread([this, text] {
      std::unique_lock lock(mutex_);
      if (!wake_.wait_for(lock, delay_, [this] { return done_; })) {
        err_ << text << std::flush;
      }
    });
  }
  // Stops the timer; the notice, if it was shown, is never interleaved with what follows.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::ostream& err_;
  std::chrono::milliseconds delay_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  bool done_ = false;
};

// The result, or a message when it could not be written (a full disk, a closed descriptor).
int writeResult(std::ostream& out, std::ostream& err, const std::string& text,
                std::string_view end = "\n") {
  errno = 0;
  out << text << end;
  out.flush();
  if (out) return 0;
  const int error = errno;
  return fail(err, std::string("Failed to write the result to standard output") +
                       (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) +
                       ".");
}

}  // namespace

std::optional<std::string> missingDisplay() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') {
    return "There is no X display: DISPLAY is not set. Run tavrel-cli inside your X11 desktop "
           "session.";
  }
  if (!platform::x11::Connection::open(display)) {
    return std::string("There is no X display: cannot open \"") + display +
           "\". Run tavrel-cli inside your X11 desktop session.";
  }
  return std::nullopt;
}

int runTavrelCLI(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                 const RunOptions& options) {
  CLI::App app{kRootAbstract, "tavrel-cli"};
  app.require_subcommand(0, 1);

  TavrelCLI::List list;
  CLI::App* listCommand = app.add_subcommand("list", kListAbstract);
  listCommand->footer(listFooter());
  listCommand->add_option("-p,--predicate", list.predicate, kPredicateHelp);

  TavrelCLI::Select select;
  std::vector<std::string> pathWords;
  CLI::App* selectCommand = app.add_subcommand("select", kSelectAbstract);
  selectCommand->add_option("path", pathWords, kPathHelp)->required()->type_name("INT");
  // Indices are numbers: "-1" is an index (out of range), not an option.
  selectCommand->positionals_at_end();

  try {
    app.parse(argc, argv);
    if (selectCommand->parsed()) select.path = decimalPath(pathWords);
  } catch (const CLI::CallForHelp&) {
    return writeResult(out, err, app.help(), "");
  } catch (const CLI::CallForAllHelp&) {
    return writeResult(out, err, app.help("", CLI::AppFormatMode::All), "");
  } catch (const CLI::ParseError& error) {
    return fail(err, error.what());
  }

  if (listCommand->parsed() || selectCommand->parsed()) {
    std::optional<WaitNotice> notice;
    if (options.announceWaits) notice.emplace(err, options.announceAfter);
    ScopedTargetObserver observer([&](const QuorKit::NSRunningApplication& application) {
      if (notice) notice->target(application);
    });
    try {
      std::string json;
      if (listCommand->parsed()) {
        json = platform::blockingWait(listMenuItems(list.predicate));
      } else {
        selectMenuItem(select.path);
      }
      if (notice) notice->finish();
      return listCommand->parsed() ? writeResult(out, err, json) : 0;
    } catch (...) {
      if (notice) notice->finish();
      CLIError error = toCLIError(std::current_exception());
      // Without an X display nobody can say which application is in front: say that instead.
      if (error.kind() == CLIError::Case::invalidApp && options.missingDisplay) {
        if (auto why = options.missingDisplay()) error = CLIError::noDisplay(std::move(*why));
      }
      return fail(err, error.message());
    }
  }
  // The root has no run of its own.
  return writeResult(out, err, app.help(), "");
}

}  // namespace TavrelCLICore
