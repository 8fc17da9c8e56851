#pragma once

#include <string>
#include <vector>

#include "QuorKit/Features/HotKeyManager/Key.h"
#include "QuorKit/Features/HotKeyManager/Modifiers.h"

namespace QuorKitPrivate {

// The key's name: the short form is a symbol where the key has one ("↩"), the long form adds the
// name ("Return (↩)"). Keys without a symbol have one name in both forms ("F5", "Keypad Clear").
std::string displayName(QuorKit::Key key, bool longForm);

// Whether the key list offers `key` on a keyboard with the enabled XKB layouts `layouts` ("us",
// "jp"): the keys only Japanese keyboards have (Yen, Underscore, Keypad Comma, Eisu, Kana) only
// when one of them is Japanese; every other key always.
bool isOfferedKey(QuorKit::Key key, const std::vector<std::string>& layouts);

// A shortcut as the recorder shows it: its modifiers, then the key's short name. Messages about a
// shortcut name it the same way.
std::string displayText(const QuorKit::HotKey& hotKey);

}  // namespace QuorKitPrivate
