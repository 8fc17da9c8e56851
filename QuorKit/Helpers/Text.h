#pragma once

#include <string>
#include <string_view>

namespace QuorKit {

// U+FFFC OBJECT REPLACEMENT CHARACTER alone (EF BF BC); callers that need it followed by a space
// append the space themselves.
inline constexpr std::string_view kObjectReplacementCharacter = "\xEF\xBF\xBC";
const std::string& objectReplacementCharacter();

}  // namespace QuorKit
