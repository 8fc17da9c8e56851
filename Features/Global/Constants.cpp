/*
 * Gives the application's name, taken from the main bundle name.
 */
#include "Features/Global/Constants.h"

#include "QuorKit/Helpers/BundleName.h"

namespace Tavrel {

const std::string& applicationName() {
  return QuorKit::mainBundleName();
}

}  // namespace Tavrel
