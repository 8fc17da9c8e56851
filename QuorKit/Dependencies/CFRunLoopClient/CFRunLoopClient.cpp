/*
 * Connects the client interface to real run loops and supplies the mock's defaults. The live
 * variants add and remove sources on whatever loop they are handed, so they differ in the loop
 * getCurrent returns. Background also owns the thread that drains its loop.
 */
#include "QuorKit/Dependencies/CFRunLoopClient/CFRunLoopClient.h"

#include <future>

#include "Platform/Concurrency/ThreadName.h"

namespace QuorKit {

namespace {

// Only live sources can be served by a live run loop; a mock handed to one is ignored.
std::shared_ptr<CFRunLoopSource> live(const RunLoopSourceRef& s) {
  // The result is null for a null or foreign source, and CFRunLoop's addSource and removeSource
  // return early on null.
  return std::dynamic_pointer_cast<CFRunLoopSource>(s);
}

}  // namespace

namespace CFRunLoopClientLive {

void Current::addSource(const CFRunLoopRef& l, const RunLoopSourceRef& s, std::string_view m) {
  if (l) l->addSource(live(s), m);
}
void Current::removeSource(const CFRunLoopRef& l, const RunLoopSourceRef& s, std::string_view m) {
  if (l) l->removeSource(live(s), m);
}
void Main::addSource(const CFRunLoopRef& l, const RunLoopSourceRef& s, std::string_view m) {
  if (l) l->addSource(live(s), m);
}
void Main::removeSource(const CFRunLoopRef& l, const RunLoopSourceRef& s, std::string_view m) {
  if (l) l->removeSource(live(s), m);
}
void Background::addSource(const CFRunLoopRef& l, const RunLoopSourceRef& s, std::string_view m) {
  if (l) l->addSource(live(s), m);
}
void Background::removeSource(const CFRunLoopRef& l, const RunLoopSourceRef& s,
                              std::string_view m) {
  if (l) l->removeSource(live(s), m);
}

Background::Background(std::string name)
    : runLoop_(std::make_shared<CFRunLoop>(CFRunLoop::Kind::background)) {
  std::promise<void> ready;
  auto started = ready.get_future();
  // The thread holds its own share of the loop but only a reference to the local promise, so the
  // constructor must wait below until the promise is set.
  thread_ = std::thread([loop = runLoop_, name = std::move(name), &ready] {
    platform::nameThisThread(name);
    ready.set_value();
    loop->runUntilStopped();
  });
  started.wait();
}

Background::~Background() {
  // Stop must come before join, which would otherwise wait forever. Work already queued still runs
  // before join returns.
  runLoop_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace CFRunLoopClientLive

CFRunLoopClientMock::CFRunLoopClientMock()
    : getCurrent_([]() -> std::optional<CFRunLoopRef> { return CFRunLoop::current(); }),
      addSource_([](const CFRunLoopRef&, const RunLoopSourceRef&, std::string_view) {}),
      removeSource_([](const CFRunLoopRef&, const RunLoopSourceRef&, std::string_view) {}) {}

std::shared_ptr<CFRunLoopClientProtocol> CFRunLoopClientKey::liveValue() {
  // Main is the live choice, so getCurrent gives the main loop even on a background thread.
  static auto value = std::make_shared<CFRunLoopClientLive::Main>();
  return value;
}

std::shared_ptr<CFRunLoopClientProtocol> CFRunLoopClientKey::testValue() {
  static auto mock = std::make_shared<CFRunLoopClientMock>();
  return mock;
}

}  // namespace QuorKit
