#pragma once

#include <atomic>
#include <compare>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Concurrency/Task.h"

namespace platform {

// Identifies cancellable work of a feature: made from the feature's own CancelID enumeration
// and any payload, `CancelID(CancelIds::menuBarFetch, pid)`. Parts are typed, so the same
// numbers under two enumerations never meet.
class CancelID final {
 public:
  template <class... Parts>
  explicit CancelID(const Parts&... parts) {
    (append(parts), ...);
  }
  friend auto operator<=>(const CancelID&, const CancelID&) = default;
  friend bool operator==(const CancelID&, const CancelID&) = default;
  const std::string& key() const { return key_; }

 private:
  template <class P>
  void append(const P& part) {
    key_ += typeid(P).name();
    key_ += ':';
    if constexpr (std::is_enum_v<P>) {
      key_ += std::to_string(static_cast<long long>(part));
    } else if constexpr (std::is_integral_v<P>) {
      key_ += std::to_string(part);
    } else {
      const std::string_view text(part);
      key_ += std::to_string(text.size());  // length first: no text can imitate a separator
      key_ += '=';
      key_ += text;
    }
    key_ += ';';
  }
  std::string key_;
};

// What an effect uses to send actions back to its store. Callable from any thread; the action
// is reduced on the store's executor. Once the effect is cancelled it sends nothing, even an
// action already on its way.
template <class Action>
class Send final {
 public:
  using Deliver = std::function<void(Action)>;
  Send(Deliver deliver, std::shared_ptr<const std::atomic<bool>> cancelled)
      : deliver_(std::move(deliver)), cancelled_(std::move(cancelled)) {}

  void operator()(Action action) const {
    if (cancelled_->load(std::memory_order_acquire)) return;
    deliver_(std::move(action));
  }
  bool isCancelled() const { return cancelled_->load(std::memory_order_acquire); }

 private:
  Deliver deliver_;
  std::shared_ptr<const std::atomic<bool>> cancelled_;
};

// Work a reducer asks for: nothing, actions to send at once, tasks whose results come back as
// actions, and cancellation of running work by identifier. Effects are values; the store
// starts them after the reducer returns, on its executor's next turn unless started at once.
template <class Action>
class [[nodiscard]] Effect final {
 public:
  using Body = std::function<Task<void>(Send<Action>)>;
  struct SendAction {
    Action action;
  };
  struct Run {
    Body body;
    std::optional<CancelID> id;
    bool cancelInFlight = false;
    bool startsAtOnce = false;
  };
  struct Cancel {
    CancelID id;
  };
  using Operation = std::variant<SendAction, Run, Cancel>;

  Effect() = default;

  static Effect none() { return Effect(); }
  // Reduced right after the current action, before Store::send returns (delegate actions).
  static Effect send(Action action) { return Effect({SendAction{std::move(action)}}); }
  // `body` runs as a task on the store's executor; it may hop elsewhere and send from there.
  static Effect run(Body body) { return Effect({Run{std::move(body), std::nullopt, false}}); }
  static Effect cancel(CancelID id) { return Effect({Cancel{std::move(id)}}); }
  static Effect merge(std::vector<Effect> effects) {
    Effect merged;
    for (auto& effect : effects) {
      for (auto& op : effect.operations_) merged.operations_.push_back(std::move(op));
    }
    return merged;
  }
  template <class... Effects>
  static Effect merge(Effect first, Effects... rest) {
    std::vector<Effect> all;
    all.push_back(std::move(first));
    (all.push_back(std::move(rest)), ...);
    return merge(std::move(all));
  }

  // Marks the tasks of this effect as cancellable under `id`; with `cancelInFlight`, starting
  // them first cancels whatever still runs under the same identifier.
  Effect cancellable(CancelID id, bool cancelInFlight = false) && {
    for (auto& op : operations_) {
      if (auto* run = std::get_if<Run>(&op)) {
        run->id = id;
        run->cancelInFlight = cancelInFlight;
      }
    }
    return std::move(*this);
  }

  // Starts the tasks of this effect inside the send that reduced it, up to their first
  // suspension, before the store's observers hear of the new state: for work that waits on
  // others (a read of another application) and should not wait for the views first.
  Effect startedAtOnce() && {
    for (auto& op : operations_) {
      if (auto* run = std::get_if<Run>(&op)) run->startsAtOnce = true;
    }
    return std::move(*this);
  }

  // The same effect in a parent's action type (scoping).
  template <class Parent, class Embed>
  Effect<Parent> map(Embed embed) && {
    std::vector<typename Effect<Parent>::Operation> mapped;
    for (auto& op : operations_) {
      if (auto* s = std::get_if<SendAction>(&op)) {
        mapped.push_back(typename Effect<Parent>::SendAction{embed(std::move(s->action))});
      } else if (auto* run = std::get_if<Run>(&op)) {
        typename Effect<Parent>::Body body = [inner = std::move(run->body),
                                              embed](Send<Parent> parent) -> Task<void> {
          Send<Action> child([parent, embed](Action a) { parent(embed(std::move(a))); },
                             std::make_shared<const std::atomic<bool>>(false));
          co_await inner(std::move(child));
        };
        mapped.push_back(typename Effect<Parent>::Run{std::move(body), run->id, run->cancelInFlight,
                                                      run->startsAtOnce});
      } else {
        mapped.push_back(typename Effect<Parent>::Cancel{std::get<Cancel>(op).id});
      }
    }
    return Effect<Parent>::fromOperations(std::move(mapped));
  }

  bool isNone() const { return operations_.empty(); }
  const std::vector<Operation>& operations() const { return operations_; }
  std::vector<Operation> takeOperations() && { return std::move(operations_); }
  static Effect fromOperations(std::vector<Operation> operations) {
    return Effect(std::move(operations));
  }

 private:
  explicit Effect(std::vector<Operation> operations) : operations_(std::move(operations)) {}
  std::vector<Operation> operations_;
};

}  // namespace platform
