/*
 * Rates how well a needle matches a haystack, ranking matches at the starts of words higher. The
 * Score constructor settles the simple cases itself (empty, not contained, equal, long) and hands
 * the rest to wordBoundaryRank. That function tabulates which needle character matches which
 * haystack character, narrows the columns left to each needle character, picks runs from left to
 * right and folds them into one number. Matching works on user-perceived characters, the length
 * limit on bytes.
 */
#include "QuorKit/Features/FuzzyKit/Score.h"

#include "Platform/Foundation/Unicode.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <optional>
#include <string>

namespace QuorKit {
namespace {

namespace uc = platform::unicode;

// The code point of a character made of exactly one scalar.
std::optional<UChar32> singleScalar(std::string_view c) {
  // `c` must not be empty: U8_NEXT reads a byte before it compares the index with the length.
  // Ill-formed input gives a negative code point, and `i` stops short of the length when more
  // scalars follow.
  const auto* bytes = reinterpret_cast<const uint8_t*>(c.data());
  const auto length = static_cast<int32_t>(c.size());
  int32_t i = 0;
  UChar32 cp;
  U8_NEXT(bytes, i, length, cp);
  if (cp < 0 || i != length) return std::nullopt;
  return cp;
}

// ASCII letters and digits only: "é" is not a word character here, by design of the rank.
bool isWordCharacter(std::string_view c) {
  if (c.size() != 1) return false;
  const char ch = c[0];
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
}

bool isUppercase(std::string_view c) {
  const auto scalar = singleScalar(c);
  if (scalar && u_hasBinaryProperty(*scalar, UCHAR_UPPERCASE)) return true;
  const bool upperStable = uc::canonicallyEqual(uc::uppercased(c), c);
  const bool cased = (scalar && u_hasBinaryProperty(*scalar, UCHAR_CASED)) || !upperStable ||
                     !uc::canonicallyEqual(uc::lowercased(c), c);
  return upperStable && cased;
}

// One key per character, each lowercased on its own, so key i belongs to character i of the split
// text; wordBoundaryRank relies on this to pair keys with boundary flags.
std::vector<std::string> canonicalKeys(std::string_view text, bool lowercase) {
  std::vector<std::string> keys;
  for (const std::string_view c : uc::graphemeClusters(text)) {
    keys.push_back(uc::nfc(lowercase ? uc::lowercased(c) : std::string(c)));
  }
  return keys;
}

std::size_t utf8Count(std::string_view text) {
  return text.size();
}

}  // namespace

bool containsInOrder(std::string_view haystack, std::string_view needle) {
  const std::vector<std::string> h = canonicalKeys(haystack, false);
  std::size_t k = 0;
  // Taking the earliest match leaves the most haystack for the rest, so no backtracking is needed.
  // Each haystack character serves once: "aa" is not found in "a".
  for (const std::string& wanted : canonicalKeys(needle, false)) {
    while (k < h.size() && h[k] != wanted) ++k;
    if (k == h.size()) return false;
    ++k;
  }
  return true;
}

Score::Score(std::string_view needle, std::string_view haystack) {
  if (needle.empty()) {
    rank = 1;
    return;
  }
  if (!containsInOrder(uc::lowercased(haystack), uc::lowercased(needle))) return;
  if (uc::canonicallyEqual(needle, haystack)) {
    rank = 1;
    ranges = {{0, uc::graphemeCount(needle)}};
    return;
  }
  const double needleBytes = static_cast<double>(utf8Count(needle));
  const double haystackBytes = static_cast<double>(utf8Count(haystack));
  // Long inputs get a cheap ratio in place of the quadratic routine.
  if (haystackBytes * needleBytes > 8096) {
    // Ten bytes against 1000 give a product of 10000, so the rank is 0.01 and `ranges` stays
    // empty.
    rank = needleBytes / haystackBytes;
    return;
  }
  *this = wordBoundaryRank(needle, haystack);
}

Score wordBoundaryRank(std::string_view needle, std::string_view haystack) {
  const std::vector<std::string_view> hay = uc::graphemeClusters(haystack);
  const std::vector<std::string> needleKeys = canonicalKeys(needle, true);
  const std::vector<std::string> hayKeys = canonicalKeys(haystack, true);
  const long n = static_cast<long>(needleKeys.size());
  const long m = static_cast<long>(hayKeys.size());
  if (n == 0 || m == 0) return {};

  std::vector<bool> boundary(static_cast<std::size_t>(m));
  long boundaryCount = 0;
  bool afterSeparator = true;
  // In "foo-bar" the "b" is a boundary, in "foo.bar" and "don't" the letter after the mark is not,
  // and in "fooBar" the "B" is one by its case.
  for (long j = 0; j < m; ++j) {
    const std::string_view c = hay[static_cast<std::size_t>(j)];
    const bool word = isWordCharacter(c);
    const bool b = (word && afterSeparator) || isUppercase(c);
    boundary[static_cast<std::size_t>(j)] = b;
    boundaryCount += b ? 1 : 0;
    afterSeparator = !(word || c == "'" || c == ".");
  }

  // Row i is a needle character, column j a haystack character; 0 means no match. The first pass
  // stores the length of the diagonal run ending at the cell. [F(i), E(i)) is the window of
  // columns row i may use.
  std::vector<long> runs(static_cast<std::size_t>(n * m), 0);
  const auto L = [&](long i, long j) -> long& { return runs[static_cast<std::size_t>(i * m + j)]; };
  std::vector<long> first(static_cast<std::size_t>(n), m);
  std::vector<long> last(static_cast<std::size_t>(n), 0);
  const auto F = [&](long i) -> long& { return first[static_cast<std::size_t>(i)]; };
  const auto E = [&](long i) -> long& { return last[static_cast<std::size_t>(i)]; };

  for (long i = 0; i < n; ++i) {
    for (long j = i == 0 ? 0 : F(i - 1) + 1; j < m; ++j) {
      if (needleKeys[static_cast<std::size_t>(i)] != hayKeys[static_cast<std::size_t>(j)]) continue;
      L(i, j) = i > 0 && j > 0 ? L(i - 1, j - 1) + 1 : 1;
      F(i) = std::min(F(i), j);
      E(i) = std::max(E(i), j + 1);
    }
    // A needle character with no column: the needle is not contained, and the next row's scan
    // would start past the end of the haystack.
    if (F(i) == m) return {};
  }

  // Trims from the last row up, so that each character's last match lies before that of its
  // successor. For "ab" in "aba" the second "a" has no "b" after it, and E(0) drops from 3 to 1.
  for (long j = n - 1; j >= 1; --j) {
    if (E(j) - 1 < E(j - 1)) {
      if (F(j - 1) >= E(j) - 1) {
        E(j - 1) = std::min(F(j - 1), E(j) - 1);
      } else {
        long c = E(j) - 2;
        while (c >= F(j - 1) && L(j - 1, c) == 0) --c;
        E(j - 1) = c + 1;
      }
    }
  }
  // These two passes turn "length up to here" into "length from here on", which the choice of runs
  // reads. A run of three goes from 1, 2, 3 to 3, 3, 3 and then to 3, 2, 1, so the first must go
  // up the rows and the second down.
  for (long i = n - 1; i >= 1; --i) {
    for (long j = std::max(F(i), 1L); j < E(i); ++j) {
      if (L(i, j) != 0 && L(i - 1, j - 1) != 0) L(i - 1, j - 1) = L(i, j);
    }
  }
  for (long i = 0; i < n; ++i) {
    for (long k = F(i); k < E(i); ++k) {
      if (L(i, k) > 1 && i + 1 < n && k + 1 < m) L(i + 1, k + 1) = L(i, k) - 1;
    }
  }

  const auto windowHasBoundaryMatch = [&](long row) {
    for (long c = F(row); c < E(row); ++c) {
      if (L(row, c) != 0 && boundary[static_cast<std::size_t>(c)]) return true;
    }
    return false;
  };

  long covered = 0;  // t: boundary flags covered by the chosen runs
  long firstStart = 0;
  std::vector<TextRange> ranges;
  for (long v = 0; v < n;) {
    long start = 0;
    long length = 0;
    bool onBoundary = false;
    for (long p = F(v); p < E(v); ++p) {
      if (L(v, p) != 0 && boundary[static_cast<std::size_t>(p)]) {
        start = p;
        length = L(v, p);
        onBoundary = true;
        break;
      }
    }
    // The first match on a boundary wins over a longer run elsewhere; without one, the longest run
    // wins and the leftmost of equals. Only runs that start on a boundary add to `covered`.
    if (onBoundary) {
      for (long q = start; q < std::min(start + length, m); ++q) {
        covered += boundary[static_cast<std::size_t>(q)] ? 1 : 0;
      }
    } else if (F(v) < E(v)) {
      for (long p = F(v); p < E(v); ++p) {
        if (L(v, p) > length) {
          start = p;
          length = L(v, p);
        }
      }
    }
    if (v == 0) firstStart = start;

    long end = start + 1;
    long next = n;
    if (v != n - 1) {
      const long count = length < 2 ? 1 : length;
      for (long l = 1;; ++l) {
        if (v + l >= n) {
          end = start + l;
          break;
        }
        // Keeps later needle characters to the right of this run, so the ranges come out in
        // increasing order.
        F(v + l) = std::max(F(v + l), start + l);
        if (l == count) {
          end = start + count;
          next = v + count;
          break;
        }
        // The window test comes first: it is false for an empty window, and only a non-empty
        // window guarantees that F(v + l) names a haystack character.
        if (n <= 3 && windowHasBoundaryMatch(v + l) &&
            !boundary[static_cast<std::size_t>(F(v + l))]) {
          // Cuts the run so that the next character can reach its boundary: "fb" in "fbBar" takes
          // "f" and then "B", not "fb".
          end = start + l;
          next = v + l;
          break;
        }
      }
    }
    ranges.push_back({static_cast<std::size_t>(start), static_cast<std::size_t>(end)});
    v = next;
  }

  const double w = static_cast<double>(n);
  const double k = static_cast<double>(ranges.size());
  const double t = static_cast<double>(covered);
  const double D = (w + 1) * w + 1;
  const double I = covered == n ? D - 1 : D - ((w - t) + k * w);
  const double md = static_cast<double>(m);
  // Without any boundary in the haystack nothing can be covered: the share is 0, not 0 / 0.
  const double share = boundaryCount == 0 ? 0 : t / static_cast<double>(boundaryCount);
  const double rank =
      (share / (4 * D) + (I / D + ((md - static_cast<double>(firstStart)) / md) / (2 * D))) +
      (w / md) / (8 * D);
  return {rank, std::move(ranges)};
}

}  // namespace QuorKit
