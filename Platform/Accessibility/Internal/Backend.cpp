// The backend's parts, made once and wired together.

#include "Platform/Accessibility/Internal/Backend.h"

#include <chrono>
#include <memory>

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

}  // namespace

const PressCalls* pressCalls(const platform::TaskLocalsPtr& locals) {
  if (!locals) return nullptr;
  return static_cast<const PressCalls*>(locals->get(pressCallKey()).get());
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

platform::TaskLocalsPtr pressCallLocals(PressClock::time_point deadline) {
  auto base = platform::currentTaskLocals();
  if (!base) base = std::make_shared<const platform::TaskLocals>();
  auto calls = std::make_shared<detail::PressCalls>();
  calls->deadline = deadline;
  return base->with(detail::pressCallKey(), std::move(calls));
}

}  // namespace platform::ax
