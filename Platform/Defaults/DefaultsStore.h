#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>

#include "Platform/Defaults/DefaultsValue.h"
#include "Platform/Defaults/JsonFile.h"
#include "Platform/Foundation/BundleIdentity.h"
#include "Platform/Logging/Logger.h"

namespace platform {

class DefaultsStore;

// Keeps one change callback registered; destroying (or cancel()) removes it and waits for a run
// of it on another thread to finish, so the callback may safely capture `this` of its owner.
class DefaultsObservation final {
 public:
  DefaultsObservation() = default;
  ~DefaultsObservation() { cancel(); }
  DefaultsObservation(DefaultsObservation&&) noexcept = default;
  DefaultsObservation& operator=(DefaultsObservation&& other) noexcept {
    if (this != &other) {
      cancel();
      store_ = std::move(other.store_);
      entry_ = std::move(other.entry_);
    }
    return *this;
  }
  void cancel();
  bool active() const { return entry_ != nullptr; }

  struct Entry;

 private:
  friend class DefaultsStore;
  DefaultsObservation(std::weak_ptr<DefaultsStore> store, std::shared_ptr<Entry> entry)
      : store_(std::move(store)), entry_(std::move(entry)) {}
  std::weak_ptr<DefaultsStore> store_;
  std::shared_ptr<Entry> entry_;
};

// One defaults domain: a persistent dictionary in a JSON file, a registration dictionary in
// memory only, and change callbacks. Every operation may be called from any thread.
//
// Writes change memory at once and notify; a writer thread then persists them under the file's
// flock, re-reading the file first and merging in what another process wrote meanwhile.
class DefaultsStore final : public std::enable_shared_from_this<DefaultsStore> {
 public:
  using Dictionary = DefaultsValue::Dictionary;
  static constexpr std::string_view standardDomain = kTavrelBundleIdentifier;

  // The process's own domain, made on first use and kept for the life of the process.
  static std::shared_ptr<DefaultsStore> standard();
  // `<config>/<domain>/defaults.json`. Null, with a log line, for a name that is not a valid
  // domain (it becomes a path component) or when there is no config folder.
  static std::shared_ptr<DefaultsStore> forDomain(std::string_view domain);
  // A store over any file; opening the same path twice in a process gives the same store.
  static std::shared_ptr<DefaultsStore> atPath(const std::filesystem::path& file);
  // Nothing is persisted.
  static std::shared_ptr<DefaultsStore> inMemory();
  // A store of its own over `file`, outside the per-path sharing: for a child made by fork(),
  // whose copies of the parent's stores have no writer thread.
  static std::shared_ptr<DefaultsStore> openUnshared(const std::filesystem::path& file);

  ~DefaultsStore();
  DefaultsStore(const DefaultsStore&) = delete;
  DefaultsStore& operator=(const DefaultsStore&) = delete;

  // The persistent value, else the registered one.
  std::optional<DefaultsValue> object(std::string_view key) const;
  // Runs `read` on the value (null when absent) under the read lock, without copying it.
  template <class F>
  auto read(std::string_view key, F&& reader) const {
    std::shared_lock lock(mutex_);
    return reader(lookupLocked(key));
  }
  void set(std::string_view key, DefaultsValue value);
  void remove(std::string_view key);
  // Merges into the registration domain, which is never written to disk.
  void registerDefaults(const Dictionary& defaults);
  Dictionary persistentDomain() const;

  // `key` empty observes every key. The callback gets the key whose effective value (persistent
  // or registered) changed: by a write here, a registration, or a write of another process
  // picked up while persisting or synchronizing. It runs on the thread that made the change, or
  // on the writer thread, outside every lock of the store.
  [[nodiscard]] DefaultsObservation observe(std::string key,
                                            std::function<void(std::string_view key)> callback);

  // Blocks until every write made before the call is on disk (or has failed and been logged).
  void flush();
  // flush(), and pick up what other processes wrote.
  void synchronize();

  const std::optional<std::filesystem::path>& path() const { return path_; }
  // False when the file is unusable (a directory, unreadable): values then live in memory only.
  bool persists() const;

  // A file that could not be read at all when the store opened it, so that the store started
  // empty: why, and where its bytes went (nothing when it could not be moved: the file is then
  // left alone and values live in memory only). The program tells the person.
  struct SetAside {
    std::string reason;
    std::optional<std::filesystem::path> movedTo;
  };
  const std::optional<SetAside>& setAside() const { return setAside_; }

 private:
  struct PrivateTag {};

 public:
  DefaultsStore(PrivateTag, std::optional<std::filesystem::path> path);

 private:
  using Ops = std::map<std::string, std::optional<DefaultsValue>, std::less<>>;

  const DefaultsValue* lookupLocked(std::string_view key) const;
  void load();
  void write(std::string_view key, std::optional<DefaultsValue> value);
  void notify(const std::set<std::string, std::less<>>& keys);
  void startWriterLocked();
  void writerLoop();
  // Returns the merged dictionary now on disk, or nothing when nothing could be written.
  std::optional<Dictionary> persist(const Ops& ops);
  void removeObservation(const std::shared_ptr<DefaultsObservation::Entry>& entry);
  friend class DefaultsObservation;

  const std::optional<std::filesystem::path> path_;
  std::optional<JsonFile> file_;
  Logger logger_;
  std::optional<SetAside> setAside_;  // set by load() only

  mutable std::shared_mutex mutex_;
  Dictionary values_;
  Dictionary registered_;
  std::set<std::string, std::less<>> dirty_;
  std::set<std::string, std::less<>> failed_;  // written to memory, not yet to disk
  bool diskEnabled_ = true;
  bool stopping_ = false;
  bool syncRequested_ = false;
  std::uint64_t setSequence_ = 0;
  std::uint64_t flushedSequence_ = 0;
  std::condition_variable_any writerWake_;
  std::condition_variable_any flushed_;
  std::thread writer_;

  // Owned by the writer thread after load().
  Dictionary onDisk_;

  std::mutex observersMutex_;
  std::multimap<std::string, std::shared_ptr<DefaultsObservation::Entry>, std::less<>> observers_;
};

}  // namespace platform
