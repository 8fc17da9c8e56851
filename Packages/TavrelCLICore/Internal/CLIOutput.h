#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace TavrelCLICore {

// One printed menu item.
struct CLIItem {
  std::string title;
  std::vector<std::string> path;
  std::vector<int> indices;
  std::optional<std::string> shortcut;
  std::optional<std::string> mark;
  std::optional<std::string> bundleId;

  bool operator==(const CLIItem&) const = default;
};

struct CLIOutput {
  std::vector<CLIItem> items;

  bool operator==(const CLIOutput&) const = default;
};

// Compact JSON: {"items":[{"title":...,"path":[...],"indices":[...],"shortcut":...}]}. Absent
// values are left out, "/" is written as "\/", other characters are escaped only where JSON
// requires it. Throws std::invalid_argument when a string is not valid UTF-8, before anything is
// written.
void writeJSON(std::ostream& out, const CLIOutput& output);
std::string encodeJSON(const CLIOutput& output);
// Throws std::invalid_argument when a string of `output` is not valid UTF-8.
void checkJSONText(const CLIOutput& output);

}  // namespace TavrelCLICore
