// Observers: AT-SPI events of one process delivered to callbacks on the run loops their source
// is attached to.

#include <atspi/atspi.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/Internal/Applications.h"
#include "Platform/Accessibility/Internal/Backend.h"
#include "Platform/Accessibility/Internal/FieldReads.h"
#include "Platform/Accessibility/Internal/Presentation.h"
#include "Platform/Accessibility/Internal/Snapshots.h"
#include "Platform/Accessibility/Internal/Transport.h"

namespace platform::ax {

using detail::Backend;
using detail::NodeInfo;
using detail::ObjectPath;

namespace {

// Ties one notification name to one event type. A notification may have several rows, as
// AXValueChanged does, and one event type may serve several notifications, as window:activate
// does; deliver and forEachEventType therefore walk the whole table instead of stopping at the
// first hit.
struct EventMapping {
  std::string_view notification;
  // Compared as a prefix in deliver, so "object:text-changed" also covers
  // "object:text-changed:insert".
  std::string_view eventType;
  int detail1;  // -1: any
  bool menusOnly;
};

// clang-format off
constexpr std::array kEventMappings = {
  EventMapping{"AXFocusedUIElementChanged", "object:state-changed:focused",          1, false},
  EventMapping{"AXFocusedWindowChanged",    "window:activate",                      -1, false},
  EventMapping{"AXMainWindowChanged",       "window:activate",                      -1, false},
  EventMapping{"AXApplicationActivated",    "window:activate",                      -1, false},
  EventMapping{"AXApplicationDeactivated",  "window:deactivate",                    -1, false},
  EventMapping{"AXWindowCreated",           "window:create",                        -1, false},
  EventMapping{"AXWindowMiniaturized",      "window:minimize",                      -1, false},
  EventMapping{"AXWindowDeminiaturized",    "window:restore",                       -1, false},
  EventMapping{"AXWindowMoved",             "object:bounds-changed",                -1, false},
  EventMapping{"AXWindowResized",           "object:bounds-changed",                -1, false},
  EventMapping{"AXMoved",                   "object:bounds-changed",                -1, false},
  EventMapping{"AXResized",                 "object:bounds-changed",                -1, false},
  EventMapping{"AXValueChanged",            "object:text-changed",                  -1, false},
  EventMapping{"AXValueChanged",            "object:property-change:accessible-value", -1, false},
  EventMapping{"AXUIElementDestroyed",      "object:state-changed:defunct",          1, false},
  EventMapping{"AXUIElementDestroyed",      "window:destroy",                       -1, false},
  EventMapping{"AXTitleChanged",            "object:property-change:accessible-name", -1, false},
  EventMapping{"AXMenuOpened",              "object:state-changed:showing",          1, true},
  EventMapping{"AXMenuClosed",              "object:state-changed:showing",          0, true},
  EventMapping{"AXMenuItemSelected",        "object:state-changed:selected",         1, true},
  EventMapping{"AXSelectedTextChanged",     "object:text-selection-changed",        -1, false},
  EventMapping{"AXSelectedChildrenChanged", "object:selection-changed",             -1, false},
  EventMapping{"AXCreated",                 "object:children-changed:add",          -1, false},
  EventMapping{"AXRowCountChanged",         "object:row-inserted",                  -1, false},
  EventMapping{"AXRowCountChanged",         "object:row-deleted",                   -1, false},
};
// clang-format on

bool supported(std::string_view notification) {
  return std::any_of(kEventMappings.begin(), kEventMappings.end(),
                     [&](const EventMapping& m) { return m.notification == notification; });
}

// One request to be notified. Within an observer the pair of element and notification is unique,
// which add enforces.
struct Registration {
  AXUIElementRef element;
  std::string notification;
  // Passed back to the callback as it came and never dereferenced here; stillRegistered compares
  // it by address.
  void* refcon;
};

}  // namespace

// The set of run loops an observer delivers to. Callers attach and detach from their own threads
// while post reads the set on the backend thread, hence the mutex. The references are weak, so a
// source does not keep a run loop alive.
class RunLoopSourceImpl final : public RunLoopSourceObject {
 public:
  void attach(const CFRunLoopRef& loop) {
    std::lock_guard lock(mutex_);
    // A loop is listed once however often it is attached; a second entry would make post queue
    // each notification twice on it.
    if (std::none_of(loops_.begin(), loops_.end(), [&](const auto& l) { return l.lock() == loop; }))
      loops_.push_back(loop);
  }
  void detach(const CFRunLoopRef& loop) {
    std::lock_guard lock(mutex_);
    // Also drops entries whose loop no longer exists.
    std::erase_if(loops_, [&](const auto& l) { return l.expired() || l.lock() == loop; });
  }
  bool attachedTo(const CFRunLoopRef& loop) {
    std::lock_guard lock(mutex_);
    return std::any_of(loops_.begin(), loops_.end(),
                       [&](const auto& l) { return l.lock() == loop; });
  }
  // Hands out a copy with strong references, so post can walk it without holding the mutex and no
  // loop vanishes on the way.
  std::vector<CFRunLoopRef> loops() {
    std::lock_guard lock(mutex_);
    std::vector<CFRunLoopRef> out;
    for (const auto& l : loops_)
      if (auto loop = l.lock()) out.push_back(loop);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<RunLoop>> loops_;
};

// Holds the registrations for one process and turns matching events into callbacks. Events enter
// through deliver on the backend thread and leave through post, which queues the callbacks on the
// attached run loops. It must be owned by a shared_ptr, because post calls shared_from_this.
class ObserverImpl final : public ObserverObject,
                           public std::enable_shared_from_this<ObserverImpl> {
 public:
  ObserverImpl(pid_t pid, AXObserverCallback plain, AXObserverCallbackWithInfo info)
      : pid_(pid), plain_(plain), info_(info), source_(std::make_shared<RunLoopSourceImpl>()) {}
  ~ObserverImpl() override;

  pid_t pid() const { return pid_; }
  CFRunLoopSourceRef source() const { return source_; }
  AXError add(const AXUIElementRef& element, const std::string& notification, void* refcon);
  AXError remove(const AXUIElementRef& element, const std::string& notification);
  void deliver(const std::string& type, const ObjectPath& source, int detail1);

 private:
  bool stillRegistered(const AXUIElementRef& element, const std::string& notification,
                       void* refcon);
  std::optional<AXUIElementRef> menuEventElement(const std::string& type, const ObjectPath& source,
                                                 int detail1);
  void post(const std::vector<Registration>& matches, const AXUIElementRef& element);

  // Menus beyond this many are forgotten: object paths of rebuilt menus come and go.
  static constexpr std::size_t kRememberedMenus = 1024;

  pid_t pid_;
  AXObserverCallback plain_;
  AXObserverCallbackWithInfo info_;
  std::shared_ptr<RunLoopSourceImpl> source_;
  // Guards registrations_ and menusShown_. It is released before work is handed to the transport,
  // before accessibility reads and before callbacks; holding it while waiting for the backend
  // thread could deadlock with deliver, which takes it there.
  std::mutex mutex_;
  std::vector<Registration> registrations_;
  std::map<std::string, bool> menusShown_;  // by "bus path": whether the menu was last shown
};

namespace {

std::mutex gObserversMutex;
// Callers must hold gObserversMutex. The list is never destroyed, so it remains usable while
// static objects are torn down at exit.
std::vector<std::weak_ptr<ObserverImpl>>& observers() {
  static auto* list = new std::vector<std::weak_ptr<ObserverImpl>>();
  return *list;
}

// Collects strong references under the lock and delivers after releasing it, so creating an
// observer does not have to wait for a delivery. Destroyed observers do not unregister themselves;
// their expired entries are removed here on the next event.
void routeEvent(const std::string& type, const ObjectPath& source, int detail1) {
  std::vector<std::shared_ptr<ObserverImpl>> live;
  {
    std::lock_guard lock(gObserversMutex);
    std::erase_if(observers(), [](const auto& o) { return o.expired(); });
    for (const auto& o : observers())
      if (auto observer = o.lock()) live.push_back(observer);
  }
  for (const auto& observer : live) observer->deliver(type, source, detail1);
}

// All observers share one event handler, set on the first creation. call_once makes concurrent
// creators wait until it is in place.
void installRouter() {
  static std::once_flag once;
  std::call_once(once, [] {
    Backend::shared().transport.run(
        [] { Backend::shared().snapshots.setEventHandler(routeEvent); });
  });
}

// Calls f once per table row, so AXRowCountChanged yields two event types. Retaining and releasing
// both go through here, which keeps their calls paired.
void forEachEventType(const std::string& notification,
                      const std::function<void(const std::string&)>& f) {
  for (const auto& m : kEventMappings)
    if (m.notification == notification) f(std::string(m.eventType));
}

}  // namespace

// Gives back the event types of registrations that were never removed. No lock is needed: the last
// strong reference is gone, and queued callbacks hold weak ones that can no longer be locked.
ObserverImpl::~ObserverImpl() {
  if (registrations_.empty()) return;
  auto registrations = std::move(registrations_);
  Backend::shared().transport.run([&] {
    for (const auto& r : registrations)
      forEachEventType(r.notification, [](const std::string& t) {
        Backend::shared().snapshots.releaseEventType(t);
      });
  });
}

AXError ObserverImpl::add(const AXUIElementRef& element, const std::string& notification,
                          void* refcon) {
  {
    std::lock_guard lock(mutex_);
    // The refcon plays no part in this test: adding the same pair with another refcon is refused
    // and the first one stays.
    for (const auto& r : registrations_)
      if (r.notification == notification && CFEqual(r.element, element))
        return kAXErrorNotificationAlreadyRegistered;
    registrations_.push_back({element, notification, refcon});
  }
  // Runs after the registration is stored, so an event that arrives as soon as the type is
  // retained already finds its match. Every registration makes its own retain calls, balanced by
  // remove or the destructor.
  Backend::shared().transport.run([&] {
    forEachEventType(notification,
                     [](const std::string& t) { Backend::shared().snapshots.retainEventType(t); });
  });
  return kAXErrorSuccess;
}

AXError ObserverImpl::remove(const AXUIElementRef& element, const std::string& notification) {
  {
    std::lock_guard lock(mutex_);
    auto it =
        std::find_if(registrations_.begin(), registrations_.end(), [&](const Registration& r) {
          return r.notification == notification && CFEqual(r.element, element);
        });
    // Returning here keeps the counts balanced: a second removal must not release the event types
    // again.
    if (it == registrations_.end()) return kAXErrorNotificationNotRegistered;
    // Erasing comes before the release, so callbacks already queued for this registration fail
    // stillRegistered and are dropped.
    registrations_.erase(it);
  }
  Backend::shared().transport.run([&] {
    forEachEventType(notification,
                     [](const std::string& t) { Backend::shared().snapshots.releaseEventType(t); });
  });
  return kAXErrorSuccess;
}

// Asked on the run loop just before a callback. The refcon is compared as well, so after a removal
// and a new registration with another refcon, notifications queued for the old one are dropped.
bool ObserverImpl::stillRegistered(const AXUIElementRef& element, const std::string& notification,
                                   void* refcon) {
  std::lock_guard lock(mutex_);
  return std::any_of(registrations_.begin(), registrations_.end(), [&](const Registration& r) {
    return r.notification == notification && r.refcon == refcon && CFEqual(r.element, element);
  });
}

// Runs on the backend thread.
void ObserverImpl::deliver(const std::string& type, const ObjectPath& source, int detail1) {
  Backend& backend = Backend::shared();
  // An unknown bus becomes -1, which equals no observer's pid because createObserver refuses
  // values of zero and below.
  if (backend.applications.pidForBus(source.bus).value_or(-1) != pid_) return;
  std::vector<Registration> matches;
  {
    std::lock_guard lock(mutex_);
    for (const auto& m : kEventMappings) {
      // With detail1 at 1 a showing event matches the AXMenuOpened row, with 0 the AXMenuClosed
      // row. Rows with -1 accept any value.
      if (type.rfind(m.eventType, 0) != 0 || (m.detail1 >= 0 && m.detail1 != detail1)) continue;
      for (const auto& r : registrations_) {
        if (r.notification != m.notification) continue;
        // A registration on the application hears events from every object of the process. Any
        // other needs the very object that sent the event, so one on a window does not hear its
        // children.
        const bool whole = r.element->kind() == UIElementObject::Kind::application;
        if (whole || (r.element->bus() == source.bus && r.element->path() == source.path))
          matches.push_back(r);
      }
    }
  }
  if (matches.empty()) return;
  const auto isMenuNotification = [](const Registration& r) {
    return r.notification == "AXMenuOpened" || r.notification == "AXMenuClosed" ||
           r.notification == "AXMenuItemSelected";
  };
  const pid_t pid = pid_;
  // Callbacks get the element the event came from, not the one registered. The root object is
  // presented as the application element.
  AXUIElementRef element =
      source.path == detail::kRootPath
          ? AXUIElementCreateApplication(pid)
          : std::make_shared<const UIElementObject>(UIElementObject::Kind::object, pid, source.bus,
                                                    source.path, UIElementObject::View::native);
  // The event types in the menu rows occur in no other row, so replacing the element here cannot
  // change what another kind of notification reports.
  if (std::any_of(matches.begin(), matches.end(), isMenuNotification)) {
    // Menu notifications are posted on the menu, and only when the event tells of one.
    if (auto menu = menuEventElement(type, source, detail1))
      element = *menu;
    else
      std::erase_if(matches, isMenuNotification);
  }
  post(matches, element);
}

// Which element a menu notification of this event is posted on, or nothing when the event tells
// no menu news: a menu's opening and closing once, on the menu, whichever of its objects showed.
std::optional<AXUIElementRef> ObserverImpl::menuEventElement(const std::string& type,
                                                             const ObjectPath& source,
                                                             int detail1) {
  Backend& backend = Backend::shared();
  const auto sourceElement = [&](const ObjectPath& ref, UIElementObject::View view) {
    return std::make_shared<const UIElementObject>(UIElementObject::Kind::object, pid_, ref.bus,
                                                   ref.path, view);
  };
  const NodeInfo node =
      backend.reads.fetch({source}, detail::kFieldRole | detail::kFieldParent).front();
  // The object may be gone by the time it is read; then no menu notification is posted.
  if (node.error != kAXErrorSuccess) return std::nullopt;
  // Anything but a showing event is a selection here. List rows and tabs can be selected too, so
  // only menu and menu item roles pass, and the notification goes to the source itself.
  if (type.rfind("object:state-changed:showing", 0) != 0) {
    const auto role = node.role;
    const bool menuSource = role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_POPUP_MENU ||
                            role == ATSPI_ROLE_MENU_ITEM || role == ATSPI_ROLE_CHECK_MENU_ITEM ||
                            role == ATSPI_ROLE_RADIO_MENU_ITEM;
    if (!menuSource) return std::nullopt;
    return sourceElement(source, UIElementObject::View::native);
  }
  // Stays empty when there is no parent, when it is the null path or when the read fails;
  // showingMenu then decides from the source's role alone.
  std::optional<NodeInfo> parent;
  if (node.parent && node.parent->path != detail::kNullPath) {
    parent = backend.reads.fetch({*node.parent}, detail::kFieldRole | detail::kFieldParent).front();
    if (parent->error != kAXErrorSuccess) parent.reset();
  }
  const auto which = detail::showingMenu(
      node.role, parent ? std::optional<std::uint32_t>(parent->role) : std::nullopt);
  if (which == detail::ShowingMenu::none) return std::nullopt;
  // Dereferencing parent relies on showingMenu answering parent only when it was given a parent
  // role.
  const ObjectPath menu = which == detail::ShowingMenu::parent ? parent->ref : source;
  // Every entry of a GTK menu reports the change: the first one tells it.
  const bool shown = detail1 != 0;
  {
    std::lock_guard lock(mutex_);
    // Emptying the map loses the last known states, so the next event for each menu counts as a
    // change even if it repeats the previous one.
    if (menusShown_.size() > kRememberedMenus) menusShown_.clear();
    // The first event for a menu is stored and passes whatever its state. After that only a
    // different state passes: three entries reporting showing for the same menu give one
    // notification, and the two repeats stop here.
    auto [it, added] = menusShown_.try_emplace(menu.bus + " " + menu.path, shown);
    if (!added && it->second == shown) return std::nullopt;
    it->second = shown;
  }
  // A GTK menu is the entry that opens it, presented as that entry's menu element.
  std::optional<std::uint32_t> menuParentRole;
  // Whether the parent counts as a menu opener also depends on the role of its own parent, so one
  // more level is read. If that read fails, isMenuOpener is asked without that role.
  if (which == detail::ShowingMenu::parent) {
    if (parent->parent && parent->parent->path != detail::kNullPath) {
      const NodeInfo grand = backend.reads.fetch({*parent->parent}, detail::kFieldRole).front();
      if (grand.error == kAXErrorSuccess) menuParentRole = grand.role;
    }
    return sourceElement(menu, detail::isMenuOpener(parent->role, menuParentRole)
                                   ? UIElementObject::View::menuOf
                                   : UIElementObject::View::native);
  }
  return sourceElement(menu, UIElementObject::View::native);
}

// Queues one task per match and attached loop, so callbacks run on the run loop's side and not on
// the backend thread. With no loop attached, nothing is queued and the event is lost to this
// observer.
void ObserverImpl::post(const std::vector<Registration>& matches, const AXUIElementRef& element) {
  std::weak_ptr<ObserverImpl> weak = shared_from_this();
  for (const auto& r : matches) {
    for (const auto& loop : source_->loops()) {
      // The weak reference lets the observer be destroyed while tasks wait. The registration is
      // copied, since the original may be erased before the task runs.
      loop->perform([weak, loop, element, r] {
        auto self = weak.lock();
        // Removed registrations and detached sources deliver nothing, even if already queued.
        if (!self || !self->source_->attachedTo(loop) ||
            !self->stillRegistered(r.element, r.notification, r.refcon))
          return;
        auto name = CFStringCreate(r.notification);
        // No lock is held here, so a callback may add or remove notifications on its own observer.
        // The strong reference in self keeps the observer alive until the callback returns.
        if (self->plain_) self->plain_(self, element, name, r.refcon);
        if (self->info_) self->info_(self, element, name, CFDictionaryCreate({}), r.refcon);
      });
    }
  }
}

CFTypeID AXObserverGetTypeID() {
  return kAXObserverTypeID;
}

namespace {
// Both public creators end here, each passing one callback and a null for the other. On any error
// the caller's observer variable is left untouched.
AXError createObserver(pid_t pid, AXObserverCallback plain, AXObserverCallbackWithInfo info,
                       AXObserverRef* observer) {
  if (!observer || pid <= 0 || (!plain && !info)) return kAXErrorIllegalArgument;
  // Availability is asked through the transport before anything is set up, so a failure leaves
  // neither a router nor a listed observer behind.
  if (AXError e = Backend::shared().transport.run(
          [] { return Backend::shared().transport.availability(); });
      e != kAXErrorSuccess)
    return e;
  installRouter();
  auto created = std::make_shared<ObserverImpl>(pid, plain, info);
  {
    // Events reach an observer only through this list. The entry is weak, so the caller's
    // reference is what keeps the observer alive.
    std::lock_guard lock(gObserversMutex);
    observers().push_back(created);
  }
  *observer = std::move(created);
  return kAXErrorSuccess;
}
}  // namespace

AXError AXObserverCreate(pid_t application, AXObserverCallback callback, AXObserverRef* observer) {
  return createObserver(application, callback, nullptr, observer);
}

AXError AXObserverCreateWithInfoCallback(pid_t application, AXObserverCallbackWithInfo callback,
                                         AXObserverRef* observer) {
  return createObserver(application, nullptr, callback, observer);
}

AXError AXObserverAddNotification(const AXObserverRef& observer, const AXUIElementRef& element,
                                  const CFStringRef& notification, void* refcon) {
  auto impl = std::dynamic_pointer_cast<ObserverImpl>(observer);
  if (!impl) return kAXErrorInvalidUIElementObserver;
  // A system-wide element belongs to no single process, while an observer hears exactly one.
  if (!element || !notification || element->kind() == UIElementObject::Kind::systemWide)
    return kAXErrorIllegalArgument;
  // A name without a table row could never match in deliver, so it is refused instead of being
  // stored in vain.
  if (!supported(notification->value())) return kAXErrorNotificationUnsupported;
  return impl->add(element, notification->value(), refcon);
}

// An unsupported name gets no error of its own: it was never stored, so remove reports it as not
// registered.
AXError AXObserverRemoveNotification(const AXObserverRef& observer, const AXUIElementRef& element,
                                     const CFStringRef& notification) {
  auto impl = std::dynamic_pointer_cast<ObserverImpl>(observer);
  if (!impl) return kAXErrorInvalidUIElementObserver;
  if (!element || !notification) return kAXErrorIllegalArgument;
  return impl->remove(element, notification->value());
}

// Returns the same source on every call, as it is created with the observer. Nothing is delivered
// until it is added to a run loop.
CFRunLoopSourceRef AXObserverGetRunLoopSource(const AXObserverRef& observer) {
  auto impl = std::dynamic_pointer_cast<ObserverImpl>(observer);
  return impl ? impl->source() : nullptr;
}

// The mode argument is unnamed and has no effect. A null loop or a source of another type is
// ignored silently.
void CFRunLoopAddSource(const CFRunLoopRef& runLoop, const CFRunLoopSourceRef& source,
                        std::string_view) {
  if (auto impl = std::dynamic_pointer_cast<RunLoopSourceImpl>(source); impl && runLoop)
    impl->attach(runLoop);
}

// Also stops notifications already queued on this loop, because each task checks attachedTo before
// calling back.
void CFRunLoopRemoveSource(const CFRunLoopRef& runLoop, const CFRunLoopSourceRef& source,
                           std::string_view) {
  if (auto impl = std::dynamic_pointer_cast<RunLoopSourceImpl>(source); impl && runLoop)
    impl->detach(runLoop);
}

}  // namespace platform::ax
