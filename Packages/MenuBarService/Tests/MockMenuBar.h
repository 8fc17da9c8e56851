#pragma once

// A scripted application for the engine: a menu bar built from a small tree of items, served by
// AXClientMock, with failures injectable per element and attribute and every call counted.
// Element ids are index paths ("0.1.2"; the menu an entry opens is "0.1.2/menu"; "app", "0").
// The hooks run on the engine's background threads, so everything here is under one lock.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Logging/Logger.h"
#include "Ulmora/Public/AXClientMock.h"

namespace MenuBarService::testing {

namespace ax = platform::ax;
using Ulmora::UIElementMock;
using Ulmora::UIElementMockRef;

struct Item {
  std::string title;
  std::vector<Item> items;                          // the submenu it opens
  std::map<std::string, ax::CFTypeRef> attributes;  // AXEnabled, AXMenuItemCmdChar, ...
  bool opensMenu = false;    // opens a (possibly empty) menu even without items
  std::vector<Item> fields;  // children of the item itself, not in a menu (a search field)
};

inline Item item(std::string title, std::map<std::string, ax::CFTypeRef> attributes = {}) {
  return Item{std::move(title), {}, std::move(attributes), false, {}};
}
inline Item menu(std::string title, std::vector<Item> items) {
  return Item{std::move(title), std::move(items), {}, true, {}};
}
inline Item withFields(Item i, std::vector<Item> fields) {
  i.fields = std::move(fields);
  return i;
}
inline ax::CFTypeRef str(std::string_view s) {
  return ax::CFStringCreate(s);
}
inline ax::CFTypeRef num(std::int64_t n) {
  return ax::CFNumberCreate(n);
}
inline ax::CFTypeRef boolean(bool b) {
  return ax::CFBooleanCreate(b);
}

struct Call {
  std::string element;
  std::string what;  // attribute or action name
  bool operator==(const Call&) const = default;
};

class MockMenuBar final {
 public:
  explicit MockMenuBar(std::vector<Item> entries)
      : client(std::make_shared<Ulmora::AXClientMock>()) {
    app_ = std::make_shared<UIElementMock>("app");
    build(std::move(entries));
    install();
  }

  std::shared_ptr<Ulmora::AXClientMock> client;

  // Replaces the menu bar: the next AXMenuBar read returns the new one (ids get a suffix so the
  // elements differ from the old ones).
  void rebuild(std::vector<Item> entries, std::string suffix) {
    std::lock_guard lock(mutex_);
    suffix_ = std::move(suffix);
    elements_.clear();
    buildLocked(std::move(entries));
  }

  // The application changes its menus in place, as one that relabels a fixed set of recent-file
  // items does: an element whose place still exists keeps its object and takes the new title and
  // children; an element whose place is gone vanishes (invalid from then on).
  void change(std::vector<Item> entries) {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::shared_ptr<UIElementMock>> before;
    before.swap(elements_);
    reused_ = &before;
    buildLocked(std::move(entries));
    reused_ = nullptr;
    for (auto& [id, element] : before)
      if (!elements_.count(id)) vanished_.insert(element);
  }
  // Every element built so far vanishes, as when the application destroys and recreates its
  // menus: the new ones get ids with `suffix`.
  void recreate(std::vector<Item> entries, std::string suffix) {
    std::lock_guard lock(mutex_);
    for (auto& [id, element] : elements_)
      if (element != app_) vanished_.insert(element);
    suffix_ = std::move(suffix);
    elements_.clear();
    buildLocked(std::move(entries));
  }

  void failRead(const std::string& element, const std::string& attribute, ax::AXError error) {
    std::lock_guard lock(mutex_);
    readFailures_[{element, attribute}] = error;
  }
  // The next `times` sets of `attribute` on `element` fail with `error` (a menu not on screen
  // yet); later ones succeed.
  void failSet(const std::string& element, const std::string& attribute, ax::AXError error,
               int times) {
    std::lock_guard lock(mutex_);
    setFailures_[{element, "set " + attribute}] = {error, times};
  }
  void clearReadFailure(const std::string& element, const std::string& attribute) {
    std::lock_guard lock(mutex_);
    readFailures_.erase({element, attribute});
  }
  void failMultipleRead(const std::string& element, ax::AXError error) {
    std::lock_guard lock(mutex_);
    multipleFailures_[element] = error;
  }
  void failAction(const std::string& element, ax::AXError error) {
    std::lock_guard lock(mutex_);
    actionFailures_[element] = error;
  }
  // Runs before the read of (element, attribute) answers, outside the lock.
  void onRead(const std::string& element, const std::string& attribute, std::function<void()> f) {
    std::lock_guard lock(mutex_);
    readHooks_[{element, attribute}] = std::move(f);
  }
  void onMultipleRead(const std::string& element, std::function<void()> f) {
    std::lock_guard lock(mutex_);
    multipleHooks_[element] = std::move(f);
  }
  // Makes `child` (an element id) the only item of the menu opened by `opener`: a cycle.
  // A menu linked into itself (linkMenu) is a cycle of elements: their attributes are dropped
  // first, so that it is freed too.
  ~MockMenuBar() {
    std::lock_guard lock(mutex_);
    for (auto& [id, element] : elements_) element->attributes.clear();
  }

  void linkMenu(const std::string& opener, const std::string& child) {
    std::lock_guard lock(mutex_);
    elements_.at(opener + "/menu")->attributes["AXChildren"] =
        ax::CFArrayCreate({elements_.at(child)});
  }

  // Records something that happened outside the accessibility client (a posted key).
  void note(Call call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Reads of any kind touching the element, multiple reads included.
  int readsOf(const std::string& element) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& c : calls_)
      if (c.element == element && c.what != "AXPress" && c.what.rfind("set ", 0) != 0) ++n;
    return n;
  }
  // The attributes the last multiple read of the element asked for, in order.
  std::vector<std::string> askedOf(const std::string& element) const {
    std::lock_guard lock(mutex_);
    const auto it = asked_.find(element);
    return it == asked_.end() ? std::vector<std::string>{} : it->second;
  }
  int count(const Call& call) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
  }
  // Presses and sets, in order.
  std::vector<Call> actions() const {
    std::lock_guard lock(mutex_);
    std::vector<Call> out;
    for (const auto& c : calls_)
      if (c.what == "AXPress" || c.what.rfind("set ", 0) == 0 || c.element == "key")
        out.push_back(c);
    return out;
  }
  std::optional<ax::CFTypeRef> valueSet(const std::string& element, const std::string& attribute) {
    std::lock_guard lock(mutex_);
    auto it = sets_.find({element, attribute});
    if (it == sets_.end()) return std::nullopt;
    return it->second;
  }

  static std::string idOf(const Ulmora::UIElement& element) {
    auto mock = ax::cf_cast<UIElementMock>(element.ref);
    return mock ? mock->id : std::string("<none>");
  }

 private:
  using Key = std::pair<std::string, std::string>;

  void build(std::vector<Item> entries) {
    std::lock_guard lock(mutex_);
    buildLocked(std::move(entries));
  }

  std::shared_ptr<UIElementMock> element(const std::string& id) {
    if (reused_ != nullptr) {
      if (auto old = reused_->find(id + suffix_); old != reused_->end()) {
        old->second->attributes.clear();
        elements_[id + suffix_] = old->second;
        return old->second;
      }
    }
    auto e = std::make_shared<UIElementMock>(id + suffix_);
    elements_[id + suffix_] = e;
    return e;
  }

  std::vector<ax::CFTypeRef> buildItems(const std::vector<Item>& items,
                                        const std::string& parentId) {
    std::vector<ax::CFTypeRef> out;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Item& it = items[i];
      const std::string id = parentId + "." + std::to_string(i);
      auto e = element(id);
      e->attributes = it.attributes;
      e->attributes["AXTitle"] = str(it.title);
      if (!e->attributes.count("AXRole")) e->attributes["AXRole"] = str("AXMenuItem");
      if (it.opensMenu || !it.items.empty()) {
        auto m = element(id + "/menu");
        m->attributes["AXRole"] = str("AXMenu");
        m->attributes["AXChildren"] = ax::CFArrayCreate(buildItems(it.items, id));
        e->attributes["AXChildren"] = ax::CFArrayCreate({m});
      } else {
        e->attributes["AXChildren"] = ax::CFArrayCreate(buildItems(it.fields, id));
      }
      out.push_back(e);
    }
    return out;
  }

  void buildLocked(std::vector<Item> entries) {
    auto bar = element("0");
    bar->attributes["AXChildren"] = ax::CFArrayCreate(buildItems(entries, "0"));
    elements_["app"] = app_;
    app_->attributes["AXMenuBar"] = bar;
  }

  ax::AXError readOne(const UIElementMockRef& e, const std::string& name, ax::CFTypeRef* value) {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back({e->id, name});
      if (auto h = readHooks_.find({e->id, name}); h != readHooks_.end()) hook = h->second;
    }
    if (hook) hook();
    std::lock_guard lock(mutex_);
    if (vanished_.count(e)) return ax::kAXErrorInvalidUIElement;
    if (auto f = readFailures_.find({e->id, name}); f != readFailures_.end()) return f->second;
    auto it = e->attributes.find(name);
    if (it == e->attributes.end() || !it->second) return ax::kAXErrorNoValue;
    *value = it->second;
    return ax::kAXErrorSuccess;
  }

  void install() {
    auto& c = *client;
    c._getAXValueTypeID = [] { return ax::kAXValueTypeID; };
    c._application = [this](pid_t) {
      std::lock_guard lock(mutex_);
      calls_.push_back({"app", "application"});
      return app_;
    };
    c._attributeValue = [this](UIElementMockRef e, ax::CFStringRef name, ax::CFTypeRef* value) {
      return readOne(e, name->value(), value);
    };
    c._invalidateCaches = [this](pid_t) { note({"app", "invalidate caches"}); };
    c._attributeValueMultiple = [this](UIElementMockRef e, ax::CFArrayRef names, std::uint32_t,
                                       ax::CFArrayRef* values) {
      std::function<void()> hook;
      {
        std::lock_guard lock(mutex_);
        calls_.push_back({e->id, "multiple"});
        if (auto h = multipleHooks_.find(e->id); h != multipleHooks_.end()) hook = h->second;
      }
      if (hook) hook();
      std::lock_guard lock(mutex_);
      if (vanished_.count(e)) return ax::kAXErrorInvalidUIElement;
      if (auto f = multipleFailures_.find(e->id); f != multipleFailures_.end()) return f->second;
      std::vector<ax::CFTypeRef> out;
      auto& asked = asked_[e->id];
      asked.clear();
      for (const auto& n : names->items()) {
        asked.push_back(ax::CFStringValue(n).value_or(""));
        auto it = e->attributes.find(ax::CFStringValue(n).value_or(""));
        out.push_back(it == e->attributes.end() ? nullptr : it->second);
      }
      *values = ax::CFArrayCreate(std::move(out));
      return ax::kAXErrorSuccess;
    };
    c._performAction = [this](UIElementMockRef e, ax::CFStringRef action) {
      std::lock_guard lock(mutex_);
      calls_.push_back({e->id, action->value()});
      if (vanished_.count(e)) return ax::kAXErrorInvalidUIElement;
      if (auto f = actionFailures_.find(e->id); f != actionFailures_.end()) return f->second;
      return ax::kAXErrorSuccess;
    };
    c._setAttributeValue = [this](UIElementMockRef e, ax::CFStringRef name, ax::CFTypeRef value) {
      std::lock_guard lock(mutex_);
      calls_.push_back({e->id, "set " + name->value()});
      if (auto f = readFailures_.find({e->id, "set " + name->value()}); f != readFailures_.end())
        return f->second;
      if (auto f = setFailures_.find({e->id, "set " + name->value()});
          f != setFailures_.end() && f->second.second > 0) {
        --f->second.second;
        return f->second.first;
      }
      sets_[{e->id, name->value()}] = value;
      return ax::kAXErrorSuccess;
    };
  }

  mutable std::mutex mutex_;
  std::shared_ptr<UIElementMock> app_;
  std::string suffix_;
  std::map<std::string, std::shared_ptr<UIElementMock>> elements_;
  std::map<std::string, std::shared_ptr<UIElementMock>>* reused_ = nullptr;  // during change()
  std::set<UIElementMockRef> vanished_;  // held: a freed address must not be taken for one
  std::map<Key, ax::AXError> readFailures_;
  std::map<Key, std::pair<ax::AXError, int>> setFailures_;
  std::map<std::string, ax::AXError> multipleFailures_;
  std::map<std::string, ax::AXError> actionFailures_;
  std::map<Key, std::function<void()>> readHooks_;
  std::map<std::string, std::function<void()>> multipleHooks_;
  std::map<std::string, std::vector<std::string>> asked_;
  std::map<Key, ax::CFTypeRef> sets_;
  std::vector<Call> calls_;
};

// Collects what the engine logs while it lives.
class LogCapture final {
 public:
  LogCapture() { platform::setLogSinkForTesting(&LogCapture::sink, this); }
  ~LogCapture() { platform::setLogSinkForTesting(nullptr, nullptr); }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  static void sink(void* context, platform::LogLevel, std::string_view subsystem,
                   std::string_view category, std::string_view message) {
    auto* self = static_cast<LogCapture*>(context);
    std::lock_guard lock(self->mutex_);
    self->messages_.push_back(std::string(subsystem) + "/" + std::string(category) + ": " +
                              std::string(message));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

// A gate a mock hook waits at until the test opens it.
class Gate final {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    reached_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void waitUntilReached() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return reached_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
};

}  // namespace MenuBarService::testing
