#include "Packages/TavrelCLICore/Internal/MenuItemOperations.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <stdexcept>

#include "Branchwise/TreeNode.h"
#include "Packages/MenuBarService/Public/ItemLocation.h"
#include "Packages/MenuBarService/Public/MenuBarService.h"
#include "Packages/MenuBarService/Public/MenuBarServiceClient.h"
#include "Packages/MenuBarService/Public/PressGuards.h"
#include "Packages/TavrelCLICore/Internal/CLIError.h"
#include "Packages/TavrelCLICore/Internal/CommandLine.h"
#include "Packages/TavrelCLICore/Internal/PressKeys.h"
#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/Answering.h"
#include "Platform/Accessibility/Diagnosis.h"
#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/Unimplemented.h"
#include "Platform/Logging/Logger.h"
#include "Platform/X11/HandOffTiming.h"
#include "QuorKit/Dependencies/NSWorkspace.h"
#include "Ulmora/Public/AXClient.h"
#include "Ulmora/Public/Attributes.h"

namespace TavrelCLICore {
namespace {

// Runs this program again as a process of its own that outlives the command and carries out a
// close of the press (`words`, platform::ax::handOffPressCloses) once the application answers:
// in a session of its own, with no signal blocked, and none of the command's output streams
// (a caller reading them to their end would wait for it) but a terminal or a file for its log.
void keepPressClose(const std::string& words) {
  posix_spawn_file_actions_t streams;
  posix_spawnattr_t attributes;
  if (::posix_spawn_file_actions_init(&streams) != 0) return;
  if (::posix_spawnattr_init(&attributes) != 0) {
    ::posix_spawn_file_actions_destroy(&streams);
    return;
  }
  struct stat err {};
  const bool errHoldsReader =
      ::fstat(STDERR_FILENO, &err) != 0 || S_ISFIFO(err.st_mode) || S_ISSOCK(err.st_mode);
  for (int fd = 0; fd <= (errHoldsReader ? 2 : 1); ++fd)
    ::posix_spawn_file_actions_addopen(&streams, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  sigset_t none;
  sigset_t all;
  ::sigemptyset(&none);
  ::sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &all);
  ::posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string program = "tavrel-cli";
  std::string keep = kKeepPressClose;
  std::string described = words;
  char* const argv[] = {program.data(), keep.data(), described.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, "/proc/self/exe", &streams, &attributes, argv, environ) != 0)
    platform::Logger(platform::logs::accessibility)
        .error("the menus a press opened cannot be closed after the command: no process for it");
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&streams);
}

// The keys withheld after a press that ran had ended, once the hold has let them go (a window the
// item opened may be awaited for them first): the program waits for that before it exits anyway.
std::size_t keysWithheldAfterEnd(platform::PressSession& session) {
  auto gone = std::make_shared<std::promise<std::size_t>>();
  std::future<std::size_t> withheld = gone->get_future();
  session.whenKeysGone([gone](std::size_t count) { gone->set_value(count); });
  return withheld.wait_for(platform::x11::handoff::kPressHoldLimit) == std::future_status::ready
             ? withheld.get()
             : 0;
}

TargetObserver& targetObserver() {
  static TargetObserver observer;
  return observer;
}

using MenuBarService::MenuBarError;
using MenuBarService::MenuItem;

QuorKit::NSRunningApplicationPtr owningApplication() {
  auto application = platform::dependency<MenuBarOwnerKey>()();
  if (!application) throw CLIError::invalidApp();
  if (targetObserver()) targetObserver()(*application);
  return application;
}

// Takes the texts of `item`, which is left without them: a listing of a large menu holds its
// titles once.
CLIItem takeItem(MenuItem& item, const std::optional<std::string>& bundleIdentifier) {
  return CLIItem{.title = std::move(item.title).value_or(""),
                 .path = std::move(item.path),
                 .indices = std::vector<int>(item.id.begin(), item.id.end()),
                 .shortcut = std::move(item.commandLabel),
                 .mark = std::move(item.mark),
                 .bundleId = bundleIdentifier};
}

// The index path as given on the command line.
std::string spelledPath(const std::vector<int>& path) {
  std::string spelled;
  for (int index : path) spelled += (spelled.empty() ? "" : " ") + std::to_string(index);
  return spelled;
}

// What `select` says of an index path that names nothing it presses, with the path as given.
CLIError noItemAt(const std::vector<int>& path, bool opensMenu) {
  const std::string spelled = spelledPath(path);
  return CLIError::noItem(opensMenu ? spelled +
                                          " names a menu, not a menu item: select one of its "
                                          "items."
                                    : "No menu item at " + spelled + ".");
}

// What `select` says of titles that no item shows, neither at `path` nor anywhere else.
CLIError noItemWithTitles(const std::vector<int>& path, const std::vector<std::string>& titles) {
  std::string shown;
  for (const auto& title : titles) shown += (shown.empty() ? "" : " \u203A ") + title;
  return CLIError::noItem("No menu item at " + spelledPath(path) + " has the title" +
                          (titles.size() > 1 ? "s" : "") + " \u201C" + shown +
                          "\u201D. Nothing was clicked.");
}

// Whether titles that no item shows can be those of an item that was at `path` when `list` ran:
// the menus it stood in are still there and show the titles given for them, only the item's own
// title is missing, and its place is gone (a recent-file or window list that got shorter). Titles
// that fit nowhere along the path never named an item there, and a title given alone names no
// menu that would show where the item stood. An item still at the path under another title tells
// nothing either: a title its menu never had looks the same as one it lost, and only the first is
// said for sure. `atPath`: the element the indices name, when they name one; `whole` is the
// titled path that `given` stand for (wholeTitles). An answer that cannot be read keeps the
// benefit of the doubt.
bool couldHaveChanged(Ulmora::AXClientProtocol& ax, const std::vector<int>& path,
                      const std::optional<Ulmora::UIElement>& atPath,
                      const std::vector<Ulmora::UIElement>& levels,
                      const std::vector<std::string>& given,
                      const std::vector<std::string>& whole) {
  if (path.size() < 2 || given.size() < 2) return false;
  try {
    // Read anew: it may have vanished since the indices were followed, which is a change.
    const auto shown = atPath ? MenuBarService::readLevelTitles(ax, {*atPath}) : std::nullopt;
    if (shown && MenuBarService::titledPath(*shown) != std::vector<std::string>{whole.back()})
      return false;
  } catch (const Ulmora::AXClientError&) {
    return true;
  }
  const std::size_t ancestors = path.size() - 2;  // below the menu bar, above the item
  if (levels.size() < ancestors) return false;
  try {
    const auto shown = MenuBarService::readLevelTitles(
        ax, std::vector<Ulmora::UIElement>(levels.begin(), levels.begin() + ancestors));
    if (!shown) return true;  // a menu vanished meanwhile: the menus did change
    return MenuBarService::titledPath(*shown) ==
           std::vector<std::string>(whole.begin(), whole.end() - 1);
  } catch (const Ulmora::AXClientError&) {
    return true;
  }
}

// A read around the press that fails says what the panel's press says of the same failure
// (MenuBarService::pressFailure: busy, or what stands in the way; the bus; an element gone);
// only an attribute the element does not have means that it is not there. With
// `vanishedThrows`, an element that vanished is passed on to the check that looks the item up
// again.
template <class Read>
auto readOrNothing(pid_t pid, Read&& read, bool vanishedThrows = false)
    -> std::optional<decltype(read())> {
  try {
    return read();
  } catch (const Ulmora::AXClientError& error) {
    if (error.value == Ulmora::AXClientError::noValue ||
        error.value == Ulmora::AXClientError::attributeUnsupported)
      return std::nullopt;
    if (vanishedThrows && error.value == Ulmora::AXClientError::invalidUIElement) throw;
    throw CLIError::menuBar(MenuBarService::pressFailure(error.value, pid));
  }
}

// The titled path that `titles` stand for at `path`. `list` prints an item's titles from its
// menu-bar entry down; fewer name its last levels, its own title last (`-t Paste 0 1 5`: the item
// at 0 1 5 while it is titled Paste), and the menus above them are those the indices name, as
// they are titled now. Titles given for menus that show others at those indices never named an
// item there. Menus the indices do not reach leave the titles as they are.
std::vector<std::string> wholeTitles(Ulmora::AXClientProtocol& ax, pid_t pid,
                                     const std::vector<int>& path,
                                     const std::vector<Ulmora::UIElement>& levels,
                                     const std::vector<std::string>& titles) {
  if (path.size() < 3 || levels.size() < path.size() - 2) return titles;
  const std::vector<Ulmora::UIElement> ancestors(levels.begin(), levels.begin() + path.size() - 2);
  const auto read =
      readOrNothing(pid, [&] { return MenuBarService::readLevelTitles(ax, ancestors); });
  if (!read || !*read) return titles;
  const std::vector<std::string> menus = MenuBarService::titledPath(**read);
  if (titles.size() > menus.size()) return titles;  // the whole path, as `list` prints it
  const auto above = menus.end() - static_cast<std::ptrdiff_t>(titles.size() - 1);
  if (!std::equal(titles.begin(), titles.end() - 1, above)) throw noItemWithTitles(path, titles);
  std::vector<std::string> whole(menus.begin(), above);
  whole.insert(whole.end(), titles.begin(), titles.end());
  return whole;
}

// The menu bar, read once: a press is not retried, so `select` fails as its first unanswered call
// does (one messaging timeout) rather than through the engine's two-minute retry. An
// application that is not on the accessibility bus, or gone, is told apart from a busy one.
std::optional<Ulmora::UIElement> readMenuBar(Ulmora::AXClientProtocol& ax,
                                             const Ulmora::UIElement& application, pid_t pid) {
  try {
    return ax.typedAttributeValue(application, Ulmora::Attributes::menuBar);
  } catch (const Ulmora::AXClientError& error) {
    if (error.value == Ulmora::AXClientError::notImplemented) {
      throw CLIError::unreachableApp(platform::ax::notOnAccessibilityBusMessage(pid));
    }
    if (error.value == Ulmora::AXClientError::invalidUIElement) {
      throw CLIError::unreachableApp(MenuBarService::UnreachableAppError::quit(pid).text);
    }
    if (error.value == Ulmora::AXClientError::apiDisabled ||
        error.value == Ulmora::AXClientError::cannotComplete) {
      throw CLIError::menuBar(MenuBarService::pressFailure(error.value, pid));
    }
    return std::nullopt;
  }
}

}  // namespace

MenuBarOwnerKey::Value MenuBarOwnerKey::liveValue() {
  return [] { return QuorKit::NSWorkspace::shared().menuBarOwningApplication(); };
}
MenuBarOwnerKey::Value MenuBarOwnerKey::testValue() {
  return platform::unimplemented<QuorKit::NSRunningApplicationPtr()>("menuBarOwner");
}

ScopedTargetObserver::ScopedTargetObserver(TargetObserver observer) {
  targetObserver() = std::move(observer);
}
ScopedTargetObserver::~ScopedTargetObserver() {
  targetObserver() = nullptr;
}

CLIOutput makeCLIOutput(std::vector<MenuItem> menuBarItems,
                        const std::optional<std::string>& bundleIdentifier) {
  CLIOutput output;
  for (MenuItem& menuBarItem : menuBarItems) {
    for (const MenuItem* entry : Branchwise::flattenedPointers(menuBarItem)) {
      if (!MenuBarService::isListedItem(*entry)) continue;
      // The items are this function's own; only texts are taken, never the children walked.
      output.items.push_back(takeItem(const_cast<MenuItem&>(*entry), bundleIdentifier));
    }
  }
  return output;
}

platform::Task<MenuItemListing> listMenuItems(std::optional<std::string> predicate) {
  // A malformed rule is the caller's mistake whatever is in front: report it first.
  if (predicate) {
    try {
      MenuBarService::MenuBarService::compileRules({*predicate});
    } catch (...) {
      throw toCLIError(std::current_exception());
    }
  }
  auto application = owningApplication();
  MenuBarService::MenuBarServiceFetchRequest request{
      .pid = application->processIdentifier(),
      .bundleIdentifier = application->bundleIdentifier(),
      .appName = std::nullopt,
      .predicates = predicate ? std::vector<std::string>{*predicate} : std::vector<std::string>{},
      // The listing shows no URL, which is all that identifiers change.
      .readsIdentifiers = false};

  // Named, not a temporary: the client owns the engine that the fetch runs on.
  const auto menuBarClient = platform::dependency<MenuBarService::MenuBarServiceClient>();
  MenuBarService::MenuBar menuBar;
  try {
    auto fetch = menuBarClient.getMenuBar(std::move(request));
    menuBar = co_await std::move(fetch);
  } catch (const platform::CancellationError&) {
    throw;
  } catch (...) {
    throw toCLIError(std::current_exception());
  }
  MenuItemListing listing;
  if (menuBar.cut) listing.cutMessage = menuBar.cut->message();
  try {
    listing.output = makeCLIOutput(std::move(menuBar.items), application->bundleIdentifier());
    checkJSONText(listing.output);
  } catch (const std::invalid_argument&) {
    throw CLIError::unknown();
  }
  co_return listing;
}

namespace {

// Whether the press got the display's turn (PressSession::whenTurn): another press may be under
// way, the panel's or another tavrel-cli's.
bool turnCame(platform::PressSession& session) {
  auto answered = std::make_shared<std::promise<bool>>();
  std::future<bool> got = answered->get_future();
  session.whenTurn([answered](bool turn) { answered->set_value(turn); });
  return got.get();
}

std::optional<std::string> pressAt(const std::vector<int>& path,
                                   const std::vector<std::string>& titles,
                                   platform::PressClock::time_point deadline) {
  const pid_t pid = owningApplication()->processIdentifier();
  // Below the menu bar and its entry, a press opens at most this many submenus (as deep as `list`
  // goes).
  if (path.size() > 2 && path.size() - 2 > platform::ax::kAXMenuPressDepthLimit)
    throw CLIError::menuBar(MenuBarError::tooDeep);

  auto client = platform::dependency<Ulmora::AXClientKey>();
  Ulmora::AXClientProtocol& ax = *client;
  const Ulmora::UIElement application = ax.application(pid);

  // The first index names the menu bar whatever its value; each deeper index picks a child of the
  // menu that the previous element opens.
  const std::optional<Ulmora::UIElement> menuBar = readMenuBar(ax, application, pid);
  std::optional<Ulmora::UIElement> element = menuBar;
  std::vector<Ulmora::UIElement> levels;  // the menu-bar entry first, the item last
  // With titles to check, an element that vanishes on the way means the menus changed.
  const bool checked = !titles.empty() && menuBar;
  auto children = [&](const Ulmora::UIElement& of, bool vanishedThrows = false) {
    return readOrNothing(
               pid, [&] { return ax.typedAttributeValue(of, Ulmora::Attributes::children); },
               vanishedThrows)
        .value_or(std::vector<Ulmora::UIElement>{});
  };
  for (std::size_t k = 1; k < path.size() && element; ++k) {
    std::vector<Ulmora::UIElement> candidates;
    if (k == 1) {
      candidates = children(*element);
    } else {
      auto menus = children(*element);
      if (!menus.empty()) candidates = children(menus.front());
    }
    const int index = path[k];
    if (index < 0 || static_cast<std::size_t>(index) >= candidates.size()) {
      element.reset();
    } else {
      element = candidates[static_cast<std::size_t>(index)];
      levels.push_back(*element);
    }
  }
  // What the person types meanwhile is held until the press has ended, then typed where the
  // keyboard is, or withheld from an application that stopped answering, as for the panel's press.
  const platform::SharedPressSession session = platform::dependency<PressKeysKey>()(pid, deadline);
  if (!turnCame(*session)) throw CLIError::menuBar(MenuBarError::pressUnderWay);
  // What `list` would not print is not pressed either: an entry of the menu bar or one that opens
  // a submenu (pressing it opens a menu, which then stays open and holds the pointer and
  // keyboard), and an untitled one (a separator). The rest are the press's own guards, the
  // panel's.
  const auto pressItem = [&](const Ulmora::UIElement& item, const Ulmora::PressCheck& check) {
    if (path.size() < 2) throw noItemAt(path, false);
    // Titles that no longer fit are a change, whatever the indices name now: the item is looked
    // for again (the press checks them again at its first and last steps).
    if (check.stillNamed) {
      const auto shown = readOrNothing(
          pid, [&] { return MenuBarService::readLevelTitles(ax, check.levels); }, true);
      if (!shown || !*shown || !check.stillNamed(**shown))
        throw Ulmora::AXClientError(Ulmora::AXClientError::invalidUIElement);
    }
    if (path.size() == 2 || !children(item, checked).empty()) throw noItemAt(path, true);
    const auto title = readOrNothing(
        pid, [&] { return ax.typedAttributeValue(item, Ulmora::Attributes::title); }, checked);
    if (!title || title->find_first_not_of(" \t\n\r") == std::string::npos) {
      throw noItemAt(path, false);
    }
    try {
      // The command moves no focus: the application's state is its own already.
      MenuBarService::guardedPress(ax, pid, item, *session,
                                   MenuBarService::KeyboardBefore::withApplication, check);
    } catch (const Ulmora::AXClientError& error) {
      // Gone before anything was pressed: looked up again by its titles.
      if (checked && error.value == Ulmora::AXClientError::invalidUIElement) throw;
      // In the panel's words.
      throw CLIError::menuBar(MenuBarService::pressFailure(error.value, pid));
    }
  };
  const auto press = [&] {
    if (!checked) {
      if (!element) throw noItemAt(path, false);
      pressItem(*element, {});
      return;
    }
    // The application may have changed its menus since `list`: the item with the titles is the
    // one meant, wherever it now is, and no other item is pressed in its place.
    const std::vector<std::string> whole = wholeTitles(ax, pid, path, levels, titles);
    try {
      const auto pressed = readOrNothing(pid, [&] {
        MenuBarService::pressItemShowing(ax, pid, element, levels, whole,
                                         MenuBarService::MenuBarServiceParameters{}.maxDepth,
                                         pressItem);
        return true;
      });
      if (!pressed) throw noItemAt(path, false);
    } catch (const MenuBarService::MenuItemGoneError& error) {
      if (error.reason == MenuBarService::MenuItemGoneError::Reason::gone &&
          !couldHaveChanged(ax, path, element, levels, titles, whole)) {
        throw noItemWithTitles(path, titles);
      }
      throw CLIError::menuChanged(error.text);
    }
  };
  try {
    press();
  } catch (...) {
    // The panel's refusal (MenuBarService::refusalOf), in its words.
    const CLIError error = toCLIError(std::current_exception());
    const auto& engineError = error.menuBarError();
    const std::size_t withheld =
        session->end(MenuBarService::refusalOf(engineError ? &*engineError : nullptr));
    if (withheld == 0) throw;
    throw error.toldAs(MenuBarService::refusalMessage(error.message(), withheld));
  }
  // The item ran only after the hold had ended at its limit, or no window of the application had
  // the keyboard when the hold let the keys go: the keys typed for it were withheld.
  std::size_t withheld = session->end(platform::PressOutcome::pressed);
  if (withheld == 0) withheld = keysWithheldAfterEnd(*session);
  return MenuBarService::lateRunMessage(withheld);
}

}  // namespace

std::optional<std::string> selectMenuItem(const std::vector<int>& path,
                                          const std::vector<std::string>& titles) {
  // The press's one deadline, from the command: a press through deeper menus gets more time.
  const auto deadline =
      platform::pressDeadline(platform::PressClock::now(), path.size() > 2 ? path.size() - 2 : 0);
  // Every read of the command waits no longer than the press has left; the checks and the press
  // run on the application's press lane, as the panel's press.
  struct CloseFirst {
    // The lane's close of what the press left open ends with the process, and the command by the
    // press's deadline.
    platform::PressClock::time_point by;
    ~CloseFirst() {
      platform::ax::waitForPressesToClose(std::max(
          std::chrono::milliseconds(0),
          std::chrono::duration_cast<std::chrono::milliseconds>(by - platform::PressClock::now())));
      // Still waiting (the application stopped, or answers too late): carried out after the
      // command has exited, as it would be by the panel's program, which goes on running.
      for (const std::string& words : platform::ax::handOffPressCloses(platform::kPressCloseTime))
        keepPressClose(words);
    }
  } closeFirst{deadline};
  return platform::detail::withScopeLocals(platform::ax::pressCallLocals(deadline),
                                           [&] { return pressAt(path, titles, deadline); });
}

}  // namespace TavrelCLICore
