#include "QuorKit/Dependencies/SoundClient.h"

#include <X11/Xlib.h>

#include "Platform/Logging/Logger.h"
#include "Platform/X11/Connection.h"

namespace QuorKit {

SoundClient SoundClient::liveValue() {
  return SoundClient{.beep = [] {
    auto connection = platform::x11::Connection::open();
    if (!connection) {
      static const platform::Logger log(platform::logs::sound);
      log.notice("beep: no X server, nothing played");
      return;
    }
    XBell(connection->display(), 0);
    XFlush(connection->display());
  }};
}

}  // namespace QuorKit
