// The running program, measured as a person meets it (run by bench/tavrel-panel-bench.sh inside
// the private desktop session):
//   - hot key press to a panel showing rows, cold (the first activation on an application: the
//     menu read runs meanwhile) and warm, on mousepad and on the sample application with a
//     generated menu of about 600 entries; against the plain AT-SPI walk of the same menu bar;
//   - keystroke to repainted rows at 600 entries; against the search field's echo of the same
//     keystroke; and the same with a desktop portal that takes calls and never answers, against
//     the run without one;
//   - resident memory of tavrel after 1, 10 and 100 activations alternating between the two.
// Every figure is a median over repeated runs, printed with its ratio to the baseline measured in
// the same run. Nothing here asserts a time.

#include <benchmark/benchmark.h>
#include <sys/types.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Features/Tests/EndToEnd/Harness/Tavrel.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/Ewmh.h"
#include "TestSupport/PlainAtspiWalk.h"
#include "TestSupport/StalledPortal.h"

// Xlib's macros break Qt headers: last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <atspi/atspi.h>

namespace {

using namespace e2e;
using Clock = std::chrono::steady_clock;
namespace x11 = platform::x11;

// clang-format off
inline constexpr int  kGeneratedItems = 530;  // plus the sample's own ~70: about 600 entries
inline constexpr int  kColdLaunches   = 4;    // one cold activation per application and launch
inline constexpr int  kWarmRuns       = 9;
inline constexpr int  kKeystrokes     = 12;
inline constexpr int  kMemoryCycles   = 100;
inline constexpr auto kPoll           = std::chrono::milliseconds(2);
// clang-format on

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Runs that saw nothing (negative values) are left out and counted by print().
double median(std::vector<double> values) {
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }),
               values.end());
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A cheap probe of the panel: the first visible window of tavrel whose accessible tree holds a
// row container with more than its header cell. Stops at the first container it meets.
int visibleRowCount(AtspiAccessible* node, int depth) {
  GError* error = nullptr;
  const AtspiRole role = atspi_accessible_get_role(node, &error);
  g_clear_error(&error);
  if (role == ATSPI_ROLE_TREE || role == ATSPI_ROLE_TREE_TABLE || role == ATSPI_ROLE_TABLE) {
    const int count = atspi_accessible_get_child_count(node, &error);
    g_clear_error(&error);
    return std::max(0, count - 1);
  }
  if (depth > 12) return -1;
  const int count = atspi_accessible_get_child_count(node, &error);
  g_clear_error(&error);
  for (int i = 0; i < count; ++i) {
    testsupport::AtspiRef child(atspi_accessible_get_child_at_index(node, i, &error));
    g_clear_error(&error);
    if (!child) continue;
    AtspiStateSet* states = atspi_accessible_get_state_set(child.get());
    const bool visible = states && atspi_state_set_contains(states, ATSPI_STATE_VISIBLE);
    if (states) g_object_unref(states);
    if (!visible) continue;
    const int rows = visibleRowCount(child.get(), depth + 1);
    if (rows >= 0) return rows;
  }
  return -1;
}

int panelRows(pid_t tavrel) {
  testsupport::AtspiRef app = testsupport::findAtspiApplication(tavrel);
  if (!app) return -1;
  return visibleRowCount(app.get(), 0);
}

// Hot key to rows: milliseconds, or a negative value when the panel did not show within 20 s.
double activationTime(Tavrel& tavrel, Keyboard& keys) {
  const auto start = Clock::now();
  keys.hotKey();
  while (Clock::now() - start < std::chrono::seconds(20)) {
    if (panelRows(tavrel.pid()) > 0) return ms(Clock::now() - start);
    std::this_thread::sleep_for(kPoll);
  }
  return -1;
}

void hidePanel(Tavrel& tavrel, Keyboard& keys) {
  keys.press(XK_Escape);
  waitUntil([&] { return panelRows(tavrel.pid()) < 0; }, std::chrono::seconds(5), kPoll);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

// Shows the panel once over pid, retrying while tavrel still sets up its hot key.
bool firstShow(Tavrel& tavrel, Keyboard& keys) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    keys.hotKey();
    if (waitUntil([&] { return panelRows(tavrel.pid()) > 0; }, std::chrono::seconds(3), kPoll)) {
      return true;
    }
  }
  return false;
}

double plainWalkTime(pid_t pid, int* entries) {
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    const auto result = testsupport::plainAtspiWalkOfPid(pid);
    times.push_back(ms(Clock::now() - start));
    *entries = result.entries;
  }
  return median(times);
}

// --- pixels ----------------------------------------------------------------------------------

struct Region {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
};

std::vector<char> grab(x11::Connection& c, const Region& r) {
  XImage* image = XGetImage(c.display(), c.root(), r.x, r.y, r.width, r.height, AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  std::vector<char> out(image->data,
                        image->data + static_cast<std::size_t>(image->bytes_per_line) * r.height);
  XDestroyImage(image);
  return out;
}

// Keystroke to the first change of the search field (the echo of the typed character, the
// baseline) and to the first change of the rows below it, in one polling loop.
std::pair<double, double> echoAndRowsTime(Keyboard& keys, x11::Connection& c, const Region& header,
                                          const Region& rows, unsigned long keysym) {
  const std::vector<char> headerBefore = grab(c, header);
  const std::vector<char> rowsBefore = grab(c, rows);
  double echo = -1, repaint = -1;
  const auto start = Clock::now();
  keys.press(keysym);
  while (Clock::now() - start < std::chrono::seconds(5) && (echo < 0 || repaint < 0)) {
    if (echo < 0 && grab(c, header) != headerBefore) echo = ms(Clock::now() - start);
    if (repaint < 0 && grab(c, rows) != rowsBefore) repaint = ms(Clock::now() - start);
  }
  return {echo, repaint};
}

std::optional<Region> activeWindowRegion(x11::Connection& c, int top, int bottom) {
  auto w = x11::activeWindow(c);
  if (!w) return std::nullopt;
  auto g = x11::windowGeometry(c, *w);
  if (!g || g->height <= static_cast<unsigned>(top + bottom)) return std::nullopt;
  return Region{g->x, g->y + top, g->width, g->height - static_cast<unsigned>(top + bottom)};
}

// Shows the panel over pid and types a query, one key at a time: for each key, the time to the
// search field's echo and to the repainted rows. Hides the panel again.
void keystrokeTimes(Tavrel& tavrel, Keyboard& keys, pid_t pid, std::vector<double>& rowTimes,
                    std::vector<double>& echoTimes) {
  auto c = x11::Connection::open();
  activate(pid);
  if (!firstShow(tavrel, keys)) throw std::runtime_error("the panel never showed");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The rows: below the header (search field) and above the status bar.
  auto rows = activeWindowRegion(*c, 60, 30);
  auto header = activeWindowRegion(*c, 0, 0);
  if (rows && header) {
    header->height = 50;
    const char* query = "generated item 1";
    for (int i = 0; i < kKeystrokes; ++i) {
      const char ch = query[i % 16];
      const auto [echo, repaint] = echoAndRowsTime(
          keys, *c, *header, *rows, ch == ' ' ? XK_space : static_cast<unsigned long>(ch));
      echoTimes.push_back(echo);
      rowTimes.push_back(repaint);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  hidePanel(tavrel, keys);
}

long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

void print(const char* what, std::vector<double> values) {
  const auto missed = std::count_if(values.begin(), values.end(), [](double v) { return v < 0; });
  const double mid = median(values);
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }),
               values.end());
  std::printf("%-52s median %7.1f ms  (n=%zu, min %.1f, max %.1f, no change seen: %ld)\n", what,
              mid, values.size(),
              values.empty() ? 0 : *std::min_element(values.begin(), values.end()),
              values.empty() ? 0 : *std::max_element(values.begin(), values.end()),
              static_cast<long>(missed));
}

int run() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  testsupport::LaunchOptions large;
  large.arguments = {"--generated-items", std::to_string(kGeneratedItems)};
  auto sample = testsupport::startSampleApp(large);
  auto mousepad = testsupport::startMousepad();
  auto warmUp = testsupport::startSampleApp();  // takes the first activation of each launch
  Keyboard keys;

  int sampleEntries = 0, mousepadEntries = 0;
  const double sampleWalk = plainWalkTime(sample.pid(), &sampleEntries);
  const double mousepadWalk = plainWalkTime(mousepad.pid(), &mousepadEntries);

  std::vector<double> coldMousepad, coldSample, warmMousepad, warmSample;
  for (int launch = 0; launch < kColdLaunches; ++launch) {
    TavrelHome home;
    home.store({.clearSearchStateImmediately = true});
    Tavrel tavrel(home);
    activate(warmUp.pid());
    if (!firstShow(tavrel, keys)) throw std::runtime_error("the panel never showed");
    hidePanel(tavrel, keys);
    for (auto* target : {&mousepad, &sample}) {
      activate(target->pid());
      const double cold = activationTime(tavrel, keys);
      (target == &mousepad ? coldMousepad : coldSample).push_back(cold);
      hidePanel(tavrel, keys);
      if (launch == 0) {
        for (int i = 0; i < kWarmRuns; ++i) {
          const double warm = activationTime(tavrel, keys);
          (target == &mousepad ? warmMousepad : warmSample).push_back(warm);
          hidePanel(tavrel, keys);
        }
      }
    }
    tavrel.stop();
  }

  // Keystrokes at 600 entries, against keystrokes in mousepad's text view; then the same with a
  // desktop portal that never answers (Tavrel started after it took the portal's name).
  std::vector<double> keystrokes, baselineKeystrokes, stalledKeystrokes, stalledEcho;
  std::vector<double> memoryKiB;
  {
    testsupport::StalledPortal portal;
    TavrelHome home;
    home.store({.clearSearchStateImmediately = true});
    Tavrel tavrel(home);
    keystrokeTimes(tavrel, keys, sample.pid(), stalledKeystrokes, stalledEcho);
    tavrel.stop();
  }
  {
    TavrelHome home;
    home.store({.clearSearchStateImmediately = true});
    Tavrel tavrel(home);
    keystrokeTimes(tavrel, keys, sample.pid(), keystrokes, baselineKeystrokes);

    // Memory across activations alternating between the two applications.
    for (int cycle = 1; cycle <= kMemoryCycles; ++cycle) {
      activate(cycle % 2 ? mousepad.pid() : sample.pid());
      activationTime(tavrel, keys);
      hidePanel(tavrel, keys);
      if (cycle == 1 || cycle == 10 || cycle == 50 || cycle == 100) {
        memoryKiB.push_back(static_cast<double>(residentKiB(tavrel.pid())));
      }
    }
    tavrel.stop();
  }

  std::printf("\nTavrel panel, hot key to rows (AT-SPI probe every %lld ms)\n",
              static_cast<long long>(kPoll.count()));
  std::printf("plain AT-SPI walk, mousepad (%d entries)               %7.1f ms\n", mousepadEntries,
              mousepadWalk);
  std::printf("plain AT-SPI walk, sample (%d entries)                 %7.1f ms\n", sampleEntries,
              sampleWalk);
  print("cold, mousepad", coldMousepad);
  print("warm, mousepad", warmMousepad);
  print("cold, sample with ~600 entries", coldSample);
  print("warm, sample with ~600 entries", warmSample);
  std::printf(
      "ratios to the plain walk of the same menus: cold mousepad %.2fx, cold 600 %.2fx, "
      "warm mousepad %.2fx, warm 600 %.2fx\n",
      median(coldMousepad) / mousepadWalk, median(coldSample) / sampleWalk,
      median(warmMousepad) / mousepadWalk, median(warmSample) / sampleWalk);
  std::printf("\nKeystroke to repainted pixels\n");
  print("panel rows, ~600 entries", keystrokes);
  print("baseline: the search field's echo of the key", baselineKeystrokes);
  std::printf("ratio panel/baseline: %.2fx\n", median(keystrokes) / median(baselineKeystrokes));
  std::printf("\nKeystroke to repainted pixels, with a desktop portal that never answers\n");
  print("panel rows, ~600 entries, stalled portal", stalledKeystrokes);
  print("search field's echo, stalled portal", stalledEcho);
  std::printf(
      "ratio stalled portal/no portal: rows %.2fx, echo %.2fx (target: rows under 100 ms)\n",
      median(stalledKeystrokes) / median(keystrokes),
      median(stalledEcho) / median(baselineKeystrokes));
  std::printf("\nResident memory of tavrel (KiB) after 1, 10, 50, 100 activations:");
  for (double kib : memoryKiB) std::printf(" %.0f", kib);
  if (memoryKiB.size() == 4) {
    std::printf("\ngrowth from 10 to 100 activations: %.3fx\n", memoryKiB[3] / memoryKiB[1]);
  }
  std::printf("\n");
  return 0;
}

}  // namespace

int main() {
  try {
    return run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tavrel-panel-bench: %s\n", error.what());
    return 1;
  }
}
