// Item URLs: menubar://<bundle id>/<parent titles>/<title>, or .../_?id=<identifier> for an item
// whose identifier is unique among its siblings. The string is the persisted frecency key, so
// the encoding below must never change.

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Packages/MenuBarService/Internal/TreeAccess.h"
#include "Packages/MenuBarService/Public/MenuBarService.h"

namespace MenuBarService {

namespace {

constexpr std::string_view kScheme = "menubar://";
constexpr std::string_view kIdentifierSegment = "_";
constexpr std::string_view kIdentifierQueryName = "id";

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// The characters a path segment keeps as they are; '/' is not among them, so one title is one
// segment.
bool isSegmentSafe(unsigned char c) {
  return isUnreserved(c) ||
         std::string_view("!$&'()*+,:=@").find(static_cast<char>(c)) != std::string_view::npos;
}

// A query value keeps fewer: '&', '=', '+' and '#' would change how the query reads.
bool isQueryValueSafe(unsigned char c) {
  return isUnreserved(c) ||
         std::string_view("!$'()*,/:;?@").find(static_cast<char>(c)) != std::string_view::npos;
}

template <class Safe>
std::string percentEncoded(std::string_view text, Safe safe) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (safe(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string encodedSegment(std::string_view segment) {
  return percentEncoded(segment, isSegmentSafe);
}

// A title appended as a relative path: its '/' separate segments.
std::string encodedTitlePath(std::string_view title) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = title.find('/', start);
    out += encodedSegment(title.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

// A bundle identifier that can stand as a URL host unencoded.
bool isUsableHost(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host)
    if (!isUnreserved(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

void MenuBarService::assignItemURLs(const std::optional<std::string>& bundleIdentifier,
                                    MenuItem& tree) {
  if (!bundleIdentifier || !isUsableHost(*bundleIdentifier)) return;
  const std::string base = std::string(kScheme) + *bundleIdentifier + "/";

  std::map<IndexPath, std::string> urls;
  std::vector<const MenuItem*> parents{&tree};
  while (!parents.empty()) {
    const MenuItem& parent = *parents.back();
    parents.pop_back();
    for (auto it = parent.children.rbegin(); it != parent.children.rend(); ++it)
      parents.push_back(&*it);
    if (parent.children.empty()) continue;

    std::string prefix = base;
    for (const auto& title : parent.path) prefix += encodedSegment(title) + "/";

    std::unordered_map<std::string, int> identifierCounts;
    for (const auto& child : parent.children)
      if (child.identifier && !child.identifier->empty()) ++identifierCounts[*child.identifier];

    for (const auto& child : parent.children) {
      if (!child.title || child.title->empty()) continue;
      if (child.identifier && !child.identifier->empty() &&
          identifierCounts[*child.identifier] == 1) {
        urls[child.id] = prefix + std::string(kIdentifierSegment) + "?" +
                         std::string(kIdentifierQueryName) + "=" +
                         percentEncoded(*child.identifier, isQueryValueSafe);
      } else {
        urls[child.id] = prefix + encodedTitlePath(*child.title);
      }
    }
  }
  for (auto& [path, url] : urls)
    if (MenuItem* item = detail::mutableNode(tree, path)) item->url = std::move(url);
}

}  // namespace MenuBarService
