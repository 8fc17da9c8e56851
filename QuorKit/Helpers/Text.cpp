/*
 * Hands out the constant as one shared std::string, built on first use.
 */
#include "QuorKit/Helpers/Text.h"

namespace QuorKit {

const std::string& objectReplacementCharacter() {
  static const std::string character(kObjectReplacementCharacter);
  return character;
}

}  // namespace QuorKit
