#pragma once

#include <sys/types.h>

#include <functional>
#include <vector>

#include "Platform/X11/Connection.h"

namespace QuorKit {

// Runs `work` on the process's request connection: the interface thread's one X connection
// (window-manager hints, presenting windows, their desktop id), also taken by one-off requests from
// other threads (activation, minimising, queries). Opened at the first call and kept for the run.
// Calls are serialised, so `work` may send several requests that belong together, and must not
// call this again; without an X server `work` is not run and the result is `fallback`.
bool withRequestConnection(const std::function<bool(platform::x11::Connection&)>& work);

template <typename R>
R withRequestConnectionOr(R fallback, const std::function<R(platform::x11::Connection&)>& work) {
  R result = std::move(fallback);
  withRequestConnection([&](platform::x11::Connection& c) {
    result = work(c);
    return true;
  });
  return result;
}

// The client windows of `pid`, topmost first when asked (stacking order), else in mapping order.
std::vector<Window> windowsOfProcess(platform::x11::Connection& c, pid_t pid, bool topmostFirst);

}  // namespace QuorKit
