#pragma once

// The user script service as a dependency client (registry key "userScriptManagerClient").
// Both operations are awaited from the main executor.

#include <filesystem>
#include <functional>
#include <string_view>

#include "Packages/UserScriptService/UserScriptManager.h"
#include "Platform/Concurrency/Task.h"

namespace UserScriptService {

struct UserScriptManagerClient {
  // The current scan, then a new one after every batch of changes below the scripts folder
  // that changes it; see UserScriptService::scripts.
  std::function<platform::Task<ScriptScanStream>()> scripts;
  // Fails with UserScriptError.
  std::function<platform::Task<void>(URL)> execute;

  UserScriptManagerClient();  // the unimplemented value
  static UserScriptManagerClient liveValue();
  static UserScriptManagerClient testValue() { return UserScriptManagerClient{}; }
  static UserScriptManagerClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "userScriptManagerClient";
};

}  // namespace UserScriptService
