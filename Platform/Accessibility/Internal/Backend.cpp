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

std::optional<PressClock::time_point> pressCallDeadline(const platform::TaskLocalsPtr& locals) {
  if (!locals) return std::nullopt;
  const auto deadline =
      std::static_pointer_cast<const PressClock::time_point>(locals->get(pressCallKey()));
  if (!deadline) return std::nullopt;
  return *deadline;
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
  return base->with(detail::pressCallKey(),
                    std::make_shared<const PressClock::time_point>(deadline));
}

}  // namespace platform::ax
