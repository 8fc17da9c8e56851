#pragma once

#include <string>
#include <variant>

#include "Packages/TavrelSettings/Public/Theme.h"
#include "Platform/Store/Effect.h"

namespace TavrelSettings {

// The working copy of one theme while the editor sheet is shown. Edits of a built-in theme are
// dropped and it is never saved; nothing reaches the stored themes before the parent stores a
// saved copy.
struct ThemeEditorFeature {
  struct State {
    Theme theme;
    bool operator==(const State&) const = default;
  };

  // Field selectors: a member pointer names one writable field of Theme of the given type, so
  // id, kind and name cannot be written through them.
  using BoolField = bool Theme::*;
  using ColorField = Theme::Color Theme::*;
  using DoubleField = double Theme::*;

  struct Delegate {
    struct Save {
      Theme theme;
      bool operator==(const Save&) const = default;
    };
    struct Cancel {
      bool operator==(const Cancel&) const = default;
    };
    std::variant<Save, Cancel> value;
    bool operator==(const Delegate&) const = default;
  };

  struct NameChanged {
    std::string name;
    bool operator==(const NameChanged&) const = default;
  };
  struct BoolChanged {
    BoolField keyPath;
    bool value;
    bool operator==(const BoolChanged&) const = default;
  };
  struct ColorChanged {
    ColorField keyPath;
    Theme::Color value;
    bool operator==(const ColorChanged&) const = default;
  };
  struct DoubleChanged {
    DoubleField keyPath;
    double value;
    bool operator==(const DoubleChanged&) const = default;
  };
  struct CancelButtonClicked {
    bool operator==(const CancelButtonClicked&) const = default;
  };
  struct SaveButtonClicked {
    bool operator==(const SaveButtonClicked&) const = default;
  };

  using Action = std::variant<NameChanged, BoolChanged, ColorChanged, DoubleChanged, Delegate,
                              CancelButtonClicked, SaveButtonClicked>;

  static platform::Effect<Action> reduce(State& state, const Action& action);
};

}  // namespace TavrelSettings
