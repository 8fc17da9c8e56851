#include "Packages/TavrelCLICore/Internal/TavrelCLI.h"

#include <cstdlib>
#include <optional>
#include <ostream>

#include "Packages/MenuBarService/Public/MenuBarService.h"
#include "Packages/TavrelCLICore/Internal/CLIError.h"
#include "Packages/TavrelCLICore/Internal/MenuItemOperations.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Unicode.h"
#include "Platform/X11/Connection.h"

namespace TavrelCLICore {
namespace {

// "2 minutes", "6 seconds".
std::string spelled(std::chrono::seconds duration) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(duration);
  if (minutes.count() > 0 && minutes == duration) {
    return std::to_string(minutes.count()) + (minutes.count() == 1 ? " minute" : " minutes");
  }
  return std::to_string(duration.count()) + (duration.count() == 1 ? " second" : " seconds");
}

// Says, once, which application keeps `list` waiting, as soon as it has not answered for a while
// (RunOptions::silentSince): a stopped or hung application otherwise keeps `list` silent through
// the engine's two-minute retry. A slow read of an application that answers is not announced.
// Silent when the command ends first, and for `select`, which gives up at its deadline: there is
// no wait to announce then.
class WaitNotice final {
 public:
  WaitNotice(std::ostream& err, const RunOptions& options, bool list)
      : err_(err), options_(options), list_(list) {}

  void target(const QuorKit::NSRunningApplication& application) {
    if (!list_) return;
    std::string name = application.localizedName().value_or("");
    if (name.empty()) name = application.bundleIdentifier().value_or("The application");
    watch_.start(
        options_.silentSince, options_.announceAfter,
        [this, text = notAnsweringNotice(name, application.processIdentifier(),
                                         options_.onTerminal)] { err_ << text << std::flush; });
  }
  // Ends the watch: the notice, if it was shown, is never interleaved with what follows.
  void finish() { watch_.stop(); }

 private:
  std::ostream& err_;
  const RunOptions& options_;
  const bool list_;
  SilenceWatch watch_;
};

}  // namespace

std::string notAnsweringNotice(const std::string& name, pid_t pid, bool onTerminal) {
  // `list` reads the menu bar by the engine's retry.
  const std::chrono::nanoseconds wait =
      MenuBarService::MenuBarServiceParameters{}.menuBarRetryTimeout;
  return name + " (process " + std::to_string(pid) + ") is not answering; waiting up to " +
         spelled(std::chrono::duration_cast<std::chrono::seconds>(wait)) + " for it\u2026" +
         (onTerminal ? " Press Ctrl-C to stop waiting." : "") + "\n";
}

std::optional<std::string> missingDisplay() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') {
    return "There is no X display: DISPLAY is not set. Run tavrel-cli inside your X11 desktop "
           "session.";
  }
  if (!platform::x11::Connection::open(display)) {
    // DISPLAY can hold anything: the message shows its head.
    return "There is no X display: cannot open \"" + platform::unicode::elided(display, 100) +
           "\". Run tavrel-cli inside your X11 desktop session.";
  }
  return std::nullopt;
}

int runTavrelCLI(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                 const RunOptions& options) {
  const CommandLine commandLine = parseCommandLine(argc, argv, out, err);
  if (commandLine.finished) return *commandLine.finished;

  WaitNotice notice(err, options, commandLine.list.has_value());
  ScopedTargetObserver observer(
      [&](const QuorKit::NSRunningApplication& application) { notice.target(application); });
  try {
    MenuItemListing listing;
    if (commandLine.list) {
      // Into `listing` itself: blockingWait would copy a result, and a large menu's listing is
      // tens of megabytes. Named: the task refers to the lambda's captures.
      auto reading = [&]() -> platform::Task<void> {
        listing = co_await listMenuItems(commandLine.list->predicate);
      };
      platform::blockingWait(reading());
    } else {
      const auto told = selectMenuItem(commandLine.select->path, commandLine.select->titles);
      notice.finish();
      // The item ran: what the person is told beside it does not make it a failure.
      if (told) err << *told << '\n' << std::flush;
      return 0;
    }
    notice.finish();
    // The items that were read are the result; that they are not all of them is said beside it.
    if (listing.cutMessage) err << *listing.cutMessage << '\n' << std::flush;
    return writeResult(out, err, [&](std::ostream& stream) { writeJSON(stream, listing.output); });
  } catch (...) {
    notice.finish();
    CLIError error = toCLIError(std::current_exception());
    // Without an X display nobody can say which application is in front: say that instead.
    if (error.kind() == CLIError::Case::invalidApp && options.missingDisplay) {
      if (auto why = options.missingDisplay()) error = CLIError::noDisplay(std::move(*why));
    }
    return writeError(err, error.message());
  }
}

}  // namespace TavrelCLICore
