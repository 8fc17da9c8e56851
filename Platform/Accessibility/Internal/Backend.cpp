// The backend's parts, made once and wired together.

#include "Platform/Accessibility/Internal/Backend.h"

#include <atomic>
#include <chrono>
#include <memory>

#include "Platform/Accessibility/Answering.h"
#include "Platform/Accessibility/Internal/Applications.h"
#include "Platform/Accessibility/Internal/FieldReads.h"
#include "Platform/Accessibility/Internal/Snapshots.h"
#include "Platform/Accessibility/Internal/Transport.h"
#include "Platform/Concurrency/TaskContext.h"

namespace platform::ax::detail {

namespace {

const void* pressCallKey() {
  static const char key = 0;
  return &key;
}

std::atomic<Backend*> madePressBackend{nullptr};

}  // namespace

std::shared_ptr<const PressCallBudget> pressCallBudget(const platform::TaskLocalsPtr& locals) {
  if (!locals) return nullptr;
  return std::static_pointer_cast<const PressCallBudget>(locals->get(pressCallKey()));
}

std::chrono::nanoseconds PressCallBudget::late() const {
  return std::chrono::nanoseconds(lateNs_.load(std::memory_order_relaxed));
}

std::chrono::nanoseconds PressCallBudget::waited() const {
  return std::chrono::nanoseconds(waitedNs_.load(std::memory_order_relaxed));
}

void PressCallBudget::spend(std::chrono::steady_clock::duration waited) const {
  const auto whole = std::chrono::duration_cast<std::chrono::nanoseconds>(waited);
  waitedNs_.fetch_add(whole.count(), std::memory_order_relaxed);
  const auto late = whole - std::chrono::duration_cast<std::chrono::nanoseconds>(kAXPromptAnswer);
  if (late.count() > 0) lateNs_.fetch_add(late.count(), std::memory_order_relaxed);
}

Backend* Backend::make() {
  auto* transport = new Transport();
  auto* applications = new Applications(*transport);
  auto* reads = new FieldReads(*transport, *applications);
  auto* snapshots = new Snapshots(*transport, *applications, *reads);
  transport->askOf(*applications);
  transport->watch(*applications);
  transport->watch(*snapshots);
  return new Backend(*transport, *applications, *reads, *snapshots);
}

Backend& Backend::shared() {
  static Backend* backend = make();
  return *backend;
}

Backend& Backend::forPress() {
  static Backend* backend = [] {
    Backend* made = make();
    madePressBackend.store(made, std::memory_order_release);
    return made;
  }();
  return *backend;
}

Backend* Backend::pressIfMade() {
  return madePressBackend.load(std::memory_order_acquire);
}

Backend& Backend::current() {
  if (Backend* press = pressIfMade(); press && press->transport.onBackendThread()) return *press;
  if (const auto locals = platform::currentTaskLocals(); locals && locals->get(pressCallKey()))
    return forPress();
  return shared();
}

void Backend::prepare() {
  transport.post([this] {
    if (transport.availability() != kAXErrorSuccess) return;
    // What every first read does before it reaches the application, read while the caller is
    // busy elsewhere: the registry and the bus daemon only, never an application, which may be
    // frozen and would hold the backend thread.
    snapshots.listenForInvalidation();
    applications.readAhead();
  });
}

}  // namespace platform::ax::detail

namespace platform::ax {

platform::TaskLocalsPtr pressCallLocals() {
  auto base = platform::currentTaskLocals();
  if (!base) base = std::make_shared<const platform::TaskLocals>();
  return base->with(detail::pressCallKey(), std::make_shared<const detail::PressCallBudget>(
                                                kAXPressCallsLimit, kAXPressWaitsLimit));
}

}  // namespace platform::ax
