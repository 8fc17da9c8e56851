/*
 * Compares two versions by cutting each into runs of digits and runs of text, then walking both
 * lists in step until a pair differs. When one list ends first, the rest of the other decides.
 * Letter case matters, as text runs compare by character code.
 */
#include "QuorKitPrivate/UpdaterExtras/Internal/VersionComparison.h"

#include <cctype>
#include <string>
#include <vector>

namespace UpdaterExtras {

namespace {

enum class PartKind { number, text, separator };

struct Part {
  PartKind kind;
  std::string text;
};

PartKind kindOf(char c) {
  // The cast is needed because isdigit and isspace are undefined for negative char values.
  if (std::isdigit(static_cast<unsigned char>(c))) return PartKind::number;
  if (c == '.' || c == '-' || c == '_' || c == '+' || std::isspace(static_cast<unsigned char>(c)))
    return PartKind::separator;
  return PartKind::text;
}

std::vector<Part> split(std::string_view version) {
  std::vector<Part> parts;
  for (char c : version) {
    const auto kind = kindOf(c);
    if (kind == PartKind::separator) {
      // The marker keeps "1.2" from running together into one number, 12.
      parts.push_back({PartKind::separator, {}});
      continue;
    }
    if (!parts.empty() && parts.back().kind == kind) {
      parts.back().text.push_back(c);
    } else {
      parts.push_back({kind, std::string(1, c)});
    }
  }
  // Separators only delimit; drop them so "1.2" and "1..2" mean the same.
  std::vector<Part> out;
  for (auto& part : parts) {
    if (part.kind != PartKind::separator) out.push_back(std::move(part));
  }
  return out;
}

int compareNumbers(const std::string& a, const std::string& b) {
  const auto strip = [](const std::string& s) {
    const auto first = s.find_first_not_of('0');
    return first == std::string::npos ? std::string() : s.substr(first);
  };
  const auto x = strip(a), y = strip(b);
  // Without leading zeros the longer number is the larger, so "007" against "12" becomes "7"
  // against "12". Nothing is converted to an integer, so long build numbers cannot overflow.
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
}

}  // namespace

int compareVersions(std::string_view lhs, std::string_view rhs) {
  const auto a = split(lhs), b = split(rhs);
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Part* x = i < a.size() ? &a[i] : nullptr;
    const Part* y = i < b.size() ? &b[i] : nullptr;
    // A missing part is a zero next to a number, and the plain release next to a suffix.
    if (!x) {
      if (y->kind == PartKind::text) return 1;
      if (compareNumbers("0", y->text) != 0) return -1;
      continue;
    }
    if (!y) {
      if (x->kind == PartKind::text) return -1;
      if (compareNumbers(x->text, "0") != 0) return 1;
      continue;
    }
    // In the same place a number ranks above text: "1.0.1" comes after "1.0b1".
    if (x->kind != y->kind) return x->kind == PartKind::number ? 1 : -1;
    const int c =
        x->kind == PartKind::number ? compareNumbers(x->text, y->text) : x->text.compare(y->text);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return 0;
}

}  // namespace UpdaterExtras
