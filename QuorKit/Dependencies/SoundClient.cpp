/*
 * Rings the X server's bell through a request connection and logs a notice when that reports
 * false.
 */
#include "QuorKit/Dependencies/SoundClient.h"

#include <X11/Xlib.h>

#include "Platform/Logging/Logger.h"
#include "Platform/X11/Connection.h"
#include "QuorKit/Dependencies/X11Requests.h"

namespace QuorKit {

SoundClient SoundClient::liveValue() {
  return SoundClient{.beep = [] {
    const bool played = withRequestConnection([](platform::x11::Connection& c) {
      XBell(c.display(), 0);
      // XBell has no reply to wait for, so without a flush the request could stay in Xlib's output
      // buffer.
      XFlush(c.display());
      return true;
    });
    if (!played) {
      static const platform::Logger log(platform::logs::sound);
      log.notice("beep: no X server, nothing played");
    }
  }};
}

}  // namespace QuorKit
