#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "Branchwise/Logging.h"
#include "Platform/Defaults/DefaultsStore.h"

namespace {

// The switch follows the process's own user defaults, and only a stored Boolean turns it on.
TEST(BranchwiseLoggingSwitch, ReadsTheStandardUserDefaults) {
  const auto home =
      std::filesystem::temp_directory_path() / ("branchwise-switch-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  auto defaults = platform::DefaultsStore::standard();

  EXPECT_FALSE(Branchwise::isLoggingEnabled());
  defaults->set(Branchwise::kLoggingEnabledKey, platform::DefaultsValue(true));
  EXPECT_TRUE(Branchwise::isLoggingEnabled());
  defaults->set(Branchwise::kLoggingEnabledKey, platform::DefaultsValue(std::string("YES")));
  EXPECT_FALSE(Branchwise::isLoggingEnabled());

  Branchwise::setBooleanDefaultReader([](std::string_view) { return std::optional<bool>(true); });
  EXPECT_TRUE(Branchwise::isLoggingEnabled());
  Branchwise::setBooleanDefaultReader({});
  EXPECT_FALSE(Branchwise::isLoggingEnabled()) << "an empty reader restores the defaults";
  // The store writes on a thread of its own: removing the folder under a write in flight made
  // remove_all fail now and then. Wait for the writes first.
  defaults->flush();
  std::error_code error;
  std::filesystem::remove_all(home, error);
  EXPECT_FALSE(error) << error.message();
}

}  // namespace
