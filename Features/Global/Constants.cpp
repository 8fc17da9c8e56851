#include "Features/Global/Constants.h"

#include "QuorKit/Helpers/BundleName.h"

namespace Tavrel {

const std::string& applicationName() {
  return QuorKit::mainBundleName();
}

const std::string& helpURL() {
  static const std::string url = "https://tavrel.quenmoss.com/help";
  return url;
}

}  // namespace Tavrel
