// The panel over one application menu of 5,000, 20,000 and 50,000 items (the GTK sample's
// generated shape: groups of 25 items under one menu): each keystroke of "item", which matches
// nearly every item, from the search field's report to the rows painted, then the Escape; the
// memory the panel holds for the menu and adds while the query is typed, and what it still holds
// once the application has quit. Beside each, the same run's plain ranking of the same titles:
// FzyJS scores of the titles alone, the matches sorted by score. Prints the figures and their
// ratios to the baseline. Runs without a desktop
// (offscreen); each measurement runs in a child process of its own, so that resident memory
// starts from the same place.
//
//   large-menu-search-bench [SIZES...]   (default 5000 20000 50000)
//
// Figures on the shared 8-core machine (cores 0-5, other builds running): the slowest keystroke
// and, after the slash, the slowest of "it" to "item"; the slowest keystroke's ratio to the
// same run's slowest ranking alone; Escape; the memory added while typing. Before: one run at
// 5,000 and 20,000, two at 50,000; after: three runs.
//
//   items   rows copied per match (before)         rows made as they are read (after)
//   5,000   156 ms / 106, 12.0x, 12 ms, +16 MiB    30-68 ms / 12-26, 4.4-7.2x, 4-7 ms, +3.5 MiB
//   20,000  397 ms / 375, 11.6x, 34 ms, +58 MiB    64-126 ms / 41-66, 3.3-3.8x, 9-15 ms, +6.2 MiB
//   50,000  977-1120 ms / 840-977, 11-14x,         130-191 ms / 94-111, 2.2-2.6x, 16-22 ms,
//           57-67 ms, +130 MiB                     +7.8 MiB
//
// Titles read into characters once per menu read, not at every keystroke (three runs; the
// ranking alone still decodes each title, so its ratio can fall below 1):
//
//   items   titles prepared once
//   5,000   26-40 ms / 12-21, 1.8-5.2x, 5-6 ms, +2.8-3.9 MiB
//   20,000  56-84 ms / 28-34, 1.6-3.8x, 9-11 ms, +4.3-5.1 MiB
//   50,000  77-134 ms / 58-73, 0.8-1.7x, 16-25 ms, +6.6 MiB
//
// The prepared titles hold some 10 MiB more at 50,000 (118.5 MiB against 108.7). The first
// keystroke takes some 20-60 ms more than the later ones at every size. Once the application has
// quit, the panel holds 11.0, 11.5 and 8.1 MiB above the empty panel (of 14.5, 45.4 and
// 108.7 MiB the menus held): what stays is the same at every size.
//
// Where the first keystroke's extra time goes (traced with perf at 50,000): not the change of
// rows. Before it the list shows the two menu-bar entries (an empty query lists the top-level
// entries, not every item), and "i" typed again after an Escape, the same change, costs what the
// later keystrokes cost (events 2-2.5 ms, paint 3-4.5 ms). What the first one adds is work the
// process does once: the match cache's tables, made at the first highlight (4-7 ms); Qt's drawing
// threads, started by the first large fills (the scroll bar, which appears then, and the
// background); the fonts of the highlights and the group row; the heap grown for the matches.
// Accessibility is off here, and Qt measures every row's height at each layout, 12-16 ms a pass
// at every keystroke. The content height each layout pass reports walked all rows again, several
// times on the first keystroke (5 ms of its profile, 1.8 ms of a later one); it now comes from
// the scroll range Qt has just summed. Three runs each, interleaved, cores 0-5, load 20: the
// first keystroke, then "it" to "item", Escape, the memory added while typing, and held once
// the application has quit:
//
//   items   before                              content height from the scroll range
//   5,000   21-33 ms, 8-16, 4-5 ms,             21-26 ms, 8-14, 4-5 ms,
//           +3.7-3.8, 11.0-11.1 MiB             +2.5-3.8, 10.7-10.8 MiB
//   20,000  43-71 ms, 20-33, 9-10 ms,           39-48 ms, 21-26, 8 ms,
//           +4.2-4.9, 11.5-11.7 MiB             +4.9, 11.2-11.3 MiB
//   50,000  77-99 ms, 48-66, 16 ms,             69-93 ms, 47-70, 15-23 ms,
//           +6.5-6.6, 8.1-8.2 MiB               +6.5-6.6, 7.8-7.9 MiB
//
// The menus held 16.1-16.3, 50.0-50.2 and 118.4-118.6 MiB in both. Three more pairs at 50,000
// had one outlier each side (163 ms before, 143 ms after), the others 75 ms before and 73-79 ms
// after.
//
// Most of the first keystroke's own work is fresh pages: a page fault costs this virtual machine
// tens of microseconds, hundreds under load. Counted at 50,000, the first keystroke faults some
// 540 pages in the ranking and the layout, 86 painting and 355 in the bench's own grab; the later
// ones none. Three changes: the match cache's index grows with the pairs it holds, where it took
// a mebibyte, every page written, at the first highlight and again when the application quit; the
// ranking sorts in place with the entry order as its last key, where the stable sort took a buffer
// as large as the matches (the second keystroke faulted 237 pages, now 42); and the matches' rows
// are found with one finder that keeps the menu rows of the last path and tries a row at its own
// index first, where each look-up walked from the menu bar. Interleaved runs, cores 4-5 at nice
// -10 with every core busy (load 50-55; the plain ranking's keystrokes took 46-97 ms at 50,000,
// against 58-73 ms in the runs above): the first keystroke (its median), then "it" to "item",
// Escape, the memory added while typing, and held once the application has quit:
//
//   items   before (5 runs; 10 at 50,000)           after
//   5,000   42-127 ms (47), 8-20, 4-7 ms,           22-52 ms (38), 7-19, 4-10 ms,
//           +2.0-2.2, 10.5-10.8 MiB                 +1.1-2.3, 4.7-4.9 MiB
//   20,000  52-89 ms (68), 21-57, 8-19 ms,          54-99 ms (66), 25-52, 8-12 ms,
//           +3.6-3.8, 11.0-11.4 MiB                 +3.2-3.4, 5.2-5.4 MiB
//   50,000  112-298 ms (154), 50-89, 16-30 ms,      102-164 ms (126), 48-85, 15-27 ms,
//           +6.0-6.2, 7.6-7.9 MiB                   +4.2-4.4, 6.3-6.6 MiB
//
// One run after at 50,000 took 163-174 ms for "ite" and "item", and is left out of the later
// keystrokes. Nine more pairs at 50,000 a little later (load 36-42; the plain ranking's "i" took
// 41-68 ms): the first keystroke 69-151 ms before (median 84), 63-129 ms after (median 88); the
// others 46-65 and 44-78 ms, Escape 14-22 and 14-16 ms; typing +6.0-6.2 and +4.3-4.5 MiB; after
// the quit 7.4-8.0 and 6.6-6.9 MiB. At that load the time saved is within the spread of the
// runs; the memory is not. What the first keystroke still pays: those faults (the matches, and
// Qt's list of 50,000 laid-out rows, made once and then reused), and Qt measuring every row's
// height, 12-16 ms a pass: once at each keystroke in the panel (when the selection is revealed),
// once more here for the layout that settle() forces. The finder's look-ups are now mostly cache
// misses on the rows they must read anyway (the row, then its index path).
//
// settle() no longer forces that layout: the grab's paint runs whatever layout Qt still has
// pending, as the panel's own paint does, so each keystroke and the Escape are measured with the
// one pass the panel makes. Ten interleaved pairs at 50,000 (cores 4-5 at nice -10, shared with
// a desktop test under stress-ng; load 28-35; the plain ranking's slowest keystroke 60-157 ms):
// the first keystroke 66-158 ms (median 94) with the forced layout, 66-120 ms (median 86)
// without; the later ones 48-113 and 37-102 ms; Escape 15-29 and 1.6-6.3 ms; typing +4.3 MiB and
// 6.3-6.8 MiB held after the quit in both. Five runs on two cores nothing else used (load 6): the
// first keystroke 13.6-14.3 / 26.5-35.7 / 51.5-75.6 ms at 5,000 / 20,000 / 50,000 items, the
// later ones at most 8.6 / 28.5 / 54.4 ms, Escape 1.5-3.0 ms, typing +1.2-1.4 / +3.4-3.6 /
// +4.3-4.4 MiB, held after the quit 5.0-5.2 / 5.5-5.7 / 6.6-6.8 MiB; the plain ranking's slowest
// keystroke 5.0-8.7 / 20.5-21.7 / 54.7-91.6 ms.

#include <QApplication>
#include <QPixmap>
#include <QTreeView>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Features/AppFeature/AppFeature.h"
#include "Features/AppFeature/Util/ItemTree.h"
#include "Features/OutlineFeature/OutlineContainerView.h"
#include "Features/OutlineFeature/OutlineView.h"
#include "Packages/MenuBarService/Public/MenuBarServiceClient.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/MemoryTrim.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"
#include "QuorKit/Features/FrecencyKit/FrecencyStore.h"
#include "QuorKit/Features/FuzzyKit/FzyJS/FuzzyNormalized.h"
#include "QuorKit/Features/FuzzyKit/FzyJS/FzyJS.h"
#include "QuorKit/Features/FuzzyKit/FzyJS/FzyJSClient.h"

namespace {

using namespace Tavrel;
using MenuBarService::MenuItem;
using Clock = std::chrono::steady_clock;

constexpr int kGroupSize = 25;
constexpr AppFeature::PID kPid = 4242;
const std::vector<std::string> kKeystrokes = {"i", "it", "ite", "item"};

// The figures of one measurement, as the child reports them.
struct Figures {
  double keystrokeMs[4] = {};  // each keystroke of kKeystrokes
  double escapeMs = 0;
  long heldKiB = 0;    // resident memory the menu added before typing
  long typingKiB = 0;  // the peak above that while typing
  long quitKiB = 0;    // resident memory above the empty panel once the application has quit
  long matches = 0;
};

long statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  }
  return 0;
}

// Forgets the peak so far: VmHWM starts again from the resident size now.
void resetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

MenuItem menuEntry(IndexPath id, std::vector<std::string> path, MenuItem::Role role) {
  MenuItem item;
  item.id = std::move(id);
  item.title = path.back();
  item.depth = static_cast<int>(item.id.size());
  item.pid = kPid;
  item.role = role;
  item.url = "menubar://org.example.Generated";
  for (const auto& component : path) item.url->append("/" + component);
  item.path = std::move(path);
  return item;
}

// One menu-bar entry holding `count` items in groups of kGroupSize, as the GTK sample builds it.
MenuBarService::MenuBar generatedMenu(int count) {
  using Role = MenuItem::Role;
  MenuItem menu = menuEntry({0, 0}, {"Generated"}, Role::menuBarItem);
  for (int k = 0; k < count; ++k) {
    const int g = k / kGroupSize;
    if (k % kGroupSize == 0) {
      const std::string group = "Group " + std::to_string(g + 1);
      menu.children.push_back(menuEntry({0, 0, g}, {"Generated", group}, Role::subMenu));
    }
    MenuItem& group = menu.children.back();
    MenuItem item = menuEntry(
        {0, 0, g, k % kGroupSize},
        {"Generated", *group.title, "Generated Item " + std::to_string(k + 1)}, Role::menuItem);
    if (k % 5 == 0) item.commandLabel = "Ctrl+Alt+Shift+F" + std::to_string(k % 12 + 1);
    item.parent = group.id;
    group.children.push_back(std::move(item));
  }
  return MenuBarService::MenuBar{{std::move(menu)}, std::nullopt};
}

platform::DependencySetup dependencies() {
  return [](platform::DependencyValues& v) {
    v.set<QuorKit::FzyJSClient>(QuorKit::FzyJSClient::liveValue());
    QuorKit::FrecencyStoreClient frecency;
    frecency.score = [](const std::string&) { return 0.0; };
    v.set<QuorKit::FrecencyStoreClient>(frecency);
    MenuBarService::MenuBarServiceClient menuBar =
        MenuBarService::MenuBarServiceClient::testValue();
    menuBar.invalidateCache = [](pid_t) -> platform::Task<void> { co_return; };
    v.set<MenuBarService::MenuBarServiceClient>(menuBar);
    // Nothing in front once the application has quit.
    QuorKit::NSWorkspaceClient workspace = QuorKit::NSWorkspaceClient::testValue();
    workspace.menuBarOwningApplication = [] { return QuorKit::NSRunningApplicationPtr(); };
    v.set<QuorKit::NSWorkspaceClient>(workspace);
  };
}

// The baseline: the flat list's search titles scored with FzyJS, the matches sorted by score.
Figures plainRanking(int count) {
  std::vector<std::string> titles;
  platform::withDependencies(dependencies(), [&] {
    AppSession session = AppSession::make("org.example.Generated");
    session.menuBarResult = generatedMenu(count);
    buildAppTree(session, {});
    for (const auto& entry : session.flatListIndex) titles.push_back(entry.searchTitle());
  });
  const long before = statusKiB("VmRSS:");
  resetPeak();
  Figures figures;
  figures.heldKiB = 0;
  for (std::size_t k = 0; k < kKeystrokes.size(); ++k) {
    const auto start = Clock::now();
    const std::string query = QuorKit::fuzzyNormalized(kKeystrokes[k]);
    std::vector<std::pair<double, std::size_t>> ranked;
    for (std::size_t i = 0; i < titles.size(); ++i) {
      if (!QuorKit::FzyJS::hasMatch(query, titles[i])) continue;
      const double score = QuorKit::FzyJS::score(query, titles[i]);
      if (score > 0) ranked.emplace_back(score, i);
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    figures.keystrokeMs[k] = millisecondsSince(start);
    figures.matches = static_cast<long>(ranked.size());
  }
  figures.typingKiB = statusKiB("VmHWM:") - before;
  return figures;
}

// The panel: the root feature's store with the menu read, the outline view on its part of the
// state, the search field's reports sent as the person types.
Figures panel(int count, int argc, char** argv) {
  QApplication application(argc, argv);
  platform::ManualExecutor executor;
  AppFeature::State initial;
  initial.window.isVisible = true;
  initial.targetApp = RunningApplication{"Generated", "org.example.Generated", std::nullopt, kPid};
  initial.sessions[kPid] = AppSession::make("org.example.Generated");
  platform::Store<AppFeature::State, AppFeature::Action> store(
      std::move(initial), AppFeature::body(), platform::StoreOptions{&executor, dependencies()});
  auto outlineStore = store.scope<OutlineFeature::State, OutlineFeature::Action>(
      &AppFeature::State::outline,
      [](OutlineFeature::Action a) -> AppFeature::Action { return AppFeature::Outline{a}; });
  OutlineContainerView view(outlineStore);
  view.resize(640, 560);
  view.show();
  auto settle = [&] {
    executor.runUntilIdle();
    QApplication::processEvents();
    // The rows on screen, painted; the paint runs a layout Qt still has pending, as the panel's
    // own paint does. (A forced layout here measured every row again, a pass the panel never
    // makes.)
    (void)view.grab();
  };
  settle();
  const long empty = statusKiB("VmRSS:");
  store.send(AppFeature::MenuBarFetchEnded{kPid, generatedMenu(count)});
  settle();
  Figures figures;
  const long before = statusKiB("VmRSS:");
  figures.heldKiB = before - empty;
  resetPeak();
  using ViewAction = SearchFieldFeature::ViewAction;
  auto send = [&](ViewAction action) {
    store.send(AppFeature::SearchField{SearchFieldFeature::view(std::move(action))});
  };
  for (std::size_t k = 0; k < kKeystrokes.size(); ++k) {
    const auto start = Clock::now();
    send(ViewAction{ViewAction::DidChangeText{kKeystrokes[k]}});
    settle();
    figures.keystrokeMs[k] = millisecondsSince(start);
  }
  figures.matches = store.state().outline.itemCount;
  const auto start = Clock::now();
  send(ViewAction{ViewAction::DidPerformSelector{SearchFieldFeature::Selector::cancel}});
  settle();
  figures.escapeMs = millisecondsSince(start);
  figures.typingKiB = statusKiB("VmHWM:") - before;
  // The application quits: the panel lets go of its rows, and a trim gives the freed heap back
  // (the program trims 2 s after a quit; the bench does not wait for that one).
  store.send(AppFeature::RunningApplicationTerminated{
      RunningApplication{"Generated", "org.example.Generated", std::nullopt, kPid}});
  settle();
  const unsigned long trims = platform::memoryTrimCount();
  platform::trimFreedMemoryAfter(std::chrono::milliseconds(0));
  while (platform::memoryTrimCount() == trims) usleep(1000);
  figures.quitKiB = statusKiB("VmRSS:") - empty;
  return figures;
}

// Runs `measure` in a child process and reads back what it found.
Figures inChild(const std::function<Figures()>& measure) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(2);
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const Figures figures = measure();
    const auto written = write(fds[1], &figures, sizeof figures);
    _exit(written == sizeof figures ? 0 : 3);
  }
  close(fds[1]);
  Figures figures;
  const auto got = read(fds[0], &figures, sizeof figures);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != sizeof figures || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "large-menu-search-bench: a measurement failed\n");
    std::exit(1);
  }
  return figures;
}

double worst(const Figures& f) {
  return *std::max_element(std::begin(f.keystrokeMs), std::end(f.keystrokeMs));
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {5000, 20000, 50000};
  std::printf("%-7s %-9s %8s %8s %8s %8s %8s %9s %9s %9s\n", "items", "run", "i_ms", "it_ms",
              "ite_ms", "item_ms", "esc_ms", "held_MiB", "typed_MiB", "quit_MiB");
  for (const int count : sizes) {
    const Figures base = inChild([&] { return plainRanking(count); });
    const Figures ours = inChild([&] { return panel(count, argc > 0 ? 1 : 0, argv); });
    for (const auto& [name, f] : {std::pair{"fzy", &base}, {"panel", &ours}}) {
      std::printf("%-7d %-9s %8.1f %8.1f %8.1f %8.1f %8.1f %9.1f %9.1f %9.1f\n", count, name,
                  f->keystrokeMs[0], f->keystrokeMs[1], f->keystrokeMs[2], f->keystrokeMs[3],
                  f->escapeMs, f->heldKiB / 1024.0, f->typingKiB / 1024.0, f->quitKiB / 1024.0);
    }
    const double baseMemory = std::max(1L, base.typingKiB);
    std::printf(
        "%-7d ratios to fzy: slowest keystroke %.1fx (%.1f ms against %.1f ms), typing memory "
        "%.1fx (%.1f MiB against %.1f MiB); %ld rows shown, %ld titles matched\n",
        count, worst(ours) / worst(base), worst(ours), worst(base),
        static_cast<double>(ours.typingKiB) / baseMemory, ours.typingKiB / 1024.0,
        base.typingKiB / 1024.0, ours.matches, base.matches);
  }
  return 0;
}
