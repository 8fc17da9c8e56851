/*
 * Builds the client's two values: one whose operations are unimplemented placeholders, and a live
 * one that starts from those placeholders and replaces both with the service's functions.
 */
#include "Packages/UserScriptService/UserScriptManagerClient.h"

#include "Platform/Dependencies/Unimplemented.h"

namespace UserScriptService {

UserScriptManagerClient::UserScriptManagerClient()
    : scripts(platform::unimplemented<platform::Task<ScriptScanStream>()>(
          "UserScriptManagerClient.scripts")),
      execute(platform::unimplemented<platform::Task<void>(URL)>("UserScriptManagerClient.execute",
                                                                 platform::unimplementedThrows)) {}

UserScriptManagerClient UserScriptManagerClient::liveValue() {
  UserScriptManagerClient client;
  // A lambda, because a std::function cannot carry the default argument: this call fills in
  // kScriptsWatchLatency.
  client.scripts = [] { return UserScriptService::scripts(); };
  client.execute = [](URL url) { return UserScriptService::execute(std::move(url)); };
  return client;
}

}  // namespace UserScriptService
