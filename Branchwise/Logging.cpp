#include "Branchwise/Logging.h"

#include <mutex>

#include <utility>
#include "Platform/Defaults/DefaultsStore.h"

namespace Branchwise {
namespace {

std::mutex& readerMutex() {
  static std::mutex m;
  return m;
}

// The process's own user defaults; only a stored Boolean counts, so a hand-edited string "YES"
// leaves the switch off.
std::optional<bool> readStandardDefaults(std::string_view key) {
  std::optional<platform::DefaultsValue> value = platform::DefaultsStore::standard()->object(key);
  if (!value || value->asBool() == nullptr) return std::nullopt;
  return *value->asBool();
}

BooleanDefaultReader& installedReader() {
  static BooleanDefaultReader reader = readStandardDefaults;
  return reader;
}

}  // namespace

const platform::Logger& logger() {
  static const platform::Logger instance(platform::logs::branchwise);
  return instance;
}

void setBooleanDefaultReader(BooleanDefaultReader reader) {
  std::lock_guard lock(readerMutex());
  installedReader() = reader ? std::move(reader) : BooleanDefaultReader(readStandardDefaults);
}

bool isLoggingEnabled() {
  BooleanDefaultReader reader;
  {
    std::lock_guard lock(readerMutex());
    reader = installedReader();
  }
  if (!reader) return false;
  return reader(kLoggingEnabledKey).value_or(false);
}

void logError(std::string_view message) {
  if (isLoggingEnabled()) logger().error(message);
}

}  // namespace Branchwise
