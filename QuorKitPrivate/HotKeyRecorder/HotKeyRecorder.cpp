/*
 * Turns recorder actions into state changes and effects for editing one global shortcut. State
 * keeps three versions apart: the shortcut the row shows, the one last submitted, and the draft
 * being edited. The reducer updates them at once, while calls that start, query or change the
 * hot-key manager run in the returned effects, whose answers mostly come back as further actions.
 * Appearing loads the status and may keep polling it; saving submits a valid draft and then reads
 * the manager's verdict; cancelling restores the draft from the row. The stream operators at the
 * end print states and actions as text.
 */
#include "QuorKitPrivate/HotKeyRecorder/HotKeyRecorder.h"

#include <chrono>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "Platform/Foundation/Overloaded.h"
#include "QuorKit/Dependencies/SymbolicHotKeysClient.h"
#include "QuorKit/Features/HotKeyManager/HotKeyManagerClient.h"
#include "QuorKit/Features/HotKeyManager/SystemShortcutCheck.h"
#include "QuorKitPrivate/HotKeyRecorder/KeyNames.h"

namespace QuorKitPrivate {

using platform::Overloaded;
using QuorKit::HotKey;
using QuorKit::HotKeyStatus;
using QuorKit::Modifiers;
using Effect = platform::Effect<HotKeyRecorder::Action>;
using Issue = HotKeyRecorder::State::Issue;

std::string_view recorderErrorText(QuorKit::HotKeyManagerError error) {
  switch (error) {
    case QuorKit::HotKeyManagerError::carbonHotKeyExists:
      return "This keyboard shortcut is already in use by another application.";
    case QuorKit::HotKeyManagerError::unknown:
      return "Something went wrong.";
    case QuorKit::HotKeyManagerError::userConflict:
      return "The chosen keyboard shortcut conflicts with an existing one.";
  }
  // Reached only for a value outside the enumerators. With no default case, a compiler can warn
  // when a new error is added without a text.
  return "Something went wrong.";
}

// Without a key there is no shortcut, whatever modifiers are selected. The draft keeps AppKit
// flags, which are converted to the manager's modifiers here.
std::optional<HotKey> HotKeyRecorder::State::draftHotKey() const {
  if (!draftKey) return std::nullopt;
  return HotKey{*draftKey, Modifiers::fromCocoa(draftModifiers)};
}

// Compares the draft with the last submitted shortcut, not with the one the row shows. After a
// refused save the submitted value equals the draft, so there is nothing to save until the user
// changes something. With nothing submitted, the baseline is no key and flags of 0.
bool HotKeyRecorder::State::hasDraftChanges() const {
  const std::optional<QuorKit::Key> submittedKey =
      submittedHotKey ? std::optional(submittedHotKey->key) : std::nullopt;
  if (draftKey != submittedKey) return true;
  const std::uint64_t submittedFlags = submittedHotKey ? submittedHotKey->modifiers.cocoa() : 0;
  return draftModifiers != submittedFlags;
}

bool HotKeyRecorder::State::isDraftValid() const {
  const auto draft = draftHotKey();
  return draft && QuorKit::isValidShortcut(*draft);
}

std::string HotKeyRecorder::State::hotKeyDisplayText() const {
  return hotKey ? displayText(*hotKey) : "None";
}

// Copies only the id and the warning choice. The shortcut and draft stay empty until `onAppear`
// has fetched the manager's status.
HotKeyRecorder::State makeRecorderState(const HotKeyConfiguration& configuration) {
  HotKeyRecorder::State state;
  state.id = configuration.id;
  state.ignoresWarnings = configuration.ignoreWarnings;
  return state;
}

namespace {

// Makes the row, the submitted value and the draft agree on one shortcut, so `hasDraftChanges()`
// is false afterwards. The issue is left to the caller.
void adopt(HotKeyRecorder::State& state, const HotKey& hotKey) {
  state.hotKey = hotKey;
  state.submittedHotKey = hotKey;
  state.draftKey = hotKey.key;
  state.draftModifiers = hotKey.modifiers.cocoa();
}

// Takes the draft and the submitted value back to the row's shortcut, or to no key and no
// modifiers if it has none. Resetting the submitted value too makes the editor forget a refused
// attempt.
void resetDraft(HotKeyRecorder::State& state) {
  state.submittedHotKey = state.hotKey;
  state.draftKey = state.hotKey ? std::optional(state.hotKey->key) : std::nullopt;
  state.draftModifiers = state.hotKey ? state.hotKey->modifiers.cocoa() : 0;
}

// Gives a warning when the shortcut is also one of the system's, unless this recorder ignores
// warnings. It reads its client from the registry, so it is called while reducing and not from
// inside an effect.
std::optional<Issue> warningFor(const HotKeyRecorder::State& state, const HotKey& hotKey) {
  if (state.ignoresWarnings) return std::nullopt;
  if (!QuorKit::isSystemHotKey(platform::dependency<QuorKit::SymbolicHotKeysClient>(), hotKey)) {
    return std::nullopt;
  }
  return Issue{Issue::Kind::warning, std::string(kSystemShortcutWarning)};
}

// Drops a warning, which spoke of a shortcut the draft may no longer match. An error stays through
// further edits until an action such as the next valid save replaces or clears it.
void clearWarning(HotKeyRecorder::State& state) {
  if (state.issue && state.issue->kind == Issue::Kind::warning) state.issue.reset();
}

Issue errorIssue(QuorKit::HotKeyManagerError error) {
  return Issue{Issue::Kind::error, std::string(recorderErrorText(error))};
}

// The row goes back to the stored shortcut. An error shown then may be stale: the shortcut was
// held elsewhere and the manager has taken it since, or the error was a refused draft's. The
// manager says whether the id holds the shortcut now; if it does, the row shows it working.
Effect cancel(HotKeyRecorder::State& state) {
  state.isEditorPresented = false;
  resetDraft(state);
  state.saveValidationPopover.reset();
  if (!state.issue || state.issue->kind != Issue::Kind::error) {
    // With no error showing, the issue is worked out afresh for the restored shortcut, since
    // editing may have cleared its warning.
    state.issue = state.hotKey ? warningFor(state, *state.hotKey) : std::nullopt;
    return Effect::none();
  }
  // With no shortcut in the row there is nothing to ask the manager about, so the error stays.
  if (!state.hotKey) return Effect::none();
  // The effect outlives this call, so it gets copies of the client, the id and the shortcut and
  // never touches `state`.
  auto manager = platform::dependency<QuorKit::HotKeyManagerClient>();
  const auto id = state.id;
  const HotKey shown = *state.hotKey;
  return Effect::run(
      [manager, id, shown](platform::Send<HotKeyRecorder::Action> send) -> platform::Task<void> {
        // Only an exact match counts. If the id holds nothing or another shortcut, no action is
        // sent and the error remains.
        if (manager.registeredHotKey(id) == shown) {
          send(HotKeyRecorder::onHeldKeyRegistered{shown});
        }
        co_return;
      });
}

}  // namespace

// Handles one action: changes `state` in place and returns the work to run afterwards, or none. An
// effect reaches the state only by sending another action.
Effect HotKeyRecorder::reduce(State& state, const Action& action) {
  return std::visit(
      Overloaded{
          [&](const binding& a) -> Effect {
            // Sets or clears one modifier bit and leaves the others alone: with control and shift
            // selected, switching shift off leaves control.
            auto setFlag = [&](std::uint64_t flag) {
              state.draftModifiers =
                  a.value ? (state.draftModifiers | flag) : (state.draftModifiers & ~flag);
            };
            switch (a.field) {
              case binding::Field::control:
                setFlag(Modifiers::kCocoaControl);
                break;
              case binding::Field::option:
                setFlag(Modifiers::kCocoaOption);
                break;
              case binding::Field::shift:
                setFlag(Modifiers::kCocoaShift);
                break;
              case binding::Field::command:
                setFlag(Modifiers::kCocoaCommand);
                break;
              // Dismissing the popover changes no modifier. The reset after the switch, which the
              // toggles share, removes it.
              case binding::Field::saveValidationPopover:
                break;
            }
            clearWarning(state);
            state.saveValidationPopover.reset();
            return Effect::none();
          },
          [&](const onStatusResponse& a) -> Effect {
            // No status means the manager knows no shortcut for this id, so the row, the draft and
            // the issue are all emptied.
            if (!a.status) {
              state.hotKey.reset();
              state.submittedHotKey.reset();
              state.draftKey.reset();
              state.draftModifiers = 0;
              state.issue.reset();
            } else if (a.status->kind == HotKeyStatus::Kind::registered) {
              adopt(state, a.status->hotKey);
              state.issue = warningFor(state, a.status->hotKey);
            } else {
              // A shortcut that failed to register is still shown in the row, together with the
              // reason. A failure that carries no reason counts as unknown.
              adopt(state, a.status->hotKey);
              state.issue =
                  errorIssue(a.status->error.value_or(QuorKit::HotKeyManagerError::unknown));
            }
            state.saveValidationPopover.reset();
            return Effect::none();
          },
          [&](const onSelectKey& a) -> Effect {
            // The key may be empty, which leaves the draft without a shortcut and so not valid for
            // saving.
            state.draftKey = a.key;
            clearWarning(state);
            state.saveValidationPopover.reset();
            return Effect::none();
          },
          [&](const isEditorPresentedChanged& a) -> Effect {
            // A dismissed editor takes the same path as the Cancel button, so the draft is dropped
            // either way. Opening it through this action, unlike `editButtonClicked`, doesn't
            // reset the draft.
            if (!a.isPresented) return cancel(state);
            state.isEditorPresented = true;
            return Effect::none();
          },
          [&](const onRegistrationResponse& a) -> Effect {
            if (a.status && a.status->kind == HotKeyStatus::Kind::registered) {
              state.isEditorPresented = false;
              // Takes the shortcut from the manager's status rather than the one carried by the
              // action.
              adopt(state, a.status->hotKey);
              state.issue = warningFor(state, a.status->hotKey);
              state.saveValidationPopover.reset();
              return Effect::none();
            }
            // Not registered: the manager keeps the id's older shortcut working, so the row goes
            // on showing it, with the error; the editor stays open on the draft.
            if (a.status) {
              state.issue =
                  errorIssue(a.status->error.value_or(QuorKit::HotKeyManagerError::unknown));
            } else {
              // No status at all after a save means the id has no shortcut on record, so the row
              // falls back to "None". The draft is kept for the open editor.
              state.hotKey.reset();
              state.issue = errorIssue(QuorKit::HotKeyManagerError::unknown);
            }
            return Effect::none();
          },
          [&](const onAppear&) -> Effect {
            // The client and the clock are fetched now and captured by value, because the
            // coroutine runs on after this call has returned.
            auto manager = platform::dependency<QuorKit::HotKeyManagerClient>();
            auto clock = platform::dependency<platform::ContinuousClockKey>();
            const auto id = state.id;
            return Effect::run([manager, clock,
                                id](platform::Send<Action> send) -> platform::Task<void> {
                     // The manager is started before its status is read.
                     manager.start();
                     auto status = manager.status(id);
                     // The status tells of the last attempt; after a refused change the id
                     // still holds its older shortcut, which is the one that works.
                     if (status && status->kind == HotKeyStatus::Kind::failedToRegister) {
                       if (auto held = manager.registeredHotKey(id))
                         status = HotKeyStatus::registered(*held);
                     }
                     send(onStatusResponse{status});
                     // A stored shortcut another program holds is taken by the manager as soon
                     // as it is free: the row follows it there rather than keep its error.
                     const auto heldElsewhere = [](const std::optional<HotKeyStatus>& s) {
                       return s && s->kind == HotKeyStatus::Kind::failedToRegister &&
                              s->error == QuorKit::HotKeyManagerError::carbonHotKeyExists;
                     };
                     // Polls while the failure is "held by another application". It ends once the
                     // shortcut is registered, which is also reported, or when the status
                     // disappears or turns into a different failure. If the id was found above to
                     // hold an older shortcut, the status already reads registered and the loop
                     // never starts.
                     while (heldElsewhere(status)) {
                       co_await clock->sleep(std::chrono::duration_cast<platform::Clock::Duration>(
                           QuorKit::HotKeyManager::kTakenElsewhereRetryInterval));
                       // The watch may have been cancelled during the sleep, so this is checked
                       // before the manager is asked again or anything is sent.
                       if (send.isCancelled()) co_return;
                       status = manager.status(id);
                       if (status && status->kind == HotKeyStatus::Kind::registered)
                         send(onHeldKeyRegistered{status->hotKey});
                     }
                   })
                .cancellable(platform::CancelID(std::string_view(heldKeyWatchID)), true);
          },
          [&](const onHeldKeyRegistered& a) -> Effect {
            // The row's shortcut is updated even while the editor is open, so a later Cancel
            // restores to this value. It must also be set before `resetDraft`, which copies from
            // it.
            state.hotKey = a.hotKey;
            // An open editor keeps its draft and whatever its own save attempt said.
            if (state.isEditorPresented) return Effect::none();
            resetDraft(state);
            state.issue = warningFor(state, a.hotKey);
            return Effect::none();
          },
          [&](const editButtonClicked&) -> Effect {
            state.isEditorPresented = true;
            // Each edit starts from the row's shortcut, not from what an earlier session left. The
            // issue is kept, so an error or warning stays visible.
            resetDraft(state);
            state.saveValidationPopover.reset();
            return Effect::none();
          },
          [&](const cancelButtonClicked&) -> Effect { return cancel(state); },
          [&](const deleteButtonClicked&) -> Effect {
            // The row is emptied at once, without waiting for the manager. The effect only
            // unregisters the id and sends nothing back.
            state.isEditorPresented = false;
            state.hotKey.reset();
            state.submittedHotKey.reset();
            state.draftKey.reset();
            state.draftModifiers = 0;
            state.issue.reset();
            state.saveValidationPopover.reset();
            auto manager = platform::dependency<QuorKit::HotKeyManagerClient>();
            const auto id = state.id;
            return Effect::run([manager, id](platform::Send<Action>) -> platform::Task<void> {
              manager.unregister(id);
              co_return;
            });
          },
          [&](const saveButtonClicked&) -> Effect {
            // An unchanged draft does nothing: the editor stays open and the manager isn't called.
            if (!state.hasDraftChanges()) return Effect::none();
            auto draft = state.draftHotKey();
            // Example: with nothing submitted and only Command selected, the flags differ from 0,
            // so there are changes, but with no key there is no draft shortcut. The popover
            // appears and nothing is registered.
            if (!draft || !state.isDraftValid()) {
              state.saveValidationPopover =
                  State::SaveValidationPopover{std::string(kInvalidShortcutMessage)};
              return Effect::none();
            }
            // Recorded before the answer arrives, so the same draft no longer counts as changed.
            // The row's own shortcut isn't touched until the manager has answered.
            state.submittedHotKey = *draft;
            state.issue.reset();
            state.saveValidationPopover.reset();
            auto manager = platform::dependency<QuorKit::HotKeyManagerClient>();
            const auto id = state.id;
            const HotKey hotKey = *draft;
            return Effect::run(
                [manager, id, hotKey](platform::Send<Action> send) -> platform::Task<void> {
                  // The outcome is read from the id's status, so the status has to be fetched
                  // after the registration call.
                  manager.register_(hotKey, id);
                  auto status = manager.status(id);
                  send(onRegistrationResponse{hotKey, std::move(status)});
                  co_return;
                });
          },
      },
      action);
}

namespace {
std::ostream& printHotKey(std::ostream& os, const std::optional<HotKey>& hotKey) {
  if (!hotKey) return os << "-";
  return os << hotKey->modifiers.symbols() << displayName(hotKey->key, false);
}
std::ostream& printStatus(std::ostream& os, const std::optional<HotKeyStatus>& status) {
  if (!status) return os << "none";
  os << (status->kind == HotKeyStatus::Kind::registered ? "registered " : "failed ");
  return printHotKey(os, status->hotKey);
}
}  // namespace

std::ostream& operator<<(std::ostream& os, const HotKeyRecorder::State& s) {
  os << "{id " << s.id << ", editor " << s.isEditorPresented << ", hotKey ";
  printHotKey(os, s.hotKey) << ", submitted ";
  // `std::hex` stays set on a stream, so `std::dec` puts it back before anything else prints a
  // number.
  printHotKey(os, s.submittedHotKey)
      << ", draft " << (s.draftKey ? displayName(*s.draftKey, false) : "-") << " flags 0x"
      << std::hex << s.draftModifiers << std::dec;
  if (s.issue) {
    os << ", " << (s.issue->kind == Issue::Kind::error ? "error " : "warning ") << s.issue->text;
  }
  if (s.saveValidationPopover) os << ", popover";
  return os << "}";
}

std::ostream& operator<<(std::ostream& os, const HotKeyRecorder::Action& action) {
  // The visitor needs a case for each alternative of `Action`; adding an action without one here
  // or in `reduce` fails to compile.
  std::visit(Overloaded{
                 [&](const HotKeyRecorder::binding& a) {
                   // The field prints as its position in the enum, counted from 0: switching
                   // Command on gives `binding(3, 1)`, unless the stream prints booleans as words.
                   os << "binding(" << static_cast<int>(a.field) << ", " << a.value << ")";
                 },
                 [&](const HotKeyRecorder::onStatusResponse& a) {
                   os << "onStatusResponse(";
                   printStatus(os, a.status) << ")";
                 },
                 [&](const HotKeyRecorder::onSelectKey& a) {
                   os << "onSelectKey(" << (a.key ? displayName(*a.key, true) : "none") << ")";
                 },
                 [&](const HotKeyRecorder::isEditorPresentedChanged& a) {
                   os << "isEditorPresentedChanged(" << a.isPresented << ")";
                 },
                 [&](const HotKeyRecorder::onRegistrationResponse& a) {
                   os << "onRegistrationResponse(";
                   printHotKey(os, a.hotKey) << ", ";
                   printStatus(os, a.status) << ")";
                 },
                 [&](const HotKeyRecorder::onAppear&) { os << "onAppear"; },
                 [&](const HotKeyRecorder::onHeldKeyRegistered& a) {
                   os << "onHeldKeyRegistered(";
                   printHotKey(os, a.hotKey) << ")";
                 },
                 [&](const HotKeyRecorder::editButtonClicked&) { os << "editButtonClicked"; },
                 [&](const HotKeyRecorder::cancelButtonClicked&) { os << "cancelButtonClicked"; },
                 [&](const HotKeyRecorder::deleteButtonClicked&) { os << "deleteButtonClicked"; },
                 [&](const HotKeyRecorder::saveButtonClicked&) { os << "saveButtonClicked"; },
             },
             action);
  return os;
}

}  // namespace QuorKitPrivate
