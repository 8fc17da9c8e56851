// Change events: registered with the registry, noted as they arrive, handed to the handler from the
// backend loop.

#include "Platform/Accessibility/Internal/Backend.h"

#include <glib.h>

namespace platform::ax::detail {

namespace {

constexpr const char* kInvalidatingEvents[] = {
    "object:children-changed",
    "object:state-changed",
    "object:property-change:accessible-name",
};

}  // namespace

void Backend::listenForInvalidation() {
  if (invalidationListening_) return;
  invalidationListening_ = true;
  for (const char* type : kInvalidatingEvents) retainEventType(type);
}

void Backend::registerEventType(const std::string& type, bool listen) {
  const auto rule = matchRuleForEventType(type);
  if (!bus_ || !rule) return;
  // The registry tells the toolkits which events anyone listens to; they send only those.
  auto m = methodCall("org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                      "org.a11y.atspi.Registry", listen ? "RegisterEvent" : "DeregisterEvent");
  appendString(m.get(), type);
  dbus_connection_send(bus_, m.get(), nullptr);
  if (listen)
    dbus_bus_add_match(bus_, rule->c_str(), nullptr);
  else
    dbus_bus_remove_match(bus_, rule->c_str(), nullptr);
}

void Backend::retainEventType(const std::string& type) {
  requireBackendThread("retainEventType");
  if (eventTypes_[type]++ == 0) registerEventType(type, true);
}

void Backend::releaseEventType(const std::string& type) {
  requireBackendThread("releaseEventType");
  auto it = eventTypes_.find(type);
  if (it == eventTypes_.end() || --it->second > 0) return;
  eventTypes_.erase(it);
  registerEventType(type, false);
}

void Backend::noteEvent(Event event) {
  requireBackendThread("noteEvent");
  for (const char* invalidating : kInvalidatingEvents)
    if (event.type.rfind(invalidating, 0) == 0) {
      noteChange(event.source);
      break;
    }
  if (!eventHandler_) return;
  pendingEvents_.push_back(std::move(event));
  if (eventDeliveryScheduled_) return;
  eventDeliveryScheduled_ = true;
  GSource* idle = g_idle_source_new();
  g_source_set_callback(
      idle,
      [](gpointer backend) -> gboolean {
        static_cast<Backend*>(backend)->deliverEvents();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(idle, context_);
  g_source_unref(idle);
}

void Backend::deliverEvents() {
  requireBackendThread("deliverEvents");
  eventDeliveryScheduled_ = false;
  // The handler may call applications, whose replies dispatch more events into the queue.
  while (!pendingEvents_.empty()) {
    const Event event = std::move(pendingEvents_.front());
    pendingEvents_.pop_front();
    if (eventHandler_) eventHandler_(event.type, event.source, event.detail1);
  }
}

}  // namespace platform::ax::detail
