#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <variant>

#include "Platform/Store/Effect.h"
#include "QuorKit/Features/HotKeyManager/HotKeyManager.h"

namespace QuorKitPrivate {

// Sees, records, changes and removes one global shortcut that the hot-key manager keeps under
// `id`. The manager registers and stores it; the recorder keeps an editing draft, validates it
// and shows the manager's answer.
struct HotKeyRecorder {
  struct State {
    struct Issue {
      enum class Kind { error, warning };
      Kind kind = Kind::error;
      std::string text;
      friend bool operator==(const Issue&, const Issue&) = default;
    };
    struct SaveValidationPopover {
      std::string message;
      const std::string& id() const { return message; }
      friend bool operator==(const SaveValidationPopover&, const SaveValidationPopover&) = default;
    };

    std::int64_t id = 1;
    bool ignoresWarnings = false;
    bool isEditorPresented = false;
    std::optional<QuorKit::HotKey> hotKey;
    std::optional<QuorKit::HotKey> submittedHotKey;
    std::optional<Issue> issue;
    std::optional<QuorKit::Key> draftKey;
    std::uint64_t draftModifiers = 0;  // AppKit flags
    std::optional<SaveValidationPopover> saveValidationPopover;

    std::optional<QuorKit::HotKey> draftHotKey() const;
    bool hasDraftChanges() const;
    bool isDraftValid() const;
    // "None", or the modifier symbols ⌃⌥⇧⌘ (in that order) and the key's short name.
    std::string hotKeyDisplayText() const;
    bool isControlSelected() const { return draftModifiers & QuorKit::Modifiers::kCocoaControl; }
    bool isOptionSelected() const { return draftModifiers & QuorKit::Modifiers::kCocoaOption; }
    bool isShiftSelected() const { return draftModifiers & QuorKit::Modifiers::kCocoaShift; }
    bool isCommandSelected() const { return draftModifiers & QuorKit::Modifiers::kCocoaCommand; }

    friend bool operator==(const State&, const State&) = default;
  };

  // The view's bindings: one modifier toggle, or the validation popover's dismissal.
  struct binding {
    enum class Field { control, option, shift, command, saveValidationPopover };
    Field field = Field::control;
    bool value = false;  // the toggle's new value; false for the popover's dismissal
    friend bool operator==(const binding&, const binding&) = default;
  };
  struct onStatusResponse {
    std::optional<QuorKit::HotKeyStatus> status;
    friend bool operator==(const onStatusResponse&, const onStatusResponse&) = default;
  };
  struct onSelectKey {
    std::optional<QuorKit::Key> key;
    friend bool operator==(const onSelectKey&, const onSelectKey&) = default;
  };
  struct isEditorPresentedChanged {
    bool isPresented = false;
    friend bool operator==(const isEditorPresentedChanged&,
                           const isEditorPresentedChanged&) = default;
  };
  // The manager holds the row's shortcut now (taken since from another program that held it, or
  // found so after Cancel): the row shows it working.
  struct onHeldKeyRegistered {
    QuorKit::HotKey hotKey;
    friend bool operator==(const onHeldKeyRegistered&, const onHeldKeyRegistered&) = default;
  };
  struct onRegistrationResponse {
    QuorKit::HotKey hotKey;
    std::optional<QuorKit::HotKeyStatus> status;
    friend bool operator==(const onRegistrationResponse&, const onRegistrationResponse&) = default;
  };
#define QUOR_RECORDER_EVENT(Name)                               \
  struct Name {                                                 \
    friend bool operator==(const Name&, const Name&) = default; \
  }
  QUOR_RECORDER_EVENT(onAppear);
  QUOR_RECORDER_EVENT(editButtonClicked);
  QUOR_RECORDER_EVENT(cancelButtonClicked);
  QUOR_RECORDER_EVENT(deleteButtonClicked);
  QUOR_RECORDER_EVENT(saveButtonClicked);
#undef QUOR_RECORDER_EVENT
  using Action =
      std::variant<binding, onStatusResponse, onSelectKey, isEditorPresentedChanged,
                   onRegistrationResponse, onAppear, editButtonClicked, cancelButtonClicked,
                   deleteButtonClicked, saveButtonClicked, onHeldKeyRegistered>;

  // The watch onAppear keeps on a shortcut another program holds, until the manager takes it.
  static constexpr const char* heldKeyWatchID = "heldKeyWatch";

  // hotKeyManagerClient, symbolicHotKeysClient and the continuous clock from the registry.
  static platform::Effect<Action> reduce(State& state, const Action& action);
};

inline constexpr std::string_view kSystemShortcutWarning =
    "System shortcuts may take precedence over this shortcut.";
using QuorKit::kInvalidShortcutMessage;
std::string_view recorderErrorText(QuorKit::HotKeyManagerError error);

std::ostream& operator<<(std::ostream& os, const HotKeyRecorder::State& state);
std::ostream& operator<<(std::ostream& os, const HotKeyRecorder::Action& action);

// The recorder's configuration: every recorder of the program is id 1, warnings on,
// "Keyboard Shortcut:". Equal over all fields; identified by id.
struct HotKeyConfiguration {
  std::int64_t id = 1;
  bool ignoreWarnings = false;
  std::string title = "Keyboard Shortcut:";
  friend bool operator==(const HotKeyConfiguration&, const HotKeyConfiguration&) = default;
};

// The initial state of a recorder made from a configuration.
HotKeyRecorder::State makeRecorderState(const HotKeyConfiguration& configuration);

}  // namespace QuorKitPrivate
