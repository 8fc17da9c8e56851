#include "Platform/X11/Connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include "Platform/Logging/Logger.h"

namespace platform::x11 {

namespace {

thread_local ErrorTrap* tTopTrap = nullptr;
std::atomic<XErrorHandler> gPreviousHandler = nullptr;
std::mutex gHandlerMutex;
std::once_flag gInitOnce;
std::mutex gDisplaysMutex;
std::set<Display*> gOurDisplays;

const Logger& logger() {
  static const Logger l(logs::x11Connection);
  return l;
}

bool isOurs(Display* d) {
  std::lock_guard lock(gDisplaysMutex);
  return gOurDisplays.count(d) != 0;
}

struct PropertyData {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned char* data = nullptr;
  ~PropertyData() {
    if (data) XFree(data);
  }
};

bool readProperty(Connection& c, Window w, std::string_view name, Atom requested,
                  PropertyData& out) {
  ErrorTrap trap(c.display());
  unsigned long after = 0;
  // 1 << 24 longs is far beyond any real property; Xlib clips to what exists.
  int status = XGetWindowProperty(c.display(), w, c.atom(name), 0, 1L << 24, False, requested,
                                  &out.type, &out.format, &out.count, &after, &out.data);
  return status == Success && trap.sync() == Success && out.type != None && out.data;
}

std::string latin1ToUtf8(const unsigned char* s, unsigned long n) {
  std::string r;
  r.reserve(n);
  for (unsigned long i = 0; i < n; ++i) {
    unsigned char ch = s[i];
    if (ch < 0x80) {
      r.push_back(static_cast<char>(ch));
    } else {
      r.push_back(static_cast<char>(0xC0 | (ch >> 6)));
      r.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
  }
  return r;
}

}  // namespace

struct ErrorTrapAccess {
  static bool record(Display* display, int code) {
    for (ErrorTrap* t = tTopTrap; t; t = t->previous_) {
      if (t->display_ == display) {
        if (t->firstError_ == Success) t->firstError_ = code;
        return true;
      }
    }
    return false;
  }
};

namespace {

int handleError(Display* display, XErrorEvent* event) {
  if (ErrorTrapAccess::record(display, event->error_code)) return 0;
  if (isOurs(display)) {
    // Windows vanish between requests all the time; an untrapped error on our own connection is
    // never a reason to end the process, which is what Xlib's default handler would do.
    logger().debug("untrapped X error " + std::to_string(event->error_code) + " on request " +
                   std::to_string(event->request_code));
    return 0;
  }
  const XErrorHandler previous = gPreviousHandler.load();
  return previous ? previous(display, event) : 0;
}

// Xlib keeps one error handler per process, and other code sets its own: Qt's X11 platform does
// when it opens its display, which a launch does after its first connection of ours. Without ours
// in place a trap sees no error (a key grab that another client holds looks successful), so it is
// put back whenever another one replaced it; the one found handles the errors of other displays.
void installErrorHandler() {
  std::lock_guard lock(gHandlerMutex);
  const XErrorHandler found = XSetErrorHandler(&handleError);
  if (found != &handleError) gPreviousHandler = found;
}

// libXi keeps what it knows of the displays that made XInput calls in one list for the process,
// and frees the list, unguarded, when the last of them closes: an XInput call on another thread
// at that moment read freed memory (a crash, or a heap corrupted for later). One display that made
// a call and stays open for the run keeps the list. Made before any connection of ours is handed
// out, so that no XInput call comes before it.
void keepXInputDisplayList(const char* displayName) {
  static std::mutex mutex;
  static Display* keeper = nullptr;  // never closed
  std::lock_guard lock(mutex);
  if (keeper || !(keeper = XOpenDisplay(displayName))) return;
  {
    // Ours: a server without XInput 2 answers with an error, which must not end the program.
    std::lock_guard displays(gDisplaysMutex);
    gOurDisplays.insert(keeper);
  }
  int major = 2, minor = 0;
  XIQueryVersion(keeper, &major, &minor);
}

}  // namespace

std::unique_ptr<Connection> Connection::open(const char* displayName) {
  std::call_once(gInitOnce, [] { XInitThreads(); });
  installErrorHandler();
  keepXInputDisplayList(displayName);
  Display* d = XOpenDisplay(displayName);
  if (!d) return nullptr;
  {
    std::lock_guard lock(gDisplaysMutex);
    gOurDisplays.insert(d);
  }
  return std::unique_ptr<Connection>(new Connection(d));
}

Connection::~Connection() {
  {
    std::lock_guard lock(gDisplaysMutex);
    gOurDisplays.erase(display_);
  }
  XCloseDisplay(display_);
}

Window Connection::root() const {
  return DefaultRootWindow(display_);
}

Atom Connection::atom(std::string_view name) {
  std::string key(name);
  if (auto it = atoms_.find(key); it != atoms_.end()) return it->second;
  Atom a = XInternAtom(display_, key.c_str(), False);
  atoms_.emplace(std::move(key), a);
  return a;
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), previous_(tTopTrap) {
  installErrorHandler();
  tTopTrap = this;
}

ErrorTrap::~ErrorTrap() {
  syncIfAnswersAreDue();
  tTopTrap = previous_;
}

int ErrorTrap::sync() {
  syncIfAnswersAreDue();
  return firstError_;
}

// Once the server has answered the last request sent (a reply read, as after a property read), its
// errors and those of every earlier request have arrived: a round trip would learn nothing more.
void ErrorTrap::syncIfAnswersAreDue() {
  if (LastKnownRequestProcessed(display_) != NextRequest(display_) - 1) XSync(display_, False);
}

std::optional<std::vector<unsigned long>> cardinalListProperty(Connection& c, Window w,
                                                               std::string_view property,
                                                               Atom type) {
  PropertyData p;
  if (!readProperty(c, w, property, type, p) || p.format != 32 || p.type != type)
    return std::nullopt;
  // Format-32 data comes back as an array of C long, whatever the width of long.
  auto* values = reinterpret_cast<unsigned long*>(p.data);
  return std::vector<unsigned long>(values, values + p.count);
}

std::optional<std::vector<Window>> windowListProperty(Connection& c, Window w,
                                                      std::string_view property) {
  auto list = cardinalListProperty(c, w, property, XA_WINDOW);
  if (!list) return std::nullopt;
  return std::vector<Window>(list->begin(), list->end());
}

std::optional<Window> windowProperty(Connection& c, Window w, std::string_view property) {
  auto list = windowListProperty(c, w, property);
  if (!list || list->empty()) return std::nullopt;
  return list->front();
}

std::optional<unsigned long> cardinalProperty(Connection& c, Window w, std::string_view property) {
  auto list = cardinalListProperty(c, w, property, XA_CARDINAL);
  if (!list || list->empty()) return std::nullopt;
  return list->front();
}

std::optional<std::vector<std::string>> stringListProperty(Connection& c, Window w,
                                                           std::string_view property) {
  PropertyData p;
  if (!readProperty(c, w, property, AnyPropertyType, p) || p.format != 8) return std::nullopt;
  const bool utf8 = p.type == c.atom("UTF8_STRING");
  if (!utf8 && p.type != XA_STRING) return std::nullopt;
  std::vector<std::string> out;
  const auto* bytes = p.data;
  unsigned long start = 0;
  for (unsigned long i = 0; i <= p.count; ++i) {
    if (i == p.count || bytes[i] == '\0') {
      if (i > start || i < p.count)
        out.push_back(utf8 ? std::string(reinterpret_cast<const char*>(bytes + start), i - start)
                           : latin1ToUtf8(bytes + start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::optional<std::string> stringProperty(Connection& c, Window w, std::string_view property) {
  auto list = stringListProperty(c, w, property);
  if (!list) return std::nullopt;
  if (list->empty()) return std::string();
  return list->front();
}

bool setStringProperty(Connection& c, Window w, std::string_view property, std::string_view value) {
  ErrorTrap trap(c.display());
  XChangeProperty(c.display(), w, c.atom(property), XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(value.data()),
                  static_cast<int>(value.size()));
  return trap.sync() == 0;
}

std::optional<int> rawInputOpcode(Connection& c) {
  constexpr int kMajor = 2, kMinor = 1;
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(c.display(), "XInputExtension", &opcode, &event, &error))
    return std::nullopt;
  int major = kMajor, minor = kMinor;
  if (XIQueryVersion(c.display(), &major, &minor) != Success) return std::nullopt;
  if (major < kMajor || (major == kMajor && minor < kMinor)) return std::nullopt;
  return opcode;
}

bool isXTestDevice(Connection& c, int deviceId) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const bool xtest = XIGetProperty(c.display(), deviceId, c.atom("XTEST Device"), 0, 1, False,
                                   XA_INTEGER, &type, &format, &items, &after, &data) == Success &&
                     data != nullptr && items == 1 && format == 8 && data[0] != 0;
  if (data != nullptr) XFree(data);
  return xtest;
}

}  // namespace platform::x11
