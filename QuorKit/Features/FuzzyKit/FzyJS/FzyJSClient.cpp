#include "QuorKit/Features/FuzzyKit/FzyJS/FzyJSClient.h"

#include "QuorKit/Features/FuzzyKit/FzyJS/FzyJS.h"
#include "QuorKit/Features/FuzzyKit/FzyJS/FzyJSService.h"

#include <mutex>

namespace QuorKit {
namespace {

// The service has no lock of its own and is meant for the main thread. C++ cannot hold callers
// to that, so the shared instance is serialised here; uncontended, the lock costs a few
// nanoseconds per call.
struct SharedService {
  std::mutex mutex;
  FzyJSService service{50000};
};

SharedService& sharedService() {
  static SharedService shared;  // created once, safely, on first use by either operation
  return shared;
}

}  // namespace

FzyJSClient FzyJSClient::liveValue() {
  return FzyJSClient{
      .score =
          [](std::string_view filter, std::string_view candidate) {
            auto& shared = sharedService();
            std::lock_guard lock(shared.mutex);
            return shared.service.score(filter, candidate);
          },
      .scoreOnce = FzyJS::matchScore,
      .ranges =
          [](std::string_view filter, std::string_view candidate) {
            auto& shared = sharedService();
            std::lock_guard lock(shared.mutex);
            return shared.service.ranges(filter, candidate);
          },
      .clearCache =
          [] {
            auto& shared = sharedService();
            std::lock_guard lock(shared.mutex);
            shared.service.clear();
          },
  };
}

}  // namespace QuorKit
