#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/Trust.h"
#include "Platform/Logging/Logger.h"
#include "TestSupport/StalledBus.h"
#include "TestSupport/WaitUntil.h"

namespace platform::ax {
namespace {

using namespace std::chrono_literals;

// Points this process at another session bus for the scope.
class SessionBusAddress final {
 public:
  explicit SessionBusAddress(const std::string& address) {
    if (const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS")) before_ = before;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  ~SessionBusAddress() {
    if (before_) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", before_->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }

 private:
  std::optional<std::string> before_;
};

std::vector<std::string>* gErrors = nullptr;
void recordErrors(void*, LogLevel level, std::string_view, std::string_view,
                  std::string_view message) {
  if (gErrors && level == LogLevel::error) gErrors->emplace_back(message);
}

// A bus that takes the connection and never answers: every trust check returns, bounded, and says
// that it could not check rather than that the process is not trusted; the D-Bus failure is logged
// once, not at every check of a poll.
TEST(TrustCheck, ABusThatNeverAnswersIsNotCheckedAndTheChecksStillReturn) {
  testsupport::StalledBus bus;
  SessionBusAddress pointed(bus.address());
  std::vector<std::string> errors;
  gErrors = &errors;
  setLogSinkForTesting(&recordErrors, nullptr);

  struct Outcome {
    std::atomic<bool> done{false};
    bool trusted = true;
    TrustCheck first, second;
  };
  auto outcome = std::make_shared<Outcome>();
  // On a thread of its own: a check that never returns must fail this test, not hold it.
  std::thread([outcome] {
    outcome->trusted = AXIsProcessTrusted();
    outcome->first = checkProcessTrust(false);
    outcome->second = checkProcessTrust(true);
    outcome->done = true;
  }).detach();
  const bool returned = testsupport::waitUntil([&] { return outcome->done.load(); }, 60s);
  setLogSinkForTesting(nullptr, nullptr);
  gErrors = nullptr;
  ASSERT_TRUE(returned) << "a trust check against a bus that never answers did not return";

  EXPECT_FALSE(outcome->trusted);
  EXPECT_FALSE(outcome->first.trusted);
  EXPECT_FALSE(outcome->second.trusted);
  EXPECT_NE(outcome->first.failure.find("did not authenticate"), std::string::npos)
      << outcome->first.failure;
  ASSERT_EQ(errors.size(), 1u) << "one line for one failure, however often it is checked";
  EXPECT_NE(errors[0].find(outcome->first.failure), std::string::npos) << errors[0];
  EXPECT_GE(bus.connections(), 1u);
}

TEST(TrustCheck, WithoutASessionBusAddressNothingIsCheckedAndNothingAutolaunched) {
  SessionBusAddress pointed("");
  const auto check = checkProcessTrust(false);
  EXPECT_FALSE(check.trusted);
  EXPECT_NE(check.failure.find("DBUS_SESSION_BUS_ADDRESS"), std::string::npos) << check.failure;
}

}  // namespace
}  // namespace platform::ax
