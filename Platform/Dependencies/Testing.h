#pragma once

// Test helpers for the registry. Including this header in a GoogleTest program selects the test
// context for the whole program and makes every reported issue a test failure, unless an
// IssueRecorder is alive (then the issues are recorded for the test to assert on).

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/IssueReporting.h"

namespace platform::testing {

inline std::atomic<int>& activeIssueRecorders() {
  static std::atomic<int> count{0};
  return count;
}

// Records the issues reported while it lives (from any thread).
class IssueRecorder final {
 public:
  IssueRecorder()
      : reporter_([this](const Issue& issue) {
          std::lock_guard lock(mutex_);
          issues_.push_back(issue);
        }) {
    ++activeIssueRecorders();
  }
  ~IssueRecorder() { --activeIssueRecorders(); }

  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto& issue : issues_) out.push_back(issue.message);
    return out;
  }
  std::vector<Issue> issues() const {
    std::lock_guard lock(mutex_);
    return issues_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Issue> issues_;
  ScopedIssueReporter reporter_;
};

class DependencyTestEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    setDependencyContext(DependencyContext::test);
    failing_ = std::make_unique<ScopedIssueReporter>([](const Issue& issue) {
      if (activeIssueRecorders().load() > 0) return;
      ADD_FAILURE_AT(issue.location.file_name(), static_cast<int>(issue.location.line()))
          << issue.message;
    });
  }
  void TearDown() override { failing_.reset(); }

 private:
  std::unique_ptr<ScopedIssueReporter> failing_;
};

inline ::testing::Environment* const dependencyTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new DependencyTestEnvironment());

}  // namespace platform::testing
