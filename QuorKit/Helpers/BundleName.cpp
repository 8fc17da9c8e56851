#include "QuorKit/Helpers/BundleName.h"

namespace QuorKit {

std::string bundleName(const Bundle& bundle) {
  if (bundle.info) {
    if (auto it = bundle.info->find(std::string(kBundleNameKey)); it != bundle.info->end()) {
      return it->second;
    }
  }
  return std::string(kFallbackBundleName);
}

const std::string& mainBundleName() {
  // The process's own bundle, like the platform's main bundle: not a dependency a test overrides,
  // so the cached value cannot come from a scope that has since ended.
  static const std::string name = bundleName(BundleClient::liveValue().main());
  return name;
}

}  // namespace QuorKit
