/*
 * Builds sessions and the flat search entries made from tree rows, and compares sessions. The path
 * components of a row are split into a title and a subtitle, once for the text shown and once more
 * for the text searched if the two differ.
 */
#include "Features/Global/AppSession.h"

#include "Platform/Foundation/Unicode.h"

namespace Tavrel {

namespace {

// clang-format off
constexpr int         kContextualDepth      = 4;  // rows this deep show their parent in the title
constexpr std::size_t kContextualComponents = 2;
// clang-format on

std::string join(std::vector<std::string>::const_iterator begin,
                 std::vector<std::string>::const_iterator end) {
  std::string out;
  for (auto it = begin; it != end; ++it) {
    if (it != begin) out += kPathSeparator;
    out += *it;
  }
  return out;
}

}  // namespace

ContextualTitle contextualTitle(const std::string& title,
                                const std::vector<std::string>& pathComponents, int depth) {
  // Components File, Export, Images, PNG at depth 4 give the title "Images › PNG" and the subtitle
  // "File › Export". Asking for more than two components keeps the split inside the vector and
  // leaves at least one for the subtitle.
  if (depth >= kContextualDepth && pathComponents.size() > kContextualComponents) {
    const auto split = pathComponents.end() - kContextualComponents;
    return {join(split, pathComponents.end()), join(pathComponents.begin(), split)};
  }
  // An empty vector has no last component to step back to, so the range is then empty too.
  const auto last = pathComponents.empty() ? pathComponents.end() : pathComponents.end() - 1;
  return {title, join(pathComponents.begin(), last)};
}

AppSession::FlatListEntry AppSession::FlatListEntry::make(const OutlineItem& row) {
  auto shown = Tavrel::contextualTitle(row.title, row.pathComponents, row.depth);
  std::optional<std::string> searched;
  if (row.searchTitle != row.title)
    searched = Tavrel::contextualTitle(row.searchTitle, row.pathComponents, row.depth).title;
  FlatListEntry entry{std::move(shown.title), std::move(shown.subtitle), std::move(searched),
                      row.id};
  // Prepared last, because searchTitle() picks between two members of the finished entry.
  entry.preparedSearchTitle = QuorKit::FzyJS::prepare(entry.searchTitle());
  return entry;
}

AppSession AppSession::make(std::optional<std::string> bundleID) {
  AppSession session;
  session.bundleID = std::move(bundleID);
  return session;
}

bool operator==(const AppSession& a, const AppSession& b) {
  return a.bundleID == b.bundleID && a.menuBarResult == b.menuBarResult &&
         a.rootItems == b.rootItems && a.flatListIndex == b.flatListIndex && a.scope == b.scope &&
         platform::unicode::canonicallyEqual(a.query, b.query) && a.selectionID == b.selectionID &&
         a.expandedItemIDs == b.expandedItemIDs && a.saveDate == b.saveDate &&
         a.isFetching == b.isFetching;
}

}  // namespace Tavrel
