#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/StandardDependencies.h"
#include "QuorKit/Features/HotKeyManager/HotKeyManager.h"

namespace hotkeytest {

using namespace QuorKit;
using Dictionary = UntypedValue::Dictionary;

// The standard domain over the registration domain, as the defaults database answers.
struct FakeDefaults {
  std::map<std::string, UntypedValue> domain;
  std::map<std::string, UntypedValue> registration;
  // Counts every setAny call, removals included. Registering defaults does not count, nor does a
  // test that edits domain directly.
  int writes = 0;

  UserDefaultsClient client() {
    UserDefaultsClient c;
    c.dictionary = [this](std::string key) -> std::optional<Dictionary> {
      // The domain is searched first and hides the registration entry of the same key. The search
      // ends at the first hit even when that value is not a dictionary; it does not fall through
      // to the registered one.
      for (auto* source : {&domain, &registration}) {
        auto it = source->find(key);
        if (it != source->end()) {
          if (auto* d = it->second.asDictionary()) return *d;
          return std::nullopt;
        }
      }
      return std::nullopt;
    };
    c.setAny = [this](std::optional<UntypedValue> value, std::string key) {
      ++writes;
      if (value)
        domain.insert_or_assign(key, *value);
      else
        domain.erase(key);
    };
    c.register_ = [this](Dictionary values) {
      for (auto& [k, v] : values) registration.insert_or_assign(k, v);
    };
    return c;
  }
  // Reads the domain only, so registered defaults do not appear until something stores them. Any
  // value under the key must be a dictionary, since the result is dereferenced unchecked.
  Dictionary table() const {
    auto it = domain.find(std::string(kShortcutsDefaultsKey));
    return it == domain.end() ? Dictionary{} : *it->second.asDictionary();
  }
};

// Its address is passed as an EventRef, and the getEventParameter and getEventKind closures cast
// it back. Any non-null EventRef given to them must therefore point to a FakeEvent.
struct FakeEvent {
  std::uint32_t kind;
  EventHotKeyID id;
};

// Hot keys as grabs: a combination held here or by "another client" is refused.
struct FakeCarbon {
  struct Grab {
    std::uint32_t keyCode, modifiers;
    EventHotKeyID id;
    std::uint32_t options;
  };
  std::set<std::pair<std::uint32_t, std::uint32_t>> takenElsewhere;
  std::map<int, Grab> grabs;  // by handle number
  // Starts at 1 because the number is cast to a pointer-like handle, and 0 would look like the
  // null handle of a refusal.
  int nextHandle = 1;
  int installs = 0;
  int dispatcherRequests = 0;
  std::shared_ptr<BoxedHotKeyHandler> box;
  // One entry per registration attempt, refused ones included, so its size tells tests how often
  // the manager tried.
  std::vector<std::uint32_t> options;

  // A recognisable non-null value that is only passed around, never dereferenced.
  static EventTargetRef target() { return reinterpret_cast<EventTargetRef>(0x1000); }

  CarbonEventsCoreClient client() {
    CarbonEventsCoreClient c;
    c.getEventDispatcherTarget = [this] {
      ++dispatcherRequests;
      return target();
    };
    c.installEventHandler = [this](EventTargetRef, ItemCount, std::vector<EventTypeSpec> types,
                                   std::shared_ptr<BoxedHotKeyHandler> handler) {
      ++installs;
      EXPECT_EQ(types.size(), 2u);
      box = std::move(handler);
      return CarbonEventsCoreClient::HandlerResult{reinterpret_cast<EventHandlerRef>(0x2000),
                                                   noErr};
    };
    c.registerEventHotKey = [this](std::uint32_t code, std::uint32_t mods, EventHotKeyID id,
                                   EventTargetRef, std::uint32_t opts) {
      options.push_back(opts);
      if (takenElsewhere.contains({code, mods})) {
        return CarbonEventsCoreClient::HotKeyResult{nullptr, eventHotKeyExistsErr};
      }
      // A combination can be held once, whichever id asks. The same key and modifiers under a
      // second id get the same error as one taken elsewhere.
      for (auto& [h, g] : grabs) {
        if (g.keyCode == code && g.modifiers == mods) {
          return CarbonEventsCoreClient::HotKeyResult{nullptr, eventHotKeyExistsErr};
        }
      }
      int handle = nextHandle++;
      grabs[handle] = Grab{code, mods, id, opts};
      return CarbonEventsCoreClient::HotKeyResult{
          reinterpret_cast<EventHotKeyRef>(static_cast<std::uintptr_t>(handle)), noErr};
    };
    c.unregisterEventHotKey = [this](EventHotKeyRef ref) {
      // erase returns the number of entries removed, so releasing an unknown or already released
      // handle gives paramErr.
      return grabs.erase(static_cast<int>(reinterpret_cast<std::uintptr_t>(ref))) ? noErr
                                                                                  : paramErr;
    };
    c.getEventParameter = [](EventRef event, std::uint32_t, std::uint32_t, std::uint32_t*,
                             std::ptrdiff_t size, std::ptrdiff_t*, void* out) {
      // The caller's buffer must have room for a whole EventHotKeyID before it is written.
      if (size < static_cast<std::ptrdiff_t>(sizeof(EventHotKeyID))) return paramErr;
      *static_cast<EventHotKeyID*>(out) = reinterpret_cast<FakeEvent*>(event)->id;
      return noErr;
    };
    c.getEventKind = [](EventRef event) { return reinterpret_cast<FakeEvent*>(event)->kind; };
    return c;
  }

  // The hot keys held now, as (key code, modifiers) by shortcut id.
  std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> held() const {
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> out;
    // Keyed by shortcut id, so if one id had two grabs the one with the higher handle would show.
    for (auto& [h, g] : grabs) out[g.id.id] = {g.keyCode, g.modifiers};
    return out;
  }

  // Needs an installed handler, because box is empty until then. The default signature is the
  // manager's own; pass another to imitate a foreign event.
  OSStatus deliver(std::uint32_t kind, std::uint32_t id,
                   std::uint32_t signature = HotKeyManager::signature()) {
    // The event lives on the stack, which is enough because the callback runs to its end before
    // deliver returns.
    FakeEvent event{kind, {signature, id}};
    return box->callback(reinterpret_cast<EventRef>(&event));
  }
};

}  // namespace hotkeytest
