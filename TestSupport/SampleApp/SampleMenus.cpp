/*
 * Walks the pre-order menu table by comparing depths, since entries store no parent or child
 * links. Paths of display titles connect the lookups: titlePath builds one from an index,
 * findEntry resolves one level by level, and pressRecordLine flattens one into a log line.
 * Generated items are computed from their number alone, so they need no table or shared state.
 */
#include "TestSupport/SampleApp/SampleMenus.h"

#include <charconv>
#include <cstdlib>
#include <optional>

namespace testsupport::sample {

std::string displayTitle(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  for (std::size_t i = 0; i < title.size(); ++i) {
    // A final lone '&' has nothing to mark and is kept as it is.
    if (title[i] == '&' && i + 1 < title.size()) {
      ++i;  // "&&" keeps the second '&'; "&x" keeps x
    }
    out.push_back(title[i]);
  }
  return out;
}

int parentIndex(std::size_t i) {
  const int depth = kMenus[i].depth;
  // The nearest shallower entry above is the parent. At depth 0 the search is for depth -1, which
  // no entry has, so it ends at -1.
  for (std::size_t j = i; j-- > 0;) {
    if (kMenus[j].depth == depth - 1) return static_cast<int>(j);
  }
  return -1;
}

std::vector<std::size_t> allChildIndices(int parent) {
  std::vector<std::size_t> out;
  const int depth = parent < 0 ? 0 : kMenus[static_cast<std::size_t>(parent)].depth + 1;
  const std::size_t begin = parent < 0 ? 0 : static_cast<std::size_t>(parent) + 1;
  // The first entry shallower than the children ends the subtree; deeper ones are passed over as
  // grandchildren. For parent -1 the depth is 0, so the scan covers the whole table.
  for (std::size_t i = begin; i < kMenuCount && kMenus[i].depth >= depth; ++i) {
    if (kMenus[i].depth == depth) out.push_back(i);
  }
  return out;
}

std::vector<std::size_t> childIndices(int parent) {
  std::vector<std::size_t> out = allChildIndices(parent);
  std::erase_if(out, [](std::size_t i) { return !kMenus[i].visible; });
  return out;
}

std::vector<std::string> titlePath(std::size_t i) {
  std::vector<std::string> path;
  for (int j = static_cast<int>(i); j >= 0; j = parentIndex(static_cast<std::size_t>(j))) {
    path.insert(path.begin(), displayTitle(kMenus[static_cast<std::size_t>(j)].title));
  }
  return path;
}

// Hidden entries and separators never match, the first of equal titles wins, and an empty path
// gives -1.
int findEntry(const std::vector<std::string>& path) {
  int parent = -1;
  for (const std::string& title : path) {
    int found = -1;
    for (std::size_t i : childIndices(parent)) {
      if (kMenus[i].kind != EntryKind::separator && displayTitle(kMenus[i].title) == title) {
        found = static_cast<int>(i);
        break;
      }
    }
    if (found < 0) return -1;
    parent = found;
  }
  return parent;
}

std::string pressRecordLine(const std::vector<std::string>& path) {
  std::string line;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) line += " > ";
    for (char c : path[i]) {
      if (c == '\\') {
        line += "\\\\";
      } else if (c == '\n') {
        line += "\\n";
      } else {
        line.push_back(c);
      }
    }
  }
  return line;
}

namespace {

// Positions inside a group of kGeneratedGroupSize.
// clang-format off
struct GeneratedLayout {
  int disabled;
  int hidden;
  int firstRadio;  // and the next one; the first is checked
  int checkable;   // checked
};
// Positions count from 0 and must stay below kGeneratedGroupSize to be reached.
inline constexpr GeneratedLayout kGeneratedLayout = {
  .disabled   = 17,
  .hidden     = 19,
  .firstRadio = 21,
  .checkable  = 23,
};
// clang-format on

std::optional<int> number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit, so checking end rejects "12ms"; it also accepts a
  // minus sign, hence the test for negatives.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0)
    return std::nullopt;
  return value;
}

}  // namespace

std::string GeneratedItem::pressRecord() const {
  return pressRecordLine({std::string(kGeneratedMenuTitle), group, title});
}

// For k = 42, at is 17: "Generated Item 43" in "Group 2", disabled and without a shortcut.
GeneratedItem generatedItem(int k) {
  const int at = k % kGeneratedGroupSize;
  GeneratedItem item;
  item.group = "Group " + std::to_string(k / kGeneratedGroupSize + 1);
  item.title = "Generated Item " + std::to_string(k + 1);
  // Shortcuts repeat every 60 items: k = 0 and k = 60 both get F1.
  if (k % 5 == 0) item.shortcut = "Ctrl+Alt+Shift+F" + std::to_string(k % 12 + 1);
  item.enabled = at != kGeneratedLayout.disabled;
  item.visible = at != kGeneratedLayout.hidden;
  if (at == kGeneratedLayout.firstRadio || at == kGeneratedLayout.firstRadio + 1) {
    item.kind = EntryKind::radio;
    item.checked = at == kGeneratedLayout.firstRadio;
  } else if (at == kGeneratedLayout.checkable) {
    item.kind = EntryKind::checkable;
    item.checked = true;
  }
  return item;
}

int busyMilliseconds(std::string_view option) {
  if (auto ms = number(option)) return *ms;
  if (const char* env = std::getenv("TAVREL_SAMPLE_BUSY_MS")) {
    if (auto ms = number(env)) return *ms;
  }
  return kDefaultBusyMilliseconds;
}

std::string numberedRecentTitle(std::size_t number, std::string_view file) {
  return std::to_string(number) + ".  " + std::string(file);
}

// Paths hold display titles, "View" rather than "&View", the form findEntry compares.
std::vector<ShortcutPress> shortcutPresses() {
  return {
      {"Ctrl++, on the keymap's second level", {}, {"View", "Zoom In"}, false},
      {"Ctrl+A typed after the hold's limit",
       {"--answer-delay-ms", "700", "--answer-delay-on-hup"},
       {"Edit", "Select All"},
       true},
  };
}

}  // namespace testsupport::sample
