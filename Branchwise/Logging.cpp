#include "Branchwise/Logging.h"

#include <mutex>
#include <utility>

namespace Branchwise {
namespace {

std::mutex& readerMutex() {
  static std::mutex m;
  return m;
}

BooleanDefaultReader& installedReader() {
  static BooleanDefaultReader reader;
  return reader;
}

}  // namespace

const platform::Logger& logger() {
  static const platform::Logger instance("com.quenmoss.Branchwise", "Branchwise");
  return instance;
}

void setBooleanDefaultReader(BooleanDefaultReader reader) {
  std::lock_guard lock(readerMutex());
  installedReader() = std::move(reader);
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
