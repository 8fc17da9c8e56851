// Menu snapshots: a whole menu subtree read in breadth-first batches and kept, served to readers
// on any thread while it is fresh.

#include "Platform/Accessibility/Internal/Snapshots.h"

#include <atspi/atspi.h>

#include <algorithm>

#include "Platform/Accessibility/Internal/Applications.h"
#include "Platform/Accessibility/Internal/CacheItems.h"
#include "Platform/Accessibility/Internal/Presentation.h"

namespace platform::ax::detail {

namespace {

using Clock = std::chrono::steady_clock;

// clang-format off
// Above the menu walk's cap of 50,000 entries (a GTK menu and its entry are one object, the
// menus of a Qt entry one more): a walk cut there finds all it reads in one snapshot. Entries past
// it are not asked for; a walk that gets to them reads them itself.
constexpr std::size_t kMaxSnapshotNodes   = 60000;
// GTK's bridge answers the cache query with each object's index in its parent. For an entry of a
// menu that opens a submenu, or is a check, radio or separator entry, GTK finds that index by
// asking the menu for one child after another, and every ask lists the menu's children anew: a
// menu of n such entries costs in the order of n³ list steps (2,000 submenus: minutes of the
// application's time, which it spends whether or not anyone still waits). The query is asked only
// when no menu of the menu bar holds more entries than this (200 submenus: 0.2 s, 400: 1.7 s,
// 1,000: a minute; docs/accessibility.md).
constexpr std::size_t kMaxCachedMenuEntries = 300;
constexpr auto kSnapshotMaxAge            = std::chrono::milliseconds(2000);
constexpr auto kSnapshotIdleLifetime      = std::chrono::milliseconds(250);
// clang-format on

}  // namespace

Snapshots::Record& Snapshots::record(const std::string& bus) {
  transport_.requireBackendThread("record");
  if (auto it = records_.find(bus); it != records_.end()) return it->second;
  std::lock_guard lock(mutex_);
  Record& app = records_[bus];
  app.changes = app.born = ++changeCount_;
  return app;
}

Snapshots::Record* Snapshots::findRecord(const std::string& bus) {
  auto it = records_.find(bus);
  return it == records_.end() ? nullptr : &it->second;
}

bool Snapshots::isFresh(const Snapshot& snapshot, Clock::time_point now) {
  return snapshot.nodes && now - snapshot.built <= snapshot.maxAge &&
         now - snapshot.lastUsed <= snapshot.idleLifetime;
}

Snapshots::Snapshot* Snapshots::usableSnapshot(Record& app, std::uint64_t unwatched,
                                               Clock::time_point now) {
  if (isFresh(app.snapshot, now)) return &app.snapshot;
  if (unwatched && app.unwatchedSnapshot.unwatchedRead == unwatched &&
      isFresh(app.unwatchedSnapshot, now))
    return &app.unwatchedSnapshot;
  return nullptr;
}

std::optional<Snapshots::SnapshotHit> Snapshots::freshSnapshotNode(const ObjectPath& ref) {
  const std::uint64_t unwatched =
      transport_.onBackendThread() ? servingUnwatchedRead() : callerUnwatchedRead();
  std::lock_guard lock(mutex_);
  auto it = records_.find(ref.bus);
  if (it == records_.end()) return std::nullopt;
  const auto now = Clock::now();
  Snapshot* snapshot = usableSnapshot(it->second, unwatched, now);
  if (!snapshot) return std::nullopt;  // dropped on the backend thread
  auto node = snapshot->nodes->find(ref.path);
  if (node == snapshot->nodes->end() || snapshot->stale.count(ref.path)) return std::nullopt;
  snapshot->lastUsed = now;
  return SnapshotHit{std::shared_ptr<const NodeInfo>(snapshot->nodes, &node->second), snapshot->pid,
                     snapshot->toolkit};
}

std::shared_ptr<const NodeInfo> Snapshots::snapshotNode(const ObjectPath& ref) {
  transport_.requireBackendThread("snapshotNode");
  {
    std::lock_guard lock(mutex_);
    auto it = records_.find(ref.bus);
    if (it == records_.end()) return nullptr;
    const auto now = Clock::now();
    for (Snapshot* snapshot : {&it->second.snapshot, &it->second.unwatchedSnapshot})
      if (snapshot->nodes && !isFresh(*snapshot, now)) *snapshot = {};
    if (!usableSnapshot(it->second, servingUnwatchedRead(), now)) return nullptr;
  }
  transport_.dispatchPending();  // an event may drop it
  auto hit = freshSnapshotNode(ref);
  return hit ? std::move(hit->node) : nullptr;
}

bool Snapshots::staleInSnapshot(const ObjectPath& ref) {
  transport_.requireBackendThread("staleInSnapshot");
  std::lock_guard lock(mutex_);
  auto it = records_.find(ref.bus);
  if (it == records_.end()) return false;
  const Snapshot* snapshot = usableSnapshot(it->second, servingUnwatchedRead(), Clock::now());
  return snapshot && snapshot->stale.count(ref.path);
}

void Snapshots::buildSnapshot(NodeInfo root) {
  transport_.requireBackendThread("buildSnapshot");
  const std::uint64_t unwatched = servingUnwatchedRead();
  if (!unwatched) listenForInvalidation();
  const std::string bus = root.ref.bus;
  const std::string rootPath = root.ref.path;
  const std::uint32_t fields = kSnapshotFields | (root.fields & kFieldId);
  const auto started = Clock::now();
  Record& reading = record(bus);
  const std::uint64_t changesBefore = reading.changes;
  const std::uint64_t born = reading.born;
  const std::size_t changedBefore = reading.changed.size();
  ++reading.reads;
  std::unordered_map<std::string, NodeInfo> nodes;
  std::vector<ObjectPath> level;
  std::vector<std::pair<std::string, std::uint32_t>> parents;  // per level entry: parent path, role
  if (isMenuRole(root.role))
    for (const auto& child : root.children) {
      level.push_back(child);
      parents.emplace_back(root.ref.path, root.role);
    }
  nodes.emplace(root.ref.path, std::move(root));
  // GTK's bridge answers name, role, states and child count of all its objects in one message.
  // That pays for the whole menu bar; for one menu it costs more than its few entries (its
  // answer grows with the application: over a second for ten thousand menu entries). The
  // menu-bar entries are read first, one by one: the size of their menus tells whether the
  // query is affordable.
  std::unordered_map<std::string, CacheItem> cache;
  std::unordered_map<std::string, NodeInfo> prefetched;
  const bool gtk = registry_.toolkitOf(bus) == Toolkit::gtk;
  if (!level.empty() && nodes.at(rootPath).role == ATSPI_ROLE_MENU_BAR && gtk) {
    std::size_t widest = 0;
    for (auto& entry : reads_.fetchGtkMenuNodes(level, fields)) {
      widest = std::max(widest, entry.children.size());
      const std::string path = entry.ref.path;
      if (entry.error == kAXErrorSuccess) prefetched.emplace(path, std::move(entry));
    }
    if (widest <= kMaxCachedMenuEntries && !transport_.abandoned()) {
      auto reply = transport_.call(
          methodCall(bus, "/org/a11y/atspi/cache", "org.a11y.atspi.Cache", "GetItems"), bus);
      if (auto items = readCacheItems(reply.message.get()))
        for (auto& item : *items)
          if (item.ref.bus == bus) cache.emplace(item.ref.path, std::move(item));
    }
  }
  // The cache's parent links tell which objects lie below the root: their per-object fields are
  // asked in one batch instead of one per level. The tree itself still comes from GetChildren;
  // what the links missed is read level by level below.
  if (!cache.empty()) {
    std::unordered_map<std::string, std::vector<const CacheItem*>> below;
    for (const auto& [path, item] : cache)
      if (item.parent.bus == bus && item.parent.path != path)
        below[item.parent.path].push_back(&item);
    std::vector<ObjectPath> descendants;
    std::vector<std::string> pending{rootPath};
    std::unordered_map<std::string, bool> seen{{rootPath, true}};
    while (!pending.empty() && descendants.size() < kMaxSnapshotNodes) {
      const std::string at = std::move(pending.back());
      pending.pop_back();
      auto children = below.find(at);
      if (children == below.end()) continue;
      for (const CacheItem* child : children->second)
        if (!seen[child->ref.path]) {
          seen[child->ref.path] = true;
          if (!prefetched.count(child->ref.path)) descendants.push_back(child->ref);
          pending.push_back(child->ref.path);
        }
    }
    if (!descendants.empty()) {
      auto infos = reads_.fetchMenuNodes(descendants, cache, fields);
      for (auto& info : infos)
        if (info.error == kAXErrorSuccess) {
          const std::string path = info.ref.path;
          prefetched.emplace(path, std::move(info));
        }
    }
  }
  while (!level.empty() && nodes.size() < kMaxSnapshotNodes && !transport_.abandoned()) {
    // Past the cap nothing more is asked: the level is read as far as it fits.
    if (nodes.size() + level.size() > kMaxSnapshotNodes) {
      level.resize(kMaxSnapshotNodes - nodes.size());
      parents.resize(level.size());
    }
    std::vector<NodeInfo> infos(level.size());
    std::vector<ObjectPath> missing;
    std::vector<std::size_t> missingAt;
    for (std::size_t i = 0; i < level.size(); ++i) {
      auto hit = level[i].bus == bus ? prefetched.find(level[i].path) : prefetched.end();
      if (hit != prefetched.end()) {
        infos[i] = std::move(hit->second);
        prefetched.erase(hit);
      } else {
        missing.push_back(level[i]);
        missingAt.push_back(i);
      }
    }
    if (!missing.empty()) {
      auto fetched = !cache.empty() ? reads_.fetchMenuNodes(missing, cache, fields)
                     : gtk          ? reads_.fetchGtkMenuNodes(missing, fields)
                                    : reads_.fetch(missing, fields);
      for (std::size_t j = 0; j < fetched.size(); ++j) infos[missingAt[j]] = std::move(fetched[j]);
    }
    std::vector<ObjectPath> nextLevel;
    std::vector<std::pair<std::string, std::uint32_t>> nextParents;
    for (std::size_t i = 0; i < infos.size(); ++i) {
      NodeInfo& info = infos[i];
      if (info.error != kAXErrorSuccess || info.ref.bus != bus) continue;  // read live, report live
      info.parent = ObjectPath{bus, parents[i].first};
      info.parentRole = parents[i].second;
      if (isMenuRole(info.role))
        for (const auto& child : info.children) {
          nextLevel.push_back(child);
          nextParents.emplace_back(info.ref.path, info.role);
        }
      const std::string path = info.ref.path;
      nodes.emplace(path, std::move(info));
    }
    level = std::move(nextLevel);
    parents = std::move(nextParents);
  }
  reads_.dropHiddenEntries(nodes, bus);
  // Replies are read with the connection's dispatch, which also delivers change events: one that
  // came in meanwhile may describe a change that some of these replies predate.
  const pid_t pid = registry_.pidForBus(bus).value_or(0);
  const Toolkit toolkit = registry_.toolkitOf(bus);
  Record* app = findRecord(bus);
  if (!app || app->born != born) return;  // the application left meanwhile
  // An invalidation overtook the whole read. A change event names one object: its node, and the
  // menu that lists it, are kept as stale and read live, and the rest is kept (a menu made anew
  // every few milliseconds would otherwise leave no snapshot to keep, and every later read of the
  // walk would read the whole menu bar again).
  const bool overtaken = app->changes != changesBefore;
  std::vector<std::string> changed(
      app->changed.begin() + static_cast<std::ptrdiff_t>(changedBefore), app->changed.end());
  if (--app->reads == 0) app->changed.clear();
  // A read abandoned halfway holds what it got before it stopped sending.
  if (overtaken || transport_.abandoned()) return;
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  Snapshot& slot = unwatched ? app->unwatchedSnapshot : app->snapshot;
  std::unordered_set<std::string> stale;
  // What a kept snapshot knew to be stale stays so, unless this read read it again.
  if (isFresh(slot, started) && slot.unwatchedRead == unwatched)
    for (const auto& path : slot.stale)
      if (!nodes.count(path)) stale.insert(path);
  // Nodes of a snapshot of the same application that was fresh when this read began are kept
  // beside the new ones (the walk that uses it waits for this read); a stale one, or another
  // unwatched read's, is replaced, never mixed in ages.
  // A menu that took long to read is kept in proportion: a walk of ten thousand entries must not
  // find it gone halfway (a pause of the walk's thread on a loaded machine included) and read the
  // rest one entry at a time. Kept nodes keep the lifetimes their own reading earned.
  const Clock::duration took = now - started;
  Clock::duration maxAge = std::max<Clock::duration>(kSnapshotMaxAge, 2 * took);
  Clock::duration idleLifetime = std::max<Clock::duration>(kSnapshotIdleLifetime, took);
  if (isFresh(slot, started) && slot.unwatchedRead == unwatched) {
    for (const auto& [path, node] : *slot.nodes) nodes.try_emplace(path, node);
    maxAge = std::max(maxAge, slot.maxAge);
    idleLifetime = std::max(idleLifetime, slot.idleLifetime);
  }
  slot.nodes = std::make_shared<const std::unordered_map<std::string, NodeInfo>>(std::move(nodes));
  slot.stale = std::move(stale);
  for (const auto& path : changed) markStale(slot, path);
  slot.built = slot.lastUsed = now;
  slot.maxAge = maxAge;
  slot.idleLifetime = idleLifetime;
  slot.pid = pid;
  slot.toolkit = toolkit;
  slot.unwatchedRead = unwatched;
  ++transport_.statistics().snapshotsBuilt;
}

bool Snapshots::addSnapshotIdentifiers(const std::string& bus) {
  transport_.requireBackendThread("addSnapshotIdentifiers");
  std::shared_ptr<const std::unordered_map<std::string, NodeInfo>> kept;
  Record* app = findRecord(bus);
  if (!app) return false;
  bool ownSlot = false;  // the unwatched read's own snapshot
  {
    std::lock_guard lock(mutex_);
    const Snapshot* usable = usableSnapshot(*app, servingUnwatchedRead(), Clock::now());
    if (!usable) return false;
    kept = usable->nodes;
    ownSlot = usable == &app->unwatchedSnapshot;
  }
  // Published nodes never change: the identifiers go into a copy that replaces them.
  auto nodes = *kept;
  std::vector<NodeInfo*> missing;
  for (auto& [path, node] : nodes)
    if (!(node.fields & kFieldId)) missing.push_back(&node);
  const std::uint64_t changesBefore = app->changes;
  bool failed = false;
  if (!registry_.accessibleIdUnsupported(bus)) {
    transport_.callEach(
        missing.size(), [&](std::size_t k) { return fieldRequest(missing[k]->ref, kFieldId); },
        [&](std::size_t k, Reply& reply) {
          if (reply.ok()) {
            missing[k]->accessibleId = readString(reply.message.get()).value_or("");
          } else if (isHardError(reply.error)) {
            failed = true;
          } else {
            registry_.noteAccessibleIdUnsupported(bus);  // Qt 6.4 answers UnknownInterface
          }
        },
        bus);
  }
  // The batch may have dropped the record (the application left) or made a new one.
  app = findRecord(bus);
  if (!app) return false;
  std::lock_guard lock(mutex_);
  Snapshot& slot = ownSlot ? app->unwatchedSnapshot : app->snapshot;
  if (slot.nodes != kept) return false;
  // An object gone or an application frozen meanwhile: the snapshot goes, and the reads go to the
  // application themselves and report what they find (a change has dropped it already).
  if (failed) {
    slot = {};
    return false;
  }
  if (app->changes != changesBefore) return false;
  for (NodeInfo* node : missing) node->fields |= kFieldId;
  slot.nodes = std::make_shared<const std::unordered_map<std::string, NodeInfo>>(std::move(nodes));
  return true;
}

void Snapshots::invalidate(const std::string& bus) {
  transport_.requireBackendThread("invalidate");
  // Without a record there is neither a snapshot nor a read under way to tell.
  Record* app = findRecord(bus);
  if (!app) return;
  std::lock_guard lock(mutex_);
  app->changes = ++changeCount_;
  app->snapshot = app->unwatchedSnapshot = {};
}

void Snapshots::invalidateProcess(pid_t pid) {
  transport_.requireBackendThread("invalidateProcess");
  for (const std::string& bus : registry_.busesOf(pid)) invalidate(bus);
}

void Snapshots::invalidateAll() {
  transport_.requireBackendThread("invalidateAll");
  std::lock_guard lock(mutex_);
  for (auto& [bus, app] : records_) {
    app.changes = ++changeCount_;
    app.snapshot = app.unwatchedSnapshot = {};
  }
}

void Snapshots::markStale(Snapshot& snapshot, const std::string& path) {
  if (!snapshot.nodes) return;
  auto node = snapshot.nodes->find(path);
  if (node == snapshot.nodes->end()) return;
  snapshot.stale.insert(path);
  // The menu's list of entries leaves out hidden ones: a change of an entry's states may change it.
  if (node->second.parent) snapshot.stale.insert(node->second.parent->path);
}

void Snapshots::noteChange(const ObjectPath& object) {
  transport_.requireBackendThread("noteChange");
  Record* app = findRecord(object.bus);
  if (!app) return;
  if (app->reads > 0) app->changed.push_back(object.path);
  std::lock_guard lock(mutex_);
  for (Snapshot* snapshot : {&app->snapshot, &app->unwatchedSnapshot})
    markStale(*snapshot, object.path);
}

void Snapshots::left(const std::string& bus) {
  auto it = records_.find(bus);
  if (it == records_.end()) return;
  std::lock_guard lock(mutex_);
  records_.erase(it);
}

void Snapshots::disconnected() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

}  // namespace platform::ax::detail
