// Press, reveal, Help-menu search and the element cache. The cache is read and written on the
// main executor only; the accessibility calls run on the background pool.

#include <string_view>

#include "Packages/MenuBarService/Public/ItemLocation.h"
#include "Packages/MenuBarService/Public/MenuBarService.h"
#include "Packages/MenuBarService/Public/PressGuards.h"
#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "QuorKit/Dependencies/CGEventClient/CGEventClient.h"
#include "Ulmora/Public/Attributes.h"

#include "Packages/MenuBarService/Public/HelpMenuSearchError.h"

namespace MenuBarService {

namespace {
// The Space bar's virtual key code: the only key reveal posts.
constexpr std::uint16_t kSpaceVirtualKey = 49;
// Escape's: it closes a Help menu opened for a search it cannot take.
constexpr std::uint16_t kEscapeVirtualKey = 53;
// The walk lists items down to maxDepth, counted from the menu bar (0) and its entries (1); a
// press opens the submenus below them, and MenuBarError::tooDeep names the figure.
static_assert(static_cast<std::size_t>(MenuBarServiceParameters{}.maxDepth - 2) ==
              platform::ax::kAXMenuPressDepthLimit);

}  // namespace

namespace {

namespace Attributes = Ulmora::Attributes;
using Ulmora::AXClientError;

// Roles that take typed text; the Help-menu query goes nowhere else.
constexpr std::string_view kTextEntryRoles[] = {"AXTextField", "AXSearchField", "AXComboBox"};

std::string_view axErrorName(AXClientError::Case value) {
  // clang-format off
  static constexpr std::string_view kNames[] = {
    "failure", "illegalArgument", "invalidUIElement", "invalidUIElementObserver",
    "cannotComplete", "attributeUnsupported", "actionUnsupported", "notificationUnsupported",
    "notImplemented", "notificationAlreadyRegistered", "notificationNotRegistered", "apiDisabled",
    "noValue", "parameterizedAttributeUnsupported", "notEnoughPrecision", "unknown",
  };
  // clang-format on
  return kNames[value];
}

std::string describe(const std::exception& error) {
  if (auto* ax = dynamic_cast<const AXClientError*>(&error))
    return "AXClientError." + std::string(axErrorName(ax->value));
  return error.what();
}

void logFailure(std::string_view format, const std::exception& error) {
  std::string message(format);
  message.replace(message.find("%@"), 2, describe(error));
  menuBarServiceLogger().notice(message);
}

std::optional<Ulmora::UIElement> lookup(const MenuBarService::ElementCache& cache,
                                        const IndexPath& path) {
  auto it = cache.find(path);
  if (it == cache.end()) return std::nullopt;
  return it->second;
}

bool isTextEntry(const std::optional<std::string>& role) {
  if (!role) return false;
  for (auto entry : kTextEntryRoles)
    if (*role == entry) return true;
  return false;
}

}  // namespace

const platform::Logger& menuBarServiceLogger() {
  static const platform::Logger logger(platform::logs::menuBar);
  return logger;
}

MenuBarService::MenuBarService(std::shared_ptr<Ulmora::AXClientProtocol> axClient,
                               MenuBarServiceParameters parameters)
    : axClient_(std::move(axClient)), parameters_(parameters) {}

std::shared_ptr<MenuBarService> MenuBarService::make(
    std::shared_ptr<Ulmora::AXClientProtocol> axClient, MenuBarServiceParameters parameters) {
  return std::shared_ptr<MenuBarService>(new MenuBarService(std::move(axClient), parameters));
}

void MenuBarService::storeCache(pid_t pid, std::uint64_t generation, ElementCache elements,
                                std::map<IndexPath, std::string> titles) {
  CacheSlot& slot = objects_[pid];
  if (slot.generation > generation) return;
  slot.generation = generation;
  slot.elements = std::move(elements);
  slot.titles = std::move(titles);
}

const MenuBarService::ElementCache* MenuBarService::cacheOf(pid_t pid) const {
  auto it = objects_.find(pid);
  if (it == objects_.end() || !it->second.elements) return nullptr;
  return &*it->second.elements;
}

std::optional<MenuBarService::ElementCache> MenuBarService::cachedElements(pid_t pid) const {
  if (const ElementCache* cache = cacheOf(pid)) return *cache;
  return std::nullopt;
}

void MenuBarService::invalidateCache(pid_t pid) {
  // The slot stays as a marker even for a process never fetched: a fetch that started before
  // this (still walking) must not bring the elements of a terminated application back.
  CacheSlot& slot = objects_[pid];
  slot.elements.reset();
  slot.titles.clear();
  slot.generation = generations_.fetch_add(1, std::memory_order_relaxed) + 1;
}

platform::Task<void> MenuBarService::click(pid_t pid, IndexPath indexPath,
                                           platform::SharedPressSession session) {
  auto self = shared_from_this();
  co_await platform::resumeOnMain();
  const ElementCache* cache = cacheOf(pid);
  std::optional<Ulmora::UIElement> element = cache ? lookup(*cache, indexPath) : std::nullopt;
  if (!element) throw MenuBarError(MenuBarError::elementNotFound);
  // The item and the entries above it as the read found them, menu-bar entry first: what the
  // row showed, checked again just before the press.
  std::vector<Ulmora::UIElement> levels;
  std::vector<std::string> titles;
  const auto& readTitles = objects_.at(pid).titles;
  for (std::size_t k = 2; k <= indexPath.size(); ++k) {
    const IndexPath prefix(indexPath.begin(), indexPath.begin() + static_cast<std::ptrdiff_t>(k));
    auto level = lookup(*cache, prefix);
    auto title = readTitles.find(prefix);
    if (!level || title == readTitles.end()) throw MenuBarError(MenuBarError::elementNotFound);
    levels.push_back(*level);
    titles.push_back(title->second);
  }

  co_await platform::resumeOn(platform::backgroundExecutor());
  try {
    // The press's own reads (a search for the item when its menus changed) wait no longer than
    // the press has left; the checks and the press run on the application's lane.
    platform::detail::withScopeLocals(platform::ax::pressCallLocals(session->deadline()), [&] {
      pressItemShowing(*axClient_, pid, *element, levels, titledPath(titles), parameters_.maxDepth,
                       [&](const Ulmora::UIElement& target, const Ulmora::PressCheck& check) {
                         // A press whose keys are held is the panel's, which has just handed
                         // the keyboard back to the application.
                         guardedPress(*axClient_, pid, target, *session,
                                      session->holdsKeys() ? KeyboardBefore::handedBack
                                                           : KeyboardBefore::withApplication,
                                      check);
                       });
    });
  } catch (const MenuBarError&) {
    throw;
  } catch (const platform::CancellationError&) {
    // Given up: the person moved on.
    throw;
  } catch (const MenuItemGoneError& error) {
    menuBarServiceLogger().notice(error.text);
    throw;
  } catch (const AXClientError& error) {
    // A path deeper than a press opens (tooDeep) is no fault worth a log line: the walk lists
    // none, but a stale path may name one.
    if (error.value != AXClientError::illegalArgument)
      logFailure("error selecting menu item: %@", error);
    throw pressFailure(error.value, pid);
  } catch (const std::exception& error) {
    logFailure("error selecting menu item: %@", error);
    throw pressFailure(AXClientError::unknown, pid);
  }
}

platform::Task<void> MenuBarService::reveal(pid_t pid, IndexPath indexPath) {
  auto self = shared_from_this();
  co_await platform::resumeOnMain();
  const std::shared_ptr<platform::Clock> clock =
      platform::dependency<platform::ContinuousClockKey>();
  if (indexPath.size() < 2) throw MenuBarError(MenuBarError::elementNotFound);
  const ElementCache* stored = cacheOf(pid);
  if (!stored) throw MenuBarError(MenuBarError::elementNotFound);
  // A copy: a fetch that replaces the cache meanwhile does not disturb this reveal.
  const ElementCache cache = *stored;

  co_await platform::resumeOn(platform::backgroundExecutor());
  const IndexPath entryPath(indexPath.begin(), indexPath.begin() + 2);
  auto entry = lookup(cache, entryPath);
  if (!entry) throw MenuBarError(MenuBarError::elementNotFound);
  try {
    axClient_->perform(*entry, Ulmora::Action::press);
    for (std::size_t k = 3; k <= indexPath.size(); ++k) {
      auto level = lookup(cache, IndexPath(indexPath.begin(), indexPath.begin() + k));
      if (!level) throw MenuBarError(MenuBarError::elementNotFound);
      // The level's menu comes on screen a moment after the press or Space that opens it, later
      // than the pause when the application is busy; until then its items refuse the selection
      // as invalid elements.
      const auto giveUpAt = clock->now() + parameters_.revealStepTimeout;
      while (true) {
        try {
          axClient_->setTypedAttributeValue(*level, Attributes::selected, true);
          break;
        } catch (const AXClientError& error) {
          if (error.value != AXClientError::invalidUIElement || clock->now() >= giveUpAt) throw;
        }
        co_await clock->sleep(parameters_.revealStepDelay);
      }
      if (k == indexPath.size()) break;
      // Space opens the highlighted item's submenu, which puts the next level on screen.
      co_await clock->sleep(parameters_.revealStepDelay);
      co_await platform::resumeOnMain();
      // The event client is resolved anew for each post, on the main executor.
      for (bool keyDown : {true, false}) {
        platform::dependency<QuorKit::CGEventClientKey>()->postToPid(
            QuorKit::CGEventCreateKeyboardEvent(kSpaceVirtualKey, keyDown), pid);
      }
      co_await platform::resumeOn(platform::backgroundExecutor());
      co_await clock->sleep(parameters_.revealStepDelay);
    }
  } catch (const MenuBarError&) {
    throw;
  } catch (const platform::CancellationError&) {
    // The user moved on; that is no failure to report.
    throw;
  } catch (const std::exception& error) {
    logFailure("error revealing menu item: %@", error);
    throw MenuBarError(MenuBarError::unknown);
  }
}

platform::Task<void> MenuBarService::searchHelpMenu(pid_t pid, std::string query) {
  auto self = shared_from_this();
  co_await platform::resumeOnMain();
  const ElementCache* cache = cacheOf(pid);
  std::optional<Ulmora::UIElement> menuBar = cache ? lookup(*cache, {0}) : std::nullopt;
  if (!menuBar) throw MenuBarError(MenuBarError::unknown);

  co_await platform::resumeOn(platform::backgroundExecutor());
  enum class Outcome { searched, noField, changed, failed };
  Outcome outcome = Outcome::failed;
  bool opened = false;
  try {
    const auto entries = axClient_->typedAttributeValue(*menuBar, Attributes::children);
    if (entries.empty()) throw MenuBarError(MenuBarError::unknown);
    const Ulmora::UIElement helpEntry = entries.back();
    axClient_->perform(helpEntry, Ulmora::Action::press);
    opened = true;
    const auto menus = axClient_->typedAttributeValue(helpEntry, Attributes::children);
    if (menus.empty()) throw MenuBarError(MenuBarError::unknown);
    // The search field is an item of the Help menu or the child of one (a toolkit may wrap it);
    // the first text-entry element found there takes the query, nothing else does.
    std::optional<Ulmora::UIElement> field;
    for (const auto& item : axClient_->typedAttributeValue(menus.front(), Attributes::children)) {
      auto [role, children] =
          axClient_->typedAttributeValues(item, false, Attributes::role, Attributes::children);
      if (isTextEntry(role)) {
        field = item;
        break;
      }
      for (const auto& child : children.value_or(std::vector<Ulmora::UIElement>{})) {
        if (isTextEntry(
                std::get<0>(axClient_->typedAttributeValues(child, false, Attributes::role)))) {
          field = child;
          break;
        }
      }
      if (field) break;
    }
    if (field) {
      axClient_->setTypedAttributeValue(*field, Attributes::value, query);
      outcome = Outcome::searched;
    } else {
      outcome = Outcome::noField;
    }
  } catch (const AXClientError& error) {
    outcome = Outcome::failed;
    // An entry of the opened menu gone under the look: the menu changed, or the whole
    // application quit.
    if (opened && error.value == AXClientError::invalidUIElement) {
      outcome = Outcome::changed;
      try {
        axClient_->typedAttributeValue(axClient_->application(pid), Attributes::menuBar);
      } catch (const AXClientError& again) {
        if (again.value == AXClientError::invalidUIElement) throw UnreachableAppError::quit(pid);
      }
    }
  } catch (const std::exception&) {
    outcome = Outcome::failed;
  }
  if (outcome == Outcome::searched) co_return;
  if (opened) {
    // The open menu holds the keyboard, so the next hot key would reach it rather than Tavrel:
    // Escape, which goes to the menu's keyboard grab, closes it as the user would.
    co_await platform::resumeOnMain();
    for (bool keyDown : {true, false}) {
      platform::dependency<QuorKit::CGEventClientKey>()->postToPid(
          QuorKit::CGEventCreateKeyboardEvent(kEscapeVirtualKey, keyDown), pid);
    }
  }
  if (outcome == Outcome::noField || outcome == Outcome::changed)
    throw NoHelpSearchFieldError(outcome == Outcome::changed);
  throw MenuBarError(MenuBarError::unknown);
}

}  // namespace MenuBarService
