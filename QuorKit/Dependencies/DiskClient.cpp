/*
 * Supplies the live disk client, which reads and writes through platform::files.
 */
#include "QuorKit/Dependencies/DiskClient.h"

namespace QuorKit {

DiskClient DiskClient::liveValue() {
  return DiskClient{
      .read = [](URL url) { return platform::files::readFile(url); },
      .write =
          [](Bytes bytes, URL url, DataWritingOptions options) {
            // Each bit is tested separately: rawValue 3 sets both flags, 0 neither, and other bits
            // are ignored.
            platform::files::writeFile(
                url, bytes,
                {.atomic = (options.rawValue & DataWritingOptions::atomic) != 0,
                 .withoutOverwriting =
                     (options.rawValue & DataWritingOptions::withoutOverwriting) != 0});
          },
  };
}

}  // namespace QuorKit
