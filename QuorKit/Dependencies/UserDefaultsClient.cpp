/*
 * Connects the UserDefaultsClient operations to the process's single defaults store. Reads hand
 * the store a converter that turns the stored value, or null for a missing one, into the requested
 * type; writes go straight to the store. Observation takes a longer path: a store change reaches a
 * DefaultsProperties object, which announces it as a property change, and observeAsStream turns
 * that into a stream. Since every operation uses the same store, separate copies of the client see
 * each other's writes.
 */
#include "QuorKit/Dependencies/UserDefaultsClient.h"

#include <QDir>

#include <any>
#include <memory>

#include "Platform/Defaults/DefaultsStore.h"

namespace QuorKit {
namespace {

using platform::DefaultsStore;
using platform::DefaultsValue;

// The process's one defaults object, fetched on first use (a thread-safe static) and kept.
DefaultsStore& standardDefaults() {
  static const std::shared_ptr<DefaultsStore> store = DefaultsStore::standard();
  return *store;
}

// Observed properties need a plain value, so a missing string becomes "" here, whereas the
// client's string read returns nullopt.
std::string stringProperty(const DefaultsValue* v) {
  return platform::defaultsStringValue(v).value_or(std::string());
}

// The defaults object as seen by key-value observation: one per property type, every key a
// property whose value is the typed read. A change of a default in the store becomes a setting
// change of the property of the same name.
template <class Value, Value (*Read)(const DefaultsValue*)>
class DefaultsProperties final : public platform::ObservableObject {
 public:
  // One instance per combination of Value and Read, created when that kind is first observed.
  static DefaultsProperties& shared() {
    static DefaultsProperties instance;
    return instance;
  }
  std::any valueForKey(std::string_view key) const override {
    return std::any(standardDefaults().read(key, [](const DefaultsValue* v) { return Read(v); }));
  }

 private:
  // Calling standardDefaults() here finishes building the store's static before this object's, so
  // at exit this object and its observation are destroyed first. The change passed to changeValue
  // is empty because the value lives in the store, not in this object.
  DefaultsProperties() {
    observation_ =
        standardDefaults().observe("", [this](std::string_view key) { changeValue(key, [] {}); });
  }
  platform::DefaultsObservation observation_;
};

template <class Value, Value (*Read)(const DefaultsValue*)>
platform::AsyncStream<KeyValueObservedChange<Value>> observe(
    const UserDefaultsKeyPath<Value>& path) {
  return observeAsStream<Value>(
      DefaultsProperties<Value, Read>::shared(), path.key,
      platform::KeyValueObservingOptions::newValue | platform::KeyValueObservingOptions::initial);
}

std::optional<QUrl> urlValue(const DefaultsValue* v) {
  if (v == nullptr) return std::nullopt;
  if (const auto* url = v->asUrl()) return QUrl(QString::fromStdString(url->absoluteString));
  // A path stored as a string reads as a file URL, with "~" expanded, as Foundation does.
  if (const auto* path = v->asString(); path != nullptr && !path->empty()) {
    QString text = QString::fromStdString(*path);
    // Only "~" alone or before a slash is expanded. With home /home/me, "~/a/../b" becomes
    // /home/me/b, while "~x/b" is taken as relative to the current directory.
    if (text == "~" || text.startsWith("~/")) text.replace(0, 1, QDir::homePath());
    return QUrl::fromLocalFile(QDir::cleanPath(QDir::current().absoluteFilePath(text)));
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> stringArrayValue(const DefaultsValue* v) {
  const auto* array = v ? v->asArray() : nullptr;
  if (array == nullptr) return std::nullopt;
  std::vector<std::string> strings;
  strings.reserve(array->size());
  for (const auto& element : *array) {
    const auto* s = element.asString();
    // One element of another type rejects the whole array: {"a", 1} gives nullopt, not {"a"}. An
    // empty array gives an empty vector.
    if (s == nullptr) return std::nullopt;
    strings.push_back(*s);
  }
  return strings;
}

// Reads without conversion: a value of another kind gives nullopt. Get returns a pointer, and the
// value is copied out while the store's read is still running, so no pointer leaves the callback.
template <class T, const T* (DefaultsValue::*Get)() const>
std::optional<T> typed(const std::string& key) {
  return standardDefaults().read(key, [](const DefaultsValue* v) -> std::optional<T> {
    if (v == nullptr) return std::nullopt;
    if (const T* t = (v->*Get)()) return *t;
    return std::nullopt;
  });
}

}  // namespace

UserDefaultsClient UserDefaultsClient::liveValue() {
  UserDefaultsClient c;
  c.object = [](std::string key) { return standardDefaults().object(key); };
  c.url = [](std::string key) { return standardDefaults().read(key, urlValue); };
  c.array = [](std::string key) {
    return typed<DefaultsValue::Array, &DefaultsValue::asArray>(key);
  };
  c.dictionary = [](std::string key) {
    return typed<DefaultsValue::Dictionary, &DefaultsValue::asDictionary>(key);
  };
  c.string = [](std::string key) {
    return standardDefaults().read(key, platform::defaultsStringValue);
  };
  c.stringArray = [](std::string key) { return standardDefaults().read(key, stringArrayValue); };
  c.data = [](std::string key) { return typed<DefaultsValue::Data, &DefaultsValue::asData>(key); };
  c.bool_ = [](std::string key) {
    return standardDefaults().read(key, platform::defaultsBoolValue);
  };
  c.integer = [](std::string key) {
    return standardDefaults().read(key, platform::defaultsIntegerValue);
  };
  c.float_ = [](std::string key) {
    // Narrowing loses precision beyond 24 significant bits: 16777217 reads back as 16777216.
    return static_cast<float>(standardDefaults().read(key, platform::defaultsDoubleValue));
  };
  c.double_ = [](std::string key) {
    return standardDefaults().read(key, platform::defaultsDoubleValue);
  };
  // Passing no value removes the key, so a later read does not find a stored null.
  c.setAny = [](std::optional<UntypedValue> value, std::string key) {
    if (value) {
      standardDefaults().set(key, std::move(*value));
    } else {
      standardDefaults().remove(key);
    }
  };
  c.setFloat = [](float value, std::string key) { standardDefaults().set(key, value); };
  c.setDouble = [](double value, std::string key) { standardDefaults().set(key, value); };
  c.setInt = [](std::int64_t value, std::string key) { standardDefaults().set(key, value); };
  c.setBool = [](bool value, std::string key) { standardDefaults().set(key, value); };
  c.setURL = [](std::optional<QUrl> url, std::string key) {
    if (url) {
      // Stored as a Url value, not a string, so urlValue takes its first branch and does not treat
      // it as a path. Full encoding keeps the text plain ASCII: a space is written as %20.
      standardDefaults().set(key,
                             DefaultsValue::Url{url->toString(QUrl::FullyEncoded).toStdString()});
    } else {
      standardDefaults().remove(key);
    }
  };
  c.removeObject = [](std::string key) { standardDefaults().remove(key); };
  c.register_ = [](UntypedValue::Dictionary defaults) {
    standardDefaults().registerDefaults(defaults);
  };
  // Each observer uses a converter that returns a plain value. For bool, integer and double it is
  // the same one as in the direct read, so both agree on converted and missing values.
  c.observeString = [](UserDefaultsKeyPath<std::string> path) {
    return observe<std::string, stringProperty>(path);
  };
  c.observeBool = [](UserDefaultsKeyPath<bool> path) {
    return observe<bool, platform::defaultsBoolValue>(path);
  };
  c.observeInt = [](UserDefaultsKeyPath<std::int64_t> path) {
    return observe<std::int64_t, platform::defaultsIntegerValue>(path);
  };
  c.observeDouble = [](UserDefaultsKeyPath<double> path) {
    return observe<double, platform::defaultsDoubleValue>(path);
  };
  return c;
}

}  // namespace QuorKit
