#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Packages/UserScriptService/UserScript.h"
#include "Platform/Store/Effect.h"

namespace TavrelSettings {

// The Scripts pane: every user script of every application in one sortable table, followed
// while the pane is on screen, and the commands Open in External Editor, Reveal, Open Scripts
// Folder and Help. It writes no setting and changes no file except creating the scripts folder.
struct UserScriptTableFeature {
  enum class Column { app, name, kind };
  struct SortComparator {
    Column column = Column::app;
    bool ascending = true;
    bool operator==(const SortComparator&) const = default;
  };

  // A command that could not be carried out, as the pane tells it: the command's name and why.
  struct CommandError {
    std::string command;
    std::string text;
    bool operator==(const CommandError&) const = default;
  };

  struct State {
    std::vector<UserScriptService::UserScript> items;
    std::optional<UserScriptService::URL> selection;
    std::vector<SortComparator> sort{SortComparator{}};
    std::optional<CommandError> commandError;
    bool operator==(const State&) const = default;
  };

  struct SelectionChanged {
    std::optional<UserScriptService::URL> url;
    bool operator==(const SelectionChanged&) const = default;
  };
  struct SortChanged {
    std::vector<SortComparator> sort;
    bool operator==(const SortChanged&) const = default;
  };
  struct ScriptsUpdated {
    UserScriptService::ScriptMap scripts;
    bool operator==(const ScriptsUpdated&) const = default;
  };
  struct OnAppear {
    bool operator==(const OnAppear&) const = default;
  };
  struct OnDisappear {
    bool operator==(const OnDisappear&) const = default;
  };
  struct OpenHelpButtonClicked {
    bool operator==(const OpenHelpButtonClicked&) const = default;
  };
  struct OpenScriptsFolderButtonClicked {
    bool operator==(const OpenScriptsFolderButtonClicked&) const = default;
  };
  struct RevealScriptButtonClicked {
    bool operator==(const RevealScriptButtonClicked&) const = default;
  };
  struct OpenInExternalEditorButtonClicked {
    bool operator==(const OpenInExternalEditorButtonClicked&) const = default;
  };
  struct CommandErrorDismissed {
    bool operator==(const CommandErrorDismissed&) const = default;
  };
  using Action =
      std::variant<SelectionChanged, SortChanged, ScriptsUpdated, OnAppear, OnDisappear,
                   OpenHelpButtonClicked, OpenScriptsFolderButtonClicked, RevealScriptButtonClicked,
                   OpenInExternalEditorButtonClicked, CommandErrorDismissed>;

  // The identifier the observation of the scripts folder runs under.
  std::string effectID = "settingsPaneScriptManager";
  // The desktop entry of the user's text editor (the default handler of plain text). A script
  // is opened with it, never with the handler of its own type, which may run it.
  std::function<std::optional<std::string>()> textEditor = defaultTextEditor;

  static std::optional<std::string> defaultTextEditor();
  // Stable sort by the comparators; names and kinds compare as the file manager orders them
  // (case-insensitive, digits by value).
  static void sortScripts(std::vector<UserScriptService::UserScript>& scripts,
                          const std::vector<SortComparator>& sort);

  // Uses the workspace client, the file-manager client and the user-script client.
  platform::Effect<Action> reduce(State& state, const Action& action) const;
};

}  // namespace TavrelSettings
