#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Predicate.h"

namespace MenuBarService {

struct MenuBarServiceFetchRequest {
  pid_t pid = 0;
  // Host of the item URLs and `bundleIdentifier` of the rules.
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> appName;
  // The user's rules as predicate format strings; an item matching any of them is excluded.
  std::vector<std::string> predicates;
  // Whether the items' accessibility identifiers are read (they shape the URLs). A caller that
  // uses no URL (the command-line tool) leaves them out: on most toolkits each is a message of
  // its own to the application, as many as all other fields of an item together on GTK.
  bool readsIdentifiers = true;
  // Whether the read listens to the applications' change events, which let one read of a menu
  // serve the next reads until it changes. While anyone listens, every accessible application
  // sends them, and GTK's bridge aborts some under G_DEBUG=fatal-criticals: a read for a panel
  // that is not on screen listens to nothing (platform::ax::UnwatchedRead).
  bool listensForChanges = true;

  bool operator==(const MenuBarServiceFetchRequest&) const = default;
};

// What a rule is evaluated against. One proxy serves a whole fetch: the walk overwrites title,
// path, index and depth before each test.
class PredicateProxy final {
 public:
  PredicateProxy(std::optional<std::string> appName, std::optional<std::string> bundleIdentifier);

  const std::optional<std::string>& appName() const { return object_.appName; }
  const std::optional<std::string>& bundleIdentifier() const { return object_.bundleIdentifier; }
  const std::string& title() const { return object_.title; }
  const std::string& path() const { return object_.path; }
  std::int64_t index() const { return object_.index; }
  std::int64_t depth() const { return object_.depth; }

  void setTitle(std::string title) { object_.title = std::move(title); }
  void setPath(std::string path) { object_.path = std::move(path); }
  void setIndex(std::int64_t index) { object_.index = index; }
  void setDepth(std::int64_t depth) { object_.depth = depth; }

  bool evaluate(const platform::Predicate& predicate) const;

 private:
  platform::PredicateObject object_;
};

}  // namespace MenuBarService
