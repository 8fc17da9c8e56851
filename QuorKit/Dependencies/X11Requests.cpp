/*
 * Lends one lazily opened X connection to callers in turn under a mutex, and picks one process's
 * windows out of the window manager's client lists.
 */
#include "QuorKit/Dependencies/X11Requests.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "Platform/X11/Ewmh.h"

namespace QuorKit {

namespace x11 = platform::x11;

bool withRequestConnection(const std::function<bool(x11::Connection&)>& work) {
  static std::mutex mutex;
  static std::unique_ptr<x11::Connection> connection;
  std::lock_guard lock(mutex);
  // A failed open leaves the pointer null, so the next call tries again.
  if (!connection) connection = x11::Connection::open();
  if (!connection) return false;
  return work(*connection);
}

std::vector<Window> windowsOfProcess(x11::Connection& c, pid_t pid, bool topmostFirst) {
  auto list = topmostFirst ? x11::clientListStacking(c) : x11::clientList(c);
  // The stacking list runs from bottom to top.
  if (topmostFirst) std::reverse(list.begin(), list.end());
  std::vector<Window> out;
  for (Window w : list)
    if (x11::windowPid(c, w) == pid) out.push_back(w);
  return out;
}

}  // namespace QuorKit
