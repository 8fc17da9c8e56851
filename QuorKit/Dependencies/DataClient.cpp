/*
 * Supplies the live reader, which hands each URL to platform::files::readFile.
 */
#include "QuorKit/Dependencies/DataClient.h"

namespace QuorKit {

DataClient DataClient::liveValue() {
  return DataClient{.contentsOfURL = [](URL url) { return platform::files::readFile(url); }};
}

}  // namespace QuorKit
