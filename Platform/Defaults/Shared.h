#pragma once

#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <typeindex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Concurrency/AsyncStream.h"
#include "Platform/Defaults/DefaultsStore.h"
#include "Platform/Defaults/SharedCodecs.h"

namespace platform {

// A declaration of a setting: its defaults key and its default. Holders that bind the same
// declaration (same store, key, type and codec) share one value.
template <class T, class Codec = DefaultsCodec<T>>
struct AppStorageKey {
  std::string key;
  T defaultValue;
  std::shared_ptr<DefaultsStore> store = nullptr;  // null: DefaultsStore::standard()
};
// A setting kept as data holding JSON ("customThemes", "menuBarRules").
template <class T>
using JsonDataStorageKey = AppStorageKey<T, JsonDataCodec<T>>;

// A value kept as a whole JSON file (nlohmann to_json / from_json of T).
template <class T, class Codec = JsonFileCodec<T>>
struct FileStorageKey {
  std::filesystem::path path;
  T defaultValue;
};

namespace detail {

// Non-template parts, in Shared.cpp.
std::shared_ptr<std::recursive_mutex> sharedKeyLock(const DefaultsStore* store,
                                                    const std::string& key);
void logSharedProblem(const std::string& message);

// Writes one JSON file on a thread of its own, coalescing: while one write runs, later
// documents replace each other and only the newest is written next.
class SharedFileWriter final {
 public:
  explicit SharedFileWriter(std::filesystem::path path);
  ~SharedFileWriter();  // writes what is pending
  SharedFileWriter(const SharedFileWriter&) = delete;
  SharedFileWriter& operator=(const SharedFileWriter&) = delete;

  // Reads the file: the document, or nothing (missing, moved aside, unusable; logged).
  std::optional<nlohmann::json> load();
  // Moves an undecodable file aside (logged) so that the next write cannot destroy it.
  void quarantine(const std::string& reason);
  void schedule(nlohmann::json document);
  void flush();

 private:
  void run();
  JsonFile file_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::optional<nlohmann::json> pending_;
  std::uint64_t scheduled_ = 0;
  std::uint64_t written_ = 0;
  bool enabled_ = true;
  bool stopping_ = false;
  std::thread thread_;
};

template <class T>
bool sharedValuesDiffer(const T& a, const T& b) {
  if constexpr (std::equality_comparable<T>) {
    return !(a == b);
  } else {
    return true;
  }
}

// The one value behind every holder of a declaration.
template <class T>
class SharedState final : public std::enable_shared_from_this<SharedState<T>> {
 public:
  SharedState(std::shared_ptr<std::recursive_mutex> lock, T initial)
      : lock_(std::move(lock)), value_(std::move(initial)) {}
  ~SharedState() {
    observation_.cancel();  // before the members its callback touches go
    if (writer_) writer_->flush();
  }

  std::shared_ptr<std::recursive_mutex> lock_;
  T value_;
  std::map<std::uint64_t, std::function<void(const T&)>> subscribers_;
  std::uint64_t nextSubscriber_ = 1;
  // Persisting: store a changed value; reloading: the stored value, decoded.
  std::function<void(const T&)> save_;
  std::function<T()> reload_;
  DefaultsObservation observation_;
  std::shared_ptr<DefaultsStore> store_;
  std::unique_ptr<SharedFileWriter> writer_;

  // Under the lock: tell every subscriber, in the order the changes were made.
  void publishLocked() {
    // A subscriber may unsubscribe itself: iterate over a copy of the ids.
    std::vector<std::uint64_t> ids;
    for (const auto& [id, fn] : subscribers_) ids.push_back(id);
    for (auto id : ids) {
      auto it = subscribers_.find(id);
      if (it == subscribers_.end()) continue;
      auto fn = it->second;
      fn(value_);
    }
  }

  void followStore() {
    std::lock_guard lock(*lock_);
    T fresh = reload_();
    if (sharedValuesDiffer(fresh, value_)) {
      value_ = std::move(fresh);
      publishLocked();
    }
  }
};

// Keeps one state per declaration alive while some holder has it.
template <class T>
std::mutex& sharedRegistryMutex() {
  static std::mutex m;
  return m;
}
template <class T>
std::map<std::tuple<const void*, std::string, std::type_index>, std::weak_ptr<SharedState<T>>>&
sharedRegistry() {
  static std::map<std::tuple<const void*, std::string, std::type_index>,
                  std::weak_ptr<SharedState<T>>>
      registry;
  return registry;
}

}  // namespace detail

// Ends a subscription when destroyed.
class SharedSubscription final {
 public:
  SharedSubscription() = default;
  explicit SharedSubscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  SharedSubscription(SharedSubscription&& other) noexcept : cancel_(std::move(other.cancel_)) {
    other.cancel_ = nullptr;
  }
  SharedSubscription& operator=(SharedSubscription&& other) noexcept {
    if (this != &other) {
      cancel();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  ~SharedSubscription() { cancel(); }
  void cancel() {
    if (auto c = std::exchange(cancel_, nullptr)) c();
  }

 private:
  std::function<void()> cancel_;
};

// A value shared by every holder of its declaration, kept under a defaults key or in a JSON
// file, observable and lock-protected.
//  - Reads give a copy of the current value. An absent key or file, and a stored value that
//    does not decode as T, read as the declared default; reading never writes.
//  - withLock mutates in place under the value's lock; a real change is persisted at once and
//    then published to subscribers, before the lock is released, so they see changes in order.
//  - A defaults-backed value follows every write to its key in the store (another holder, the
//    user-defaults client, another process picked up by the store).
// Copies of a Shared are handles to the same value.
template <class T>
class Shared final {
 public:
  template <class Codec>
  explicit Shared(const AppStorageKey<T, Codec>& declaration) {
    auto store = declaration.store ? declaration.store : DefaultsStore::standard();
    const std::tuple<const void*, std::string, std::type_index> id{store.get(), declaration.key,
                                                                   std::type_index(typeid(Codec))};
    std::lock_guard registryLock(detail::sharedRegistryMutex<T>());
    auto& slot = detail::sharedRegistry<T>()[id];
    if ((state_ = slot.lock())) return;

    const std::string key = declaration.key;
    const T fallback = declaration.defaultValue;
    auto reload = [store, key, fallback]() -> T {
      return store->read(key, [&](const DefaultsValue* stored) -> T {
        if (stored == nullptr) return fallback;
        if (auto decoded = Codec::decode(*stored)) return std::move(*decoded);
        return fallback;
      });
    };
    state_ =
        std::make_shared<detail::SharedState<T>>(detail::sharedKeyLock(store.get(), key), reload());
    state_->store_ = store;
    state_->reload_ = reload;
    state_->save_ = [store, key](const T& value) {
      std::optional<DefaultsValue> encoded;
      try {
        encoded = Codec::encode(value);
      } catch (const std::exception& error) {
        detail::logSharedProblem("Cannot store the value of \"" + key + "\": " + error.what());
        return;
      }
      if (encoded) {
        store->set(key, std::move(*encoded));
      } else {
        store->remove(key);
      }
    };
    std::weak_ptr<detail::SharedState<T>> weak = state_;
    state_->observation_ = store->observe(key, [weak](std::string_view) {
      if (auto state = weak.lock()) state->followStore();
    });
    slot = state_;
  }

  template <class Codec>
  explicit Shared(const FileStorageKey<T, Codec>& declaration) {
    const auto path = std::filesystem::absolute(declaration.path).lexically_normal();
    const std::tuple<const void*, std::string, std::type_index> id{nullptr, path.string(),
                                                                   std::type_index(typeid(Codec))};
    std::lock_guard registryLock(detail::sharedRegistryMutex<T>());
    auto& slot = detail::sharedRegistry<T>()[id];
    if ((state_ = slot.lock())) return;

    auto writer = std::make_unique<detail::SharedFileWriter>(path);
    T initial = declaration.defaultValue;
    if (auto document = writer->load()) {
      if (auto decoded = Codec::decode(*document)) {
        initial = std::move(*decoded);
      } else {
        writer->quarantine("its content does not have the expected shape");
      }
    }
    state_ = std::make_shared<detail::SharedState<T>>(std::make_shared<std::recursive_mutex>(),
                                                      std::move(initial));
    auto* rawWriter = writer.get();
    state_->writer_ = std::move(writer);
    state_->save_ = [rawWriter](const T& value) {
      try {
        rawWriter->schedule(Codec::encode(value));
      } catch (const std::exception& error) {
        detail::logSharedProblem("Cannot encode the value of a shared file: " +
                                 std::string(error.what()));
      }
    };
    slot = state_;
  }

  // A value in memory only, shared by the copies of this handle (previews, tests).
  static Shared inMemory(T value) {
    return Shared(std::make_shared<detail::SharedState<T>>(std::make_shared<std::recursive_mutex>(),
                                                           std::move(value)));
  }

  T get() const {
    std::lock_guard lock(*state_->lock_);
    return state_->value_;
  }
  T operator*() const { return get(); }

  // Runs `mutate` on the value under its lock and returns what it returns. If it throws, the
  // value is left as it was.
  template <class F>
  decltype(auto) withLock(F&& mutate) {
    std::lock_guard lock(*state_->lock_);
    T before = state_->value_;
    struct Commit {
      detail::SharedState<T>& state;
      T& before;
      int exceptions = std::uncaught_exceptions();
      ~Commit() {
        if (std::uncaught_exceptions() > exceptions) {
          state.value_ = std::move(before);
          return;
        }
        if (!detail::sharedValuesDiffer(state.value_, before)) return;
        if (state.save_) state.save_(state.value_);
        state.publishLocked();
      }
    } commit{*state_, before};
    return std::forward<F>(mutate)(state_->value_);
  }

  void set(T value) {
    withLock([&](T& current) { current = std::move(value); });
  }

  // `callback` runs after every change, under the value's lock, on the thread that made it.
  [[nodiscard]] SharedSubscription subscribe(std::function<void(const T&)> callback) {
    std::lock_guard lock(*state_->lock_);
    const auto id = state_->nextSubscriber_++;
    state_->subscribers_.emplace(id, std::move(callback));
    std::weak_ptr<detail::SharedState<T>> weak = state_;
    return SharedSubscription([weak, id] {
      if (auto state = weak.lock()) {
        std::lock_guard lock(*state->lock_);
        state->subscribers_.erase(id);
      }
    });
  }

  // The current value at once, then every change. Ending the stream ends the subscription.
  AsyncStream<T> values() {
    auto made = AsyncStream<T>::makeStream();
    auto continuation = made.continuation;  // captured below, so not a structured binding
    std::lock_guard lock(*state_->lock_);
    continuation.yield(state_->value_);
    auto subscription = std::make_shared<SharedSubscription>(
        subscribe([continuation](const T& value) { continuation.yield(value); }));
    continuation.onTermination([subscription](StreamTermination) { subscription->cancel(); });
    return std::move(made.stream);
  }

  // Blocks until the value's latest change is on disk.
  void flush() {
    if (state_->store_) state_->store_->flush();
    if (state_->writer_) state_->writer_->flush();
  }

  friend bool operator==(const Shared& a, const Shared& b) { return a.state_ == b.state_; }

 private:
  explicit Shared(std::shared_ptr<detail::SharedState<T>> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::SharedState<T>> state_;
};

}  // namespace platform
