/*
 * Keeps user settings in memory, answers reads from there, and lets one background thread bring
 * changes to a JSON file. A write updates values_ under mutex_, marks its key dirty and returns;
 * writerLoop() collects the dirty keys, and persist() re-reads the file, applies them and writes
 * it back, so that keys from other processes survive. What those processes changed is then merged
 * into values_ and told to the observers. Registered defaults lie beneath the stored values and
 * are not written to the file. Sequence numbers tell flush() and synchronize() when their round is
 * over.
 */
#include "Platform/Defaults/DefaultsStore.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "Platform/Concurrency/ThreadName.h"

namespace platform {

// No lock is held while the callback runs: a callback that takes a lock of its own (a shared
// value's) would otherwise order that lock against this one both ways round. Ending an
// observation waits instead until no other thread runs the callback.
struct DefaultsObservation::Entry {
  std::string key;
  std::function<void(std::string_view)> callback;
  std::mutex mutex;
  std::condition_variable idle;
  // The threads inside the callback now. A thread is listed twice when its callback changes a
  // setting that calls it again, so each call takes out just one entry.
  std::vector<std::thread::id> running;
  bool active = true;

  void call(std::string_view changedKey) {
    {
      std::lock_guard lock(mutex);
      // notify() works from a copied list, so the observation may have ended since the copy was
      // made.
      if (!active) return;
      running.push_back(std::this_thread::get_id());
    }
    // Runs on every way out of the callback, exceptions included: an id left behind would keep
    // deactivate() waiting for good.
    struct Done {
      Entry& entry;
      ~Done() {
        std::lock_guard lock(entry.mutex);
        entry.running.erase(
            std::find(entry.running.begin(), entry.running.end(), std::this_thread::get_id()));
        entry.idle.notify_all();
      }
    } done{*this};
    callback(changedKey);
  }

  // Once it returns, no other thread is in the callback or can enter it. The caller must not hold
  // a lock that the callback takes, or the wait would not end.
  void deactivate() {
    std::unique_lock lock(mutex);
    active = false;
    // A callback may end its own observation: only other threads are waited for.
    idle.wait(lock, [&] {
      return std::all_of(running.begin(), running.end(),
                         [](std::thread::id id) { return id == std::this_thread::get_id(); });
    });
  }
};

namespace {

namespace fs = std::filesystem;
using Dictionary = DefaultsValue::Dictionary;

const DefaultsValue* find(const Dictionary& dictionary, std::string_view key) {
  auto it = dictionary.find(key);
  return it == dictionary.end() ? nullptr : &it->second;
}

// Two absent values are the same; an absent and a present one differ.
bool same(const DefaultsValue* a, const DefaultsValue* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return *a == *b;
}

// Counts the levels of arrays and objects: 7 gives 0, {} gives 1 and {"a": [7]} gives 2.
std::size_t nestingDepth(const nlohmann::json& json) {
  if (!json.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const auto& member : json) deepest = std::max(deepest, nestingDepth(member));
  return deepest + 1;
}

// The dictionary a file read whole holds, or nothing with the reason in `result.error`. Only what
// can be written back readable is kept: a value whose stored form nests deeper than the read limit
// (the escape of "$" keys adds a level per dictionary) is held as its JSON text, as the file holds
// a value too deep to be parsed, so that it costs only its own key, now and at the next launch.
std::optional<Dictionary> keptDictionary(JsonFile::ReadResult& result) {
  auto dictionary = decodeDefaultsDictionary(result.document);
  if (!dictionary) {
    result.error = "the top level is not a dictionary";
    return dictionary;
  }
  // The top level itself, and its escape when a key starts with "$".
  const bool escaped = std::any_of(dictionary->begin(), dictionary->end(), [](const auto& member) {
    return member.first.starts_with('$');
  });
  const std::size_t outer = escaped ? 2 : 1;
  for (auto& [key, value] : *dictionary) {
    // The stored form is measured, since escapes make it deeper than the value itself. With a key
    // such as "$a" at the top, `outer` is 2 and every value has one level less to use.
    const nlohmann::json stored = encodeDefaultsValue(value);
    if (nestingDepth(stored) + outer <= kMaxJsonNesting) continue;
    value = DefaultsValue::Dictionary{
        {std::string(kHeldValueTag),
         stored.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)}};
    result.heldValues += (result.heldValues.empty() ? "\"" : ", \"") + key.substr(0, 40) + "\"";
  }
  // A last look at the whole, as it would be written. When it is still too deep the result is
  // empty, and the callers treat the file as corrupt.
  if (nestingDepth(encodeDefaultsDictionary(*dictionary)) > kMaxJsonNesting) {
    result.error = "its values would be written back nested deeper than " +
                   std::to_string(kMaxJsonNesting) + " levels";
    dictionary.reset();
  }
  return dictionary;
}

Logger& storeLogger() {
  static Logger logger(logs::defaults);
  return logger;
}

// One store object per file, so that every holder in the process sees the same values.
std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}
// Weak pointers, so that the registry finds a store but does not keep it alive.
std::map<fs::path, std::weak_ptr<DefaultsStore>>& registry() {
  static std::map<fs::path, std::weak_ptr<DefaultsStore>> stores;
  return stores;
}

}  // namespace

// The callback is stopped first and the entry taken off the list afterwards. The store may be gone
// already, and a second call finds no entry and does nothing.
void DefaultsObservation::cancel() {
  if (!entry_) return;
  entry_->deactivate();
  if (auto store = store_.lock()) store->removeObservation(entry_);
  entry_.reset();
  store_.reset();
}

DefaultsStore::DefaultsStore(PrivateTag, std::optional<fs::path> path)
    : path_(std::move(path)), logger_(storeLogger()) {
  if (path_) file_.emplace(*path_);
}

std::shared_ptr<DefaultsStore> DefaultsStore::standard() {
  // Held for the rest of the process, so its values and observers do not depend on anyone else
  // keeping the store.
  static const std::shared_ptr<DefaultsStore> store = [] {
    auto s = forDomain(standardDomain);
    if (!s) {
      storeLogger().error("No configuration folder: user defaults are kept in memory only");
      s = inMemory();
    }
    return s;
  }();
  return store;
}

std::shared_ptr<DefaultsStore> DefaultsStore::forDomain(std::string_view domain) {
  // The name becomes a folder in the path below, so it is checked before it is used.
  if (!isValidDomainName(domain)) {
    storeLogger().error("Refusing defaults domain \"" + std::string(domain) +
                        "\": not a valid domain name");
    return nullptr;
  }
  const auto folder = userConfigDirectory();
  if (!folder) return nullptr;
  return atPath(*folder / std::string(domain) / "defaults.json");
}

std::shared_ptr<DefaultsStore> DefaultsStore::atPath(const fs::path& file) {
  // Spellings of one path have to give one key: "/a/./b/../defaults.json" and "/a/defaults.json"
  // share a store. This works on the text only, so symbolic links are not followed.
  const fs::path key = fs::absolute(file).lexically_normal();
  // Held through load(), so a second caller for the same file waits and gets a store that is
  // already filled.
  std::lock_guard lock(registryMutex());
  auto& slot = registry()[key];
  if (auto existing = slot.lock()) return existing;
  auto store = std::make_shared<DefaultsStore>(PrivateTag{}, key);
  store->load();
  slot = store;
  return store;
}

// Bypasses the registry: a store opened here and another on the same file meet only through the
// file, as two processes would.
std::shared_ptr<DefaultsStore> DefaultsStore::openUnshared(const fs::path& file) {
  auto store = std::make_shared<DefaultsStore>(PrivateTag{}, fs::absolute(file).lexically_normal());
  store->load();
  return store;
}

std::shared_ptr<DefaultsStore> DefaultsStore::inMemory() {
  return std::make_shared<DefaultsStore>(PrivateTag{}, std::nullopt);
}

DefaultsStore::~DefaultsStore() {
  {
    std::unique_lock lock(mutex_);
    // Set under the lock, or the writer could test its condition, miss the change and then sleep
    // through the wake-up. The join lets it write what is still dirty.
    stopping_ = true;
  }
  writerWake_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (path_) {
    std::lock_guard lock(registryMutex());
    auto it = registry().find(*path_);
    // The slot may belong to a newer store opened for this path, or to a shared one while this one
    // is unshared; a live entry stays.
    if (it != registry().end() && it->second.expired()) registry().erase(it);
  }
}

// Runs before the store is handed to anyone, so it touches the values without taking mutex_.
void DefaultsStore::load() {
  auto result = file_->read(kMaxDefaultsValueBytes);
  const std::string where = path_->string();
  switch (result.status) {
    case JsonFile::Status::missing:
      break;
    case JsonFile::Status::unusable:
      diskEnabled_ = false;
      setAside_ = SetAside{result.error, std::nullopt};
      logger_.error("Cannot use the defaults file " + where + " (" + result.error +
                    "); settings are kept in memory and will not be saved");
      break;
    case JsonFile::Status::ok:
      if (auto dictionary = keptDictionary(result)) {
        values_ = std::move(*dictionary);
        // The last known content of the file, which persist() falls back on when it finds the file
        // damaged.
        onDisk_ = values_;
        if (!result.heldNumbers.empty()) {
          logger_.error("The defaults file " + where + " holds numbers no double can hold (" +
                        result.heldNumbers + "); the keys that hold them read as unreadable");
        }
        if (!result.heldValues.empty()) {
          logger_.error("The defaults file " + where + " holds values nested deeper than " +
                        std::to_string(kMaxJsonNesting) + " levels (" + result.heldValues +
                        "); those keys read as unreadable");
        }
        if (!result.omittedValues.empty()) {
          logger_.error("The defaults file " + where + " holds values that cannot be kept (" +
                        result.omittedValues +
                        "); those keys read as unreadable, the rest is read");
        }
        break;
      }
      [[fallthrough]];
    // Also reached by a file that parsed but gave no dictionary; keptDictionary() has then put the
    // reason in result.error.
    case JsonFile::Status::corrupt: {
      JsonFile::Lock lock(*file_);
      std::string error;
      std::vector<fs::path> removed;
      auto aside = file_->moveAside(error, &removed);
      setAside_ = SetAside{result.error, aside};
      if (aside) {
        logger_.error("The defaults file " + where + " cannot be read (" + result.error +
                      "); moved it to " + aside->string() + " and started with empty defaults" +
                      removedCopiesText(removed));
      } else {
        // Never overwrite what could not be moved away.
        diskEnabled_ = false;
        logger_.error("The defaults file " + where + " cannot be read (" + result.error +
                      ") nor moved aside (" + error +
                      "); settings are kept in memory and will not be saved");
      }
      break;
    }
  }
}

// Stored values hide registered ones. The caller holds mutex_, and the pointer is good only until
// it is released.
const DefaultsValue* DefaultsStore::lookupLocked(std::string_view key) const {
  if (const DefaultsValue* value = find(values_, key)) return value;
  return find(registered_, key);
}

std::optional<DefaultsValue> DefaultsStore::object(std::string_view key) const {
  std::shared_lock lock(mutex_);
  if (const DefaultsValue* value = lookupLocked(key)) return *value;
  return std::nullopt;
}

Dictionary DefaultsStore::persistentDomain() const {
  std::shared_lock lock(mutex_);
  return values_;
}

bool DefaultsStore::persists() const {
  std::shared_lock lock(mutex_);
  return path_.has_value() && diskEnabled_;
}

void DefaultsStore::set(std::string_view key, DefaultsValue value) {
  write(key, std::move(value));
}

void DefaultsStore::remove(std::string_view key) {
  write(key, std::nullopt);
}

void DefaultsStore::write(std::string_view key, std::optional<DefaultsValue> value) {
  bool effectiveChanged = false;
  {
    std::unique_lock lock(mutex_);
    const DefaultsValue* persistent = find(values_, key);
    const DefaultsValue* before = persistent ? persistent : find(registered_, key);
    const DefaultsValue* after = value ? &*value : find(registered_, key);
    // Two questions are kept apart: whether readers see a new value, and whether the stored one
    // changes. With 10 registered and nothing stored, setting 10 tells no observer but is still
    // stored and written.
    effectiveChanged = !same(before, after);
    if (same(persistent, value ? &*value : nullptr)) return;
    if (value) {
      values_.insert_or_assign(std::string(key), std::move(*value));
    } else {
      // The key is surely there: removing an absent one has returned above.
      values_.erase(values_.find(key));
    }
    if (path_ && diskEnabled_) {
      // Only the key is noted. The writer looks up the value when it starts a round, so several
      // quick writes to one key cost one save of the newest value.
      dirty_.emplace(key);
      ++setSequence_;
      startWriterLocked();
      writerWake_.notify_one();
    }
  }
  // Called with mutex_ released, since a callback may read or write this store.
  if (effectiveChanged) notify({std::string(key)});
}

void DefaultsStore::registerDefaults(const Dictionary& defaults) {
  std::set<std::string, std::less<>> changed;
  {
    std::unique_lock lock(mutex_);
    for (const auto& [key, value] : defaults) {
      const DefaultsValue* old = find(registered_, key);
      // A stored value hides the registered one, so observers hear only of keys without one whose
      // default really differs.
      if (find(values_, key) == nullptr && !same(old, &value)) changed.insert(key);
      registered_.insert_or_assign(key, value);
    }
  }
  if (!changed.empty()) notify(changed);
}

DefaultsObservation DefaultsStore::observe(std::string key,
                                           std::function<void(std::string_view)> callback) {
  auto entry = std::make_shared<DefaultsObservation::Entry>();
  // Copied before `key` is moved into the map below; removeObservation() needs it to find the
  // entry.
  entry->key = key;
  entry->callback = std::move(callback);
  {
    std::lock_guard lock(observersMutex_);
    observers_.emplace(std::move(key), entry);
  }
  return DefaultsObservation(weak_from_this(), std::move(entry));
}

void DefaultsStore::removeObservation(const std::shared_ptr<DefaultsObservation::Entry>& entry) {
  std::lock_guard lock(observersMutex_);
  auto [begin, end] = observers_.equal_range(entry->key);
  for (auto it = begin; it != end; ++it) {
    if (it->second == entry) {
      observers_.erase(it);
      return;
    }
  }
}

void DefaultsStore::notify(const std::set<std::string, std::less<>>& keys) {
  // The shared pointers are copied out so that callbacks run without observersMutex_, may add or
  // end observations, and find their entry alive.
  std::vector<std::pair<std::string, std::shared_ptr<DefaultsObservation::Entry>>> calls;
  {
    std::lock_guard lock(observersMutex_);
    for (const auto& key : keys) {
      auto [begin, end] = observers_.equal_range(key);
      for (auto it = begin; it != end; ++it) calls.emplace_back(key, it->second);
      // Entries under the empty key hear of every change, and are told which key it was.
      auto [allBegin, allEnd] = observers_.equal_range(std::string_view());
      for (auto it = allBegin; it != allEnd; ++it) calls.emplace_back(key, it->second);
    }
  }
  for (auto& [key, entry] : calls) entry->call(key);
}

void DefaultsStore::startWriterLocked() {
  // The caller holds mutex_, so two writes cannot both start a thread. A store that is only read
  // never starts one.
  if (!writer_.joinable())
    writer_ = std::thread([this] {
      nameThisThread("defaults-write");
      writerLoop();
    });
}

void DefaultsStore::flush() {
  std::unique_lock lock(mutex_);
  if (!writer_.joinable()) return;
  // Waits only for what was written up to now: after three writes the target is 3, and a fourth
  // does not prolong the wait. A failed save also counts as a finished round, so returning does
  // not prove that the file was written.
  const std::uint64_t target = setSequence_;
  flushed_.wait(lock, [&] { return flushedSequence_ >= target; });
}

void DefaultsStore::synchronize() {
  std::unique_lock lock(mutex_);
  if (!path_ || !diskEnabled_) return;
  syncRequested_ = true;
  // Takes a number of its own, since there may be no dirty key to wait for; the request alone
  // makes the writer re-read the file.
  const std::uint64_t target = ++setSequence_;
  startWriterLocked();
  writerWake_.notify_one();
  flushed_.wait(lock, [&] { return flushedSequence_ >= target; });
}

void DefaultsStore::writerLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    writerWake_.wait(lock, [&] { return stopping_ || !dirty_.empty() || syncRequested_; });
    // Stopping ends the loop only when nothing is dirty or requested, so writes made just before
    // the end still get their round.
    if (dirty_.empty() && !syncRequested_) break;

    Ops ops;
    // Keys whose last save failed go along with the new ones. A key in both sets is looked up in
    // the same values_, so it does not matter which comes first.
    for (const auto* keys : {&dirty_, &failed_}) {
      for (const auto& key : *keys) {
        const DefaultsValue* value = find(values_, key);
        ops.emplace(key, value ? std::optional(*value) : std::nullopt);
      }
    }
    dirty_.clear();
    failed_.clear();
    syncRequested_ = false;
    // Writes made while the file is being saved get higher numbers and mark their keys dirty
    // again; they belong to the next round.
    const std::uint64_t sequence = setSequence_;
    lock.unlock();

    std::optional<Dictionary> merged = persist(ops);

    lock.lock();
    std::set<std::string, std::less<>> changed;
    if (!merged) {
      // Kept apart from dirty_, which would wake the loop again at once and make it spin on a
      // failing disk, or never let it stop.
      for (const auto& [key, value] : ops) failed_.insert(key);
    } else {
      // Take over what another process wrote, except keys with writes of ours still pending.
      std::set<std::string, std::less<>> keys;
      for (const auto& [key, value] : values_) keys.insert(key);
      for (const auto& [key, value] : *merged) keys.insert(key);
      for (const auto& key : keys) {
        // With a and b in values_, a in ops, and a and c in the file, a is skipped, b is erased
        // and c is taken over.
        if (ops.contains(key) || dirty_.contains(key)) continue;
        const DefaultsValue* mine = find(values_, key);
        const DefaultsValue* theirs = find(*merged, key);
        if (same(mine, theirs)) continue;
        // Looked up before values_ changes, because the pointer refers into it.
        const DefaultsValue* before = lookupLocked(key);
        const bool effectiveChanged = !same(before, theirs ? theirs : find(registered_, key));
        if (theirs) {
          values_.insert_or_assign(key, *theirs);
        } else {
          values_.erase(key);
        }
        if (effectiveChanged) changed.insert(key);
      }
    }
    // Observers hear of the other process's values before flush() and synchronize() return.
    if (!changed.empty()) {
      lock.unlock();
      // The lock is released for the callbacks. They run on the writer thread and so must not wait
      // in flush() or synchronize() for this very round.
      notify(changed);
      lock.lock();
    }
    flushedSequence_ = std::max(flushedSequence_, sequence);
    flushed_.notify_all();
  }
  flushedSequence_ = setSequence_;
  flushed_.notify_all();
}

// Runs on the writer thread with mutex_ released, so reads and writes of settings go on during the
// disk work. The file lock is held from the read to the write. An empty result means nothing was
// saved, and the caller keeps the keys for a later round.
std::optional<Dictionary> DefaultsStore::persist(const Ops& ops) {
  const std::string where = path_->string();
  JsonFile::Lock lock(*file_);
  if (!lock.locked()) logger_.error("Writing " + where + " unlocked: " + lock.error());

  // Always re-read under the lock: a stamp can repeat (inode reuse, coarse timestamps), and
  // trusting a stale copy would overwrite another process's keys.
  Dictionary disk = onDisk_;
  bool keepCopy = false;
  {
    auto result = file_->read(kMaxDefaultsValueBytes);
    switch (result.status) {
      case JsonFile::Status::missing:
        // A missing file counts as emptied by someone else: only the keys in ops are written, and
        // writerLoop() then drops the others from memory. A damaged file, by contrast, leaves
        // `disk` at the last known content.
        disk.clear();
        break;
      case JsonFile::Status::ok:
        if (auto dictionary = keptDictionary(result)) {
          disk = std::move(*dictionary);
          // The omitted values are not in `disk`, so writing it back would lose them without a
          // copy.
          keepCopy = !result.omittedValues.empty();
          break;
        }
        [[fallthrough]];
      case JsonFile::Status::corrupt: {
        // Someone else broke the file: keep it for inspection and write back what we know.
        std::string error;
        std::vector<fs::path> removed;
        if (auto aside = file_->moveAside(error, &removed)) {
          logger_.error("The defaults file " + where + " was damaged by another writer (" +
                        result.error + "); moved it to " + aside->string() +
                        removedCopiesText(removed));
        } else {
          logger_.error("The defaults file " + where + " was damaged (" + result.error +
                        ") and cannot be moved aside (" + error + "); not writing");
          return std::nullopt;
        }
        break;
      }
      case JsonFile::Status::unusable: {
        logger_.error("Cannot use the defaults file " + where + " (" + result.error +
                      "); settings are kept in memory and will not be saved");
        // writerLoop() let go of mutex_ before calling, so it can be taken here. From now on
        // write() changes memory only.
        std::unique_lock stateLock(mutex_);
        diskEnabled_ = false;
        return std::nullopt;
      }
    }
  }

  const Dictionary before = disk;
  // Only our own changes are applied: a file with a=1 and b=2, and ops that remove b and set c=3,
  // give a=1 and c=3.
  for (const auto& [key, value] : ops) {
    if (value) {
      disk.insert_or_assign(key, *value);
    } else if (auto it = disk.find(key); it != disk.end()) {
      disk.erase(it);
    }
  }
  // Equal content alone is not enough to skip the write: after a damaged file was moved aside,
  // `disk` holds the known values but no file does.
  if (disk == before && file_->currentStamp()) {
    onDisk_ = std::move(disk);
    return onDisk_;
  }
  std::string error;
  if (keepCopy) {
    // The values read past are still in the file: their bytes stay in a copy.
    std::vector<fs::path> removed;
    if (auto copy = file_->keepCopy(error, &removed)) {
      logger_.error("The defaults file " + where +
                    " holds values that cannot be kept; kept it as " + copy->string() +
                    " before replacing it" + removedCopiesText(removed));
    } else {
      // Settings that are never saved would cost more than a value nobody can read.
      logger_.error("Cannot keep a copy of " + where + " (" + error +
                    "); the values that cannot be kept are dropped");
    }
  }
  if (!file_->write(encodeDefaultsDictionary(disk), error)) {
    logger_.error("Cannot save user defaults: " + error);
    return std::nullopt;
  }
  // Updated only after a successful write, so a failure leaves the last known content in place.
  onDisk_ = std::move(disk);
  return onDisk_;
}

}  // namespace platform
