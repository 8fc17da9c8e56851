// The running program, measured as a person meets it (run by bench/tavrel-panel-bench.sh inside
// the private desktop session):
//   - hot key press to the panel's rows painted on screen as they settle (the first rows with the
//     selected one), cold (the hot key pressed the moment the window manager names the
//     application active, in a launch that has not read it yet) and warm, on mousepad, the GTK
//     sample and the Qt sample with about 600 entries each; beside the plain AT-SPI walk of the
//     same menu bar, and with the CPU time the application itself spent meanwhile (its own reply
//     time, which no reader can avoid) apart from Tavrel's, and of Tavrel's the accessibility
//     thread's (the read itself);
//   - keystroke to repainted rows at 600 entries; against the search field's echo of the same
//     keystroke; and the same with a desktop portal that takes calls and never answers, against
//     the run without one;
//   - resident memory of tavrel after 1, 10, 100 and 500 activations over the three applications,
//     each with a query typed, and what each activation adds between 100 and 500: right after the
//     panel hid, and once tavrel's own trim of the freed heap has run (it asks for one two seconds
//     after each hide; what glibc keeps in its arenas until then is no memory kept by Tavrel).
//     `--memory N` measures this alone, over N activations (every 500 a figure more).
// Rows are seen in the screen's pixels: a band of the first rows is compared with the same band
// once the panel settled over that application (taken in a first launch), so that nothing reads
// Tavrel's own accessible tree while it works. Every figure is a median over repeated runs,
// printed beside the baseline measured in the same run. Nothing here asserts a time.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/types.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Features/Tests/EndToEnd/Harness/Tavrel.h"
#include "Platform/X11/Connection.h"
#include "Platform/X11/Ewmh.h"
#include "TestSupport/PlainAtspiWalk.h"
#include "TestSupport/StalledPortal.h"

// Xlib's macros break Qt headers: last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <glib.h>

namespace {

using namespace e2e;
using Clock = std::chrono::steady_clock;
namespace x11 = platform::x11;

// clang-format off
// Plus the samples' own menus: about 600 entries. The two samples differ in their number of
// generated groups, so that their panels never look alike.
inline constexpr int  kGeneratedItems    = 530;
inline constexpr int  kGeneratedItemsGtk = 525;
inline constexpr int  kColdLaunches   = 5;    // one cold activation per application and launch
inline constexpr int  kWarmRuns       = 9;    // in the first launch
inline constexpr int  kWarmPerLaunch  = 2;    // in every later launch
inline constexpr int  kPlainWalks     = 5;
inline constexpr int  kKeystrokes     = 12;
inline constexpr int  kMemoryCycles   = 500;
inline constexpr int  kHostileApps    = 20;   // --hostile-sockets: their sockets never accept
// Tavrel trims the freed heap two seconds after the panel hid; this long after, that has run.
inline constexpr auto kTrimmed        = std::chrono::seconds(4);
inline constexpr auto kPoll           = std::chrono::milliseconds(1);
inline constexpr auto kShowTimeout    = std::chrono::seconds(10);
inline constexpr char kReaderThread[] = "accessibility";  // the name Tavrel gives that thread
inline constexpr auto kSettled        = std::chrono::milliseconds(600);  // unchanged this long
// The rows compared: below the search field, above the status bar.
inline constexpr int  kRowsTop        = 60;
inline constexpr int  kRowsBottom     = 30;
inline constexpr int  kRowsInset      = 4;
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

// CPU time of every thread of pid so far, or of the threads named `thread` only, in milliseconds
// (the scheduler's nanosecond count); -1 when no thread has that name.
double cpuMs(pid_t pid, const char* thread = nullptr) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  double total = 0;
  bool named = thread == nullptr;
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    if (thread != nullptr) {
      std::string name;
      std::getline(std::ifstream(tasks + "/" + entry->d_name + "/comm"), name);
      if (name != thread) continue;
      named = true;
    }
    std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
    double ns = 0;
    if (stat >> ns) total += ns / 1e6;
  }
  ::closedir(dir);
  return named ? total : -1;
}

long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// This process is a client of the accessibility bus too (the plain walk, the start of the
// applications): one that never dispatches its messages slows the bus's other clients down.
void serveAccessibility() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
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

// Saves a band as PNG beside the figures, to check by eye what was compared.
void save(const std::vector<char>& pixels, const Region& r, const std::string& name) {
  const char* folder = std::getenv("TAVREL_BENCH_SHOTS");
  if (folder == nullptr || pixels.size() < std::size_t(r.width) * r.height * 4) return;
  QImage image(reinterpret_cast<const uchar*>(pixels.data()), int(r.width), int(r.height),
               int(r.width) * 4, QImage::Format_RGB32);
  image.save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
}

// Tavrel's panel while it is shown. Its window is found among the client windows the first time
// it shows and read directly afterwards: one round trip per poll.
std::optional<x11::WindowGeometry> panelGeometry(x11::Connection& c, pid_t tavrel) {
  static std::map<pid_t, unsigned long> windows;
  auto it = windows.find(tavrel);
  if (it == windows.end()) {
    for (const auto& w : clientWindows())
      if (w.pid == tavrel) it = windows.insert_or_assign(tavrel, w.window).first;
    if (it == windows.end()) return std::nullopt;
  }
  auto g = x11::windowGeometry(c, it->second);
  if (!g) windows.erase(it);
  if (!g || !g->mapped) return std::nullopt;
  return g;
}

std::optional<Region> rowsBand(const x11::WindowGeometry& g) {
  if (g.height <= unsigned(kRowsTop + kRowsBottom) || g.width <= unsigned(2 * kRowsInset))
    return std::nullopt;
  return Region{g.x + kRowsInset, g.y + kRowsTop, g.width - 2 * kRowsInset,
                g.height - kRowsTop - kRowsBottom};
}

// --- the applications ------------------------------------------------------------------------

struct Target {
  std::string name;
  testsupport::AppProcess app;
  // The rows once the panel settled over this application, wherever the panel is placed (the
  // window manager may place a new panel elsewhere in another launch).
  Region band;
  std::vector<char> reference;
  int entries = 0;
  std::vector<double> plainWalk, plainWalkAppCpu;
  std::vector<double> cold, coldAppCpu, coldTavrelCpu, coldReadCpu;
  std::vector<double> warm, warmAppCpu, warmTavrelCpu, warmReadCpu;
};

struct Activation {
  double ms = -1;  // hot key to the settled rows; negative when they never showed
  double appCpu = 0, tavrelCpu = 0;
  double readCpu = 0;  // Tavrel's thread that talks to the applications: the read itself
};

// Brings the target to the front and returns as soon as the window manager says it is active:
// Tavrel's desktop follower learns it from the same property change, on a thread of its own, and
// may not have told the panel yet when the hot key comes.
bool bringToFront(x11::Connection& c, pid_t pid) {
  std::optional<unsigned long> window;
  for (const auto& w : clientWindows())
    if (w.pid == pid) window = w.window;
  if (!window || !x11::requestActivation(c, *window)) return false;
  XFlush(c.display());
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    if (x11::activeWindow(c) == window) return true;
  }
  return false;
}

// Hot key to the band showing the settled rows of the target.
Activation measure(Tavrel& tavrel, Keyboard& keys, x11::Connection& c, Target& target) {
  Activation a;
  const double appBefore = cpuMs(target.app.pid()), tavrelBefore = cpuMs(tavrel.pid());
  const double readBefore = cpuMs(tavrel.pid(), kReaderThread);
  const auto start = Clock::now();
  keys.hotKey();
  while (Clock::now() - start < kShowTimeout) {
    const auto g = panelGeometry(c, tavrel.pid());
    const auto band = g ? rowsBand(*g) : std::nullopt;
    if (band && band->width == target.band.width && band->height == target.band.height &&
        grab(c, *band) == target.reference) {
      a.ms = ms(Clock::now() - start);
      break;
    }
    serveAccessibility();
    std::this_thread::sleep_for(kPoll);
  }
  a.appCpu = cpuMs(target.app.pid()) - appBefore;
  a.tavrelCpu = cpuMs(tavrel.pid()) - tavrelBefore;
  const double readAfter = cpuMs(tavrel.pid(), kReaderThread);
  a.readCpu = readBefore < 0 || readAfter < 0 ? -1 : readAfter - readBefore;  // -1: not seen
  if (a.ms < 0) {
    static int misses = 0;
    std::fprintf(stderr, "tavrel-panel-bench: the rows over %s did not show\n",
                 target.name.c_str());
    const auto g = panelGeometry(c, tavrel.pid());
    const Region panel = g ? Region{g->x, g->y, g->width, g->height} : target.band;
    save(grab(c, panel), panel, "missed-" + std::to_string(++misses));
  }
  return a;
}

// Escape, as a person hides it; should the panel stay (a query that Escape clears first, keys
// that Tavrel is slow to take), the application brought back to the front hides it.
void hidePanel(Tavrel& tavrel, Keyboard& keys, x11::Connection& c, pid_t front) {
  keys.press(XK_Escape);
  const auto hidden = [&] { return !panelGeometry(c, tavrel.pid()); };
  if (!waitUntil(hidden, std::chrono::seconds(2), kPoll)) {
    activate(front);
    waitUntil(hidden, std::chrono::seconds(5), kPoll);
  }
  waitForActive(front, std::chrono::seconds(5));
}

// Shows the panel and waits until its rows band has not changed for kSettled; the band and its
// pixels then become the target's reference.
bool takeReference(Tavrel& tavrel, Keyboard& keys, x11::Connection& c, Target& target) {
  keys.hotKey();
  std::vector<char> last;
  auto since = Clock::now();
  const auto deadline = Clock::now() + kShowTimeout;
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto g = panelGeometry(c, tavrel.pid());
    auto band = g ? rowsBand(*g) : std::nullopt;
    if (!band) continue;
    std::vector<char> now = grab(c, *band);
    if (now != last || band->x != target.band.x || band->y != target.band.y ||
        band->width != target.band.width || band->height != target.band.height) {
      last = std::move(now);
      target.band = *band;
      since = Clock::now();
    } else if (Clock::now() - since >= kSettled) {
      target.reference = std::move(last);
      save(target.reference, target.band, "rows-" + std::to_string(target.app.pid()));
      if (auto g = panelGeometry(c, tavrel.pid())) {
        const Region panel{g->x, g->y, g->width, g->height};
        save(grab(c, panel), panel, "panel-" + std::to_string(target.app.pid()));
      }
      return true;
    }
  }
  return false;
}

// Shows the panel once, retrying while tavrel still sets up its hot key.
bool firstShow(Tavrel& tavrel, Keyboard& keys, x11::Connection& c) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    keys.hotKey();
    if (waitUntil([&] { return panelGeometry(c, tavrel.pid()).has_value(); },
                  std::chrono::seconds(3), kPoll)) {
      return true;
    }
  }
  return false;
}

void plainWalks(Target& target) {
  for (int i = 0; i < kPlainWalks; ++i) {
    const double appBefore = cpuMs(target.app.pid());
    const auto start = Clock::now();
    const auto result = testsupport::plainAtspiWalkOfPid(target.app.pid());
    target.plainWalk.push_back(ms(Clock::now() - start));
    target.plainWalkAppCpu.push_back(cpuMs(target.app.pid()) - appBefore);
    target.entries = result.entries;
  }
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

// Shows the panel over the target and types a query, one key at a time once the rows of the last
// one settled: for each key, the time to the search field's echo and to the repainted rows.
void keystrokeTimes(Tavrel& tavrel, Keyboard& keys, x11::Connection& c, Target& target,
                    std::vector<double>& rowTimes, std::vector<double>& echoTimes) {
  activate(target.app.pid());
  measure(tavrel, keys, c, target);
  if (auto g = panelGeometry(c, tavrel.pid())) {
    const Region header{g->x, g->y, g->width, 50};
    const Region rows = *rowsBand(*g);
    const char* query = "generated item 1";
    for (int i = 0; i < kKeystrokes; ++i) {
      const char ch = query[i % 16];
      const auto [echo, repaint] = echoAndRowsTime(
          keys, c, header, rows, ch == ' ' ? XK_space : static_cast<unsigned long>(ch));
      echoTimes.push_back(echo);
      rowTimes.push_back(repaint);
      auto last = grab(c, rows);
      waitUntil(
          [&] {
            auto now = grab(c, rows);
            return std::exchange(last, now) == now;
          },
          std::chrono::seconds(2), std::chrono::milliseconds(100));
    }
  }
  hidePanel(tavrel, keys, c, target.app.pid());
}

// Resident memory after `activations`: right after the panel hid, and once the trim it asked for
// ran.
struct MemoryPoint {
  int activations = 0;
  long atHideKiB = 0, trimmedKiB = 0;
};

bool memoryCheckpoint(int cycle) {
  return cycle == 1 || cycle == 10 || cycle == 100 || cycle % 500 == 0;
}

// Activations over the applications in turn, each with one letter typed, then hidden.
std::vector<MemoryPoint> memoryOverActivations(Tavrel& tavrel, Keyboard& keys, x11::Connection& c,
                                               std::vector<Target>& targets, int cycles) {
  std::vector<MemoryPoint> points;
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    Target& target = targets[std::size_t(cycle) % targets.size()];
    activate(target.app.pid());
    measure(tavrel, keys, c, target);
    keys.type(std::string(1, static_cast<char>('a' + cycle % 26)));
    hidePanel(tavrel, keys, c, target.app.pid());
    if (!memoryCheckpoint(cycle) && cycle != cycles) continue;
    MemoryPoint point{cycle, residentKiB(tavrel.pid()), 0};
    std::this_thread::sleep_for(kTrimmed);
    point.trimmedKiB = residentKiB(tavrel.pid());
    points.push_back(point);
  }
  return points;
}

void printMemory(const std::vector<MemoryPoint>& points) {
  std::printf("\nResident memory of tavrel (KiB) over activations with typing\n");
  std::printf("  %11s %14s %14s\n", "activations", "panel hidden", "after its trim");
  for (const MemoryPoint& p : points)
    std::printf("  %11d %14ld %14ld\n", p.activations, p.atHideKiB, p.trimmedKiB);
  const auto from = std::find_if(points.begin(), points.end(),
                                 [](const MemoryPoint& p) { return p.activations == 100; });
  if (from == points.end() || from + 1 == points.end()) return;
  const MemoryPoint& to = points.back();
  const double span = to.activations - from->activations;
  std::printf(
      "growth from 100 to %d activations: hidden %.3fx, %.1f KiB per activation; after its trim "
      "%.3fx, %.1f KiB per activation\n",
      to.activations, double(to.atHideKiB) / double(from->atHideKiB),
      double(to.atHideKiB - from->atHideKiB) / span,
      double(to.trimmedKiB) / double(from->trimmedKiB),
      double(to.trimmedKiB - from->trimmedKiB) / span);
}

void print(const std::string& what, std::vector<double> values, const char* unit = "ms") {
  const auto missed = std::count_if(values.begin(), values.end(), [](double v) { return v < 0; });
  const double mid = median(values);
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }),
               values.end());
  std::printf("  %-40s median %7.1f %s  (n=%zu, min %.1f, max %.1f, not seen: %ld)\n", what.c_str(),
              mid, unit, values.size(),
              values.empty() ? 0 : *std::min_element(values.begin(), values.end()),
              values.empty() ? 0 : *std::max_element(values.begin(), values.end()),
              static_cast<long>(missed));
}

// A fresh tavrel, started over the small sample (so that it reads none of the measured
// applications at its start), whose first showing places the panel where every launch places it.
struct Launch {
  TavrelHome home;
  std::unique_ptr<Tavrel> tavrel;
  Launch(Keyboard& keys, x11::Connection& c, pid_t warmUp) {
    home.store({.clearSearchStateImmediately = true});
    activate(warmUp);
    tavrel = std::make_unique<Tavrel>(home);
    if (!firstShow(*tavrel, keys, c)) throw std::runtime_error("the panel never showed");
    hidePanel(*tavrel, keys, c, warmUp);
  }
  ~Launch() { tavrel->stop(); }
};

void record(Target& target, const Activation& a, bool cold) {
  (cold ? target.cold : target.warm).push_back(a.ms);
  (cold ? target.coldAppCpu : target.warmAppCpu).push_back(a.appCpu);
  (cold ? target.coldTavrelCpu : target.warmTavrelCpu).push_back(a.tavrelCpu);
  (cold ? target.coldReadCpu : target.warmReadCpu).push_back(a.readCpu);
}

// Launch 0 of the full run, alone: the rows each activation waits for.
void takeReferences(Keyboard& keys, x11::Connection& c, pid_t warmUp,
                    std::vector<Target>& targets) {
  Launch l(keys, c, warmUp);
  for (Target& target : targets) {
    activate(target.app.pid());
    if (!takeReference(*l.tavrel, keys, c, target))
      throw std::runtime_error("the panel over " + target.name + " never settled");
    hidePanel(*l.tavrel, keys, c, target.app.pid());
  }
}

testsupport::AppProcess startHostileApp(const std::vector<std::string>& arguments) {
  const char* program = std::getenv("TAVREL_HOSTILE_APP");
  if (program == nullptr) throw std::runtime_error("TAVREL_HOSTILE_APP is not set");
  testsupport::LaunchOptions options;
  options.appearTimeout = std::chrono::milliseconds(0);  // libatspi would open its socket
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto app = testsupport::startApplication("hostile-app", argv, options);
  // Its window, to bring it to the front.
  waitUntil(
      [&] {
        const auto windows = clientWindows();
        return std::any_of(windows.begin(), windows.end(),
                           [&](const WindowInfo& w) { return w.pid == app.pid(); });
      },
      std::chrono::seconds(30), std::chrono::milliseconds(20));
  return app;
}

// Bringing the GTK sample to the front to its settled rows (the hot key pressed the moment it is
// active), in a fresh launch each run: with `hostile` applications whose sockets never accept,
// started once tavrel is on the desktop and each brought to the front just before (Tavrel reads
// every new owner on arrival), and with none. They start after tavrel, since the harness waits
// for tavrel through libatspi, which would open their sockets without a bound.
void hostileSockets(Keyboard& keys, x11::Connection& c, pid_t warmUp, std::vector<Target>& targets,
                    int runs, int hostile) {
  Target& gtk = targets[1];
  const auto once = [&](int apps) {
    Launch l(keys, c, warmUp);
    std::vector<testsupport::AppProcess> started;
    for (int i = 0; i < apps; ++i) started.push_back(startHostileApp({"--full-backlog"}));
    for (auto& app : started) activate(app.pid());
    const auto start = Clock::now();
    if (!bringToFront(c, gtk.app.pid())) throw std::runtime_error("no GTK sample in front");
    const double toFront = ms(Clock::now() - start);
    const Activation a = measure(*l.tavrel, keys, c, gtk);
    hidePanel(*l.tavrel, keys, c, gtk.app.pid());
    return a.ms < 0 ? -1 : toFront + a.ms;
  };
  // Alternated, so that the machine's load falls on both alike.
  std::vector<double> none, with;
  for (int i = 0; i < runs; ++i) {
    none.push_back(once(0));
    with.push_back(once(hostile));
  }
  std::printf("\nGTK sample brought to the front to its settled rows, a fresh launch each run\n");
  print("no hostile application (baseline)", none);
  print(std::to_string(hostile) + " whose sockets never accept", with);
  std::printf("  ratio with/without: %.2fx\n", median(with) / median(none));
}

struct Resident {
  long rssKiB = -1, peakKiB = -1;
  // Of the resident memory: the heap and other anonymous pages, and pages of mapped files (code
  // and data of libraries and fonts paged in, which stay until the system needs the room).
  long anonKiB = -1, fileKiB = -1;
};

Resident resident(pid_t pid) {
  Resident r;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) r.rssKiB = std::stol(line.substr(6));
    if (line.rfind("VmHWM:", 0) == 0) r.peakKiB = std::stol(line.substr(6));
    if (line.rfind("RssAnon:", 0) == 0) r.anonKiB = std::stol(line.substr(8));
    if (line.rfind("RssFile:", 0) == 0) r.fileKiB = std::stol(line.substr(8));
  }
  return r;
}

// The peak (VmHWM) starts again from the resident memory of now.
void resetPeak(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

// Waits until tavrel has spent no CPU time for `quiet`, at most `timeout`.
void waitUntilIdle(pid_t pid, std::chrono::milliseconds quiet, std::chrono::seconds timeout) {
  double last = cpuMs(pid);
  auto since = Clock::now();
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline && Clock::now() - since < quiet) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double now = cpuMs(pid);
    if (now - last > 5) since = Clock::now();
    last = now;
  }
}

// Tavrel's resident memory with an application in front that answers every property with 31 MiB:
// the panel hidden (the read on its arrival), shown over it, and 15 s after it hid; and what the
// panel shows.
void nearLimit(Keyboard& keys, x11::Connection& c, pid_t warmUp,
               const std::vector<std::string>& arguments) {
  auto app = startHostileApp(arguments);
  Launch l(keys, c, warmUp);
  Tavrel& tavrel = *l.tavrel;
  const auto report = [&](const char* when) {
    const Resident r = resident(tavrel.pid());
    std::printf("  %-32s VmRSS %7.1f MiB, VmHWM %7.1f MiB\n", when, double(r.rssKiB) / 1024,
                double(r.peakKiB) / 1024);
  };
  std::printf("\nTavrel with an application in front that answers every property with 31 MiB");
  for (const auto& a : arguments) std::printf(" %s", a.c_str());
  std::printf("\n");
  report("before (over the small sample)");
  resetPeak(tavrel.pid());
  activate(app.pid());
  waitUntilIdle(tavrel.pid(), std::chrono::seconds(3), std::chrono::seconds(120));
  report("panel hidden, read on arrival");
  resetPeak(tavrel.pid());
  const auto start = Clock::now();
  keys.hotKey();
  PanelView view = tavrel.waitForPanel([](const PanelView& p) { return p.shown; });
  const double shownAfter = view.shown ? ms(Clock::now() - start) / 1000 : -1;
  waitUntilIdle(tavrel.pid(), std::chrono::seconds(3), std::chrono::seconds(120));
  view = tavrel.panel();
  std::printf("  panel shown %.1f s after the hot key (-1: never), idle after %.1f s\n", shownAfter,
              ms(Clock::now() - start) / 1000);
  report("panel shown over it");
  std::printf("  rows:");
  for (const auto& row : view.rows) std::printf(" [%s]", row.c_str());
  std::printf("\n  labels:");
  for (const auto& label : view.labels) std::printf(" [%s]", label.c_str());
  std::printf("\n");
  resetPeak(tavrel.pid());
  hidePanel(tavrel, keys, c, app.pid());
  std::this_thread::sleep_for(std::chrono::seconds(15));
  report("15 s after the panel hid");
}

// Tavrel's resident memory over the fake application (TestSupport/HostileApp) with long titles,
// against the plain fake in the same launch: the peak (VmHWM) from its arrival in front through
// the panel shown over it, searched ("a") and hidden, and the resident memory 5 s and 30 s after
// it quit, against Tavrel's before it came. Printed with their ratios.
void titleShapes(Keyboard& keys, x11::Connection& c, pid_t warmUp) {
  struct Shape {
    const char* name;
    std::vector<std::string> arguments;
  };
  const Shape shapes[] = {
      {"plain fake (baseline)", {}},
      {"1,000 titles of 63 KiB", {"--items", "1000", "--title-bytes", "64512"}},
      {"2,000 titles of 63 KiB", {"--items", "2000", "--title-bytes", "64512"}},
      {"30,000 titles of 3 KiB", {"--items", "30000", "--title-bytes", "3072"}},
  };
  Launch l(keys, c, warmUp);
  Tavrel& tavrel = *l.tavrel;
  const pid_t pid = tavrel.pid();
  std::printf(
      "\nTavrel's resident memory over the fake application, MiB (ratio: peak to the plain "
      "fake's, after the quit to before it came)\n");
  double baselinePeak = 0;
  for (const Shape& shape : shapes) {
    activate(warmUp);
    waitUntilIdle(pid, std::chrono::seconds(3), std::chrono::seconds(120));
    const Resident before = resident(pid);
    resetPeak(pid);
    double shownAfter = -1;
    {
      auto app = startHostileApp(shape.arguments);
      activate(app.pid());
      waitUntilIdle(pid, std::chrono::seconds(3), std::chrono::seconds(300));
      const auto start = Clock::now();
      keys.hotKey();
      if (tavrel.waitForPanel([](const PanelView& p) { return p.shown; }).shown)
        shownAfter = ms(Clock::now() - start) / 1000;
      waitUntilIdle(pid, std::chrono::seconds(3), std::chrono::seconds(300));
      // A search, as a person makes one: "a" is in nearly every title.
      keys.type("a");
      waitUntilIdle(pid, std::chrono::seconds(3), std::chrono::seconds(300));
      hidePanel(tavrel, keys, c, app.pid());
    }  // the application quits
    const Resident peak = resident(pid);
    activate(warmUp);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const Resident after = resident(pid);
    // What is still held once every delayed trim and expiry has run.
    std::this_thread::sleep_for(std::chrono::seconds(25));
    const Resident later = resident(pid);
    const double peakMiB = double(peak.peakKiB) / 1024;
    if (baselinePeak == 0) baselinePeak = peakMiB;
    std::printf(
        "  %-24s before %6.1f, peak %7.1f (%5.2fx), after it quit: 5 s %6.1f (%4.2fx), 30 s "
        "%6.1f (%4.2fx); panel shown after %.1f s\n",
        shape.name, double(before.rssKiB) / 1024, peakMiB, peakMiB / baselinePeak,
        double(after.rssKiB) / 1024, double(after.rssKiB) / double(before.rssKiB),
        double(later.rssKiB) / 1024, double(later.rssKiB) / double(before.rssKiB), shownAfter);
    std::printf(
        "  %-24s anonymous before %6.1f, 30 s after %6.1f; mapped files before %6.1f, "
        "30 s after %6.1f\n",
        "", double(before.anonKiB) / 1024, double(later.anonKiB) / 1024,
        double(before.fileKiB) / 1024, double(later.fileKiB) / 1024);
  }
}

// The panel over the GTK sample with `items` generated items: "item" typed as one burst (it
// matches nearly every item), then Escape. Prints the time from the Escape to the panel hidden
// (the keystrokes before it are answered first), and Tavrel's resident memory before the sample
// came, once the panel showed its rows, its peak while the query was typed, and 5 s after the
// sample quit.
void largeMenu(Keyboard& keys, x11::Connection& c, pid_t warmUp, int items) {
  Launch l(keys, c, warmUp);
  Tavrel& tavrel = *l.tavrel;
  const pid_t pid = tavrel.pid();
  activate(warmUp);
  waitUntilIdle(pid, std::chrono::seconds(3), std::chrono::seconds(120));
  const Resident before = resident(pid);
  Resident read, typed;
  double shownMs = -1, escapeMs = -1, typedMs = -1;
  {
    testsupport::LaunchOptions options;
    options.arguments = {"--generated-items", std::to_string(items)};
    options.appearTimeout = std::chrono::minutes(5);
    auto app = testsupport::startSampleAppGtk(options);
    // Its window maps well after it joins the accessibility bus, and would take the focus from
    // a panel shown before: the read would end with the panel's hiding.
    waitUntil(
        [&] {
          const auto windows = clientWindows();
          return std::any_of(windows.begin(), windows.end(),
                             [&](const WindowInfo& w) { return w.pid == app.pid(); });
        },
        std::chrono::minutes(5), std::chrono::milliseconds(50));
    const auto start = Clock::now();
    activate(app.pid(), std::chrono::minutes(1));
    waitUntilIdle(pid, std::chrono::seconds(3), std::chrono::seconds(600));
    keys.hotKey();
    if (!waitUntil([&] { return panelGeometry(c, pid).has_value(); }, std::chrono::minutes(1),
                   std::chrono::milliseconds(20)))
      throw std::runtime_error("the panel never showed over the GTK sample");
    // The read waits on the sample's answers: it has ended once neither works.
    for (int round = 0; round < 2; ++round) {
      waitUntilIdle(app.pid(), std::chrono::seconds(3), std::chrono::seconds(600));
      waitUntilIdle(pid, std::chrono::seconds(3), std::chrono::seconds(600));
    }
    shownMs = ms(Clock::now() - start);
    read = resident(pid);
    resetPeak(pid);
    if (!panelGeometry(c, pid))
      throw std::runtime_error("the panel hid before the query: " + describe(tavrel.panel()));
    const auto typing = Clock::now();
    keys.type("item");
    keys.press(XK_Escape);
    const auto escape = Clock::now();
    if (waitUntil([&] { return !panelGeometry(c, pid); }, std::chrono::seconds(300), kPoll)) {
      escapeMs = ms(Clock::now() - escape);
      typedMs = ms(Clock::now() - typing);
    }
    waitUntilIdle(pid, std::chrono::seconds(3), std::chrono::seconds(300));
    typed = resident(pid);
  }  // the application quits
  activate(warmUp);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const Resident after = resident(pid);
  std::printf(
      "\nGTK sample with %d generated items: read, panel shown and rows settled %.1f s; \"item\" "
      "typed, then "
      "Escape: hidden %.0f ms after the Escape, %.0f ms after the first key\n"
      "  Tavrel VmRSS MiB: before %.1f, rows shown %.1f, peak while typing %.1f, after the hide "
      "%.1f, 5 s after the quit %.1f (%.2fx before)\n",
      items, shownMs / 1000, escapeMs, typedMs, double(before.rssKiB) / 1024,
      double(read.rssKiB) / 1024, double(typed.peakKiB) / 1024, double(typed.rssKiB) / 1024,
      double(after.rssKiB) / 1024, double(after.rssKiB) / double(before.rssKiB));
}

// What to measure: everything, or one of the parts that only its option runs.
struct Options {
  int memory = 0;          // --memory N: resident memory over N activations
  int hostileSockets = 0;  // --hostile-sockets RUNS: the GTK sample with 20 that never accept
  bool nearLimit = false;  // --near-limit [ARGS...]: memory with a 31 MiB answerer in front
  std::vector<std::string> nearLimitArguments;
  bool titles = false;  // --titles: memory over the fake application with long titles
  int largeMenu = 0;    // --large-menu N: the GTK sample with N generated items, searched
};

int run(const Options& options) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  testsupport::LaunchOptions large, largeGtk;
  large.arguments = {"--generated-items", std::to_string(kGeneratedItems)};
  largeGtk.arguments = {"--generated-items", std::to_string(kGeneratedItemsGtk)};
  std::vector<Target> targets;
  targets.push_back({"mousepad", testsupport::startMousepad()});
  targets.push_back({"GTK sample, ~600 entries", testsupport::startSampleAppGtk(largeGtk)});
  targets.push_back({"Qt sample, ~600 entries", testsupport::startSampleApp(large)});
  auto warmUp = testsupport::startSampleApp();  // takes the first activation of each launch
  Keyboard keys;
  auto c = x11::Connection::open();
  if (!c) throw std::runtime_error("no X display");

  if (options.nearLimit) {
    nearLimit(keys, *c, warmUp.pid(), options.nearLimitArguments);
    return 0;
  }
  if (options.titles) {
    titleShapes(keys, *c, warmUp.pid());
    return 0;
  }
  if (options.largeMenu > 0) {
    largeMenu(keys, *c, warmUp.pid(), options.largeMenu);
    return 0;
  }
  if (options.memory > 0 || options.hostileSockets > 0) {
    takeReferences(keys, *c, warmUp.pid(), targets);
    if (options.hostileSockets > 0)
      hostileSockets(keys, *c, warmUp.pid(), targets, options.hostileSockets, kHostileApps);
    if (options.memory > 0) {
      Launch l(keys, *c, warmUp.pid());
      printMemory(memoryOverActivations(*l.tavrel, keys, *c, targets, options.memory));
    }
    return 0;
  }

  for (Target& target : targets) plainWalks(target);

  // Launch 0 takes the references and the warm runs; every later launch one cold activation per
  // application (and a few warm ones).
  for (int launch = 0; launch <= kColdLaunches; ++launch) {
    Launch l(keys, *c, warmUp.pid());
    Tavrel& tavrel = *l.tavrel;
    // Each launch starts with another application: the first read of a fresh process costs more.
    for (std::size_t k = 0; k < targets.size(); ++k) {
      Target& target = targets[(k + std::size_t(launch)) % targets.size()];
      if (launch == 0) {
        activate(target.app.pid());
        if (!takeReference(tavrel, keys, *c, target))
          throw std::runtime_error("the panel over " + target.name + " never settled");
      } else {
        // Cold: the hot key the moment the application comes to the front, its menus not read
        // in this launch yet.
        if (!bringToFront(*c, target.app.pid()))
          throw std::runtime_error(target.name + " did not come to the front");
        record(target, measure(tavrel, keys, *c, target), true);
      }
      hidePanel(tavrel, keys, *c, target.app.pid());
      for (int i = 0; i < (launch == 0 ? kWarmRuns : kWarmPerLaunch); ++i) {
        record(target, measure(tavrel, keys, *c, target), false);
        hidePanel(tavrel, keys, *c, target.app.pid());
      }
    }
  }

  // Keystrokes with a desktop portal that takes calls and never answers (tavrel started after it
  // took the portal's name); then, without it, memory across activations over the three
  // applications and the same keystrokes (last: a typed query changes the next showings).
  std::vector<double> keystrokes, baselineKeystrokes, stalledKeystrokes, stalledEcho;
  std::vector<MemoryPoint> memory;
  {
    testsupport::StalledPortal portal;
    Launch l(keys, *c, warmUp.pid());
    keystrokeTimes(*l.tavrel, keys, *c, targets.back(), stalledKeystrokes, stalledEcho);
  }
  {
    Launch l(keys, *c, warmUp.pid());
    Tavrel& tavrel = *l.tavrel;
    memory = memoryOverActivations(tavrel, keys, *c, targets, kMemoryCycles);
    keystrokeTimes(tavrel, keys, *c, targets.back(), keystrokes, baselineKeystrokes);
  }

  std::printf(
      "\nTavrel panel: hot key to the settled rows on screen (pixels polled every %lld ms)\n",
      static_cast<long long>(kPoll.count()));
  for (Target& t : targets) {
    std::printf("%s (%d entries below the menu bar)\n", t.name.c_str(), t.entries);
    print("plain AT-SPI walk (baseline)", t.plainWalk);
    print("  the application's CPU meanwhile", t.plainWalkAppCpu);
    print("cold", t.cold);
    print("  the application's CPU meanwhile", t.coldAppCpu);
    print("  Tavrel's CPU meanwhile", t.coldTavrelCpu);
    print("    of it, the accessibility thread", t.coldReadCpu);
    print("warm", t.warm);
    print("  the application's CPU meanwhile", t.warmAppCpu);
    print("  Tavrel's CPU meanwhile", t.warmTavrelCpu);
    print("    of it, the accessibility thread", t.warmReadCpu);
    std::printf("  ratios to the plain walk: cold %.2fx, warm %.2fx; warm/cold %.2fx\n",
                median(t.cold) / median(t.plainWalk), median(t.warm) / median(t.plainWalk),
                median(t.warm) / median(t.cold));
  }
  std::printf("\nKeystroke to repainted pixels\n");
  print("panel rows, Qt sample ~600 entries", keystrokes);
  print("baseline: the search field's echo", baselineKeystrokes);
  std::printf("  ratio panel/baseline: %.2fx\n", median(keystrokes) / median(baselineKeystrokes));
  std::printf("\nKeystroke to repainted pixels, with a desktop portal that never answers\n");
  print("panel rows, stalled portal", stalledKeystrokes);
  print("search field's echo, stalled portal", stalledEcho);
  std::printf(
      "  ratio stalled portal/no portal: rows %.2fx, echo %.2fx (target: rows under 100 ms)\n",
      median(stalledKeystrokes) / median(keystrokes),
      median(stalledEcho) / median(baselineKeystrokes));
  printMemory(memory);
  std::printf("\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const std::vector<std::string> args(argv + 1, argv + argc);
  bool understood = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--near-limit") {
      options.nearLimit = true;
      options.nearLimitArguments.assign(args.begin() + long(i), args.end());
      break;
    }
    if (args[i] == "--titles") {
      options.titles = true;
      continue;
    }
    const bool counted =
        (args[i] == "--memory" || args[i] == "--hostile-sockets" || args[i] == "--large-menu");
    const int n = counted && i + 1 < args.size() ? std::atoi(args[i + 1].c_str()) : 0;
    understood = understood && n > 0;
    (args[i] == "--memory"       ? options.memory
     : args[i] == "--large-menu" ? options.largeMenu
                                 : options.hostileSockets) = n;
    ++i;
  }
  if (!understood) {
    std::fprintf(stderr,
                 "usage: tavrel-panel-bench [--memory ACTIVATIONS] [--hostile-sockets RUNS]\n"
                 "       tavrel-panel-bench --near-limit [HOSTILE-APP ARGUMENTS...]\n"
                 "       tavrel-panel-bench --titles\n"
                 "       tavrel-panel-bench --large-menu ITEMS\n");
    return 2;
  }
  try {
    return run(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tavrel-panel-bench: %s\n", error.what());
    return 1;
  }
}
