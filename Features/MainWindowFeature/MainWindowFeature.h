#pragma once

#include <optional>
#include <type_traits>
#include <variant>

#include "Features/Global/BrowsingMode.h"
#include "Features/Global/ThemeColor.h"
#include "Platform/Store/Effect.h"
#include "QuorKit/Dependencies/Geometry.h"
#include "QuorKit/Dependencies/NSScreenClient/Screen.h"

namespace Tavrel {

// The floating panel: whether it should be visible, where its top-left corner goes, how tall it
// is and its background. It reports key status and the panel's menu commands.
struct MainWindowFeature {
  struct State {
    bool isVisible = false;
    std::optional<QuorKit::CGPoint> topLeftPoint;
    QuorKit::CGRect frame;  // when the panel last lost key status
    double height = 0;
    ThemeColor backgroundColor = initialTheme().background;
    platform::Shared<BrowsingMode> browsingMode = sharedBrowsingMode();

    friend bool operator==(const State&, const State&) = default;
  };

  struct Action {
    struct DidBecomeKey {
      QuorKit::CGRect currentFrame;
      friend bool operator==(const DidBecomeKey&, const DidBecomeKey&) = default;
    };
    struct DidResignKey {
      QuorKit::CGRect currentFrame;
      // Absent while the panel is on no screen (an output unplugged): it still closes, but no
      // position is remembered.
      std::optional<QuorKit::Screen> screen;
      friend bool operator==(const DidResignKey&, const DidResignKey&) = default;
    };
    struct QuickSelectMenuItemClicked {
      int tag = 0;
      friend bool operator==(const QuickSelectMenuItemClicked&,
                             const QuickSelectMenuItemClicked&) = default;
    };
    struct Delegate {
      struct QuickSelectMenuItemClicked {
        int tag = 0;
        friend bool operator==(const QuickSelectMenuItemClicked&,
                               const QuickSelectMenuItemClicked&) = default;
      };
      struct DidDisappear {
        friend bool operator==(const DidDisappear&, const DidDisappear&) = default;
      };
      std::variant<QuickSelectMenuItemClicked, DidDisappear> value;
      friend bool operator==(const Delegate&, const Delegate&) = default;
    };
    struct ViewAsListMenuItemClicked {
      friend bool operator==(const ViewAsListMenuItemClicked&,
                             const ViewAsListMenuItemClicked&) = default;
    };
    struct ViewAsOutlineMenuItemClicked {
      friend bool operator==(const ViewAsOutlineMenuItemClicked&,
                             const ViewAsOutlineMenuItemClicked&) = default;
    };

    using Value = std::variant<DidBecomeKey, DidResignKey, QuickSelectMenuItemClicked, Delegate,
                               ViewAsListMenuItemClicked, ViewAsOutlineMenuItemClicked>;
    Value value;

    template <class Case>
    requires std::is_constructible_v<Value, Case> Action(Case&& c)
        : value(std::forward<Case>(c)) {}  // NOLINT: every case converts
    friend bool operator==(const Action&, const Action&) = default;
  };

  // Reads QuorAgentWindowManagerClient from the registry.
  static platform::Effect<Action> reduce(State& state, const Action& action);
};

// The root view's state: the no-target overlay and the theme's colours and surface. Only the
// application writes it; it has no actions.
struct MainViewFeature {
  struct State {
    // noAppInFront: no application owns the menu bar because the desktop itself is in front (a
    // Linux desktop has one, with Super+D or every window minimised); the overlay says so.
    enum class Overlay { noTargetApp, noAppInFront };
    std::optional<Overlay> overlay;
    ThemeColor noTargetAppSecondaryColor = initialTheme().secondaryText;
    ThemeColor noTargetAppTitleColor = initialTheme().text;
    ThemeColor separatorColor = initialTheme().border;
    bool isGlassEffectEnabled = initialTheme().isGlassEffectEnabled;
    // The theme's background: with the text colour and the glass flag it gives the surface that
    // every text and control of the panel is coloured against.
    ThemeColor backgroundColor = initialTheme().background;

    friend bool operator==(const State&, const State&) = default;
  };
  struct Action {
    friend bool operator==(const Action&, const Action&) = default;
  };
  static platform::Effect<Action> reduce(State&, const Action&) { return {}; }
};

}  // namespace Tavrel
