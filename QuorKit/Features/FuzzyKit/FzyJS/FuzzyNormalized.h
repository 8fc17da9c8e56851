#pragma once

#include <string>
#include <string_view>

namespace QuorKit {

// The form in which queries and candidates reach the fuzzy-match client: lowercased with the
// Unicode default mapping, with every U+0020 removed (other white space stays).
std::string fuzzyNormalized(std::string_view text);

}  // namespace QuorKit
