// getMenuBar: the walk of a target's menu bar, depth first with an explicit stack, one
// multiple-attribute read per entry.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Packages/MenuBarService/Internal/ItemText.h"
#include "Packages/MenuBarService/Internal/TreeAccess.h"
#include "Packages/MenuBarService/Public/MenuBarService.h"
#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/Diagnosis.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/MemoryTrim.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskContext.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "Ulmora/Public/Attributes.h"

namespace MenuBarService {

namespace {

namespace Attributes = Ulmora::Attributes;
using Ulmora::AXClientError;

constexpr int kMenuBarEntryDepth = 2;
constexpr char kRulePathSeparator = '\\';
// A read of this many entries, or of this many bytes of answers (a few thousand long titles),
// leaves tens of megabytes freed in the threads' arenas.
constexpr std::size_t kLargeRead = 5000;
constexpr std::uint64_t kLargeReadAnswerBytes = 16 * 1024 * 1024;

MenuItem rootRecord(pid_t pid) {
  MenuItem root;
  root.pid = pid;
  root.role = MenuItem::Role::app;
  root.validity = MenuItem::Validity::invalid(MenuItem::Validity::Reason::noTitle);
  return root;
}

MenuItem menuBarRecord(pid_t pid) {
  MenuItem record;
  record.id = {0};
  record.depth = 1;
  record.pid = pid;
  record.role = MenuItem::Role::menuBar;
  record.validity = MenuItem::Validity::invalid(MenuItem::Validity::Reason::noTitle);
  record.parent = IndexPath{};
  return record;
}

MenuItem failedRecord(const MenuBarService::StackItem& item, pid_t pid) {
  MenuItem record;
  record.id = item.indices;
  record.path = item.path;
  record.depth = item.depth;
  record.pid = pid;
  record.validity = MenuItem::Validity::invalid(MenuItem::Validity::Reason::nonCriticalError);
  return record;
}

// An entry's fields, in the order of its one multiple-attribute read. A menu bar entry asks for
// the first two, a menu item for all but the identifier unless identifiers are asked for: what is
// left out costs the application nothing.
struct EntryFields {
  std::optional<std::string> title;
  std::optional<std::vector<Ulmora::UIElement>> children;
  std::optional<bool> enabled;
  std::optional<std::string> mark;
  std::optional<std::string> cmdChar;
  std::optional<std::int64_t> glyph;
  std::optional<Ulmora::MenuItemModifiers> modifiers;
  std::optional<std::string> identifier;
};
constexpr std::size_t kMenuBarEntryFields = 2;
constexpr std::size_t kEntryFields = 8;

template <std::size_t N>
EntryFields readEntry(Ulmora::AXClientProtocol& client, const Ulmora::UIElement& element) {
  const auto attributes = std::tie(Attributes::title, Attributes::children, Attributes::enabled,
                                   Attributes::menuItemMarkChar, Attributes::menuItemCmdChar,
                                   Attributes::menuItemCmdGlyph, Attributes::menuItemCmdModifiers,
                                   Attributes::identifier);
  EntryFields f;
  auto slots = std::tie(f.title, f.children, f.enabled, f.mark, f.cmdChar, f.glyph, f.modifiers,
                        f.identifier);
  static_assert(N <= std::tuple_size_v<decltype(slots)>);
  const auto readFirst = [&]<std::size_t... I>(std::index_sequence<I...>) {
    std::tie(std::get<I>(slots)...) =
        client.typedAttributeValues(element, false, std::get<I>(attributes)...);
  };
  readFirst(std::make_index_sequence<N>{});
  return f;
}

// The two accessibility failures that end a fetch; every other one is the entry's own. A read
// whose task was cancelled stops sending and fails as unanswered: that is the cancellation.
void rethrowFatal(const AXClientError& error) {
  platform::checkCancellation();
  if (error.value == AXClientError::cannotComplete) throw MenuBarError(MenuBarError::timedOut);
  if (error.value == AXClientError::apiDisabled) throw MenuBarError(MenuBarError::apiDisabled);
}

// The application element's own failures: a process that is not on the accessibility bus
// (notImplemented) or no longer exists (invalidUIElement). Neither is "busy" nor "no menu bar".
void rethrowUnreachable(const AXClientError& error, pid_t pid) {
  if (error.value == AXClientError::notImplemented) {
    throw UnreachableAppError(UnreachableAppError::Reason::notOnAccessibilityBus, pid,
                              platform::ax::notOnAccessibilityBusMessage(pid));
  }
  if (error.value == AXClientError::invalidUIElement) throw UnreachableAppError::quit(pid);
}

void appendToParent(MenuItem& root, const IndexPath& indices, MenuItem record) {
  if (indices.size() < 2) {
    root.children.push_back(std::move(record));
    return;
  }
  const IndexPath parentPath(indices.begin(), indices.end() - 1);
  // Every popped item becomes a record in order, so the parent is always there.
  if (MenuItem* parent = detail::mutableNode(root, parentPath))
    parent->children.push_back(std::move(record));
}

// Pushed last child first, so that child 0 and its subtree come off the stack next.
void pushChildren(std::vector<MenuBarService::StackItem>& stack,
                  std::vector<MenuBarService::StackItem> children) {
  for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
}

std::vector<MenuBarService::StackItem> stackItems(const std::vector<Ulmora::UIElement>& elements,
                                                  const IndexPath& parentIndices,
                                                  const std::vector<std::string>& path,
                                                  int parentDepth) {
  std::vector<MenuBarService::StackItem> items;
  items.reserve(elements.size());
  for (std::size_t j = 0; j < elements.size(); ++j) {
    MenuBarService::StackItem item;
    item.element = elements[j];
    item.index = static_cast<int>(j);
    item.indices = parentIndices;
    item.indices.push_back(static_cast<int>(j));
    item.path = path;
    item.depth = parentDepth + 1;
    items.push_back(std::move(item));
  }
  return items;
}

std::string joinedRulePath(const std::vector<std::string>& path) {
  std::string joined;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) joined += kRulePathSeparator;
    joined += path[i];
  }
  return joined;
}

// Whether the entry under `path` (its ancestors' titles) is in the menu `menu` or below it.
bool walkEntryIsWithinMenu(const std::vector<std::string>& path,
                           const std::vector<std::string>& menu) {
  return path.size() >= menu.size() && std::equal(menu.begin(), menu.end(), path.begin());
}

// What a press checks the elements against before it presses one (MenuBarService::click).
void collectTitles(const MenuItem& record, std::map<IndexPath, std::string>& titles) {
  if (record.depth >= kMenuBarEntryDepth) titles[record.id] = record.title.value_or("");
  for (const auto& child : record.children) collectTitles(child, titles);
}

}  // namespace

platform::Predicate MenuBarService::compileRules(const std::vector<std::string>& predicates) {
  std::vector<platform::Predicate> rules;
  rules.reserve(predicates.size());
  for (std::size_t i = 0; i < predicates.size(); ++i) {
    auto parsed = platform::parsePredicate(predicates[i]);
    if (!parsed) throw InvalidRuleError(i, predicates[i], parsed.error());
    rules.push_back(std::move(parsed.value()));
  }
  return platform::Predicate::orPredicate(std::move(rules));
}

std::vector<MenuItem> MenuBarService::checkResult(std::vector<MenuItem> items) {
  if (items.empty()) throw MenuBarError(MenuBarError::invalidMenuBar);
  const bool allExcluded = std::all_of(items.begin(), items.end(), [](const MenuItem& item) {
    return item.validity.isInvalid(MenuItem::Validity::Reason::userExcluded);
  });
  if (allExcluded) throw MenuBarError(MenuBarError::rulesTooStrict);
  return items;
}

platform::Task<Ulmora::UIElement> MenuBarService::readMenuBar(Ulmora::UIElement application) {
  auto read = [client = axClient_, application]() -> platform::Task<Ulmora::UIElement> {
    co_return client->typedAttributeValue(application, Attributes::menuBar);
  };
  // Made outside the co_await expression: g++ 12 destroys a closure temporary that is passed to
  // a coroutine inside co_await twice.
  auto retrying = Ulmora::withRetryingOnAXTimeout(parameters_.menuBarRetryInterval,
                                                  parameters_.menuBarRetryTimeout, read);
  co_return co_await std::move(retrying);
}

MenuBarService::ReadResult MenuBarService::readMenuItem(const StackItem& item, pid_t pid,
                                                        PredicateProxy& proxy,
                                                        const platform::Predicate& rules,
                                                        bool readsIdentifiers) {
  EntryFields fields = item.depth == kMenuBarEntryDepth
                           ? readEntry<kMenuBarEntryFields>(*axClient_, item.element)
                       : readsIdentifiers ? readEntry<kEntryFields>(*axClient_, item.element)
                                          : readEntry<kEntryFields - 1>(*axClient_, item.element);

  MenuItem record;
  record.id = item.indices;
  record.depth = item.depth;
  record.pid = pid;
  record.path = item.path;
  std::string title = detail::cleanTitle(fields.title);
  if (!title.empty()) {
    record.path.push_back(title);
    proxy.setTitle(title);
    proxy.setDepth(item.depth - kMenuBarEntryDepth);
    proxy.setIndex(item.index + 1);
    proxy.setPath(joinedRulePath(record.path));
    record.validity = proxy.evaluate(rules)
                          ? MenuItem::Validity::invalid(MenuItem::Validity::Reason::userExcluded)
                          : MenuItem::Validity::valid();
    record.title = std::move(title);
  } else {
    record.validity = MenuItem::Validity::invalid(MenuItem::Validity::Reason::noTitle);
  }

  std::optional<Ulmora::UIElement> firstChild;
  if (fields.children && !fields.children->empty()) firstChild = fields.children->front();
  if (item.depth == kMenuBarEntryDepth) {
    record.role = MenuItem::Role::menuBarItem;
  } else {
    record.role = firstChild ? MenuItem::Role::subMenu : MenuItem::Role::menuItem;
  }

  ReadResult result;
  if (firstChild && !record.validity.isInvalid(MenuItem::Validity::Reason::userExcluded)) {
    auto items = axClient_->typedAttributeValue(*firstChild, Attributes::children);
    result.children = stackItems(items, item.indices, record.path, item.depth);
  }

  record.isEnabled = fields.enabled.value_or(true);
  auto shortcut = detail::makeShortcut(fields.cmdChar, fields.glyph, fields.modifiers);
  record.command = std::move(shortcut.command);
  record.commandLabel = std::move(shortcut.label);
  record.mark = std::move(fields.mark);
  record.identifier = std::move(fields.identifier);
  record.parent = IndexPath(item.indices.begin(), item.indices.end() - 1);
  result.record = std::move(record);
  result.cache.emplace(item.indices, item.element);
  return result;
}

platform::Task<MenuBarService::WalkResult> MenuBarService::walkMenuTree(
    Ulmora::UIElement application, pid_t pid, PredicateProxy& proxy,
    const platform::Predicate& rules, bool readsIdentifiers, ChangingDeadline deadline) {
  WalkResult walk{rootRecord(pid), {}, {}, false, false};
  std::vector<StackItem> stack;
  stack.push_back(StackItem{application, 0, {}, {}, 0});
  std::size_t entries = 0;
  std::size_t listedItems = 0;           // of those entries, what `list` prints (isListedItem)
  std::optional<MenuBarCut::Cap> cutBy;  // the entry cap ends the walk, so it wins
  bool sawVanishedElement = false;
  std::optional<std::vector<std::string>> changingMenu;  // the first whose entries vanished
  // Entries whose answers came but could not be used, and menu items read with a title: a menu
  // bar of the first and none of the second is one this engine cannot read, not an empty one.
  bool sawUnreadable = false;
  std::size_t titledItems = 0;

  while (!stack.empty()) {
    StackItem item = std::move(stack.back());
    stack.pop_back();
    platform::checkCancellation();

    if (item.depth == 0) {
      std::optional<Ulmora::UIElement> menuBar;
      try {
        menuBar = co_await readMenuBar(item.element);
      } catch (const AXClientError& error) {
        rethrowFatal(error);
        rethrowUnreachable(error, pid);
      }
      // Without a menu bar the failed record has no parent to join: the root stays empty.
      if (!menuBar) continue;
      walk.cache[item.indices] = *menuBar;
      stack.push_back(StackItem{*menuBar, 0, {0}, {}, 1});
      continue;
    }

    if (item.depth == 1) {
      std::vector<Ulmora::UIElement> children;
      try {
        children = axClient_->typedAttributeValue(item.element, Attributes::children);
      } catch (const AXClientError& error) {
        rethrowFatal(error);
        sawUnreadable = sawUnreadable || error.value == AXClientError::failure;
        if (error.value == AXClientError::invalidUIElement) {
          sawVanishedElement = true;
          if (!changingMenu) changingMenu.emplace();
        }
        appendToParent(walk.root, item.indices, failedRecord(item, pid));
        continue;
      }
      walk.cache[item.indices] = item.element;
      appendToParent(walk.root, item.indices, menuBarRecord(pid));
      pushChildren(stack, stackItems(children, item.indices, {}, item.depth));
      continue;
    }

    // A cyclic or endless tree in another process must not keep the walk going: past the caps
    // an entry is reported as a failed read, and past the entry cap nothing more is read.
    if (entries >= parameters_.maxEntries) {
      appendToParent(walk.root, item.indices, failedRecord(item, pid));
      stack.clear();
      cutBy = MenuBarCut::Cap::entries;
      continue;
    }
    // Only a read that met a change looks at the time: a stable menu bar is read whole.
    if ((deadline.again || changingMenu) && deadline.clock &&
        deadline.clock->now() >= deadline.until) {
      if (deadline.again) {
        walk.ranOut = true;
        co_return walk;
      }
      // Left out with the entries gone before they were read: the notice covers both.
      if (walkEntryIsWithinMenu(item.path, *changingMenu)) continue;
    }
    if (item.depth > parameters_.maxDepth) {
      appendToParent(walk.root, item.indices, failedRecord(item, pid));
      if (!cutBy) cutBy = MenuBarCut::Cap::depth;
      continue;
    }
    ++entries;

    try {
      ReadResult read = readMenuItem(item, pid, proxy, rules, readsIdentifiers);
      if (item.depth > kMenuBarEntryDepth && read.record.title) ++titledItems;
      if (isListedItem(read.record)) ++listedItems;
      for (auto& [path, element] : read.cache) walk.cache[path] = element;
      appendToParent(walk.root, item.indices, std::move(read.record));
      pushChildren(stack, std::move(read.children));
    } catch (const AXClientError& error) {
      rethrowFatal(error);
      sawUnreadable = sawUnreadable || error.value == AXClientError::failure;
      if (error.value == AXClientError::invalidUIElement) {
        sawVanishedElement = true;
        if (!changingMenu) changingMenu = item.path;
      }
      // Past the read's budget of answers every later entry fails the same way: the walk ends
      // here, as at the entry cap, and says so.
      if (error.value == AXClientError::failure && platform::ax::readAnswers(pid).refused) {
        stack.clear();
        cutBy = MenuBarCut::Cap::answers;
        continue;
      }
      appendToParent(walk.root, item.indices, failedRecord(item, pid));
    }
  }
  // The notice counts what is shown, the menu items `list` prints; the caps count every entry read,
  // the menus and separators too.
  if (cutBy == MenuBarCut::Cap::answers) {
    walk.cut = MenuBarCut{*cutBy, 0, listedItems};
  } else if (cutBy) {
    const std::size_t limit = *cutBy == MenuBarCut::Cap::entries
                                  ? parameters_.maxEntries
                                  : static_cast<std::size_t>(parameters_.maxDepth);
    walk.cut = MenuBarCut{*cutBy, limit, listedItems};
  }
  // Elements vanish when a menu is rebuilt, and when the whole application quits: then every
  // later read failed too, and the records say nothing true. Ask the application itself.
  if (sawVanishedElement) {
    try {
      axClient_->typedAttributeValue(application, Attributes::menuBar);
    } catch (const AXClientError& error) {
      rethrowUnreachable(error, pid);
    }
    // It is there: a menu changed under the read, and its entries that went are left out. What
    // was read of it before is shown, and counted as shown: its menu items, not the menus that
    // hold them nor its separators.
    if (!walk.cut && changingMenu)
      walk.cut = MenuBarCut{MenuBarCut::Cap::changing, 0, listedItems, std::move(*changingMenu)};
  }
  walk.unreadable = sawUnreadable && titledItems == 0;
  co_return walk;
}

platform::Task<MenuBar> MenuBarService::getMenuBar(MenuBarServiceFetchRequest request) {
  auto self = shared_from_this();
  // Taken before any suspension: the fetch that started last owns the cache.
  const std::uint64_t generation = generations_.fetch_add(1, std::memory_order_relaxed) + 1;
  co_await platform::resumeOn(platform::backgroundExecutor());

  const platform::Predicate rules = compileRules(request.predicates);
  PredicateProxy proxy(request.appName, request.bundleIdentifier);
  const Ulmora::UIElement application = axClient_->application(request.pid);
  const auto started = std::chrono::steady_clock::now();
  const std::shared_ptr<platform::Clock> clock =
      platform::dependency<platform::ContinuousClockKey>();
  const auto readStart = clock->now();
  const auto changingUntil = readStart + parameters_.changingMenuReadLimit;
  // A read while nobody needs change events (the panel is hidden) registers none: its snapshot
  // serves this walk only.
  std::optional<platform::ax::UnwatchedRead> unwatched;
  if (!request.listensForChanges) unwatched.emplace();
  auto walkOnce = [&](bool again) {
    auto walking = walkMenuTree(application, request.pid, proxy, rules, request.readsIdentifiers,
                                ChangingDeadline{clock, changingUntil, again});
    if (unwatched) walking = platform::withTaskLocals(unwatched->locals(), std::move(walking));
    return walking;
  };
  auto first = walkOnce(false);
  WalkResult walk = co_await std::move(first);
  // A menu made anew once while it was read (a recent-file list that another program updated)
  // reads whole the second time; one that changes all the time is left out, and said to be.
  // The second walk is made only when one as long as the first ends before the limit, and is
  // dropped when it does not: the first one's result stands, under its notice.
  const auto firstDone = clock->now();
  if (walk.cut && walk.cut->cap == MenuBarCut::Cap::changing &&
      firstDone + (firstDone - readStart) < changingUntil) {
    axClient_->invalidateCaches(request.pid);
    auto retrying = walkOnce(true);
    WalkResult again = co_await std::move(retrying);
    if (!again.ranOut) walk = std::move(again);
  }
  const bool large = walk.cache.size() >= kLargeRead ||
                     platform::ax::readAnswers(request.pid).bytes >= kLargeReadAnswerBytes;
  unwatched.reset();
  if (large) {
    // Once the read's garbage is freed, and again once the accessibility layer's snapshot of the
    // menus has expired (it lives up to twice as long as the read took).
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    // At once too: what the read's threads freed is given back before the rows are made.
    platform::trimFreedMemoryAfter(std::chrono::milliseconds(0));
    platform::trimFreedMemoryAfter(std::chrono::seconds(2));
    platform::trimFreedMemoryAfter(2 * took + std::chrono::seconds(5));
  }
  assignItemURLs(request.bundleIdentifier, walk.root);
  std::map<IndexPath, std::string> titles;
  collectTitles(walk.root, titles);
  std::vector<MenuItem> result;
  if (!walk.root.children.empty()) result = std::move(walk.root.children.front().children);

  co_await platform::resumeOnMain();
  // A fetch cancelled while it came back must not replace the cache either.
  platform::checkCancellation();
  storeCache(request.pid, generation, std::move(walk.cache), std::move(titles));
  if (walk.unreadable) throw MenuBarError(MenuBarError::invalidMenuBar);
  // A cut read is a result: the caller says so where its user looks (the panel's line, the
  // command's standard error), and the read itself logs nothing.
  co_return MenuBar{checkResult(std::move(result)), walk.cut};
}

}  // namespace MenuBarService
