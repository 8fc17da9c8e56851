// The backend's parts, made once and wired together.

#include "Platform/Accessibility/Internal/Backend.h"

#include "Platform/Accessibility/Internal/Applications.h"
#include "Platform/Accessibility/Internal/FieldReads.h"
#include "Platform/Accessibility/Internal/Snapshots.h"
#include "Platform/Accessibility/Internal/Transport.h"

namespace platform::ax::detail {

Backend& Backend::shared() {
  static Backend* backend = [] {
    auto* transport = new Transport();
    auto* applications = new Applications(*transport);
    auto* reads = new FieldReads(*transport, *applications);
    auto* snapshots = new Snapshots(*transport, *applications, *reads);
    transport->askOf(*applications);
    transport->watch(*applications);
    transport->watch(*snapshots);
    return new Backend(*transport, *applications, *reads, *snapshots);
  }();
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
