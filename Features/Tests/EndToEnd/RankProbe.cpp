// What the panel lists first for a typed command name, and what Return then does, over mousepad
// and the Qt 5 sample: a measurement for docs/ranking.md, not a test. Each query gets a fresh
// home (no frecency), a fresh application and a fresh Tavrel. Run inside
//   scripts/desktop-session.sh --wm -- build/bin/tavrel-rank-probe
// It prints a Markdown table on standard output and its progress on standard error.

#include <X11/keysym.h>
#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Features/Tests/EndToEnd/Harness/Desktop.h"
#include "Features/Tests/EndToEnd/Harness/Tavrel.h"
#include "QuorKit/Features/HotKeyManager/Modifiers.h"

namespace {

using namespace e2e;

constexpr const char* kPathSeparator = " \u203A ";
constexpr std::size_t kRowsShown = 4;

// How the application's document is set up before the panel opens, so that the command the
// query names has something to act on.
enum class Setup { none, typed, typedAndSelected, typedThenUndone, copiedAndDeselected };

struct ProbeCase {
  std::string query;  // lower-case letters and spaces, as Keyboard::type takes them
  Setup setup = Setup::none;
};

// What the application shows; compared before and after Return.
struct AppState {
  std::map<unsigned long, std::string> windows;  // X11 window id: title
  std::optional<std::string> text;
  std::optional<std::string> selection;
  std::optional<bool> checked;  // of the selected row's item, when it is a check or radio item
  std::vector<std::string> dialogs;
  std::vector<std::string> presses;  // the sample's press record
  bool running = true;

  bool operator==(const AppState&) const = default;
};

struct ProbeResult {
  std::vector<std::string> rows;
  std::string selectedPath;
  std::string effect;
};

void progress(const std::string& text) {
  std::fprintf(stderr, "rank-probe: %s\n", text.c_str());
}

std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  const std::string separator = kPathSeparator;
  std::size_t start = 0;
  for (std::size_t at; (at = path.find(separator, start)) != std::string::npos;) {
    parts.push_back(path.substr(start, at - start));
    start = at + separator.size();
  }
  parts.push_back(path.substr(start));
  return parts;
}

// The status bar names the selected row by its whole path ("Edit › Undo").
std::string selectedPathOf(const PanelView& panel) {
  for (const auto& label : panel.labels)
    if (label.find(kPathSeparator) != std::string::npos) return label;
  return {};
}

std::vector<std::string> resultRows(const PanelView& panel) {
  std::vector<std::string> rows;
  for (const auto& row : panel.rows)
    if (!isGroupRow(row) && rows.size() < kRowsShown) rows.push_back(row);
  return rows;
}

AppState readState(testsupport::AppProcess& app, const std::string& selectedPath) {
  AppState state;
  state.running = app.running();
  if (!state.running) return state;
  for (const auto& w : clientWindows())
    if (w.pid == app.pid()) state.windows[w.window] = w.title;
  state.text = editableText(app.pid());
  state.selection = selectedText(app.pid());
  if (!selectedPath.empty()) state.checked = menuItemChecked(app.pid(), splitPath(selectedPath));
  state.dialogs = accessibleNames(app.pid(), "dialog");
  if (!app.pressLog().empty()) state.presses = testsupport::readPressRecord(app.pressLog());
  return state;
}

std::string quoted(const std::optional<std::string>& text) {
  return text ? "\"" + *text + "\"" : "(none)";
}

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : separator) + part;
  return out;
}

std::string describeChange(const AppState& before, const AppState& after) {
  std::vector<std::string> seen;
  if (before.running && !after.running) seen.push_back("the application quit");
  if (after.presses.size() > before.presses.size()) {
    std::vector<std::string> added(after.presses.begin() + before.presses.size(),
                                   after.presses.end());
    seen.push_back("pressed " + join(added, "; "));
  }
  for (const auto& [window, title] : after.windows) {
    const auto was = before.windows.find(window);
    if (was == before.windows.end()) {
      seen.push_back("window \"" + title + "\" opened");
    } else if (was->second != title) {
      seen.push_back("window \"" + was->second + "\" → \"" + title + "\"");
    }
  }
  if (after.running && before.text != after.text)
    seen.push_back("document " + quoted(before.text) + " → " + quoted(after.text));
  if (after.running && before.selection != after.selection)
    seen.push_back("selection " + quoted(before.selection) + " → " + quoted(after.selection));
  if (after.running && before.checked && after.checked && before.checked != after.checked)
    seen.push_back(std::string(*after.checked ? "checked" : "unchecked") + " the item");
  if (after.dialogs.size() > before.dialogs.size())
    seen.push_back("dialog " + join(after.dialogs, ", ") + " opened");
  return join(seen, "; ");
}

void prepare(testsupport::AppProcess& app, Keyboard& keys, Setup setup) {
  if (setup == Setup::none) return;
  const pid_t pid = app.pid();
  const auto ctrl = QuorKit::Modifiers::kCarbonControl;
  // One step: a key, then the document state it must leave.
  const auto step = [&](unsigned long keysym, unsigned modifiers, auto&& done, const char* fault) {
    if (keysym != 0) keys.press(keysym, modifiers);
    if (!waitUntil(done, 10s)) throw std::runtime_error(fault);
  };
  const auto text = [&](const char* t) { return [&pid, t] { return editableText(pid) == t; }; };
  const auto selected = [&](const char* t) { return [&pid, t] { return selectedText(pid) == t; }; };
  step(0, 0, text(""), "the document did not start empty");
  keys.type("hello");
  step(0, 0, text("hello"), "the document did not take the typed text");
  if (setup == Setup::typedAndSelected || setup == Setup::copiedAndDeselected)
    step(XK_a, ctrl, selected("hello"), "Ctrl+A selected nothing");
  if (setup == Setup::typedThenUndone) step(XK_z, ctrl, text(""), "Ctrl+Z undid nothing");
  if (setup == Setup::copiedAndDeselected) {
    keys.press(XK_c, ctrl);
    step(XK_End, 0, selected(""), "End kept the selection");
  }
}

ProbeResult probe(const std::function<testsupport::AppProcess()>& start, const ProbeCase& c) {
  TavrelHome home;
  home.store();
  auto app = start();
  Tavrel tavrel(home);
  Keyboard keys;
  if (!activate(app.pid())) throw std::runtime_error("the application did not come to the front");
  prepare(app, keys, c.setup);

  PanelView panel = showPanel(tavrel, keys);
  if (!shown(panel)) throw std::runtime_error("the panel did not open");
  keys.type(c.query);
  // Settled: the query is in the field and two reads in a row list the same rows and status.
  PanelView last;
  panel = tavrel.waitForPanel([&](const PanelView& p) {
    const bool same = p.rows == last.rows && p.labels == last.labels;
    last = p;
    return p.query == c.query && !firstResult(p).empty() && same;
  });
  ProbeResult result{.rows = resultRows(panel), .selectedPath = selectedPathOf(panel)};
  if (panel.query != c.query || result.rows.empty()) {
    result.effect = "no rows for the query";
    keys.press(XK_Escape);
    tavrel.waitForPanel(hidden, 10s);
    return result;
  }

  const AppState before = readState(app, result.selectedPath);
  keys.press(XK_Return);
  const PanelView pressed = tavrel.waitForPanel(
      [&](const PanelView& p) { return hidden(p) || p.rows != panel.rows; }, 10s);
  if (!hidden(pressed)) {
    result.effect = "the panel stayed, listing " + join(resultRows(pressed), ", ");
    keys.press(XK_Escape);
    tavrel.waitForPanel(hidden, 10s);
    keys.press(XK_Escape);
    tavrel.waitForPanel(hidden, 10s);
    return result;
  }
  AppState after;
  waitUntil([&] { return !((after = readState(app, result.selectedPath)) == before); }, 5s);
  result.effect = describeChange(before, after);
  if (result.effect.empty()) result.effect = "nothing seen within 5 s";
  return result;
}

std::string cell(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '|')
      out += "\\|";
    else if (ch == '\n')
      out += " ";
    else
      out.push_back(ch);
  }
  return out;
}

int run() {
  const std::vector<ProbeCase> mousepadCases = {
      {"new"},
      {"redo", Setup::typedThenUndone},
      {"undo", Setup::typedAndSelected},
      {"paste", Setup::copiedAndDeselected},
      {"copy", Setup::typedAndSelected},
      {"cut", Setup::typedAndSelected},
      {"select all", Setup::typed},
  };
  // The sample's File and Edit titles as a person types them (letters and spaces).
  std::vector<ProbeCase> sampleCases = {
      {"new"},   {"redo"},       {"undo"},   {"paste"},         {"copy"},
      {"cut"},   {"select all"}, {"open"},   {"save"},          {"save as"},
      {"print"}, {"quit"},       {"delete"}, {"insert object"}, {"copy paste special"},
      {"find"}};
  struct Application {
    std::string name;
    std::function<testsupport::AppProcess()> start;
    std::vector<ProbeCase> cases;
  };
  const std::vector<Application> applications = {
      {"mousepad", [] { return testsupport::startMousepad(); }, mousepadCases},
      {"Qt 5 sample", [] { return testsupport::startSampleAppQt5(); }, sampleCases},
  };

  std::printf(
      "| application | query | first rows, in order | first row is the title | "
      "Return selected | what Return did |\n|---|---|---|---|---|---|\n");
  int failures = 0;
  for (const auto& application : applications) {
    for (const auto& c : application.cases) {
      progress(application.name + ": \"" + c.query + "\"");
      ProbeResult result;
      try {
        result = probe(application.start, c);
      } catch (const std::exception& error) {
        ++failures;
        result.effect = std::string("probe failed: ") + error.what();
      }
      // Whether the first row's own title (after any "Parent › "), its letters and digits and
      // single spaces, is the query.
      std::string first = result.rows.empty() ? "" : splitPath(result.rows.front()).back();
      std::string folded;
      for (char ch : first)
        if (std::isalnum(static_cast<unsigned char>(ch)))
          folded.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
        else if (ch == ' ' && !folded.empty() && folded.back() != ' ')
          folded.push_back(' ');
      std::printf("| %s | %s | %s | %s | %s | %s |\n", application.name.c_str(), c.query.c_str(),
                  cell(join(result.rows, ", ")).c_str(), folded == c.query ? "yes" : "no",
                  cell(result.selectedPath).c_str(), cell(result.effect).c_str());
      std::fflush(stdout);
    }
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main() {
  // The programs of this build, unless the caller names others.
  ::setenv("TAVREL_PROGRAM", TAVREL_PROBE_PROGRAM, 0);
  ::setenv("TAVREL_SAMPLE_APP_QT5", TAVREL_PROBE_SAMPLE_QT5, 0);
  testsupport::initAtspi();
  try {
    return run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tavrel-rank-probe: %s\n", error.what());
    return 1;
  }
}
