/*
 * Fans each issue out to the reporters installed at that moment. ScopedIssueReporter adds and
 * removes entries in one shared map guarded by a mutex, and reportIssue() copies the entries under
 * that lock, then calls them in order of installation.
 */
#include "Platform/Dependencies/IssueReporting.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {
namespace {

struct Reporters {
  std::mutex mutex;
  unsigned long nextId = 1;
  std::map<unsigned long, std::shared_ptr<std::function<void(const Issue&)>>> installed;
};

Reporters& reporters() {
  static Reporters shared;
  return shared;
}

}  // namespace

void reportIssue(std::string message, SourceLocation location) {
  std::vector<std::shared_ptr<std::function<void(const Issue&)>>> snapshot;
  {
    auto& all = reporters();
    std::lock_guard lock(all.mutex);
    // Copying the shared_ptr keeps the callable itself alive if its entry is erased before or
    // during the call.
    for (auto& [id, reporter] : all.installed) snapshot.push_back(reporter);
  }
  if (snapshot.empty()) return;
  const Issue issue{std::move(message), location};
  // Called outside the lock so that a reporter may report or install reporters itself.
  for (auto& reporter : snapshot) (*reporter)(issue);
}

ScopedIssueReporter::ScopedIssueReporter(std::function<void(const Issue&)> reporter) {
  auto& all = reporters();
  std::lock_guard lock(all.mutex);
  id_ = all.nextId++;
  all.installed.emplace(id_,
                        std::make_shared<std::function<void(const Issue&)>>(std::move(reporter)));
}

ScopedIssueReporter::~ScopedIssueReporter() {
  auto& all = reporters();
  std::lock_guard lock(all.mutex);
  all.installed.erase(id_);
}

// The base class is initialised first, so it reads operation before the member moves from it.
UnimplementedError::UnimplementedError(std::string operation)
    : std::runtime_error("Unimplemented: " + operation), operation_(std::move(operation)) {}

}  // namespace platform
