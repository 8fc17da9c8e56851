#pragma once

#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

struct Issue {
  std::string message;
  std::source_location location;
};

// Hands `message` to every installed reporter; with none installed nothing happens.
void reportIssue(std::string message,
                 std::source_location location = std::source_location::current());

// Installs a reporter for its lifetime. Reporters may be called from any thread.
class ScopedIssueReporter final {
 public:
  explicit ScopedIssueReporter(std::function<void(const Issue&)> reporter);
  ~ScopedIssueReporter();
  ScopedIssueReporter(const ScopedIssueReporter&) = delete;
  ScopedIssueReporter& operator=(const ScopedIssueReporter&) = delete;

 private:
  unsigned long id_;
};

// Thrown by an unimplemented operation that can fail; carries only the operation's name
// ("url" for "FileManagerClient.url").
class UnimplementedError final : public std::runtime_error {
 public:
  explicit UnimplementedError(std::string operation);
  const std::string& operation() const { return operation_; }

 private:
  std::string operation_;
};

}  // namespace platform
