/*
 * Tells observers about changes to keyed values, before and after the change is made. Each change
 * takes a snapshot of the key's observers, sends prior records to those that asked for them, runs
 * the caller's mutation and then calls every observer still active. Observers run on the changing
 * thread without the registry's lock, so they may add or remove observations themselves. The
 * object owns the registry and observations refer to it weakly, so an observation may outlive the
 * object.
 */
#include "Platform/Foundation/Observable.h"

#include <atomic>
#include <vector>

namespace platform {
namespace detail {

struct ObserverEntry {
  std::string key;
  KeyValueObservingOptions options;
  KeyValueObserver observer;
  // Read by deliver() without the registry's lock, hence atomic.
  std::atomic<bool> active{true};
};

// Ids only grow and the map is ordered by them, so observers of a key are called in the order they
// were added.
class ObserverRegistry final {
 public:
  std::uint64_t add(std::shared_ptr<ObserverEntry> entry) {
    std::lock_guard lock(mutex_);
    const auto id = nextId_++;
    entries_.emplace(id, std::move(entry));
    return id;
  }

  void remove(std::uint64_t id) {
    std::shared_ptr<ObserverEntry> removed;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(id);
      if (it == entries_.end()) return;
      removed = std::move(it->second);
      entries_.erase(it);
    }
    // A snapshot taken before the erase may still hold this entry; the cleared flag makes
    // deliver() skip it. A call already running on another thread is not waited for.
    removed->active = false;
    // The observer (and what it captured) is released here, outside the lock.
  }

  std::vector<std::shared_ptr<ObserverEntry>> observersOf(std::string_view key) {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<ObserverEntry>> out;
    for (auto& [id, entry] : entries_) {
      if (entry->key == key) out.push_back(entry);
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, std::shared_ptr<ObserverEntry>> entries_;
};

}  // namespace detail

namespace {

bool wants(const detail::ObserverEntry& entry, KeyValueObservingOptions option) {
  return contains(entry.options, option);
}

void deliver(const std::vector<std::shared_ptr<detail::ObserverEntry>>& entries, bool priorOnly,
             const std::function<KeyValueChangeRecord(const detail::ObserverEntry&)>& make) {
  for (auto& entry : entries) {
    if (priorOnly && !wants(*entry, KeyValueObservingOptions::prior)) continue;
    // Checked right before each call, so an observer that invalidates a later one in the same
    // round keeps it from being called.
    if (!entry->active.load()) continue;
    entry->observer(make(*entry));
  }
}

}  // namespace

KeyValueObservation::KeyValueObservation(std::weak_ptr<detail::ObserverRegistry> registry,
                                         std::uint64_t id)
    : registry_(std::move(registry)), id_(id) {}

KeyValueObservation::~KeyValueObservation() {
  invalidate();
}

// Safe to repeat, as the destructor does after an explicit call: the weak pointer is empty by
// then, or finds nothing once the object is gone.
void KeyValueObservation::invalidate() {
  if (auto registry = registry_.lock()) registry->remove(id_);
  registry_.reset();
}

ObservableObject::ObservableObject() : registry_(std::make_shared<detail::ObserverRegistry>()) {}

ObservableObject::~ObservableObject() = default;

std::shared_ptr<KeyValueObservation> ObservableObject::observe(std::string key,
                                                               KeyValueObservingOptions options,
                                                               KeyValueObserver observer) {
  auto entry = std::make_shared<detail::ObserverEntry>();
  entry->key = std::move(key);
  entry->options = options;
  entry->observer = std::move(observer);
  const auto id = registry_->add(entry);
  auto observation = std::make_shared<KeyValueObservation>(registry_, id);
  // The entry is already registered here, and this first call runs before the caller has the
  // observation in hand.
  if (contains(options, KeyValueObservingOptions::initial)) {
    KeyValueChangeRecord record;
    if (contains(options, KeyValueObservingOptions::newValue)) {
      record.newValue = valueForKey(entry->key);
    }
    entry->observer(record);
  }
  return observation;
}

std::size_t ObservableObject::observerCount(std::string_view key) const {
  return registry_->observersOf(key).size();
}

// Say one observer asks for prior and old values and another for new ones. The first is called
// before mutate() with the old value; afterwards both are called, the first with the old value,
// the second with the new. An observer added during the change hears nothing of it, since both
// rounds use the same snapshot. If mutate() throws, the second round never happens.
void ObservableObject::changeValue(std::string_view key, const std::function<void()>& mutate) {
  auto entries = registry_->observersOf(key);
  bool needOld = false;
  bool needNew = false;
  for (auto& entry : entries) {
    needOld |= wants(*entry, KeyValueObservingOptions::oldValue);
    needNew |= wants(*entry, KeyValueObservingOptions::newValue);
  }
  std::optional<std::any> old;
  // Must be read before mutate(), and only when some observer wants it.
  if (needOld) old = valueForKey(key);
  deliver(entries, true, [&](const detail::ObserverEntry& entry) {
    KeyValueChangeRecord record;
    if (wants(entry, KeyValueObservingOptions::oldValue)) record.oldValue = old;
    record.isPrior = true;
    return record;
  });
  mutate();
  std::optional<std::any> now;
  if (needNew) now = valueForKey(key);
  deliver(entries, false, [&](const detail::ObserverEntry& entry) {
    KeyValueChangeRecord record;
    if (wants(entry, KeyValueObservingOptions::oldValue)) record.oldValue = old;
    if (wants(entry, KeyValueObservingOptions::newValue)) record.newValue = now;
    return record;
  });
}

// Unlike changeValue(), this takes the elements from the caller and never reads the value. A
// removal carries only old elements, an insertion only new ones, a replacement both, each still
// subject to the observer's options.
void ObservableObject::changeElements(std::string_view key, KeyValueChange kind, IndexSet indexes,
                                      std::any oldElements, std::any newElements,
                                      const std::function<void()>& mutate) {
  auto entries = registry_->observersOf(key);
  const bool hasOld = kind == KeyValueChange::removal || kind == KeyValueChange::replacement;
  const bool hasNew = kind == KeyValueChange::insertion || kind == KeyValueChange::replacement;
  auto make = [&](const detail::ObserverEntry& entry, bool prior) {
    KeyValueChangeRecord record;
    record.kind = kind;
    record.indexes = indexes;
    record.isPrior = prior;
    if (hasOld && wants(entry, KeyValueObservingOptions::oldValue)) record.oldValue = oldElements;
    // A prior record leaves out the new elements, so for an insertion it tells only the kind and
    // the indexes.
    if (!prior && hasNew && wants(entry, KeyValueObservingOptions::newValue)) {
      record.newValue = newElements;
    }
    return record;
  };
  deliver(entries, true, [&](const detail::ObserverEntry& entry) { return make(entry, true); });
  mutate();
  deliver(entries, false, [&](const detail::ObserverEntry& entry) { return make(entry, false); });
}

// Returns a copy made under the lock; an unknown key gives an empty std::any.
std::any ObservableValues::valueForKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  return it == values_.end() ? std::any() : it->second;
}

void ObservableValues::setValue(std::string_view key, std::any value) {
  changeValue(key, [&] {
    // Locked only around the store: changeValue() may call valueForKey(), which takes this same
    // non-recursive mutex, and observers may do so too.
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(std::string(key), std::move(value));
  });
}

}  // namespace platform
