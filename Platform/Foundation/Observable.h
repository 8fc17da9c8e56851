#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace platform {

// The kind of a change, with the platform's numbering.
enum class KeyValueChange : int { setting = 1, insertion = 2, removal = 3, replacement = 4 };

// What an observer asks for; the platform's bits: new 1, old 2, initial 4, prior 8.
enum class KeyValueObservingOptions : unsigned {
  none = 0,
  newValue = 1,
  oldValue = 2,
  initial = 4,
  prior = 8,
};
constexpr KeyValueObservingOptions operator|(KeyValueObservingOptions a,
                                             KeyValueObservingOptions b) {
  return static_cast<KeyValueObservingOptions>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool contains(KeyValueObservingOptions set, KeyValueObservingOptions option) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(option)) != 0;
}
constexpr KeyValueObservingOptions keyValueObservingOptions(unsigned raw) {
  return static_cast<KeyValueObservingOptions>(raw);
}

using IndexSet = std::set<std::size_t>;

// One notification. A value is absent when the observer did not ask for it; a present value
// holds whatever the property's type holds (for an optional property, possibly an empty one).
struct KeyValueChangeRecord {
  KeyValueChange kind = KeyValueChange::setting;
  std::optional<std::any> oldValue;
  std::optional<std::any> newValue;
  std::optional<IndexSet> indexes;
  bool isPrior = false;
};

using KeyValueObserver = std::function<void(const KeyValueChangeRecord&)>;

namespace detail {
class ObserverRegistry;
}

// A registration; removed by invalidate() or when the last reference goes. It refers to the
// observed object weakly: it never keeps it alive, and outliving it is harmless.
class KeyValueObservation final {
 public:
  KeyValueObservation(std::weak_ptr<detail::ObserverRegistry> registry, std::uint64_t id);
  ~KeyValueObservation();
  KeyValueObservation(const KeyValueObservation&) = delete;
  KeyValueObservation& operator=(const KeyValueObservation&) = delete;

  void invalidate();

 private:
  std::weak_ptr<detail::ObserverRegistry> registry_;
  std::uint64_t id_;
};

// An object whose properties can be observed by key. Subclasses answer valueForKey and wrap
// every change of an observed property in changeValue (or changeElements), on any thread.
// Observers are called on the changing thread, outside every lock.
class ObservableObject {
 public:
  ObservableObject();
  virtual ~ObservableObject();
  ObservableObject(const ObservableObject&) = delete;
  ObservableObject& operator=(const ObservableObject&) = delete;

  // Registers `observer` for `key`. With `initial`, it is called once, before this returns,
  // with the current value (when `newValue` is asked for too).
  std::shared_ptr<KeyValueObservation> observe(std::string key, KeyValueObservingOptions options,
                                               KeyValueObserver observer);

  // How many observations of `key` are registered (diagnostics and tests).
  std::size_t observerCount(std::string_view key) const;

  // The current value of `key`, as a std::any holding the property's type.
  virtual std::any valueForKey(std::string_view key) const = 0;

 protected:
  // A setting change of `key` made by `mutate`: prior notifications before it, the others after.
  void changeValue(std::string_view key, const std::function<void()>& mutate);
  // A change of the elements of an ordered to-many property: `oldElements` are the removed or
  // replaced elements, `newElements` the inserted or replacing ones (each a std::any holding a
  // list of the element type).
  void changeElements(std::string_view key, KeyValueChange kind, IndexSet indexes,
                      std::any oldElements, std::any newElements,
                      const std::function<void()>& mutate);

 private:
  std::shared_ptr<detail::ObserverRegistry> registry_;
};

// A ready-made observable object: a map from key to value.
class ObservableValues final : public ObservableObject {
 public:
  std::any valueForKey(std::string_view key) const override;
  void setValue(std::string_view key, std::any value);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::any, std::less<>> values_;
};

}  // namespace platform
