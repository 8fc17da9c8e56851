/*
 * Defines the interface through which code reaches run loops, so that tests can replace them. A
 * caller takes a loop from getCurrent and passes it back to addSource or removeSource along with a
 * source and a mode. Three live variants answer getCurrent with the calling thread's loop, the
 * main loop or a private background loop; the mock forwards each call to a replaceable function.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "QuorKit/Dependencies/CFRunLoopClient/CFRunLoop.h"

namespace QuorKit {

// A mock source: equal and hashed by `id` alone.
class RunLoopSourceMock final : public RunLoopSource {
 public:
  explicit RunLoopSourceMock(std::string id) : id(std::move(id)) {}
  bool equals(const RunLoopSource& other) const override {
    // A source of another class fails the cast and compares unequal, whatever its id.
    auto* mock = dynamic_cast<const RunLoopSourceMock*>(&other);
    return mock && mock->id == id;
  }
  // Must use the same field as equals(), because hashed containers need equal sources to have
  // equal hashes.
  std::size_t hash() const override { return std::hash<std::string>{}(id); }
  std::string id;
};

class CFRunLoopClientProtocol {
 public:
  virtual ~CFRunLoopClientProtocol() = default;
  virtual std::optional<CFRunLoopRef> getCurrent() = 0;
  virtual void addSource(const CFRunLoopRef& runLoop, const RunLoopSourceRef& source,
                         std::string_view mode) = 0;
  // The mode has to match the one used when adding, since a loop files its sources by mode.
  virtual void removeSource(const CFRunLoopRef& runLoop, const RunLoopSourceRef& source,
                            std::string_view mode) = 0;
};

namespace CFRunLoopClientLive {

// The calling thread's run loop.
class Current final : public CFRunLoopClientProtocol {
 public:
  std::optional<CFRunLoopRef> getCurrent() override { return CFRunLoop::current(); }
  void addSource(const CFRunLoopRef& l, const RunLoopSourceRef& s, std::string_view m) override;
  void removeSource(const CFRunLoopRef& l, const RunLoopSourceRef& s, std::string_view m) override;
};

// The main thread's run loop, whatever thread asks.
class Main final : public CFRunLoopClientProtocol {
 public:
  std::optional<CFRunLoopRef> getCurrent() override { return CFRunLoop::main(); }
  void addSource(const CFRunLoopRef& l, const RunLoopSourceRef& s, std::string_view m) override;
  void removeSource(const CFRunLoopRef& l, const RunLoopSourceRef& s, std::string_view m) override;
};

// A run loop on a thread of its own, named `name`; the constructor returns once it runs. The
// thread stops when the object goes.
class Background final : public CFRunLoopClientProtocol {
 public:
  explicit Background(std::string name);
  ~Background() override;
  // Gives the same loop on whichever thread it is called, so a source added to it from elsewhere
  // is performed on the background thread.
  std::optional<CFRunLoopRef> getCurrent() override { return runLoop_; }
  void addSource(const CFRunLoopRef& l, const RunLoopSourceRef& s, std::string_view m) override;
  void removeSource(const CFRunLoopRef& l, const RunLoopSourceRef& s, std::string_view m) override;

 private:
  // A caller may keep this loop longer than the object, but after the destructor no thread of this
  // class drains it.
  CFRunLoopRef runLoop_;
  std::thread thread_;
};

}  // namespace CFRunLoopClientLive

// The constructor fills in each function, so a test replaces just those it cares about. Setting
// one to empty makes its call throw std::bad_function_call.
class CFRunLoopClientMock final : public CFRunLoopClientProtocol {
 public:
  CFRunLoopClientMock();
  std::function<std::optional<CFRunLoopRef>()> getCurrent_;
  std::function<void(const CFRunLoopRef&, const RunLoopSourceRef&, std::string_view)> addSource_;
  std::function<void(const CFRunLoopRef&, const RunLoopSourceRef&, std::string_view)> removeSource_;

  std::optional<CFRunLoopRef> getCurrent() override { return getCurrent_(); }
  void addSource(const CFRunLoopRef& l, const RunLoopSourceRef& s, std::string_view m) override {
    addSource_(l, s, m);
  }
  void removeSource(const CFRunLoopRef& l, const RunLoopSourceRef& s, std::string_view m) override {
    removeSource_(l, s, m);
  }
};

// Current and Background are not handed out here; code that wants one constructs it.
struct CFRunLoopClientKey {
  static std::shared_ptr<CFRunLoopClientProtocol> liveValue();
  static std::shared_ptr<CFRunLoopClientProtocol> testValue();  // one shared mock
  static std::shared_ptr<CFRunLoopClientProtocol> previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "cfRunLoopClient";
};

}  // namespace QuorKit
