#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Platform/Defaults/DefaultsStore.h"

namespace settingstests {

// The standard defaults live in a private folder for the whole test program: the settings and the
// user-defaults client both use the process's standard store, as the application does. Set
// before main() runs, so before the store is first made.
inline const std::filesystem::path& configHome() {
  static const std::filesystem::path folder = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tavrel-settings-tests-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    ::setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(configHome(), ignored);
    });
    return std::filesystem::path(pattern);
  }();
  return folder;
}
inline const bool kConfigHomeReady = !configHome().empty();

// Every test starts from empty standard defaults.
class DefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static platform::DefaultsStore& store() { return *platform::DefaultsStore::standard(); }
  static void clear() {
    for (const auto& [key, value] : store().persistentDomain()) store().remove(key);
  }
};

}  // namespace settingstests
