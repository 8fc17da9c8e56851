#include "TestSupport/Front.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Platform/X11/Connection.h"
#include "Platform/X11/Ewmh.h"
#include "TestSupport/WaitUntil.h"
#include "TestSupport/WindowPing.h"

// Xlib's macros (None, Bool, Status) break other headers: last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testsupport {

namespace x11 = platform::x11;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Asked again at this pace while another window is in front.
constexpr auto kAskAgain = 200ms;
// Bounds the wait for the answer of a window listed before (see settle).
constexpr std::chrono::milliseconds kPingLimit = 5s;

std::chrono::milliseconds left(Clock::time_point deadline) {
  return std::max(0ms,
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// The windows settled in this test program, each once. With its process: the X server gives a
// later client the identifiers of one that has gone.
std::set<std::pair<Window, pid_t>>& settled() {
  static std::set<std::pair<Window, pid_t>> windows;
  return windows;
}

bool viewable(x11::Connection& c, Window w) {
  x11::ErrorTrap trap(c.display());
  XWindowAttributes attributes{};
  return XGetWindowAttributes(c.display(), w, &attributes) != 0 && trap.sync() == Success &&
         attributes.map_state == IsViewable;
}

// Whether the window's application answers the window manager's ping (WM_PROTOCOLS names it).
bool takesPings(x11::Connection& c, Window w) {
  x11::ErrorTrap trap(c.display());
  Atom* protocols = nullptr;
  int count = 0;
  if (XGetWMProtocols(c.display(), w, &protocols, &count) == 0 || trap.sync() != Success) {
    return false;
  }
  const Atom ping = c.atom("_NET_WM_PING");
  const bool takes = std::find(protocols, protocols + count, ping) != protocols + count;
  XFree(protocols);
  return takes;
}

std::string describeActive(x11::Connection& c) {
  const auto active = x11::activeWindow(c);
  if (!active) return "no window";
  const auto traits = x11::readWindowTraits(c, *active);
  if (!traits) return "window " + std::to_string(*active);
  return "\"" + traits->title + "\" of process " + std::to_string(traits->pid);
}

// Whether the window manager keeps the window iconic (ICCCM WM_STATE): minimised, or hidden while
// the desktop shows. It maps it again when the window is activated.
bool iconic(x11::Connection& c, Window w) {
  x11::ErrorTrap trap(c.display());
  const Atom state = c.atom("WM_STATE");
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool read = XGetWindowProperty(c.display(), w, state, 0, 1, False, state, &type, &format,
                                       &count, &after, &data) == Success;
  const bool isIconic = read && trap.sync() == Success && data != nullptr && format == 32 &&
                        count == 1 && reinterpret_cast<long*>(data)[0] == IconicState;
  if (data != nullptr) XFree(data);
  return isIconic;
}

// The window manager lists a window that its application has taken down, and may still name it
// active, until it has handled its end (a dialog closed a moment ago): only a window mapped, or
// kept iconic by the manager, counts.
std::optional<Window> lastWindowOf(x11::Connection& c, pid_t pid) {
  std::optional<Window> found;
  for (Window w : x11::clientList(c))
    if (x11::windowPid(c, w) == pid && (viewable(c, w) || iconic(c, w))) found = w;
  return found;
}

// Whether the process is stopped (SIGSTOP): it answers nothing, and takes no focus, until it runs.
bool stopped(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto end = line.rfind(')');  // the name, in parentheses, may hold anything
  return end != std::string::npos && line.size() > end + 2 && line[end + 2] == 'T';
}

// Settles the windows the window manager lists now, of pid only when pid is not 0.
testing::AssertionResult settle(x11::Connection& c, pid_t pid, Clock::time_point deadline) {
  // The pings' answers go to the root window, read on a connection of their own so that no event
  // of the caller's is taken.
  auto pings = x11::Connection::open();
  if (!pings) return testing::AssertionFailure() << "no X server for the pings";
  XSelectInput(pings->display(), pings->root(), kPingAnswerMask);
  for (Window w : x11::clientList(c)) {
    const auto owner = x11::windowPid(c, w);
    if ((pid != 0 && owner != pid) || (owner && settled().count({w, *owner}) != 0)) continue;
    // The test's own windows answer only while it runs their event loop, which it does not here.
    if (!owner || *owner == getpid() || stopped(*owner) || !takesPings(c, w)) continue;
    // A window of an application started a moment ago must answer (it is settled as it starts).
    // One listed before it is looked at only here: its application may be busy, answering nothing
    // while it waits on a long call of its own; it is
    // looked at again the next time.
    if (!pingAnswered(*pings, w,
                      pid != 0 ? left(deadline) : std::min(left(deadline), kPingLimit))) {
      const auto listed = x11::clientList(c);
      if (std::find(listed.begin(), listed.end(), w) == listed.end() || stopped(*owner)) continue;
      if (pid != 0) {
        return testing::AssertionFailure()
               << "process " << *owner << " did not answer a ping of its window " << w;
      }
      std::fprintf(stderr, "note: process %d did not answer a ping of its window 0x%lx\n",
                   static_cast<int>(*owner), w);
      continue;
    }
    settled().insert({w, *owner});
  }
  return testing::AssertionSuccess();
}

}  // namespace

testing::AssertionResult settleApplication(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  auto c = x11::Connection::open();
  if (!c) return testing::AssertionFailure() << "no X server";
  std::optional<Window> window;
  if (!waitUntil([&] { return (window = lastWindowOf(*c, pid)) && viewable(*c, *window); },
                 timeout))
    return testing::AssertionFailure() << "process " << pid << " has no window mapped";
  return settle(*c, pid, deadline);
}

testing::AssertionResult bringToFront(x11::Connection& c, unsigned long window,
                                      const FrontOptions& options) {
  const auto deadline = Clock::now() + options.timeout;
  if (auto settledAll = settle(c, 0, deadline); !settledAll) return settledAll;
  // A window its application has just taken down (a dialog closed) is listed until the window
  // manager has handled its end, and then the manager gives the focus to another window of that
  // application, also after a request of ours: the request waits for that (a bounded wait).
  waitUntil(
      [&] {
        const auto listed = x11::clientList(c);
        return std::all_of(listed.begin(), listed.end(),
                           [&](Window w) { return viewable(c, w) || iconic(c, w); });
      },
      std::min(left(deadline), kPingLimit), options.between, options.poll);
  auto lastAsked = Clock::time_point();
  const bool inFront = waitUntil(
      [&] {
        if (x11::activeWindow(c) == window && viewable(c, window)) return true;
        if (Clock::now() - lastAsked >= kAskAgain) {
          x11::requestActivation(c, window);
          XFlush(c.display());
          lastAsked = Clock::now();
        }
        return false;
      },
      left(deadline), options.between, options.poll);
  if (inFront) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "window " << window << " is not in front, " << describeActive(c) << " is";
}

testing::AssertionResult bringToFront(pid_t pid, const FrontOptions& options) {
  const auto deadline = Clock::now() + options.timeout;
  auto c = x11::Connection::open();
  if (!c) return testing::AssertionFailure() << "no X server";
  std::optional<Window> window;
  if (!waitUntil([&] { return (window = lastWindowOf(*c, pid)).has_value(); }, options.timeout))
    return testing::AssertionFailure() << "process " << pid << " has no window";
  FrontOptions rest = options;
  rest.timeout = left(deadline);
  auto result = bringToFront(*c, *window, rest);
  if (!result) return testing::AssertionFailure() << "process " << pid << ": " << result.message();
  return result;
}

}  // namespace testsupport
