#include "TestSupport/SampleApp/SampleMenus.h"

namespace testsupport::sample {

std::string displayTitle(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  for (std::size_t i = 0; i < title.size(); ++i) {
    if (title[i] == '&' && i + 1 < title.size()) {
      ++i;  // "&&" keeps the second '&'; "&x" keeps x
    }
    out.push_back(title[i]);
  }
  return out;
}

int parentIndex(std::size_t i) {
  const int depth = kMenus[i].depth;
  for (std::size_t j = i; j-- > 0;) {
    if (kMenus[j].depth == depth - 1) return static_cast<int>(j);
  }
  return -1;
}

std::vector<std::size_t> allChildIndices(int parent) {
  std::vector<std::size_t> out;
  const int depth = parent < 0 ? 0 : kMenus[static_cast<std::size_t>(parent)].depth + 1;
  const std::size_t begin = parent < 0 ? 0 : static_cast<std::size_t>(parent) + 1;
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

}  // namespace testsupport::sample
