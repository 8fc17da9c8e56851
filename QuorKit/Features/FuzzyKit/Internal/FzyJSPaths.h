#pragma once

// The scorer with an explicit text path, so that tests can check that the fast paths give exactly
// the results of the general one.

#include "QuorKit/Features/FuzzyKit/Internal/FuzzyText.h"

#include <string_view>
#include <vector>

namespace QuorKit::FzyJS::detail {

bool hasMatch(std::string_view needle, std::string_view haystack, fuzzytext::Path path);
double score(std::string_view needle, std::string_view haystack, fuzzytext::Path path);
std::vector<std::size_t> positions(std::string_view needle, std::string_view haystack,
                                   fuzzytext::Path path);

}  // namespace QuorKit::FzyJS::detail
