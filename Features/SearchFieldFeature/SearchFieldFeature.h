#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "Features/Global/BrowsingMode.h"
#include "Features/Global/ThemeColor.h"
#include "Platform/Store/Effect.h"
#include "QuorKit/AppKitHelpers/NSImageDescriptor.h"
#include "QuorKit/Dependencies/NSEventClient/NSEventValue.h"

namespace Tavrel {

// The panel's search box: the query as the root feature accepted it, a focus request, the target
// application beside the field and the scope token. It never writes the query: it reports edits
// and commands to the root feature as delegate actions.
struct SearchFieldFeature {
  struct State {
    struct AppInfo {
      std::optional<std::string> name;
      std::optional<std::filesystem::path> bundleURL;
      friend bool operator==(const AppInfo& a, const AppInfo& b);
    };

    std::string query;
    bool shouldFocus = false;
    AppInfo appInfo;
    std::string scopeLabel;
    ThemeColor scopeLabelColor = initialTheme().secondaryText;
    platform::Shared<BrowsingMode> browsingMode = sharedBrowsingMode();

    // The target's icon, or the generic application icon without a target.
    QuorKit::NSImageDescriptor appIcon() const;

    // Texts compare by canonical equivalence.
    friend bool operator==(const State& a, const State& b);
  };

  // The text-view commands the field reports, in this order.
  enum class Selector {
    cancel,
    insertNewline,
    moveDown,
    moveUp,
    moveToBeginning,
    moveToEnd,
    moveLeft,
    moveRight,
    moveWordRight,
    moveWordLeft,
    scrollPageUp,
    scrollPageDown,
    scrollToBeginningOfDocument,
    scrollToEndOfDocument,
    deleteBackward,
    deleteToBeginningOfLine,
  };

  struct ViewAction {
    struct DidChangeText {
      std::string query;  // the field's whole text
      friend bool operator==(const DidChangeText& a, const DidChangeText& b);
    };
    struct DidPerformSelector {
      Selector selector;
      friend bool operator==(const DidPerformSelector&, const DidPerformSelector&) = default;
    };
    struct DidFocus {
      friend bool operator==(const DidFocus&, const DidFocus&) = default;
    };
    struct DidClearScope {
      friend bool operator==(const DidClearScope&, const DidClearScope&) = default;
    };
    std::variant<DidChangeText, DidPerformSelector, DidFocus, DidClearScope> value;
    friend bool operator==(const ViewAction&, const ViewAction&) = default;
  };

  struct DelegateAction {
    struct DidChangeText {
      std::string query;  // trimmed
      friend bool operator==(const DidChangeText& a, const DidChangeText& b);
    };
    struct DidPerformKeyAction {
      QuorKit::NSEventValue event;
      friend bool operator==(const DidPerformKeyAction&, const DidPerformKeyAction&) = default;
    };
    struct DidPerformCancel {
      friend bool operator==(const DidPerformCancel&, const DidPerformCancel&) = default;
    };
    struct DidPressReturn {
      friend bool operator==(const DidPressReturn&, const DidPressReturn&) = default;
    };
    struct DidClearScope {
      friend bool operator==(const DidClearScope&, const DidClearScope&) = default;
    };
    std::variant<DidChangeText, DidPerformKeyAction, DidPerformCancel, DidPressReturn,
                 DidClearScope>
        value;
    friend bool operator==(const DelegateAction&, const DelegateAction&) = default;
  };

  struct View {
    ViewAction action;
    friend bool operator==(const View&, const View&) = default;
  };
  struct Delegate {
    DelegateAction action;
    friend bool operator==(const Delegate&, const Delegate&) = default;
  };
  struct Action {
    using Value = std::variant<View, Delegate>;
    Value value;

    template <class Case>
    requires std::is_constructible_v<Value, Case> Action(Case&& c)
        : value(std::forward<Case>(c)) {}  // NOLINT: both cases convert
    friend bool operator==(const Action&, const Action&) = default;
  };

  // Shorthands for senders and tests: view(ViewAction::DidFocus{}).
  template <class Case>
  static Action view(Case a) {
    return View{ViewAction{std::move(a)}};
  }
  template <class Case>
  static Action delegate(Case a) {
    return Delegate{DelegateAction{std::move(a)}};
  }

  static platform::Effect<Action> reduce(State& state, const Action& action);
};

}  // namespace Tavrel
