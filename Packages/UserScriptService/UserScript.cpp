#include "Packages/UserScriptService/UserScript.h"

namespace {

void combine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

std::size_t std::hash<UserScriptService::UserScript>::operator()(
    const UserScriptService::UserScript& script) const {
  std::size_t seed = std::filesystem::hash_value(script.url);
  const std::hash<std::string> text;
  for (const auto* field : {&script.title, &script.kind, &script.bundleIdentifier,
                            &script.owningAppDisplayName, &script.iconPath}) {
    combine(seed, text(*field));
  }
  return seed;
}
