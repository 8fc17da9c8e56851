#include "Platform/Store/Store.h"

#include "Platform/Dependencies/IssueReporting.h"
#include "Platform/Logging/Logger.h"

namespace platform::detail {

void reportStoreEffectError(std::exception_ptr error) {
  std::string what = "unknown error";
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  // Effects report failures as actions; an escaping error is a programming error.
  const std::string message =
      "An effect threw an error that it did not turn into an action: " + what;
  static const Logger logger(logs::store);
  logger.error(message);
  reportIssue(message);
}

}  // namespace platform::detail
