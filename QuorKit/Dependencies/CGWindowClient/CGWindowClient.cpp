/*
 * Lists the desktop's windows through X11 and captures windows or displays through Qt. A live
 * listing reads the windows front to back, filters them by the option bits and writes each
 * survivor into a dictionary; windowList then turns those dictionaries into typed values. The
 * capture client builds its shareable content on that same live listing and takes its pixels from
 * QScreen. Both clients are structs of replaceable functions: the constructors fill in
 * placeholders, and liveValue starts from these and overwrites them.
 */
#include "QuorKit/Dependencies/CGWindowClient/CGWindowClient.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <map>
#include <stdexcept>

#include "Platform/Dependencies/Unimplemented.h"
#include "Platform/X11/Ewmh.h"
#include "QuorKit/Dependencies/NSScreenClient/NSScreenClient.h"
#include "QuorKit/Dependencies/NSWorkspace.h"
#include "QuorKit/Dependencies/X11Requests.h"

namespace QuorKit {

namespace x11 = platform::x11;

namespace {

// clang-format off
constexpr std::int32_t kCGNormalWindowLevel   = 0;
constexpr std::int32_t kCGFloatingWindowLevel = 3;
constexpr std::int32_t kCGDockWindowLevel     = 20;
// This is 25 above the lowest std::int32_t (-2147483648), so it still fits the type in which
// CGWindowValue::init reads the layer.
constexpr std::int32_t kCGDesktopWindowLevel  = -2147483623;
constexpr std::int64_t kCGBackingStoreBuffered = 2;
constexpr std::int64_t kCGWindowSharingReadOnly = 1;
// clang-format on

WindowInfoDictionary dictionaryOf(const x11::ListedWindow& w,
                                  const std::map<pid_t, std::string>& names) {
  // All eight keys that CGWindowValue::init requires are set unconditionally below. Leaving one
  // out would make windowList drop every live window without an error.
  WindowInfoDictionary d;
  d[kCGWindowNumber] = static_cast<std::uint32_t>(w.traits.window);
  d[kCGWindowStoreType] = kCGBackingStoreBuffered;
  // The first match wins, so a dock that is also kept above gets 20, not 3, and a desktop window
  // stays at the bottom whatever its other flags say.
  d[kCGWindowLayer] = w.desktop ? kCGDesktopWindowLevel
                      : w.dock  ? kCGDockWindowLevel
                      : w.above ? kCGFloatingWindowLevel
                                : kCGNormalWindowLevel;
  d[kCGWindowBounds] = WindowBoundsDictionary{{"X", double(w.geometry.x)},
                                              {"Y", double(w.geometry.y)},
                                              {"Width", double(w.geometry.width)},
                                              {"Height", double(w.geometry.height)}};
  d[kCGWindowSharingState] = kCGWindowSharingReadOnly;
  d[kCGWindowAlpha] = w.opacity;
  d[kCGWindowOwnerPID] = static_cast<std::int32_t>(w.traits.pid);
  // The server does not tell what a window's buffers cost.
  d[kCGWindowMemoryUsage] = std::int64_t{0};
  // Unknown owner names and empty titles leave their key out, so the converted value holds nullopt
  // instead of an empty string.
  if (auto it = names.find(w.traits.pid); it != names.end()) d[kCGWindowOwnerName] = it->second;
  if (!w.traits.title.empty()) d[kCGWindowName] = w.traits.title;
  d[kCGWindowIsOnscreen] = w.geometry.mapped && !w.traits.hidden;
  return d;
}

// Everything is read within one request callback: the windows first, then the names of the running
// applications by pid. If two applications share a pid, the later name replaces the earlier.
std::vector<WindowInfoDictionary> liveList(CGWindowListOption options, CGWindowID relativeTo) {
  return withRequestConnectionOr<std::vector<WindowInfoDictionary>>({}, [&](x11::Connection& c) {
    auto windows = x11::listWindowsTopFirst(c);
    std::map<pid_t, std::string> names;
    for (auto& app : x11::runningApplications(c, x11::allDesktopEntries()))
      names[app.pid] = app.name;
    // The above and below options imply on-screen windows only. kCGWindowListOptionAll is 0 and
    // cannot be tested as a bit; it simply means that none of these filters is set.
    const bool onScreenOnly =
        options & (kCGWindowListOptionOnScreenOnly | kCGWindowListOptionOnScreenAboveWindow |
                   kCGWindowListOptionOnScreenBelowWindow);
    // If relativeTo is not in the list, this is end() and the relative filters below are skipped,
    // so an unknown window acts like kCGNullWindowID.
    auto relative = std::find_if(windows.begin(), windows.end(),
                                 [&](auto& w) { return w.traits.window == relativeTo; });
    std::vector<WindowInfoDictionary> out;
    for (auto it = windows.begin(); it != windows.end(); ++it) {
      if (onScreenOnly && !(it->geometry.mapped && !it->traits.hidden)) continue;
      if ((options & kCGWindowListExcludeDesktopElements) && (it->desktop || it->dock)) continue;
      if (relativeTo != kCGNullWindowID && relative != windows.end()) {
        const bool isRelative = it == relative;
        if (isRelative && !(options & kCGWindowListOptionIncludingWindow) &&
            (options &
             (kCGWindowListOptionOnScreenAboveWindow | kCGWindowListOptionOnScreenBelowWindow)))
          continue;
        // The list runs front to back, so a smaller iterator is nearer the front. For windows A,
        // B, C relative to B, the above option keeps A and the below option keeps C; adding the
        // including option keeps B as well.
        if ((options & kCGWindowListOptionOnScreenAboveWindow) && it > relative) continue;
        if ((options & kCGWindowListOptionOnScreenBelowWindow) && it < relative) continue;
        // The including option on its own narrows the list to the one window. It does not set
        // onScreenOnly, so a hidden window can be returned this way.
        if ((options & kCGWindowListOptionIncludingWindow) &&
            !(options &
              (kCGWindowListOptionOnScreenAboveWindow | kCGWindowListOptionOnScreenBelowWindow)) &&
            !isRelative)
          continue;
      }
      out.push_back(dictionaryOf(*it, names));
    }
    return out;
  });
}

// The type is local to this file, so callers can catch it only as std::runtime_error or a base of
// that.
class CaptureError final : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace

// Goes through the replaceable windowListCopyWindowInfo, so a substituted function feeds this too.
// A nullopt list gives the same empty result as an empty one, and entries that do not convert are
// skipped.
std::vector<CGWindowValue> CGWindowClient::windowList(CGWindowListOption options,
                                                      CGWindowID relativeTo) const {
  auto list = windowListCopyWindowInfo(options, relativeTo);
  std::vector<CGWindowValue> out;
  if (!list) return out;
  for (const auto& entry : *list)
    if (auto value = CGWindowValue::init(entry)) out.push_back(std::move(*value));
  return out;
}

CGWindowClient::CGWindowClient()
    : windowListCopyWindowInfo(
          platform::unimplemented<std::optional<std::vector<WindowInfoDictionary>>(
              CGWindowListOption, CGWindowID)>("CGWindowClient.windowListCopyWindowInfo")),
      preflightScreenCaptureAccess(
          platform::unimplemented<bool()>("CGWindowClient.preflightScreenCaptureAccess", false)),
      requestScreenCaptureAccess(
          platform::unimplemented<bool()>("CGWindowClient.requestScreenCaptureAccess", false)) {}

// An operation added to the struct must be assigned here as well, or the live client keeps its
// placeholder.
CGWindowClient CGWindowClient::liveValue() {
  CGWindowClient c;
  c.windowListCopyWindowInfo = [](CGWindowListOption options, CGWindowID relativeTo)
      -> std::optional<std::vector<WindowInfoDictionary>> { return liveList(options, relativeTo); };
  c.preflightScreenCaptureAccess = [] { return true; };
  c.requestScreenCaptureAccess = [] { return true; };
  return c;
}

ScreenCaptureClient::ScreenCaptureClient()
    : excludingDesktopWindows(
          platform::unimplemented<platform::Task<SCShareableContent>(bool, bool)>(
              "ScreenCaptureClient.excludingDesktopWindows", platform::unimplementedThrows)),
      captureImage(
          platform::unimplemented<platform::Task<QImage>(SCContentFilter, SCStreamConfiguration)>(
              "ScreenCaptureClient.captureImage", platform::unimplementedThrows)) {}

ScreenCaptureClient ScreenCaptureClient::liveValue() {
  ScreenCaptureClient c;
  // A coroutine lambda's captures live in the closure, not in the coroutine frame. This one and
  // captureImage capture nothing and take their parameters by value, so a suspended task does not
  // depend on the std::function it came from.
  c.excludingDesktopWindows = [](bool excludeDesktop,
                                 bool onScreenOnly) -> platform::Task<SCShareableContent> {
    SCShareableContent content;
    CGWindowListOption options = kCGWindowListOptionAll;
    if (excludeDesktop) options |= kCGWindowListExcludeDesktopElements;
    if (onScreenOnly) options |= kCGWindowListOptionOnScreenOnly;
    // With both flags set the options are 16 | 1 = 17. The null window turns the relative filters
    // off.
    content.windows = CGWindowClient::liveValue().windowList(options, kCGNullWindowID);
    content.displays = NSScreenClient::liveValue().screens();
    content.applications = NSWorkspace::shared().runningApplications();
    co_return content;
  };
  c.captureImage = [](SCContentFilter filter,
                      SCStreamConfiguration config) -> platform::Task<QImage> {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
      throw CaptureError("capturing needs a GUI application");
    QPixmap pixmap;
    // A window takes precedence: displayID is not looked at when both are set.
    if (filter.window) {
      QScreen* screen = QGuiApplication::primaryScreen();
      if (screen) pixmap = screen->grabWindow(*filter.window);
    } else {
      for (QScreen* screen : QGuiApplication::screens()) {
        if (Screen::init(*screen).displayID() == filter.displayID) {
          pixmap = screen->grabWindow(0, screen->geometry().x(), screen->geometry().y(),
                                      screen->geometry().width(), screen->geometry().height());
          break;
        }
      }
    }
    // A missing primary screen, a display that matches no screen and a failed grab all end here as
    // a null pixmap.
    if (pixmap.isNull()) throw CaptureError("nothing to capture for this filter");
    QImage image = pixmap.toImage();
    // Both sizes must be positive to scale: 800 by 0 keeps the source's size. The aspect ratio is
    // not kept, so a 1920 by 1080 source asked for as 400 by 400 is squeezed to exactly that.
    if (config.width > 0 && config.height > 0)
      image = image.scaled(config.width, config.height, Qt::IgnoreAspectRatio,
                           Qt::SmoothTransformation);
    co_return image;
  };
  return c;
}

}  // namespace QuorKit
