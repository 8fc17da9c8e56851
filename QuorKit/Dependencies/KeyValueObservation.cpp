/*
 * Reports an observed value whose type is not the stream's, naming the key it came from.
 */
#include "QuorKit/Dependencies/KeyValueObservation.h"

#include "Platform/Dependencies/IssueReporting.h"

namespace QuorKit::detail {

void reportObservedTypeMismatch(std::string_view key) {
  platform::reportIssue("observeAsStream: the value of '" + std::string(key) +
                        "' is not of the observed type");
}

}  // namespace QuorKit::detail
