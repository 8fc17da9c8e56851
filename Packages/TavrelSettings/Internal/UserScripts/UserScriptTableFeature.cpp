/*
 * Keeps the state of the script list: reduce() applies each action to it and returns longer work
 * as an effect. OnAppear starts observeScripts(), which sends ScriptsUpdated for each scan until
 * OnDisappear cancels it through the shared effectID; a scan is flattened, sorted and stripped of
 * repeated URLs before it becomes the list. Commands on a script find it in that list by the
 * selected URL. A failed folder lookup or a missing editor goes into commandError, while errors
 * inside the effects are only logged.
 */
#include "Packages/TavrelSettings/Internal/UserScripts/UserScriptTableFeature.h"

#include <QCollator>
#include <QLocale>
#include <QUrl>
#include <algorithm>
#include <map>

#include "Packages/TavrelSettings/Internal/UserScripts/TextEditor.h"
#include "Packages/TavrelSettings/Public/Settings.h"
#include "Packages/UserScriptService/UserScriptManagerClient.h"
#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Foundation/Overloaded.h"
#include "Platform/Logging/LogNames.h"
#include "Platform/Logging/Logger.h"
#include "QuorKit/Dependencies/FileManagerClient.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"
#include "QuorKit/Dependencies/OpenForUser.h"

namespace TavrelSettings {

using Feature = UserScriptTableFeature;
using Effect = platform::Effect<Feature::Action>;
using UserScriptService::UserScript;

namespace {

const platform::Logger& scriptsLog() {
  static const platform::Logger logger(platform::logs::application);
  return logger;
}

QUrl fileURL(const UserScriptService::URL& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

// Returns null when nothing is selected or the selected URL is not in the list, so callers have to
// test the result. The pointer goes into state.items and is good only until that list changes.
const UserScript* selectedScript(const Feature::State& state) {
  if (!state.selection) return nullptr;
  for (const auto& script : state.items) {
    if (script.url == *state.selection) return &script;
  }
  return nullptr;
}

// Rethrowing is the way to reach the message behind an exception_ptr. The pointer must not be
// null.
std::string errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Waits for one scan after another until the stream ends, an error is thrown or the effect is
// cancelled. A scan has to carry the complete set of scripts, since ScriptsUpdated replaces the
// list instead of adding to it.
platform::Task<void> observeScripts(platform::Send<Feature::Action> send) {
  try {
    const auto client = platform::dependency<UserScriptService::UserScriptManagerClient>();
    auto stream = co_await client.scripts();
    while (auto scan = co_await stream.next()) {
      send(Feature::ScriptsUpdated{std::move(scan->scripts)});
    }
  } catch (...) {
    platform::unlessCancelled(
        [](const std::exception_ptr& error) { scriptsLog().notice(errorText(error)); });
  }
}

// The arguments are taken by value: they live in the coroutine's own frame, so nothing the caller
// holds has to survive the co_await.
platform::Task<void> openWith(QuorKit::NSWorkspaceClient workspace, QUrl file, QUrl application) {
  try {
    std::vector<QUrl> files{file};
    co_await workspace.openURLsWithApplicationAt(std::move(files), application,
                                                 QuorKit::NSWorkspaceOpenConfiguration{});
  } catch (...) {
    platform::unlessCancelled(
        [](const std::exception_ptr& error) { scriptsLog().notice(errorText(error)); });
  }
}

}  // namespace

// The lookup sits in a source file of its own because the GIO headers it needs clash with Qt's
// macros.
std::optional<std::string> Feature::defaultTextEditor() {
  return defaultTextEditorEntry();
}

void Feature::sortScripts(std::vector<UserScript>& scripts,
                          const std::vector<SortComparator>& sort) {
  // The C locale has no collation rules (and no numeric mode): fall back to English there.
  const QLocale system = QLocale::system();
  QCollator natural(system.language() == QLocale::C ? QLocale(QLocale::English) : system);
  // Numeric mode puts "Script 2" before "Script 10", which a plain comparison of characters would
  // not.
  natural.setNumericMode(true);
  natural.setCaseSensitivity(Qt::CaseInsensitive);
  auto compare = [&](const UserScript& a, const UserScript& b, Column column) -> int {
    switch (column) {
      case Column::app:
        return a.owningAppDisplayName.compare(b.owningAppDisplayName);
      case Column::name:
        return natural.compare(QString::fromStdString(a.title), QString::fromStdString(b.title));
      case Column::kind:
        return natural.compare(QString::fromStdString(a.kind), QString::fromStdString(b.kind));
    }
    return 0;
  };
  // The first comparator that tells two scripts apart decides; later ones only break ties.
  // Descending turns the test around, so an order of 1 gives true, and still answers false for
  // equal scripts, as a strict ordering requires. Equal scripts keep their earlier order, and an
  // empty sort changes nothing.
  std::stable_sort(scripts.begin(), scripts.end(), [&](const UserScript& a, const UserScript& b) {
    for (const auto& comparator : sort) {
      const int order = compare(a, b, comparator.column);
      if (order != 0) return comparator.ascending ? order < 0 : order > 0;
    }
    return false;
  });
}

Effect Feature::reduce(State& state, const Action& action) const {
  return std::visit(
      platform::Overloaded{
          [&](const SelectionChanged& a) -> Effect {
            state.selection = a.url;
            return Effect::none();
          },
          [&](const SortChanged& a) -> Effect {
            state.sort = a.sort;
            // Sorts the list already shown, without a new scan. Scripts equal in the new column
            // keep the order of the previous sort.
            sortScripts(state.items, state.sort);
            return Effect::none();
          },
          [&](const ScriptsUpdated& a) -> Effect {
            std::vector<UserScript> all;
            // The map's order means nothing: start from the folders' names, then sort.
            std::map<std::string, const std::vector<UserScript>*> byApp;
            // Only pointers into the action are stored, and it outlives this branch. std::map
            // orders the ids, so scripts the sort finds equal do not change places because of the
            // source map's order.
            for (const auto& [id, scripts] : a.scripts) byApp.emplace(id, &scripts);
            for (const auto& [id, scripts] : byApp)
              all.insert(all.end(), scripts->begin(), scripts->end());
            sortScripts(all, state.sort);
            std::vector<UserScript> unique;
            for (auto& script : all) {
              // A URL found twice keeps the place of its first entry and takes the contents of its
              // last: x1, y, x2, where x1 and x2 share a URL, becomes x2, y. Unique URLs let the
              // selection stand for one row.
              auto same = std::find_if(unique.begin(), unique.end(),
                                       [&](const UserScript& s) { return s.url == script.url; });
              if (same == unique.end()) {
                unique.push_back(std::move(script));
              } else {
                *same = std::move(script);
              }
            }
            state.items = std::move(unique);
            return Effect::none();
          },
          [&](const OnAppear&) -> Effect {
            // Cancel-in-flight: showing the pane again never adds a second watch of the folder.
            return Effect::run(observeScripts).cancellable(platform::CancelID(effectID), true);
          },
          [&](const OnDisappear&) -> Effect {
            // The same ID as in OnAppear, which is what makes the cancel reach that watch.
            return Effect::cancel(platform::CancelID(effectID));
          },
          [](const OpenHelpButtonClicked&) -> Effect {
            QuorKit::openForUser(QUrl(QString::fromStdString(scriptsHelpURL())), "Help");
            return Effect::none();
          },
          [&](const OpenScriptsFolderButtonClicked&) -> Effect {
            try {
              const auto folder = platform::dependency<QuorKit::FileManagerClient>().url(
                  QuorKit::SearchPathDirectory::applicationScriptsDirectory,
                  QuorKit::SearchPathDomainMask{QuorKit::SearchPathDomainMask::userDomainMask},
                  std::nullopt, true);
              // Reached only when the folder lookup did not throw, so an earlier error is cleared
              // on success; on failure the catch below replaces it.
              state.commandError.reset();
              QuorKit::openForUser(fileURL(folder), "Open Scripts Folder");
            } catch (...) {
              const std::string message = errorText(std::current_exception());
              scriptsLog().error("The scripts folder cannot be opened: " + message);
              state.commandError = CommandError{"Open Scripts Folder",
                                                "The scripts folder cannot be opened: " + message};
            }
            return Effect::none();
          },
          [&](const CommandErrorDismissed&) -> Effect {
            state.commandError.reset();
            return Effect::none();
          },
          [&](const RevealScriptButtonClicked&) -> Effect {
            if (const auto* script = selectedScript(state)) {
              QuorKit::revealForUser({fileURL(script->url)}, "Reveal in File Manager");
            }
            return Effect::none();
          },
          [&](const OpenInExternalEditorButtonClicked&) -> Effect {
            const auto* script = selectedScript(state);
            if (script == nullptr) return Effect::none();
            // An unset textEditor function counts as having no editor.
            const auto editor = textEditor ? textEditor() : std::nullopt;
            // Opening the script by its own type instead could run it: the person is told how to
            // set an editor.
            if (!editor) {
              scriptsLog().notice("No text editor is set for plain text; the script is not opened");
              state.commandError = CommandError{
                  "Open in External Editor",
                  "No text editor is set, so \u201C" + script->title +
                      "\u201D was not opened. Choose a default application for plain text in "
                      "your desktop\u2019s settings, or run: xdg-mime default <editor>.desktop "
                      "text/plain"};
              return Effect::none();
            }
            state.commandError.reset();
            auto workspace = platform::dependency<QuorKit::NSWorkspaceClient>();
            // The values are copied out now because script points into the state, which may have
            // changed by the time the effect runs.
            const QUrl file = fileURL(script->url);
            const QUrl application = QUrl::fromLocalFile(QString::fromStdString(*editor));
            // The lambda is no coroutine itself: it hands its captures to openWith(), which keeps
            // its own copies, so the task does not depend on the lambda staying alive.
            return Effect::run([workspace, file, application](platform::Send<Action>) {
              return openWith(workspace, file, application);
            });
          },
      },
      action);
}

}  // namespace TavrelSettings
