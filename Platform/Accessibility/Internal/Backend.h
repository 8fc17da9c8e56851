#pragma once

// The accessibility backend, one part per concern, each with a header of its own: the transport
// and call engine (Transport.h: the backend thread, the bus, calls and peer sockets), the
// application registry (Applications.h), the field reads (FieldReads.h), and the menu snapshots
// with the change events that drop them (Snapshots.h). Dependencies point one way: the registry
// and the snapshots use the transport, the snapshots the reads, the press (MenuDriver.h,
// PressLane.h) all of them. The transport learns of the others only through what it asks (Callees)
// and what it tells (BusWatcher).

namespace platform::ax::detail {

class Applications;
class FieldReads;
class Snapshots;
class Transport;

class Backend final {
 public:
  // Never destroyed: the backend thread may still be inside libatspi while statics are torn down
  // at exit.
  static Backend& shared();

  Transport& transport;
  Applications& applications;
  FieldReads& reads;
  Snapshots& snapshots;

  // Any thread: queues an availability check (which connects) and the reading ahead of what
  // every first read needs, and returns at once.
  void prepare();

 private:
  static Backend* make();
  Backend(Transport& t, Applications& a, FieldReads& r, Snapshots& s)
      : transport(t), applications(a), reads(r), snapshots(s) {}
};

}  // namespace platform::ax::detail
