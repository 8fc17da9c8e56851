#pragma once

#include "QuorKit/Dependencies/SymbolicHotKeysClient.h"
#include "QuorKit/Features/HotKeyManager/Modifiers.h"

namespace QuorKit {

// Whether the desktop may take `hotKey` before this program sees it: an enabled entry of the
// desktop's table with that key and modifiers, or a grab another client holds. A combination the
// shared hot-key manager holds is ours, and the grab probe cannot tell it apart, so it is not
// probed.
bool isSystemHotKey(const SymbolicHotKeysClient& client, const HotKey& hotKey);

}  // namespace QuorKit
