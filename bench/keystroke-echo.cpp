// What an idle Tavrel costs other applications: keystroke-to-echo in mousepad with Tavrel not
// running, then running and idle (its panel shown once and closed). While any client listens for
// accessibility events, GTK's bridge sends every key event of every GTK application to the
// registry and waits for the answer before the application handles the key; Tavrel listens only
// while its menu snapshots need it, around a read. A key is typed with XTest and its echo is the
// first damage of mousepad's window after it. Prints the median and 90th percentile of each and
// their ratios. Run inside the desktop session (one command line):
//   scripts/desktop-session.sh --wm -- env TAVREL_PROGRAM=build/bin/tavrel
//     TAVREL_SAMPLE_APP=build/TestSupport/SampleApp/tavrel-sample-app build/bench/keystroke-echo
//     [KEYS]

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "Features/Tests/EndToEnd/Harness/Desktop.h"
#include "Features/Tests/EndToEnd/Harness/Tavrel.h"
#include "TestSupport/AppProcess.h"

// Xlib macros break the harness headers: last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kEchoTimeout = 2s;

struct Figures {
  double median = 0;
  double p90 = 0;
  int missed = 0;
};

// Types `keys` keys (a letter, then BackSpace, in turn) into the focused window and times each one
// from the key's release to the window's first damage.
Figures measure(unsigned long window, int keys) {
  Display* display = XOpenDisplay(nullptr);
  int damageEvent = 0, damageError = 0;
  if (!display || !XDamageQueryExtension(display, &damageEvent, &damageError)) {
    std::fprintf(stderr, "keystroke-echo: no display or no DAMAGE extension\n");
    std::exit(1);
  }
  const Damage damage = XDamageCreate(display, window, XDamageReportNonEmpty);
  const KeyCode letter = XKeysymToKeycode(display, XK_a);
  const KeyCode backSpace = XKeysymToKeycode(display, XK_BackSpace);
  std::vector<double> times;
  Figures figures;
  for (int i = 0; i < keys; ++i) {
    XDamageSubtract(display, damage, None, None);
    XSync(display, False);
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
    }
    const KeyCode key = i % 2 ? backSpace : letter;
    XTestFakeKeyEvent(display, key, True, 0);
    XTestFakeKeyEvent(display, key, False, 0);
    XFlush(display);
    const auto sent = Clock::now();
    bool echoed = false;
    while (!echoed && Clock::now() - sent < kEchoTimeout) {
      while (!echoed && XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        echoed = event.type == damageEvent + XDamageNotify;
      }
      if (echoed) break;
      pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
      ::poll(&descriptor, 1, 10);
    }
    if (echoed)
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    else
      ++figures.missed;
    std::this_thread::sleep_for(30ms);  // keys a person types, not one burst
  }
  XDamageDestroy(display, damage);
  XCloseDisplay(display);
  std::sort(times.begin(), times.end());
  if (!times.empty()) {
    figures.median = times[times.size() / 2];
    figures.p90 = times[times.size() * 9 / 10];
  }
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const int keys = argc > 1 ? std::atoi(argv[1]) : 200;
  e2e::TavrelHome home;
  home.store();
  testsupport::AppProcess mousepad = testsupport::startMousepad();
  if (!e2e::activate(mousepad.pid())) return 1;
  const auto shown = e2e::waitForShownWindow(mousepad.pid(), "");
  if (!shown) return 1;
  measure(shown->window, 20);  // warm-up
  const Figures alone = measure(shown->window, keys);
  Figures beside;
  {
    e2e::Tavrel tavrel(home);
    e2e::Keyboard keyboard;
    if (!e2e::activate(mousepad.pid())) return 1;
    // Used once, as a person does, then left alone.
    if (!e2e::shown(e2e::showPanel(tavrel, keyboard))) return 1;
    keyboard.press(XK_Escape);
    if (!e2e::hidden(tavrel.waitForPanel(e2e::hidden))) return 1;
    std::this_thread::sleep_for(3s);  // its reads and listening settle
    if (!e2e::activate(mousepad.pid())) return 1;
    measure(shown->window, 20);
    beside = measure(shown->window, keys);
  }
  std::printf("keystroke to echo in mousepad, %d keys each, ms\n", keys);
  std::printf("%-22s %8s %8s %7s\n", "", "median", "p90", "missed");
  std::printf("%-22s %8.2f %8.2f %7d\n", "Tavrel not running", alone.median, alone.p90,
              alone.missed);
  std::printf("%-22s %8.2f %8.2f %7d\n", "Tavrel running, idle", beside.median, beside.p90,
              beside.missed);
  if (alone.median > 0)
    std::printf("idle Tavrel / none: median %.2fx, p90 %.2fx\n", beside.median / alone.median,
                beside.p90 / alone.p90);
  return 0;
}
