/*
 * Lowercases the text and then strips its spaces, so that "Open File" becomes "openfile".
 */
#include "QuorKit/Features/FuzzyKit/FzyJS/FuzzyNormalized.h"

#include "Platform/Foundation/Unicode.h"

#include <algorithm>

namespace QuorKit {

std::string fuzzyNormalized(std::string_view text) {
  std::string result = platform::unicode::lowercased(text);
  std::erase(result, ' ');
  return result;
}

}  // namespace QuorKit
