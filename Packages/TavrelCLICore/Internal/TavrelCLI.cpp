#include "Packages/TavrelCLICore/Internal/TavrelCLI.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include "Packages/TavrelCLICore/Internal/CLIError.h"
#include "Packages/TavrelCLICore/Internal/MenuItemOperations.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Unicode.h"
#include "Platform/X11/Connection.h"

namespace TavrelCLICore {
namespace {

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

}  // namespace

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

  std::optional<WaitNotice> notice;
  if (options.announceWaits) notice.emplace(err, options.announceAfter);
  ScopedTargetObserver observer([&](const QuorKit::NSRunningApplication& application) {
    if (notice) notice->target(application);
  });
  try {
    MenuItemListing listing;
    if (commandLine.list) {
      listing = platform::blockingWait(listMenuItems(commandLine.list->predicate));
    } else {
      selectMenuItem(commandLine.select->path, commandLine.select->titles);
    }
    if (notice) notice->finish();
    if (!commandLine.list) return 0;
    // The items that were read are the result; that they are not all of them is said beside it.
    if (listing.cutMessage) err << *listing.cutMessage << '\n' << std::flush;
    return writeResult(out, err, listing.json);
  } catch (...) {
    if (notice) notice->finish();
    CLIError error = toCLIError(std::current_exception());
    // Without an X display nobody can say which application is in front: say that instead.
    if (error.kind() == CLIError::Case::invalidApp && options.missingDisplay) {
      if (auto why = options.missingDisplay()) error = CLIError::noDisplay(std::move(*why));
    }
    return writeError(err, error.message());
  }
}

}  // namespace TavrelCLICore
