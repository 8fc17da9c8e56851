/*
 * Hashes a script over the same six fields that its defaulted equality compares, so equal scripts
 * get equal hashes in unordered containers.
 */
#include "Packages/UserScriptService/UserScript.h"

#include "Platform/Foundation/Hashing.h"

std::size_t std::hash<UserScriptService::UserScript>::operator()(
    const UserScriptService::UserScript& script) const {
  std::size_t seed = std::filesystem::hash_value(script.url);
  for (const auto* field : {&script.title, &script.kind, &script.bundleIdentifier,
                            &script.owningAppDisplayName, &script.iconPath}) {
    platform::hashCombine(seed, *field);
  }
  return seed;
}
