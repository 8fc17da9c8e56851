// The panel at work on mousepad, for a machine without a desktop: run inside
// scripts/desktop-session.sh by scripts/run.sh. It stores a hot key, starts mousepad and Tavrel,
// opens the panel, searches, presses File > New, opens the panel again to show Recents, and saves
// a screenshot of each step into the folder given as its argument.

#include <X11/keysym.h>
#include <stdlib.h>

#include <cstdio>
#include <exception>
#include <string>

#include "Features/Tests/EndToEnd/Harness/Tavrel.h"

namespace {

using namespace e2e;

// Prints a bold heading. The flush shows the step before the wait that follows it, also when
// stdout is a pipe and would hold the text back.
void say(const std::string& text) {
  std::printf("\n\033[1m%s\033[0m\n", text.c_str());
  std::fflush(stdout);
}

// Prints at most `rows` rows, then the total when some were left out: 12 rows with the default 8
// give eight lines and "... 12 rows".
void show(const PanelView& panel, std::size_t rows = 8) {
  for (std::size_t i = 0; i < panel.rows.size() && i < rows; ++i) {
    std::printf("  | %s\n", panel.rows[i].c_str());
  }
  if (panel.rows.size() > rows) std::printf("  | ... %zu rows\n", panel.rows.size());
  for (const auto& label : panel.labels) std::printf("  status: %s\n", label.c_str());
}

// Throws when a step that the later ones rest on fails. `home` is declared before `tavrel` and so
// outlives it.
int run() {
  TavrelHome home;
  home.store({.clearSearchStateImmediately = true});
  say("Starting mousepad and Tavrel (hot key: Ctrl+Shift+F9)");
  auto mousepad = testsupport::startMousepad();
  Tavrel tavrel(home);
  Keyboard keys;
  if (!activate(mousepad.pid())) throw std::runtime_error("mousepad did not come to the front");

  say("Ctrl+Shift+F9: the panel shows mousepad's menus");
  // Pressed before Tavrel holds it, the key would go to mousepad and no panel would open.
  if (!keys.waitUntilHotKeyIsHeld()) throw std::runtime_error("Tavrel did not grab its hot key");
  keys.hotKey();
  PanelView panel =
      tavrel.waitForPanel([](const PanelView& p) { return p.shown && !p.rows.empty(); });
  if (!panel.shown) throw std::runtime_error("the panel did not open");
  show(panel);
  screenshot("panel", &panel);

  say("Typing \"new\"");
  keys.type("new");
  panel = tavrel.waitForPanel([](const PanelView& p) { return p.hasRow("New"); });
  show(panel);
  screenshot("typed-new", &panel);

  say("Down to \"New\", then Return: mousepad opens a second document");
  // The labels tell which item is selected. Each Down has to change them before the next is sent;
  // empty labels, 5 seconds without a change or a closed panel also end the loop.
  while (!panel.hasLabel("File › New") && panel.shown) {
    const auto before = panel.labels;
    keys.press(XK_Down);
    panel = tavrel.waitForPanel([&](const PanelView& p) { return p.labels != before; }, 5s);
    if (panel.labels.empty() || panel.labels == before) break;
  }
  keys.press(XK_Return);
  // A second window that does not come is no error here: only this line of output is missing.
  if (auto window = waitForWindowTitled(mousepad.pid(), "Untitled 2")) {
    std::printf("  mousepad's window: %s\n", window->title.c_str());
  }
  screenshot("after-return", nullptr);

  say("Ctrl+Shift+F9 again: Recents first");
  keys.hotKey();
  panel = tavrel.waitForPanel([](const PanelView& p) { return p.hasRow("Recents"); }, 10s);
  show(panel, 4);
  screenshot("recents", &panel);
  keys.press(XK_Escape);
  tavrel.stop();
  writeContactSheet();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SCREENSHOT-FOLDER\n", argv[0]);
    return 2;
  }
  ::setenv("TAVREL_E2E_SHOTS", argv[1], 1);
  try {
    return run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tavrel-demo: %s\n", error.what());
    // An exception skips the call at the end of run(), so the sheet is written here for the steps
    // that were reached.
    writeContactSheet();
    return 1;
  }
}
