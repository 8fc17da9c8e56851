#pragma once

// Building a session's rows: the item tree with its Recents, and the flat list that list-mode
// search scores.

#include <optional>

#include "Features/Global/AppSession.h"
#include "Features/Global/OutlineItem.h"
#include "Packages/UserScriptService/UserScript.h"

namespace Tavrel {

// At most this many rows are repeated under "Recents".
inline constexpr std::size_t kMaximumRecents = 10;

// Rebuilds `session.rootItems` and `session.flatListIndex` from its last read, the scripts of
// its bundle identifier and the frecency store ("frecencyStore"). Nothing else changes.
void buildAppTree(AppSession& session, const UserScriptService::ScriptMap& scriptsByBundleID);

// The Recents copy of a candidate row: a leaf under a `recent` identifier carrying its frecency
// score, or nothing for a row without a URL, without visits, or that is not to be shown.
std::optional<OutlineItem> makeRecentItem(const OutlineItem& row);

}  // namespace Tavrel
