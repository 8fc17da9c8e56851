#pragma once

// Menu snapshots and change events: a whole menu subtree read in breadth-first batches and kept,
// served to readers on any thread while it is fresh, and dropped on the change events, which are
// listened to only while a snapshot can need dropping. Event types are registered with the
// registry here and events handed to the handler from the backend loop.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Platform/Accessibility/Internal/Events.h"
#include "Platform/Accessibility/Internal/FieldReads.h"
#include "Platform/Accessibility/Internal/Transport.h"

namespace platform::ax::detail {

class Applications;

class Snapshots final : public BusWatcher {
 public:
  Snapshots(Transport& transport, Applications& applications, FieldReads& reads)
      : transport_(transport), registry_(applications), reads_(reads) {}

  // A node of a fresh menu snapshot, or null. Backend thread: runs pending events first.
  std::shared_ptr<const NodeInfo> snapshotNode(const ObjectPath& ref);
  struct SnapshotHit {
    std::shared_ptr<const NodeInfo> node;
    pid_t pid = 0;
    Toolkit toolkit = Toolkit::other;
  };
  // Whether the fresh snapshot holds the node at `ref` as stale (a change event named it since it
  // was read). Backend thread.
  bool staleInSnapshot(const ObjectPath& ref);
  // The same from any thread, without posting to the backend thread: events are handled
  // whenever the backend thread is idle, so a snapshot they drop is gone before the next read.
  // An unwatched read's own snapshot serves only the reads of that UnwatchedRead.
  std::optional<SnapshotHit> freshSnapshotNode(const ObjectPath& ref);
  // Reads the menu subtree under `root` (already fetched with kSnapshotFields, and kFieldId when
  // the identifiers are wanted too) in breadth-first batches and keeps it for the next reads
  // (those of the same UnwatchedRead only, for a read run under one).
  void buildSnapshot(NodeInfo root);
  // Gives every object of the application's fresh snapshot (the one this read may use) its
  // identifier, in one batch; false when there is no fresh snapshot or the batch met a failure or
  // a change.
  bool addSnapshotIdentifiers(const std::string& bus);
  // What an invalidation drops: the application's menu snapshot, and a snapshot whose reading it
  // overtook is not kept. Everything the registry knows of the application stays (its process,
  // toolkit, socket, timeout): it is the same process.
  void invalidate(const std::string& bus);
  void invalidateProcess(pid_t pid);  // each bus of the process
  void invalidateAll();
  // A change event about `object`: its node, and the menu that lists it, are read live from now
  // on (the rest of the snapshot still serves), and the reads under way are told.
  void noteChange(const ObjectPath& object);
  // Any thread: queues the drop of the snapshots an UnwatchedRead built.
  void endUnwatchedRead(std::uint64_t id);
  // Snapshots are dropped on the change events from here on, until none is fresh and no read is
  // under way (stopListeningWhenIdle).
  void listenForInvalidation();

  using EventHandler =
      std::function<void(const std::string& type, const ObjectPath& source, int detail1)>;
  // Registers interest in an AT-SPI event type ("object:state-changed:focused"); the handler
  // sees every event of every registered type. Reference-counted per type.
  void retainEventType(const std::string& type);
  void releaseEventType(const std::string& type);
  void setEventHandler(EventHandler handler) { eventHandler_ = std::move(handler); }
  // From the connection's filter: drops what the event makes stale at once and queues it for the
  // handler, which runs from the backend loop, never inside a dispatch of the connection (the
  // handler may call the application, and a call waits on the connection being dispatched).
  void noteEvent(Event event);

  void connected() override;
  void disconnected() override;
  void left(const std::string& bus) override;
  void signal(DBusMessage* message) override;
  void dispatched() override { deliverEvents(); }

 private:
  void registerEventType(const std::string& type, bool listen);
  void deliverEvents();
  // From a timer while listening: lets the change events go once nothing needed them for a
  // while, dropping what snapshots are left (nothing would drop them any more). False then.
  bool stopListeningWhenIdle();

  // Nodes are never changed once published: readers on other threads hold them by pointer.
  struct Snapshot {
    std::shared_ptr<const std::unordered_map<std::string, NodeInfo>> nodes;  // by object path
    std::chrono::steady_clock::time_point built;
    std::chrono::steady_clock::time_point lastUsed;
    std::chrono::steady_clock::duration maxAge{};
    std::chrono::steady_clock::duration idleLifetime{};
    pid_t pid = 0;
    Toolkit toolkit = Toolkit::other;
    std::uint64_t unwatchedRead = 0;  // the UnwatchedRead it serves alone; 0: every read
    // Nodes a change event named since they were read, and the menus that list them: read live
    // from then on, while the rest of the snapshot still serves.
    std::unordered_set<std::string> stale;
  };
  // Marks the node at `path` of `snapshot`, and the menu that lists it, stale. Under mutex_.
  static void markStale(Snapshot& snapshot, const std::string& path);
  static bool isFresh(const Snapshot& snapshot, std::chrono::steady_clock::time_point now);
  // The UnwatchedRead of the calling thread's task, 0 outside one.
  static std::uint64_t callerUnwatchedRead();
  // The UnwatchedRead of the caller the backend thread's current work runs for.
  std::uint64_t servingUnwatchedRead() const;

  // The snapshots of one application and the reads of them under way, by its unique bus name. An
  // invalidation drops the snapshot and moves `changes` on; the application leaving the bus drops
  // the record; a lost accessibility bus drops every record.
  struct Record {
    // Set from changeCount_ when the record is made and at every invalidation, so that a subtree
    // whose read an invalidation overtook is not kept, also across a new record.
    std::uint64_t changes = 0;
    std::uint64_t born = 0;  // `changes` when the record was made
    // The objects change events named while subtree reads were under way (`reads` of them): a
    // subtree that holds one of them is not kept. Events about other objects (the window losing
    // the focus when the panel shows) leave menus alone.
    int reads = 0;
    std::vector<std::string> changed;
    Snapshot snapshot;  // written under mutex_: read there from any thread
    // An unwatched read's, apart: a watched read of the same application does not take it away
    // halfway through that read, nor the other way round.
    Snapshot unwatchedSnapshot;
  };
  // The fresh snapshot of `app` the reads of `unwatched` (0: watched reads) may use, or null.
  // Under mutex_.
  Snapshot* usableSnapshot(Record& app, std::uint64_t unwatched,
                           std::chrono::steady_clock::time_point now);
  // The record of `bus`, made when there is none. Records are made and dropped under mutex_, on
  // the backend thread only: other threads look up snapshots under the lock.
  Record& record(const std::string& bus);
  Record* findRecord(const std::string& bus);

  Transport& transport_;
  Applications& registry_;
  FieldReads& reads_;
  std::mutex mutex_;  // the map and the snapshots are written on the backend thread only
  std::map<std::string, Record> records_;
  std::uint64_t changeCount_ = 0;
  std::map<std::string, int> eventTypes_;
  bool invalidationListening_ = false;
  std::chrono::steady_clock::time_point invalidationNeededAt_{};
  EventHandler eventHandler_;
  std::deque<Event> pendingEvents_;
  bool eventDeliveryScheduled_ = false;
};

}  // namespace platform::ax::detail
