#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Store/Effect.h"

namespace platform {

// One update function: mutates the state, returns effects. It runs on the store's executor and
// does no I/O; effects do.
template <class State, class Action>
using Reducer = std::function<Effect<Action>(State&, const Action&)>;

// Ends a state observation when destroyed.
class StoreObservation final {
 public:
  struct Entry {
    std::function<void()> check;
    bool active = true;
  };
  StoreObservation() = default;
  explicit StoreObservation(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
  StoreObservation(StoreObservation&&) noexcept = default;
  StoreObservation& operator=(StoreObservation&& other) noexcept {
    if (this != &other) {
      cancel();
      entry_ = std::move(other.entry_);
    }
    return *this;
  }
  ~StoreObservation() { cancel(); }
  void cancel() {
    if (entry_) entry_->active = false;
    entry_.reset();
  }

 private:
  std::shared_ptr<Entry> entry_;
};

namespace detail {

// The part of a store that does not depend on its types: observers and the send queue's flag.
class StoreCoreBase {
 public:
  virtual ~StoreCoreBase() = default;

  StoreObservation addObserver(std::function<void()> check) {
    auto entry = std::make_shared<StoreObservation::Entry>();
    entry->check = std::move(check);
    observers_.push_back(entry);
    return StoreObservation(std::move(entry));
  }

  virtual void shutDown() = 0;
  virtual std::size_t effectsInFlight() const = 0;

 protected:
  // After a batch of actions: every observer compares what it read with the state now.
  void notifyObservers() {
    std::erase_if(observers_, [](const auto& e) { return !e->active; });
    const auto snapshot = observers_;  // an observer may add or end observations
    for (const auto& entry : snapshot) {
      if (entry->active) entry->check();
    }
  }

 private:
  std::vector<std::shared_ptr<StoreObservation::Entry>> observers_;
};

// What a test store learns of every reduced action.
template <class State, class Action>
struct ReductionRecord {
  Action action;
  State before;
  State after;
  bool fromEffect = false;
};

template <class State, class Action>
class StoreCore final : public StoreCoreBase,
                        public std::enable_shared_from_this<StoreCore<State, Action>> {
 public:
  StoreCore(State initial, Reducer<State, Action> reducer, Executor& executor,
            DependencySetup dependencies)
      : state_(std::move(initial)),
        reducer_(std::move(reducer)),
        executor_(executor),
        dependencies_(std::move(dependencies)) {}

  ~StoreCore() override { cancelAll(); }

  const State& state() const { return state_; }

  // On the store's executor. Actions sent while one is being reduced (by `send` effects or by
  // observers) wait their turn: reduction never nests.
  void send(Action action, bool fromEffect = false) {
    queue_.push_back({std::move(action), fromEffect});
    if (processing_) return;
    processing_ = true;
    struct Reset {
      bool& flag;
      ~Reset() { flag = false; }
    } reset{processing_};
    auto drain = [this] {
      do {
        while (!queue_.empty()) {
          auto [next, effectSent] = std::move(queue_.front());
          queue_.pop_front();
          reduce(next, effectSent);
        }
        notifyObservers();
      } while (!queue_.empty());
    };
    if (dependencies_) {
      withDependencies(dependencies_, drain);
    } else {
      drain();
    }
  }

  void cancel(const CancelID& id) {
    std::vector<TaskHandle<void>> handles;
    {
      std::lock_guard lock(effectsMutex_);
      for (auto& [serial, effect] : inFlight_) {
        if (effect.id && *effect.id == id) {
          effect.cancelled->store(true, std::memory_order_release);
          if (effect.handle.valid()) handles.push_back(effect.handle);
        }
      }
    }
    for (auto& handle : handles) handle.cancel();
  }

  // For good: every effect is cancelled, and effects reduced from now on are not started.
  void shutDown() override {
    {
      std::lock_guard lock(effectsMutex_);
      shutDown_ = true;
    }
    cancelAll();
  }

  void cancelAll() {
    std::vector<TaskHandle<void>> handles;
    {
      std::lock_guard lock(effectsMutex_);
      for (auto& [serial, effect] : inFlight_) {
        effect.cancelled->store(true, std::memory_order_release);
        if (effect.handle.valid()) handles.push_back(effect.handle);
      }
    }
    for (auto& handle : handles) handle.cancel();
  }

  // Effects whose task has not finished (actions still on their way are not counted).
  std::size_t effectsInFlight() const override {
    std::lock_guard lock(effectsMutex_);
    return static_cast<std::size_t>(std::count_if(
        inFlight_.begin(), inFlight_.end(), [](const auto& e) { return !e.second.finished; }));
  }

  // Test stores watch every reduction (copies of the state only while this is set).
  std::function<void(ReductionRecord<State, Action>)> onReduced;

 private:
  struct InFlight {
    std::shared_ptr<std::atomic<bool>> cancelled;
    std::optional<CancelID> id;
    TaskHandle<void> handle;
    bool finished = false;
    int pendingDeliveries = 0;
  };

  void reduce(const Action& action, bool fromEffect) {
    std::optional<State> before;
    if (onReduced) before = state_;
    Effect<Action> effect = reducer_(state_, action);
    if (onReduced) onReduced({action, std::move(*before), state_, fromEffect});
    start(std::move(effect).takeOperations());
  }

  void start(std::vector<typename Effect<Action>::Operation> operations) {
    for (auto& op : operations) {
      if (auto* s = std::get_if<typename Effect<Action>::SendAction>(&op)) {
        queue_.push_back({std::move(s->action), true});
      } else if (auto* c = std::get_if<typename Effect<Action>::Cancel>(&op)) {
        cancel(c->id);
      } else {
        auto& run = std::get<typename Effect<Action>::Run>(op);
        if (run.id && run.cancelInFlight) cancel(*run.id);
        launch(std::move(run));
      }
    }
  }

  static Task<void> runEffect(typename Effect<Action>::Body body, Send<Action> send) {
    try {
      co_await body(std::move(send));
    } catch (...) {
      auto error = std::current_exception();
      if (!isCancellationError(error)) reportEffectError(error);
    }
  }

  static void reportEffectError(std::exception_ptr error);

  void launch(typename Effect<Action>::Run run) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<StoreCore> weak = this->weak_from_this();
    std::uint64_t serial = 0;
    {
      std::lock_guard lock(effectsMutex_);
      if (shutDown_) return;
      serial = nextSerial_++;
      inFlight_.emplace(serial, InFlight{cancelled, run.id, {}, false, 0});
    }
    Executor* executor = &executor_;
    Send<Action> send(
        [weak, cancelled, executor, serial](Action action) {
          // The entry outlives the task while its actions travel, so that a cancel in between
          // still finds and stops them.
          if (auto core = weak.lock()) core->deliveryStarted(serial);
          executor->post([weak, cancelled, serial, action = std::move(action)]() mutable {
            auto core = weak.lock();
            if (!core) return;
            core->deliveryEnded(serial);
            if (cancelled->load(std::memory_order_acquire)) return;
            core->send(std::move(action), true);
          });
        },
        cancelled);
    auto task = runEffect(std::move(run.body), std::move(send));
    auto handle =
        run.startsAtOnce ? spawnNow(std::move(task), executor_) : spawn(std::move(task), executor_);
    {
      std::lock_guard lock(effectsMutex_);
      if (auto it = inFlight_.find(serial); it != inFlight_.end()) it->second.handle = handle;
    }
    handle.onComplete([weak, serial] {
      if (auto core = weak.lock()) core->taskEnded(serial);
    });
  }

  void deliveryStarted(std::uint64_t serial) {
    std::lock_guard lock(effectsMutex_);
    if (auto it = inFlight_.find(serial); it != inFlight_.end()) ++it->second.pendingDeliveries;
  }
  void deliveryEnded(std::uint64_t serial) {
    std::lock_guard lock(effectsMutex_);
    auto it = inFlight_.find(serial);
    if (it == inFlight_.end()) return;
    if (--it->second.pendingDeliveries == 0 && it->second.finished) inFlight_.erase(it);
  }
  void taskEnded(std::uint64_t serial) {
    std::lock_guard lock(effectsMutex_);
    auto it = inFlight_.find(serial);
    if (it == inFlight_.end()) return;
    it->second.finished = true;
    if (it->second.pendingDeliveries == 0) inFlight_.erase(it);
  }

  State state_;
  Reducer<State, Action> reducer_;
  Executor& executor_;
  DependencySetup dependencies_;
  std::deque<std::pair<Action, bool>> queue_;
  bool processing_ = false;

  mutable std::mutex effectsMutex_;
  std::map<std::uint64_t, InFlight> inFlight_;
  std::uint64_t nextSerial_ = 1;
  bool shutDown_ = false;
};

void reportStoreEffectError(std::exception_ptr error);

template <class State, class Action>
void StoreCore<State, Action>::reportEffectError(std::exception_ptr error) {
  reportStoreEffectError(std::move(error));
}

}  // namespace detail

struct StoreOptions {
  Executor* executor = nullptr;  // null: mainExecutor()
  DependencySetup dependencies;  // overrides for the reducer and every effect it starts
};

// A feature's runtime: holds the state, reduces sent actions, runs effects, and tells
// observers about changes. Used on its executor only (the main executor in the programs).
// Copies are handles to the same store; a scoped store is a view of a part of its parent.
template <class State, class Action>
class Store final {
 public:
  Store(State initial, Reducer<State, Action> reducer, StoreOptions options = {}) {
    auto core = std::make_shared<detail::StoreCore<State, Action>>(
        std::move(initial), std::move(reducer),
        options.executor ? *options.executor : mainExecutor(), std::move(options.dependencies));
    detail::StoreCore<State, Action>* raw = core.get();
    core_ = core;
    root_ = core;
    get_ = [raw]() -> const State& { return raw->state(); };
    send_ = [raw](Action action) { raw->send(std::move(action)); };
  }

  const State& state() const { return get_(); }
  void send(Action action) const { send_(std::move(action)); }

  // As the program quits: cancels every running effect of the whole store and starts no more.
  // The cancelled effects still end on the store's executor, which the caller goes on running
  // until effectsInFlight() is 0 (or it stops waiting): a task that is never resumed is never
  // freed.
  void shutDown() const { core_->shutDown(); }
  // Effects of the whole store whose task has not finished.
  std::size_t effectsInFlight() const { return core_->effectsInFlight(); }

  // `callback` gets what `select` reads of the state: once now, then after every batch of
  // actions in which that value really changed (by its ==).
  template <class Select, class Callback>
  [[nodiscard]] StoreObservation observe(Select select, Callback callback) const {
    using Value = std::decay_t<std::invoke_result_t<Select&, const State&>>;
    auto last = std::make_shared<Value>(select(get_()));
    callback(static_cast<const Value&>(*last));
    return core_->addObserver([get = get_, select, callback, last]() {
      decltype(auto) now = select(get());
      if (now == *last) return;
      *last = now;
      callback(static_cast<const Value&>(*last));
    });
  }
  template <class T, class Callback>
  [[nodiscard]] StoreObservation observe(T State::*field, Callback callback) const {
    return observe([field](const State& s) -> const T& { return s.*field; }, std::move(callback));
  }

  // A store of a child feature: its state is `field` of this state, its actions are embedded
  // into this store's actions.
  template <class ChildState, class ChildAction, class Embed>
  Store<ChildState, ChildAction> scope(ChildState State::*field, Embed embed) const {
    auto get = get_;
    auto send = send_;
    return Store<ChildState, ChildAction>(
        core_, root_, [get, field]() -> const ChildState& { return get().*field; },
        [send, embed](ChildAction action) { send(embed(std::move(action))); });
  }

 private:
  template <class S, class A>
  friend class Store;
  template <class S, class A>
  friend class TestStore;

  Store(std::shared_ptr<detail::StoreCoreBase> core, std::shared_ptr<void> root,
        std::function<const State&()> get, std::function<void(Action)> send)
      : core_(std::move(core)),
        root_(std::move(root)),
        get_(std::move(get)),
        send_(std::move(send)) {}

  std::shared_ptr<detail::StoreCoreBase> core_;
  std::shared_ptr<void> root_;  // keeps the root core alive for scoped stores
  std::function<const State&()> get_;
  std::function<void(Action)> send_;
};

// Runs the child feature's reducer on `field` for the child's actions, before `parent` sees the
// same action; the child's effects come back embedded. `extract` returns the child action held
// by a parent action (or null), `embed` wraps a child action.
template <class State, class Action, class ChildState, class ChildAction, class Extract,
          class Embed>
Reducer<State, Action> scopeReducer(ChildState State::*field, Extract extract, Embed embed,
                                    Reducer<ChildState, ChildAction> child,
                                    Reducer<State, Action> parent) {
  return [=](State& state, const Action& action) -> Effect<Action> {
    Effect<Action> childEffect;
    if (const ChildAction* childAction = extract(action)) {
      childEffect = child(state.*field, *childAction).template map<Action>(embed);
    }
    return Effect<Action>::merge(std::move(childEffect), parent(state, action));
  };
}

// The usual embedding of a child feature: a parent action case `Case` holding the child's
// action in a member `action`.
template <class Action, class Case>
struct ActionCase {
  using ChildAction = decltype(Case::action);
  static const ChildAction* extract(const Action& action) {
    const Case* c = std::get_if<Case>(&action);
    return c ? &c->action : nullptr;
  }
  static Action embed(ChildAction child) { return Action{Case{std::move(child)}}; }
};

}  // namespace platform
