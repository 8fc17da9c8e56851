/*
 * Tests whether the characters of a needle occur in order in a haystack, scores the best placement
 * and finds its positions. Plain ASCII takes a route that works on bytes in fixed buffers; other
 * text is split into characters whose ids come from one interner for both strings. Either route
 * yields a Pair for the same row recurrence, in which D is the best score with the needle
 * character placed exactly at a column and M the best up to that column. Scoring keeps two rows,
 * while positions need the full matrices to walk back through.
 */
#include "QuorKit/Features/FuzzyKit/FzyJS/FzyJS.h"

#include "QuorKit/Features/FuzzyKit/Internal/FzyJSPaths.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace QuorKit::FzyJS {
namespace {

using fuzzytext::Path;

// The character before the first one is taken to be "/".
constexpr uint8_t kSlashTraits =
    fuzzytext::kSlash | fuzzytext::kLowerStable | fuzzytext::kUpperStable;

// The order of the tests decides when several apply: in "/Foo" the F follows a slash and gets the
// slash bonus, not the one for a capital.
double bonusFor(uint8_t previous, uint8_t current) {
  if (previous & fuzzytext::kSlash) return scoreMatchSlash;
  if (previous & fuzzytext::kWordSeparator) return scoreMatchWord;
  if (previous & fuzzytext::kDot) return scoreMatchDot;
  // Not "lowercase then uppercase": caseless characters qualify on either side.
  if ((previous & fuzzytext::kLowerStable) && (current & fuzzytext::kUpperStable)) {
    return scoreMatchCapital;
  }
  return 0;
}

// A character without case carries both stable flags. So the 1 in "a1" earns the capital bonus,
// while the 1 in "A1" does not, because "A" is not stable under lowercasing.
constexpr std::array<uint8_t, 128> kAsciiTraits = [] {
  std::array<uint8_t, 128> table{};
  for (int c = 0; c < 128; ++c) {
    uint8_t t = 0;
    if (c == '/') t |= fuzzytext::kSlash;
    if (c == '-' || c == '_' || c == ' ') t |= fuzzytext::kWordSeparator;
    if (c == '.') t |= fuzzytext::kDot;
    if (!(c >= 'A' && c <= 'Z')) t |= fuzzytext::kLowerStable;
    if (!(c >= 'a' && c <= 'z')) t |= fuzzytext::kUpperStable;
    table[static_cast<std::size_t>(c)] = t;
  }
  return table;
}();

constexpr std::array<uint8_t, 128> kAsciiLower = [] {
  std::array<uint8_t, 128> table{};
  for (int c = 0; c < 128; ++c) {
    table[static_cast<std::size_t>(c)] = static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return table;
}();

// The character must be ASCII, since the table has 128 entries.
uint8_t asciiLower(char c) {
  return kAsciiLower[static_cast<unsigned char>(c)];
}

// One needle and haystack, lowercased, with the haystack's bonus list. n <= m <= the limit.
template <class T>
struct Pair {
  // The pointers are borrowed: the buffers behind them must outlive the pair and stay unchanged
  // while it is used.
  const T* needle;
  std::size_t n;
  const T* haystack;
  std::size_t m;
  const double* bonus;
};

// The recurrence of one matrix row; `Out` receives D and M cell by cell.
template <class T, class PreviousD, class PreviousM, class Out>
void fillRow(const Pair<T>& p, std::size_t i, PreviousD previousD, PreviousM previousM, Out out) {
  // Once the last needle character is placed, the columns after it cost the trailing gap; between
  // needle characters the inner gap applies.
  const double gap = i == p.n - 1 ? scoreGapTrailing : scoreGapInner;
  const T needleCharacter = p.needle[i];
  // Carries M from the column to the left; scoreMin stands for no placement so far.
  double prev = scoreMin;
  for (std::size_t j = 0; j < p.m; ++j) {
    if (needleCharacter == p.haystack[j]) {
      // Stays scoreMin for a later needle character in column 0, which has no room before it for
      // the earlier ones.
      double s = scoreMin;
      if (i == 0) {
        // Each skipped column costs one leading gap, so a first match in column 3 pays three of
        // them.
        s = p.bonus[j] + static_cast<double>(j) * scoreGapLeading;
      } else if (j > 0) {
        // Either the earlier characters end anywhere to the left and this position earns its own
        // bonus, or the previous one sits in the very next column to the left and the consecutive
        // score is earned instead of the bonus.
        s = std::max(previousM(j - 1) + p.bonus[j], previousD(j - 1) + scoreMatchConsecutive);
      }
      prev = std::max(s, prev + gap);
      out(j, s, prev);
    } else {
      prev = prev + gap;
      out(j, scoreMin, prev);
    }
  }
}

template <class T>
void fillMatrices(const Pair<T>& p, Matrix& D, Matrix& M) {
  for (std::size_t i = 0; i < p.n; ++i) {
    // Row 0 has no row above it. The index only has to be valid, because fillRow does not call the
    // two readers when i is 0.
    const std::size_t above = i == 0 ? 0 : i - 1;
    fillRow(
        p, i, [&](std::size_t j) { return D(above, j); },
        [&](std::size_t j) { return M(above, j); },
        [&](std::size_t j, double d, double m) {
          D(i, j) = d;
          M(i, j) = m;
        });
  }
}

// The score needs only the last row, so two rows of each matrix suffice.
template <class T>
double scoreRows(const Pair<T>& p) {
  // Values left from an earlier call do no harm: row 0 reads no previous row, and each row writes
  // its first m cells before the next one reads them. The haystack must not exceed
  // maxHaystackLength.
  thread_local std::array<double, 4 * maxHaystackLength> rows;
  double* previousD = rows.data();
  double* previousM = previousD + maxHaystackLength;
  double* currentD = previousM + maxHaystackLength;
  double* currentM = currentD + maxHaystackLength;
  for (std::size_t i = 0; i < p.n; ++i) {
    fillRow(
        p, i, [&](std::size_t j) { return previousD[j]; },
        [&](std::size_t j) { return previousM[j]; },
        [&](std::size_t j, double d, double m) {
          currentD[j] = d;
          currentM[j] = m;
        });
    // The finished row becomes the previous one by exchanging pointers, without copying.
    std::swap(previousD, currentD);
    std::swap(previousM, currentM);
  }
  // After the last swap the final row is in previousM. Both lengths must be at least 1, or the
  // index would wrap; callers ask scoreByLimits first.
  return previousM[p.m - 1];
}

// Walks from the last needle character and the right end of the haystack towards the start, so
// ties go to the later column. Entries that cannot be placed keep their initial 0.
template <class Offset>
std::vector<std::size_t> backtrack(const Matrix& D, const Matrix& M, std::size_t n, std::size_t m,
                                   Offset offsetOf) {
  std::vector<std::size_t> result(n, 0);
  bool matchRequired = false;
  std::size_t j = m;  // one past the next column to look at
  for (std::size_t i = n; i-- > 0;) {
    bool taken = false;
    for (; j > 0; --j) {
      const std::size_t column = j - 1;
      const double d = D(i, column);
      // D equal to M means the best placement up to this column ends right here. A required match
      // is taken even where M is larger.
      if (d != scoreMin && (matchRequired || d == M(i, column))) {
        // If the score came from continuing a run, the previous needle character has to sit in the
        // column just before. This repeats the consecutive addition of fillRow, so the two must be
        // changed together.
        matchRequired =
            i > 0 && column > 0 && M(i, column) == D(i - 1, column - 1) + scoreMatchConsecutive;
        result[i] = offsetOf(column);
        --j;
        taken = true;
        break;
      }
    }
    if (!taken) break;
  }
  return result;
}

// ASCII: each byte is a character and case folding is the ASCII one. The haystack is checked
// while it is read, so that a plain title costs one pass.
struct AsciiPair {
  std::array<uint8_t, maxHaystackLength> needle;
  std::array<uint8_t, maxHaystackLength> haystack;
  std::array<double, maxHaystackLength> bonus;

  // Requires an ASCII needle and haystack.size() <= maxHaystackLength. Nothing when the haystack
  // is not plain ASCII. The needle is only copied when it fits.
  std::optional<Pair<uint8_t>> prepare(std::string_view n, std::string_view h) {
    uint8_t previous = kSlashTraits;
    unsigned char previousByte = 0;
    for (std::size_t j = 0; j < h.size(); ++j) {
      const auto c = static_cast<unsigned char>(h[j]);
      // A line feed after a carriage return forms one character with it, and byte positions would
      // no longer be character positions.
      if (c >= 0x80 || (c == '\n' && previousByte == '\r')) return std::nullopt;
      previousByte = c;
      haystack[j] = kAsciiLower[c];
      const uint8_t traits = kAsciiTraits[c];
      bonus[j] = bonusFor(previous, traits);
      previous = traits;
    }
    // A longer needle could overrun the buffer. The pair then still reports the true length while
    // its needle characters are not set, so the limits must be applied before they are read.
    if (n.size() <= h.size()) {
      for (std::size_t i = 0; i < n.size(); ++i) needle[i] = asciiLower(n[i]);
    }
    return Pair<uint8_t>{needle.data(), n.size(), haystack.data(), h.size(), bonus.data()};
  }
};

// Bytes lowercased, with kJoins for the bytes that may join the character before them (any
// non-ASCII byte, and a line feed after a carriage return), which need a closer look.
constexpr uint8_t kJoins = 0x80;
// Lowercased ASCII stays below 0x80, so the mark cannot be mistaken for a character. A line feed
// is marked whatever precedes it, and the scan decides which kind it is.
constexpr std::array<uint8_t, 256> kAsciiScan = [] {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[static_cast<std::size_t>(c)] =
        c >= 0x80 || c == '\n' ? kJoins : static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return table;
}();

// Nothing when the haystack turns out not to be plain ASCII before the answer is known.
std::optional<bool> asciiHasMatch(std::string_view needle, std::string_view haystack) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(haystack.data());
  const std::size_t size = haystack.size();
  // A line feed is itself unless it follows a carriage return (one CR LF character).
  const auto joined = [&](std::size_t k) {
    // Asked only about marked bytes, so one below 0x80 is a line feed.
    return bytes[k] >= 0x80 || (k > 0 && bytes[k - 1] == '\r');
  };
  std::size_t k = 0;
  for (const char n : needle) {
    const uint8_t wanted = asciiLower(n);
    for (;; ++k) {
      // The end of the haystack gives a definite no, since a joined byte on the way would have
      // ended the scan without an answer.
      if (k == size) return false;
      uint8_t c = kAsciiScan[bytes[k]];
      if (c == kJoins) {
        if (joined(k)) return std::nullopt;
        c = '\n';
      }
      if (c == wanted) break;
    }
    ++k;
  }
  // The last match is a whole character only if the next byte cannot join it.
  if (k < size && kAsciiScan[bytes[k]] == kJoins && joined(k)) return std::nullopt;
  return true;
}

// The interner is declared first because the initialisers of both character lists use it. Sharing
// it gives equal characters equal ids in needle and haystack, which the comparison in fillRow
// needs.
struct General {
  fuzzytext::Interner interner;
  fuzzytext::Characters needle;
  fuzzytext::Characters haystack;
  std::vector<double> bonus;

  General(std::string_view n, std::string_view h, Path path)
      : needle(fuzzytext::characters(n, interner, path)),
        haystack(fuzzytext::characters(h, interner, path)) {}

  // Fills the bonus member and returns pointers into this object, so the object must outlive the
  // pair.
  Pair<uint32_t> pair() {
    bonus = bonusList(haystack.traits);
    return {needle.lowered.data(), needle.size(), haystack.lowered.data(), haystack.size(),
            bonus.data()};
  }

  static std::vector<double> bonusList(const std::vector<uint8_t>& traits) {
    std::vector<double> result;
    result.reserve(traits.size());
    // Treating the start as preceded by a slash gives the first character the slash bonus.
    uint8_t previous = kSlashTraits;
    for (const uint8_t t : traits) {
      result.push_back(bonusFor(previous, t));
      previous = t;
    }
    return result;
  }
};

// Any path other than automatic skips the byte route even for ASCII text.
bool asciiNeedle(std::string_view needle, Path path) {
  return path == Path::automatic && fuzzytext::isPlainAscii(needle);
}

// The limits that `score` applies before any matrix. A needle longer than the haystack cannot be
// placed, which the matrices would also find, only slower.
std::optional<double> scoreByLimits(std::size_t n, std::size_t m) {
  if (n == 0 || m == 0) return scoreMin;
  // Equal lengths count as a full match without comparing characters, so callers must already know
  // that the needle matches: "abc" against "xyz" would also give scoreMax. The test stands before
  // the length limit, so an equally long pair beyond the limit still gets scoreMax.
  if (n == m) return scoreMax;
  if (m > maxHaystackLength || n > m) return scoreMin;
  return std::nullopt;
}

}  // namespace

namespace detail {

bool hasMatch(std::string_view needle, std::string_view haystack, Path path) {
  // Goes from the cheapest test to the dearest: bytes, then simpleHasMatch with the needle's ids,
  // then a full split of the haystack. The first two may return nothing, which passes the question
  // on.
  if (asciiNeedle(needle, path)) {
    if (const auto answer = asciiHasMatch(needle, haystack)) return *answer;
  }
  fuzzytext::Interner interner;
  const auto n = fuzzytext::characters(needle, interner, path);
  if (path == Path::automatic) {
    if (const auto answer = fuzzytext::simpleHasMatch(n.lowered, haystack)) return *answer;
  }
  const auto h = fuzzytext::characters(haystack, interner, path);
  // Taking the earliest occurrence of each character is enough, as it leaves the longest rest for
  // the others: "ab" in "xaxb" is found at 1 and 3. An empty needle matches any haystack.
  std::size_t k = 0;
  for (const uint32_t wanted : n.lowered) {
    while (k < h.size() && h.lowered[k] != wanted) ++k;
    if (k == h.size()) return false;
    ++k;
  }
  return true;
}

double score(std::string_view needle, std::string_view haystack, Path path) {
  // The size here is in bytes. A longer text may still have few enough characters, so it is not
  // refused but counted again on the general route.
  if (asciiNeedle(needle, path) && haystack.size() <= maxHaystackLength) {
    thread_local AsciiPair ascii;
    if (const auto pair = ascii.prepare(needle, haystack)) {
      // On this route bytes and characters are the same, so the string sizes serve as lengths.
      if (auto limited = scoreByLimits(needle.size(), haystack.size())) return *limited;
      return scoreRows(*pair);
    }
  }
  General g(needle, haystack, path);
  if (auto limited = scoreByLimits(g.needle.size(), g.haystack.size())) return *limited;
  return scoreRows(g.pair());
}

std::vector<std::size_t> positions(std::string_view needle, std::string_view haystack, Path path) {
  const auto solve = [](const auto& pair, auto offsetOf) {
    Matrix D(pair.n, pair.m);
    Matrix M(pair.n, pair.m);
    fillMatrices(pair, D, M);
    return backtrack(D, M, pair.n, pair.m, offsetOf);
  };
  // Tests the same limits as scoreByLimits in the same order, but answers with positions: a
  // haystack over the limit gives an empty list, a needle longer than the haystack gives n zeros.
  const auto byLimits = [](std::size_t n, std::size_t m,
                           auto offsetOf) -> std::optional<std::vector<std::size_t>> {
    if (n == 0 || m == 0) return std::vector<std::size_t>{};
    if (n == m) {
      std::vector<std::size_t> all(m);
      for (std::size_t j = 0; j < m; ++j) all[j] = offsetOf(j);
      return all;
    }
    if (m > maxHaystackLength) return std::vector<std::size_t>{};
    if (n > m) return std::vector<std::size_t>(n, 0);
    return std::nullopt;
  };
  if (asciiNeedle(needle, path) && haystack.size() <= maxHaystackLength) {
    thread_local AsciiPair ascii;
    if (const auto pair = ascii.prepare(needle, haystack)) {
      const auto identity = [](std::size_t j) { return j; };
      if (auto limited = byLimits(needle.size(), haystack.size(), identity)) return *limited;
      return solve(*pair, identity);
    }
  }
  General g(needle, haystack, path);
  // Matrix columns count characters; the offsets list translates them into positions in the
  // haystack.
  const auto offsetOf = [&](std::size_t j) -> std::size_t { return g.haystack.offsets[j]; };
  if (auto limited = byLimits(g.needle.size(), g.haystack.size(), offsetOf)) return *limited;
  return solve(g.pair(), offsetOf);
}

}  // namespace detail

bool hasMatch(std::string_view needle, std::string_view haystack) {
  return detail::hasMatch(needle, haystack, Path::automatic);
}

double score(std::string_view needle, std::string_view haystack) {
  return detail::score(needle, haystack, Path::automatic);
}

std::vector<std::size_t> positions(std::string_view needle, std::string_view haystack) {
  return detail::positions(needle, haystack, Path::automatic);
}

std::vector<double> precomputeBonus(std::string_view haystack) {
  fuzzytext::Interner interner;
  return General::bonusList(fuzzytext::characters(haystack, interner).traits);
}

namespace {

// A prepared character: the code point below kTraitsShift, its traits above.
constexpr unsigned kTraitsShift = 24;
// Unicode ends at 0x10FFFF and fits into 24 bits, which leaves the top eight for the traits:
// traits of 0x05 with the letter "a" (0x61) give 0x05000061.
constexpr uint32_t kCodePointMask = (1u << kTraitsShift) - 1;

}  // namespace

// Splits a text once so that matchScore can reuse it against many others. Text that is too long,
// or has a character with an id of its own, comes back with decoded unset, and matchScore then
// works from the strings.
Prepared prepare(std::string_view text) {
  fuzzytext::Interner interner;
  const auto characters = fuzzytext::characters(text, interner);
  // Code points name the same character in any text; the ids above them only within one pair.
  constexpr uint32_t kNamedInPair = 0x110000;
  Prepared prepared;
  if (characters.size() > maxHaystackLength) return prepared;
  prepared.characters.reserve(characters.size());
  for (std::size_t k = 0; k < characters.size(); ++k) {
    if (characters.lowered[k] >= kNamedInPair) return Prepared{};
    prepared.characters.push_back(characters.lowered[k] |
                                  (uint32_t{characters.traits[k]} << kTraitsShift));
  }
  prepared.decoded = true;
  return prepared;
}

double matchScore(std::string_view needle, const Prepared& preparedNeedle,
                  std::string_view haystack, const Prepared& preparedHaystack) {
  // One undecoded side is enough to fall back, because the prepared form of the other cannot be
  // compared with a string.
  if (!preparedNeedle.decoded || !preparedHaystack.decoded) {
    return hasMatch(needle, haystack) ? score(needle, haystack) : scoreMin;
  }
  const auto& n = preparedNeedle.characters;
  const auto& h = preparedHaystack.characters;
  std::size_t k = 0;
  // The exclusive or under the mask compares code points only; the traits of the same letter can
  // differ when its case differs.
  for (const uint32_t wanted : n) {
    while (k < h.size() && ((h[k] ^ wanted) & kCodePointMask) != 0) ++k;
    if (k == h.size()) return scoreMin;
    ++k;
  }
  // The needle is known to match here, so equal lengths really mean the same characters and
  // scoreMax is right.
  if (auto limited = scoreByLimits(n.size(), h.size())) return *limited;
  // The buffers suffice because prepare refuses longer texts and a matching needle is no longer
  // than its haystack.
  thread_local std::array<uint32_t, maxHaystackLength> needleCharacters;
  thread_local std::array<uint32_t, maxHaystackLength> haystackCharacters;
  thread_local std::array<double, maxHaystackLength> bonus;
  for (std::size_t i = 0; i < n.size(); ++i) needleCharacters[i] = n[i] & kCodePointMask;
  // Rebuilds from the stored traits the list that General::bonusList would give, without
  // allocating.
  uint8_t previous = kSlashTraits;
  for (std::size_t j = 0; j < h.size(); ++j) {
    const auto traits = static_cast<uint8_t>(h[j] >> kTraitsShift);
    haystackCharacters[j] = h[j] & kCodePointMask;
    bonus[j] = bonusFor(previous, traits);
    previous = traits;
  }
  return scoreRows(Pair<uint32_t>{needleCharacters.data(), n.size(), haystackCharacters.data(),
                                  h.size(), bonus.data()});
}

// Applies neither the length limit nor a match test, so time and memory grow with the product of
// the two lengths.
void computeMatrices(std::string_view needle, std::string_view haystack, Matrix& D, Matrix& M) {
  General g(needle, haystack, Path::automatic);
  const std::size_t n = g.needle.size();
  const std::size_t m = g.haystack.size();
  // Matrices of the right shape are reused without clearing, since fillMatrices writes each cell.
  // With an empty side they are only reshaped.
  if (D.rows() != n || D.columns() != m) D = Matrix(n, m);
  if (M.rows() != n || M.columns() != m) M = Matrix(n, m);
  if (n == 0 || m == 0) return;
  fillMatrices(g.pair(), D, M);
}

}  // namespace QuorKit::FzyJS
