#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// Where a call was written, taken as a default argument (`SourceLocation::current()`) like
// std::source_location, which Clang 14 (clang-tidy, clangd) cannot compile with this libstdc++.
struct SourceLocation {
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE()) noexcept {
    return SourceLocation{file, line};
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr unsigned line() const noexcept { return line_; }

  const char* file_ = "";
  unsigned line_ = 0;
};

struct Issue {
  std::string message;
  SourceLocation location;
};

// Hands `message` to every installed reporter; with none installed nothing happens.
void reportIssue(std::string message, SourceLocation location = SourceLocation::current());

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
