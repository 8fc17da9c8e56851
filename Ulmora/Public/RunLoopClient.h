#pragma once

// The least of the run-loop client that the observer manager needs: which run loop is current,
// and adding or removing an observer's source there.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Accessibility/Accessibility.h"
#include "Ulmora/Public/Attribute.h"

namespace Ulmora {

inline constexpr CFTypeID kRunLoopSourceMockTypeID = 203;

class RunLoopSourceMock final : public platform::ax::Object {
 public:
  explicit RunLoopSourceMock(std::string id) : id(std::move(id)) {}
  CFTypeID typeID() const override { return kRunLoopSourceMockTypeID; }
  bool equals(const Object& other) const override {
    return id == static_cast<const RunLoopSourceMock&>(other).id;
  }
  std::size_t hash() const override { return std::hash<std::string>{}(id); }
  std::string id;
};
using RunLoopSourceMockRef = std::shared_ptr<const RunLoopSourceMock>;

// A run loop as the client sees it: opaque, compared by identity.
using RunLoopHandle = std::shared_ptr<void>;

class CFRunLoopClientProtocol {
 public:
  virtual ~CFRunLoopClientProtocol() = default;
  virtual std::optional<RunLoopHandle> getCurrent() = 0;
  virtual void addSource(const RunLoopHandle& runLoop, const RunLoopSource& source,
                         std::string_view mode) = 0;
  virtual void removeSource(const RunLoopHandle& runLoop, const RunLoopSource& source,
                            std::string_view mode) = 0;
};

// Live run-loop clients over platform::ax::RunLoop: the calling thread's, the main one, or one
// on a thread of its own.
class CFRunLoopClientLive final : public CFRunLoopClientProtocol {
 public:
  enum class Which { current, main, background };
  explicit CFRunLoopClientLive(Which which) : which_(which) {}
  static CFRunLoopClientLive Current() { return CFRunLoopClientLive(Which::current); }
  static CFRunLoopClientLive Main() { return CFRunLoopClientLive(Which::main); }
  static CFRunLoopClientLive Background() { return CFRunLoopClientLive(Which::background); }

  std::optional<RunLoopHandle> getCurrent() override;
  void addSource(const RunLoopHandle& runLoop, const RunLoopSource& source,
                 std::string_view mode) override;
  void removeSource(const RunLoopHandle& runLoop, const RunLoopSource& source,
                    std::string_view mode) override;

 private:
  Which which_;
};

}  // namespace Ulmora
