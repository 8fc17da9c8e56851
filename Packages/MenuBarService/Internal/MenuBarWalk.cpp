// getMenuBar: the walk of a target's menu bar, depth first with an explicit stack, one
// multiple-attribute read per entry.

#include <algorithm>
#include <optional>
#include <utility>

#include "Packages/MenuBarService/Internal/ItemText.h"
#include "Packages/MenuBarService/Internal/TreeAccess.h"
#include "Packages/MenuBarService/Public/MenuBarService.h"
#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/Diagnosis.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskContext.h"
#include "Ulmora/Public/Attributes.h"

namespace MenuBarService {

namespace {

namespace Attributes = Ulmora::Attributes;
using Ulmora::AXClientError;

constexpr int kMenuBarEntryDepth = 2;
constexpr char kRulePathSeparator = '\\';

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
  std::optional<std::string> axTitle;
  std::optional<std::vector<Ulmora::UIElement>> axChildren;
  std::optional<bool> axEnabled;
  std::optional<std::string> axMark, axCmdChar, axIdentifier;
  std::optional<std::int64_t> axGlyph;
  std::optional<Ulmora::MenuItemModifiers> axModifiers;
  if (item.depth == kMenuBarEntryDepth) {
    std::tie(axTitle, axChildren) = axClient_->typedAttributeValues(
        item.element, false, Attributes::title, Attributes::children);
  } else if (readsIdentifiers) {
    std::tie(axTitle, axChildren, axEnabled, axMark, axCmdChar, axGlyph, axModifiers,
             axIdentifier) =
        axClient_->typedAttributeValues(
            item.element, false, Attributes::title, Attributes::children, Attributes::enabled,
            Attributes::menuItemMarkChar, Attributes::menuItemCmdChar, Attributes::menuItemCmdGlyph,
            Attributes::menuItemCmdModifiers, Attributes::identifier);
  } else {
    std::tie(axTitle, axChildren, axEnabled, axMark, axCmdChar, axGlyph, axModifiers) =
        axClient_->typedAttributeValues(
            item.element, false, Attributes::title, Attributes::children, Attributes::enabled,
            Attributes::menuItemMarkChar, Attributes::menuItemCmdChar, Attributes::menuItemCmdGlyph,
            Attributes::menuItemCmdModifiers);
  }

  MenuItem record;
  record.id = item.indices;
  record.depth = item.depth;
  record.pid = pid;
  record.path = item.path;
  std::string title = detail::cleanTitle(axTitle);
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
  if (axChildren && !axChildren->empty()) firstChild = axChildren->front();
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

  record.isEnabled = axEnabled.value_or(true);
  auto shortcut = detail::makeShortcut(axCmdChar, axGlyph, axModifiers);
  record.command = std::move(shortcut.command);
  record.commandLabel = std::move(shortcut.label);
  record.mark = std::move(axMark);
  record.identifier = std::move(axIdentifier);
  record.parent = IndexPath(item.indices.begin(), item.indices.end() - 1);
  result.record = std::move(record);
  result.cache.emplace(item.indices, item.element);
  return result;
}

platform::Task<MenuBarService::WalkResult> MenuBarService::walkMenuTree(
    Ulmora::UIElement application, pid_t pid, PredicateProxy& proxy,
    const platform::Predicate& rules, bool readsIdentifiers) {
  WalkResult walk{rootRecord(pid), {}, {}};
  std::vector<StackItem> stack;
  stack.push_back(StackItem{application, 0, {}, {}, 0});
  std::size_t entries = 0;
  std::optional<MenuBarCut::Cap> cutBy;  // the entry cap ends the walk, so it wins
  bool sawVanishedElement = false;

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
        sawVanishedElement |= error.value == AXClientError::invalidUIElement;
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
    if (item.depth > parameters_.maxDepth) {
      appendToParent(walk.root, item.indices, failedRecord(item, pid));
      if (!cutBy) cutBy = MenuBarCut::Cap::depth;
      continue;
    }
    ++entries;

    try {
      ReadResult read = readMenuItem(item, pid, proxy, rules, readsIdentifiers);
      for (auto& [path, element] : read.cache) walk.cache[path] = element;
      appendToParent(walk.root, item.indices, std::move(read.record));
      pushChildren(stack, std::move(read.children));
    } catch (const AXClientError& error) {
      rethrowFatal(error);
      sawVanishedElement |= error.value == AXClientError::invalidUIElement;
      appendToParent(walk.root, item.indices, failedRecord(item, pid));
    }
  }
  if (cutBy) {
    const std::size_t limit = *cutBy == MenuBarCut::Cap::entries
                                  ? parameters_.maxEntries
                                  : static_cast<std::size_t>(parameters_.maxDepth);
    walk.cut = MenuBarCut{*cutBy, limit, entries};
  }
  // Elements vanish when a menu is rebuilt, and when the whole application quits: then every
  // later read failed too, and the records say nothing true. Ask the application itself.
  if (sawVanishedElement) {
    try {
      axClient_->typedAttributeValue(application, Attributes::menuBar);
    } catch (const AXClientError& error) {
      rethrowUnreachable(error, pid);
    }
  }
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
  auto walking = walkMenuTree(application, request.pid, proxy, rules, request.readsIdentifiers);
  std::optional<platform::ax::UnwatchedRead> unwatched;
  if (!request.listensForChanges) {
    unwatched.emplace();
    walking = platform::withTaskLocals(unwatched->locals(), std::move(walking));
  }
  WalkResult walk = co_await std::move(walking);
  unwatched.reset();
  assignItemURLs(request.bundleIdentifier, walk.root);
  std::map<IndexPath, std::string> titles;
  collectTitles(walk.root, titles);
  std::vector<MenuItem> result;
  if (!walk.root.children.empty()) result = std::move(walk.root.children.front().children);

  co_await platform::resumeOnMain();
  // A fetch cancelled while it came back must not replace the cache either.
  platform::checkCancellation();
  storeCache(request.pid, generation, std::move(walk.cache), std::move(titles));
  // A cut read is a result: the caller says so where its user looks (the panel's line, the
  // command's standard error), and the read itself logs nothing.
  co_return MenuBar{checkResult(std::move(result)), walk.cut};
}

}  // namespace MenuBarService
