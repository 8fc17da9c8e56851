#pragma once

#include <string>

#include "QuorKit/Features/HotKeyManager/Key.h"

namespace QuorKitPrivate {

// The key's name: the short form is a symbol where the key has one ("↩"), the long form adds the
// name ("Return (↩)"). Keys without a symbol have one name in both forms ("F5", "Keypad Clear").
std::string displayName(QuorKit::Key key, bool longForm);

}  // namespace QuorKitPrivate
