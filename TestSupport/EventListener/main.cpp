// An accessibility client that listens for one event type and stays running, as a screen reader
// does. While any client listens, toolkits on the ATK bridge forward every key event to the
// registry and wait for its answer, which is what tests of pressing need to be present.
//   tavrel-test-event-listener READY_FILE [EVENT_TYPE]
// Writes READY_FILE once the registry has the listener; runs until it is terminated.

#include <atspi/atspi.h>

#include <cstdio>
#include <fstream>

namespace {

void onEvent(AtspiEvent* event, void*) {
  g_boxed_free(ATSPI_TYPE_EVENT, event);  // the callback owns the event
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tavrel-test-event-listener READY_FILE [EVENT_TYPE]\n");
    return 2;
  }
  const char* type = argc > 2 ? argv[2] : "object:state-changed";
  if (atspi_init() > 1) {
    std::fprintf(stderr, "tavrel-test-event-listener: no accessibility bus\n");
    return 1;
  }
  AtspiEventListener* listener = atspi_event_listener_new(onEvent, nullptr, nullptr);
  GError* error = nullptr;
  if (!atspi_event_listener_register(listener, type, &error)) {
    std::fprintf(stderr, "tavrel-test-event-listener: %s\n", error ? error->message : "refused");
    return 1;
  }
  std::ofstream(argv[1]) << type << '\n';
  atspi_event_main();
  return 0;
}
