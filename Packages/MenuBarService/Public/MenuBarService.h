#pragma once

// The menu-bar engine: reads a target application's whole menu bar into MenuItem records, keeps
// the accessibility element of every entry per process, and presses, reveals or Help-searches an
// entry through that cache.
//
// Threads. Accessibility work runs on platform::backgroundExecutor(); the element cache is
// touched only on platform::mainExecutor(), which orders every access to it (no locks). The main
// executor is the Qt event loop in the programs (QtMainExecutor), the loop of
// platform::blockingWait in a plain process such as tavrel-cli, and a drained queue in tests.
// Results are delivered wherever the work ended; MenuBarServiceClient hands them back on main.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Packages/MenuBarService/Public/MenuBar.h"
#include "Packages/MenuBarService/Public/MenuBarError.h"
#include "Packages/MenuBarService/Public/MenuBarServiceFetchRequest.h"
#include "Packages/MenuBarService/Public/MenuItem.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Predicate.h"
#include "Platform/Foundation/PressSession.h"
#include "Platform/Logging/Logger.h"
#include "Ulmora/Public/AXClient.h"
#include "Ulmora/Public/MenuItemModifiers.h"

namespace platform {
class Clock;
}

namespace MenuBarService {

// How long a read goes on trying a menu that is made anew faster than it can be read, counted
// from the read's start: past it the read reads that menu no further and does not read the menu
// bar again; it shows what it has under the notice that the menu kept changing (MenuBarCut).
inline constexpr std::chrono::seconds kChangingMenuReadLimit{2};

struct MenuBarServiceParameters {
  using Duration = std::chrono::nanoseconds;
  // clang-format off
  Duration    menuBarRetryInterval = std::chrono::milliseconds(250);
  Duration    menuBarRetryTimeout  = std::chrono::seconds(120);
  Duration    revealStepDelay      = std::chrono::milliseconds(200);
  // How long a revealed level may take to come on screen (a busy application is slow to open a
  // submenu); its items refuse the selection until then.
  Duration    revealStepTimeout    = std::chrono::seconds(5);
  // Another process's tree can be cyclic or endless; these bound the walk, and a read they cut
  // says so (MenuBarCut). Real menus stay far below both (mousepad: 272 entries, 4 levels).
  int         maxDepth             = 64;
  std::size_t maxEntries           = 50000;
  // A stable menu bar is read whole however long that takes; this bounds only the tries at a
  // menu that keeps changing.
  Duration    changingMenuReadLimit = kChangingMenuReadLimit;
  // clang-format on
};

const platform::Logger& menuBarServiceLogger();

// When a walk stops trying a menu that changed under the read. Past `until` (on `clock`), a
// first walk that met a change reads no more of the menu that changed; a second walk, which
// only retries what a first one lost, ends at once and says so
// (MenuBarService::WalkResult::ranOut). Without a clock there is no deadline.
struct ChangingDeadline {
  std::shared_ptr<platform::Clock> clock;
  std::chrono::steady_clock::time_point until{};
  bool again = false;
};

class MenuBarService final : public std::enable_shared_from_this<MenuBarService> {
 public:
  using ElementCache = std::map<IndexPath, Ulmora::UIElement>;

  struct StackItem {
    Ulmora::UIElement element;
    int index = 0;
    IndexPath indices;
    std::vector<std::string> path;
    int depth = 0;
  };
  struct WalkResult {
    MenuItem root;
    ElementCache cache;
    std::optional<MenuBarCut> cut;
    // Entries answered but could not be used (of the wrong type, or more than a read takes),
    // and no menu item was read with a title: a menu bar this engine cannot read.
    bool unreadable = false;
    // A second walk that reached its ChangingDeadline: what it read is partial, and dropped.
    bool ranOut = false;
  };
  struct ReadResult {
    MenuItem record;
    std::vector<StackItem> children;
    ElementCache cache;
  };

  static std::shared_ptr<MenuBarService> make(std::shared_ptr<Ulmora::AXClientProtocol> axClient,
                                              MenuBarServiceParameters parameters = {});

  // Fails with MenuBarError (apiDisabled, invalidMenuBar, rulesTooStrict, timedOut), with
  // InvalidRuleError before any read when a rule does not parse, or with the task's
  // CancellationError (then the cache is untouched). A read cut short by a cap is no failure: it
  // gives what it read, and says where it was cut.
  platform::Task<MenuBar> getMenuBar(MenuBarServiceFetchRequest request);
  // Fail with MenuBarError; a cancelled reveal ends with CancellationError, unlogged. A
  // press first reads again the titles of the item and of the entries above it: when the
  // application changed them since the read, the item is pressed where it now is, or the press
  // fails with MenuItemGoneError; another item is never pressed.
  // `session`: the press the caller started, the person's keys held for it (SharedPressSession::
  // none() holds none); the task keeps it while it presses, also once its caller has gone.
  platform::Task<void> click(pid_t pid, IndexPath indexPath, platform::SharedPressSession session);
  platform::Task<void> reveal(pid_t pid, IndexPath indexPath);
  platform::Task<void> searchHelpMenu(pid_t pid, std::string query);
  // Main executor only.
  void invalidateCache(pid_t pid);
  // Main executor only: a copy of the elements stored for pid.
  std::optional<ElementCache> cachedElements(pid_t pid) const;

  Ulmora::AXClientProtocol& axClient() const { return *axClient_; }
  const MenuBarServiceParameters& parameters() const { return parameters_; }

  // The walk and its parts, public for tests.
  platform::Task<WalkResult> walkMenuTree(Ulmora::UIElement application, pid_t pid,
                                          PredicateProxy& proxy, const platform::Predicate& rules,
                                          bool readsIdentifiers = true,
                                          ChangingDeadline deadline = {});
  platform::Task<Ulmora::UIElement> readMenuBar(Ulmora::UIElement application);
  ReadResult readMenuItem(const StackItem& item, pid_t pid, PredicateProxy& proxy,
                          const platform::Predicate& rules, bool readsIdentifiers = true);

  // Joins the rules with OR; throws InvalidRuleError for the first one that does not parse.
  static platform::Predicate compileRules(const std::vector<std::string>& predicates);
  static std::vector<MenuItem> checkResult(std::vector<MenuItem> items);
  static std::string menuGlyphSymbol(std::int64_t glyph);
  static Modifiers modifiers(const std::optional<Ulmora::MenuItemModifiers>& axModifiers);
  // Gives every titled item below the root its URL; nothing without a usable bundle identifier.
  static void assignItemURLs(const std::optional<std::string>& bundleIdentifier, MenuItem& tree);

 private:
  MenuBarService(std::shared_ptr<Ulmora::AXClientProtocol> axClient,
                 MenuBarServiceParameters parameters);

  struct CacheSlot {
    // The start order of the fetch that stored `elements`, or of the invalidation that dropped
    // them: an older fetch that finishes later must not replace a newer cache.
    std::uint64_t generation = 0;
    std::optional<ElementCache> elements;
    // The cleaned title the read found at each path of `elements` ("" for an untitled entry).
    std::map<IndexPath, std::string> titles;
  };
  void storeCache(pid_t pid, std::uint64_t generation, ElementCache elements,
                  std::map<IndexPath, std::string> titles);
  const ElementCache* cacheOf(pid_t pid) const;

  std::shared_ptr<Ulmora::AXClientProtocol> axClient_;
  MenuBarServiceParameters parameters_;
  std::atomic<std::uint64_t> generations_{0};
  std::map<pid_t, CacheSlot> objects_;  // main executor only
};

}  // namespace MenuBarService
