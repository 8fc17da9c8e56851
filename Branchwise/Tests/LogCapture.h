/*
 * Points the platform's log sink and the Branchwise defaults reader at one object, so a test can
 * choose the switch and then read what was logged. The constructor installs both hooks and the
 * destructor removes both, whoever set them last, so two captures must not overlap in time.
 */
#pragma once

// Captures every log message while alive and sets the diagnostics switch to a stored value
// (nothing: the key is missing).

#include <optional>
#include <string>
#include <vector>

#include "Branchwise/Logging.h"
#include "Platform/Logging/Logger.h"

namespace bwtest {

class LogCapture final {
 public:
  struct Entry {
    platform::LogLevel level;
    std::string subsystem, category, message;
  };
  std::vector<Entry> entries;

  explicit LogCapture(std::optional<bool> storedSwitch) {
    Branchwise::setBooleanDefaultReader(
        [storedSwitch](std::string_view key) -> std::optional<bool> {
          return key == Branchwise::kLoggingEnabledKey ? storedSwitch : std::nullopt;
        });
    platform::setLogSinkForTesting(&LogCapture::sink, this);
  }
  ~LogCapture() {
    platform::setLogSinkForTesting(nullptr, nullptr);
    Branchwise::setBooleanDefaultReader({});
  }
  // The sink is registered with this object's address, and the destructor of a copy would unhook
  // it early.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

 private:
  static void sink(void* context, platform::LogLevel level, std::string_view subsystem,
                   std::string_view category, std::string_view message) {
    static_cast<LogCapture*>(context)->entries.push_back(
        Entry{level, std::string(subsystem), std::string(category), std::string(message)});
  }
};

}  // namespace bwtest
