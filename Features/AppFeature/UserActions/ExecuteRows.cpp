// Executing the chosen row: pressing or revealing a menu item, running a script, searching the
// Help menu, asking for the Accessibility permission, entering and leaving a scope; failures
// become a notification titled "Error", and what else went wrong with an item that ran one titled
// "Menu Item Ran".

#include <unistd.h>

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "Features/AppFeature/Internal/Handlers.h"
#include "Features/AppFeature/Util/ItemTree.h"
#include "Packages/MenuBarService/Public/MenuBarServiceClient.h"
#include "Packages/MenuBarService/Public/PressGuards.h"
#include "Packages/UserScriptService/UserScriptManagerClient.h"
#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "Platform/Logging/Logger.h"
#include "QuorKit/Dependencies/KeyboardHandOffClient.h"
#include "QuorKit/Dependencies/NSRunningApplicationClient.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"
#include "QuorKit/Dependencies/SoundClient.h"
#include "QuorKit/Dependencies/UserNotificationCenterClient.h"
#include "QuorKit/Features/FrecencyKit/FrecencyStore.h"

#include "Packages/MenuBarService/Public/HelpMenuSearchError.h"

namespace Tavrel::app {
namespace {

using Case = OutlineItem::ID::Case;

inline constexpr const char* kAlertIdentifier = "com.quenmoss.Tavrel.alert";
// The title of what the person is told of an item that ran, when something else went wrong.
inline constexpr const char* kItemRanTitle = "Menu Item Ran";

const platform::Logger& appLog() {
  static const platform::Logger log(platform::logs::application);
  return log;
}

// On X11 the panel holds the keyboard focus while it is shown. Before a press, the focus goes
// back to the target's window, and the press waits until the target has the keyboard (the press's
// session answers, PressSession::whenKeyboardBack, at most kFocusReturnLimit): a press that opens
// a window or a dialog must land in front of the right window, a reveal opens menus that need the
// focus, and an application reads some items as disabled while it does not have the focus
// (mousepad's Cut, Copy and Paste).
platform::Task<void> returnFocusToTarget(PID pid, platform::SharedPressSession session) {
  const auto applications = platform::dependency<QuorKit::NSRunningApplicationClient>();
  auto application = applications.initWithPID(pid);
  if (!application) co_return;
  applications.activate(application, 0);
  // Made outside the co_await expression: g++ 12 destroys the temporaries inside it twice (here the
  // session's copy in the lambda).
  auto answer = platform::withContinuation<bool>([session](platform::Continuation<bool> answered) {
    session->whenKeyboardBack([answered](bool back) { answered.resume(back); });
  });
  const bool back = co_await std::move(answer);
  if (!back) appLog().notice("The target did not take the focus back in time; going ahead anyway");
}

void hidePanel(State& state) {
  state.window.isVisible = false;
}

// One visit for `url`, then the Recents and rows of `pid`, at once when it is the target.
void recordVisit(State& state, const std::string& url, std::optional<PID> pid) {
  platform::dependency<QuorKit::FrecencyStoreClient>().add(url);
  if (!pid) return;
  buildAppTree(state, *pid);
  if (pid == state.targetPID()) rerender(state);
}

// What the person types from the Return that chose a row waits for the row's press, so that it
// reaches what the press opens rather than the panel going away or the menus the press opens.
// Started at once, inside the reduction of that Return, before the panel hides; ended as soon as
// the outcome is known, and by the last owner letting it go on any other way out (a cancelled
// effect whose press the engine still runs).
platform::SharedPressSession holdKeysForPress(PID pid, platform::PressClock::time_point deadline) {
  return platform::dependency<QuorKit::KeyboardHandOffClient>().holdForPress(pid, deadline);
}

// Waits for the press's turn on the display (PressSession::whenTurn): another press (a second
// Return, tavrel-cli) may be under way. Throws pressUnderWay when it does not come in time.
platform::Task<void> awaitTurn(platform::SharedPressSession session) {
  // Made outside the co_await expression: g++ 12 destroys the temporaries inside it twice.
  auto answer = platform::withContinuation<bool>([session](platform::Continuation<bool> answered) {
    session->whenTurn([answered](bool got) { answered.resume(got); });
  });
  if (!co_await std::move(answer))
    throw MenuBarService::MenuBarError(MenuBarService::MenuBarError::pressUnderWay);
}

// A press's way in: its turn on the display, then the keyboard back with its application.
platform::Task<void> readyForPress(PID pid, platform::SharedPressSession session) {
  // Made outside the co_await expressions: g++ 12 destroys a temporary passed to a coroutine
  // inside co_await twice.
  auto turn = awaitTurn(session);
  co_await std::move(turn);
  auto focusBack = returnFocusToTarget(pid, session);
  co_await std::move(focusBack);
}

// Ends the press's session with the press's outcome: pressed without `error`, else its refusal
// (MenuBarService::refusalOf). Answers the error the person is told of, saying when their keys
// were withheld: also for an item that ran only after the hold had ended at its limit.
std::optional<AppError> endHold(platform::PressSession& session, const std::exception_ptr& error) {
  if (!error) {
    if (auto told = MenuBarService::lateRunMessage(session.end(platform::PressOutcome::pressed)))
      return AppError::targetApp(std::move(*told));
    return std::nullopt;
  }
  const AppError failure = AppError::init(error);
  const std::size_t withheld = session.end(MenuBarService::refusalOf(failure.menuBarError()));
  if (withheld == 0) return failure;
  return AppError::targetApp(MenuBarService::refusalMessage(failure.message(), withheld));
}

// Waits, after the press ran, until the keys held for it have gone: to a window the item opened,
// or withheld when none of the application's windows got the keyboard in time while another had
// it. Answers the error the person is told of then, if any.
platform::Task<std::optional<AppError>> keysWithheldAfterPress(
    platform::SharedPressSession session) {
  // Made outside the co_await expression: g++ 12 destroys the temporaries inside it twice.
  auto gone = platform::withContinuation<std::size_t>(
      [session](platform::Continuation<std::size_t> answered) {
        session->whenKeysGone([answered](std::size_t withheld) { answered.resume(withheld); });
      });
  const std::size_t withheld = co_await std::move(gone);
  if (auto told = MenuBarService::lateRunMessage(withheld))
    co_return AppError::targetApp(std::move(*told));
  co_return std::nullopt;
}

// A press refused as disabled while another application's window has the keyboard: the window
// took it from the target as the panel hid (one that mapped while the panel was up), and the
// target greys items while it lacks the focus. "Disabled" would name the wrong cause: the person
// is told where the keyboard went. Any other failure stays as it is.
std::exception_ptr sayWhereTheKeyboardWent(PID pid, const std::optional<std::string>& targetName,
                                           std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const MenuBarService::MenuBarError& e) {
    if (e.value != MenuBarService::MenuBarError::elementDisabled) return error;
  } catch (...) {
    return error;
  }
  const auto front = platform::dependency<QuorKit::NSWorkspaceClient>().frontmostApplication();
  if (!front || front->processIdentifier() == pid || front->processIdentifier() == ::getpid())
    return error;
  const std::string target = targetName.value_or("the app");
  return std::make_exception_ptr(AppError::targetApp(
      "Failed to click this menu item because " + front->localizedName().value_or("another app") +
      " took the keyboard from " + target + ". Switch back to " + target + " and try again."));
}

// Reports the press's end on every way out of its effect, a cancelled engine call too, so that a
// showing asked for meanwhile happens (AppFeature::PressEnded); once only, at `now` or at the end.
// With the item that ran, when the engine said it did.
class PressEndReport final {
 public:
  explicit PressEndReport(platform::Send<Action> send) : send_(std::move(send)) {}
  PressEndReport(const PressEndReport&) = delete;
  PressEndReport& operator=(const PressEndReport&) = delete;
  ~PressEndReport() { now(); }
  void ran(PID pid, const std::optional<std::string>& url) {
    if (url) ended_.ran = AppFeature::PressEnded::Ran{pid, *url};
  }
  void now() {
    if (!std::exchange(sent_, true)) send_(ended_);
  }

 private:
  platform::Send<Action> send_;
  AppFeature::PressEnded ended_;
  bool sent_ = false;
};

Effect pressOrReveal(PID pid, IndexPath path, bool reveal, std::optional<std::string> url,
                     std::optional<std::string> targetName) {
  // The press's one deadline, from the Return: deeper menus take longer to open.
  const auto deadline =
      platform::pressDeadline(platform::PressClock::now(), path.size() > 2 ? path.size() - 2 : 0);
  return Effect::run([pid, path, reveal, deadline, url = std::move(url),
                      targetName = std::move(targetName)](
                         platform::Send<Action> send) -> platform::Task<void> {
           PressEndReport ended(send);
           const platform::SharedPressSession session = holdKeysForPress(pid, deadline);
           try {
             auto ready = readyForPress(pid, session);
             co_await std::move(ready);
             const auto menuBar = platform::dependency<MenuBarService::MenuBarServiceClient>();
             if (reveal) {
               co_await menuBar.reveal(pid, path);
             } else {
               co_await menuBar.click(pid, path, session);
             }
             ended.ran(pid, url);
             if (auto told = endHold(*session, nullptr)) {
               send(AppFeature::ListItemClickResult{*told, /*itemRan=*/true});
             } else {
               // The press is over: a panel asked for meanwhile shows now, while the keys may
               // still wait for a window the item opens.
               ended.now();
               auto late = keysWithheldAfterPress(session);
               if (auto told = co_await std::move(late))
                 send(AppFeature::ListItemClickResult{*told, /*itemRan=*/true});
             }
           } catch (...) {
             const AppError failure = *endHold(
                 *session, sayWhereTheKeyboardWent(pid, targetName, std::current_exception()));
             platform::unlessCancelled([&](const std::exception_ptr&) {
               send(AppFeature::ListItemClickResult{failure});
             });
           }
         })
      .startedAtOnce();
}

Effect runScript(FileURL url) {
  return Effect::run([url](platform::Send<Action> send) -> platform::Task<void> {
    try {
      const auto scripts = platform::dependency<UserScriptService::UserScriptManagerClient>();
      co_await scripts.execute(url);
    } catch (...) {
      platform::unlessCancelled([&](const std::exception_ptr& error) {
        send(AppFeature::ListItemClickResult{AppError::init(error)});
      });
    }
  });
}

Effect searchHelpMenu(PID pid, std::string query) {
  const auto deadline = platform::pressDeadline(platform::PressClock::now(), 0);
  return Effect::run([pid, query, deadline](platform::Send<Action> send) -> platform::Task<void> {
           const PressEndReport ended(send);
           const platform::SharedPressSession session = holdKeysForPress(pid, deadline);
           try {
             auto ready = readyForPress(pid, session);
             co_await std::move(ready);
             const auto menuBar = platform::dependency<MenuBarService::MenuBarServiceClient>();
             co_await menuBar.searchHelpMenu(pid, query);
             endHold(*session, nullptr);
           } catch (...) {
             const AppError failure = *endHold(*session, std::current_exception());
             platform::unlessCancelled([&](const std::exception_ptr& error) {
               appLog().notice("failed to search the system help menu, error: " +
                               std::string(failure.message()));
               // Most Linux applications' Help menus have no search field: the user is told why
               // nothing was searched. Other failures stay in the log.
               try {
                 std::rethrow_exception(error);
               } catch (const MenuBarService::NoHelpSearchFieldError&) {
                 send(AppFeature::ListItemClickResult{failure});
               } catch (...) {
               }
             });
           }
         })
      .startedAtOnce();
}

bool reducesMotion() {
  return platform::dependency<QuorKit::NSWorkspaceClient>()
      .accessibilityDisplayShouldReduceMotion();
}

}  // namespace

void beep() {
  platform::dependency<QuorKit::SoundClient>().beep();
}

Effect onClick(State& state, bool reveal) {
  if (!state.outline.selection) {
    const AppSession* session =
        state.targetPID() ? state.lookUpSession(*state.targetPID()) : nullptr;
    if (!reveal && session != nullptr && session->isFetching && state.window.isVisible) {
      state.returnAwaitsFetch = true;
      return Effect::none();
    }
    beep();
    return Effect::none();
  }
  const OutlineItem* found = state.findOutlineItem(*state.outline.selection);
  if (found == nullptr) {
    beep();
    return Effect::none();
  }
  // The row is copied: recording a visit rebuilds the tree it lives in.
  const OutlineItem item = *found;
  const auto* recent = item.id.recentValue();
  const auto* recentMenuItem =
      recent ? std::get_if<OutlineItem::ID::Recent::MenuItem>(&recent->value) : nullptr;
  const auto* recentScript =
      recent ? std::get_if<OutlineItem::ID::Recent::Script>(&recent->value) : nullptr;
  const bool isMenuItem = item.id.menuItemPath() != nullptr || recentMenuItem != nullptr;
  if (!item.isLeaf && !(reveal && isMenuItem)) {
    descendIntoSelection(state, item);
    return Effect::none();
  }

  switch (item.id.kind()) {
    case Case::groupRow:
    case Case::notice:
      beep();
      return Effect::none();
    case Case::error: {
      const auto* error = item.id.errorValue()->menuBarError();
      if (error == nullptr || error->value != MenuBarService::MenuBarError::apiDisabled) {
        beep();
        return Effect::none();
      }
      hidePanel(state);
      return Effect::run([](platform::Send<Action>) -> platform::Task<void> {
        const auto menuBar = platform::dependency<MenuBarService::MenuBarServiceClient>();
        co_await menuBar.requestAccess(true);
      });
    }
    case Case::fallback: {
      hidePanel(state);
      const auto pid = state.targetPID();
      if (!pid) return Effect::none();
      ++state.pressesUnderWay;
      return searchHelpMenu(*pid, state.searchField.query);
    }
    case Case::script:
    case Case::recent:
    case Case::menuItem:
      break;
  }

  if (item.id.scriptURL() != nullptr || recentScript != nullptr) {
    const FileURL url = recentScript ? recentScript->url : *item.id.scriptURL();
    hidePanel(state);
    if (item.url) recordVisit(state, *item.url, state.targetPID());
    return runScript(url);
  }

  const IndexPath path = recentMenuItem ? recentMenuItem->indexPath : *item.id.menuItemPath();
  if (recentMenuItem != nullptr) {
    // A recent that stands for a submenu opens it in the target instead of pressing it.
    const auto* original = state.findOutlineItem(OutlineItem::ID::menuItem(path));
    if (original != nullptr && !original->isLeaf) reveal = true;
  }
  hidePanel(state);
  // An item the last read found disabled is still handed to the engine, which reads its state
  // again and either presses it or answers that it is disabled (the "Error" notification). The
  // visit is counted once the engine says the item ran (onPressEnded): a press refused, failed or
  // given up does nothing and must not rise in Recents.
  const auto pid = state.targetPID();
  if (!pid) return Effect::none();
  ++state.pressesUnderWay;
  return pressOrReveal(*pid, path, reveal, item.url,
                       state.targetApp ? state.targetApp->localizedName : std::nullopt);
}

void descendIntoSelection(State& state, const OutlineItem& item) {
  if (item.children.empty()) {
    beep();
    return;
  }
  state.scope = AppSession::Scope::scoped(item.id);
  state.searchField.query.clear();
  const auto animation = reducesMotion() ? std::nullopt : std::optional(OutlineAnimation::descend);
  renderOutline(state, false, {}, animation);
}

void clearScope(State& state) {
  state.scope = AppSession::Scope::root();
  state.searchField.query.clear();
  const auto animation = reducesMotion() ? std::nullopt : std::optional(OutlineAnimation::ascend);
  renderOutline(state, false, {}, animation);
}

Effect onPressEnded(State& state, const AppFeature::PressEnded& ended) {
  if (ended.ran) recordVisit(state, ended.ran->url, ended.ran->pid);
  if (state.pressesUnderWay > 0) --state.pressesUnderWay;
  if (state.pressesUnderWay > 0 || !std::exchange(state.showsAfterPress, false) ||
      state.window.isVisible)
    return Effect::none();
  return onHotKeyActivation(state);
}

Effect onClickResult(const AppError& error, bool itemRan) {
  return Effect::run([error, itemRan](platform::Send<Action>) -> platform::Task<void> {
    const auto notifications = platform::dependency<QuorKit::UserNotificationCenterClient>();
    const QuorKit::UNAuthorizationOptions options{QuorKit::UNAuthorizationOptions::alert |
                                                  QuorKit::UNAuthorizationOptions::sound};
    try {
      co_await notifications.requestAuthorization(options);
    } catch (const std::exception&) {
      // The answer changes nothing: the notification is offered either way.
    }
    // An item that ran is no failure: what the person is told is a notice.
    QuorKit::UNNotificationRequest request{
        kAlertIdentifier, {itemRan ? kItemRanTitle : "Error", "", std::string(error.message())}};
    bool notified = false;
    try {
      notified =
          co_await notifications.add(request) == QuorKit::NotificationShownIn::notificationService;
    } catch (const std::exception&) {
      // Shown nowhere: the beep is all the person gets.
    }
    appLog().notice(itemRan ? "The item ran: " + std::string(error.message())
                            : "Failed to select this item (error: " + std::string(error.message()) +
                                  ").");
    // Without a notification service the message shows in a window that takes no focus, or not at
    // all: the beep says that the command did not happen.
    if (!notified) beep();
  });
}

}  // namespace Tavrel::app
