#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "QuorKit/Dependencies/CGEventClient/CGEvent.h"

namespace QuorKit {

// A tap handle. X11 offers no unprivileged way to intercept other clients' input, so the live
// client never creates one; taps exist in tests, through the mock.
class MachPort {
 public:
  virtual ~MachPort() = default;
};
using MachPortRef = std::shared_ptr<MachPort>;

class MachPortMock final : public MachPort {
 public:
  explicit MachPortMock(std::string id) : id(std::move(id)) {}
  std::string id;
};

using CGEventTapProxy = void*;

// A tap's handler. The tap holds the box while it exists, so the callback never meets a destroyed
// handler.
class BoxedEventHandler final : public std::enable_shared_from_this<BoxedEventHandler> {
 public:
  std::function<CGEventRef(CGEventTapProxy, CGEventType, CGEventRef)> eventHandler =
      [](CGEventTapProxy, CGEventType, CGEventRef) { return CGEventRef(); };
};

// The one tap callback: forwards every event, the tap-disabled notices included, to the box in
// `userInfo`, holding the box for the call.
CGEventRef eventTapCallback(CGEventTapProxy proxy, CGEventType type, CGEventRef event,
                            void* userInfo);

class CGEventClientProtocol {
 public:
  virtual ~CGEventClientProtocol() = default;
  virtual MachPortRef createEventTap(CGEventTapLocation, CGEventTapPlacement, CGEventTapOptions,
                                     CGEventMask, std::shared_ptr<BoxedEventHandler> userInfo) = 0;
  virtual bool getEnabled(const MachPortRef& tap) = 0;
  virtual void setEnabled(const MachPortRef& tap, bool enabled) = 0;
  virtual CGEventFlags flags(const CGEventRef& event) = 0;
  virtual std::int64_t getIntegerValue(const CGEventRef& event, CGEventField field) = 0;
  virtual void post(const CGEventRef& event, CGEventTapLocation location) = 0;
  virtual void postToPid(const CGEventRef& event, pid_t pid) = 0;
};

// Posting goes through XTest to the focused window: X cannot address a process, so postToPid
// reaches `pid` only while it has the keyboard focus (an open menu holds it).
class CGEventClientLive final : public CGEventClientProtocol {
 public:
  MachPortRef createEventTap(CGEventTapLocation, CGEventTapPlacement, CGEventTapOptions,
                             CGEventMask, std::shared_ptr<BoxedEventHandler>) override;
  bool getEnabled(const MachPortRef& tap) override;
  void setEnabled(const MachPortRef& tap, bool enabled) override;
  CGEventFlags flags(const CGEventRef& event) override;
  std::int64_t getIntegerValue(const CGEventRef& event, CGEventField field) override;
  void post(const CGEventRef& event, CGEventTapLocation location) override;
  void postToPid(const CGEventRef& event, pid_t pid) override;
};

class CGEventClientMock final : public CGEventClientProtocol {
 public:
  CGEventClientMock();
  std::function<MachPortRef(CGEventTapLocation, CGEventTapPlacement, CGEventTapOptions, CGEventMask,
                            std::shared_ptr<BoxedEventHandler>)>
      createEventTap_;
  std::function<bool(const MachPortRef&)> getEnabled_;
  std::function<void(const MachPortRef&, bool)> setEnabled_;
  std::function<CGEventFlags(const CGEventRef&)> flags_;
  std::function<std::int64_t(const CGEventRef&, CGEventField)> getIntegerValue_;
  std::function<void(const CGEventRef&, CGEventTapLocation)> post_;
  std::function<void(const CGEventRef&, pid_t)> postToPid_;

  MachPortRef createEventTap(CGEventTapLocation l, CGEventTapPlacement p, CGEventTapOptions o,
                             CGEventMask m, std::shared_ptr<BoxedEventHandler> u) override {
    return createEventTap_(l, p, o, m, std::move(u));
  }
  bool getEnabled(const MachPortRef& t) override { return getEnabled_(t); }
  void setEnabled(const MachPortRef& t, bool e) override { setEnabled_(t, e); }
  CGEventFlags flags(const CGEventRef& e) override { return flags_(e); }
  std::int64_t getIntegerValue(const CGEventRef& e, CGEventField f) override {
    return getIntegerValue_(e, f);
  }
  void post(const CGEventRef& e, CGEventTapLocation l) override { post_(e, l); }
  void postToPid(const CGEventRef& e, pid_t p) override { postToPid_(e, p); }
};

struct CGEventClientKey {
  static std::shared_ptr<CGEventClientProtocol> liveValue();
  static std::shared_ptr<CGEventClientProtocol> testValue();  // one shared mock
  static std::shared_ptr<CGEventClientProtocol> previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "cgEventClient";
};

}  // namespace QuorKit
