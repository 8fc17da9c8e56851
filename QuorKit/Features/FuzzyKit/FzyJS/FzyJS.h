#pragma once

// The fzy fuzzy-matching algorithm over user-perceived characters.
//
// Texts are UTF-8. Counts, comparisons and the haystack limit work on extended grapheme clusters;
// characters are equal when canonically equivalent, and case is folded with the Unicode default
// full lowercase mapping. Positions are byte offsets into the haystack at which a character
// begins. Every operation is a pure function and may run on any thread.
//
// Callers test `hasMatch` first: `score` and `positions` take equal lengths to mean equal texts
// and assume that a match exists.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace QuorKit::FzyJS {

// clang-format off
inline constexpr double      scoreMin              = -std::numeric_limits<double>::infinity();
inline constexpr double      scoreMax              =  std::numeric_limits<double>::infinity();
inline constexpr double      scoreGapLeading       = -0.005;  // per haystack character before the first match
inline constexpr double      scoreGapTrailing      = -0.005;  // per column on the last needle row
inline constexpr double      scoreGapInner         = -0.01;   // per column on every other row
inline constexpr double      scoreMatchConsecutive =  1.0;    // match right after the previous match
inline constexpr double      scoreMatchSlash       =  0.9;    // after "/", and the first character
inline constexpr double      scoreMatchWord        =  0.8;    // after "-", "_" or " "
inline constexpr double      scoreMatchCapital     =  0.7;    // the case rule of precomputeBonus
inline constexpr double      scoreMatchDot         =  0.6;    // after "."
inline constexpr std::size_t maxHaystackLength     =  1024;   // longer haystacks are not scored
// clang-format on

// A rows-by-columns matrix of doubles (one row per needle character, one column per haystack
// character).
class Matrix final {
 public:
  Matrix() = default;
  Matrix(std::size_t rows, std::size_t columns, double fill = scoreMin)
      : rows_(rows), columns_(columns), cells_(rows * columns, fill) {}

  double& operator()(std::size_t row, std::size_t column) {
    return cells_[row * columns_ + column];
  }
  double operator()(std::size_t row, std::size_t column) const {
    return cells_[row * columns_ + column];
  }
  std::size_t rows() const { return rows_; }
  std::size_t columns() const { return columns_; }

 private:
  std::size_t rows_ = 0;
  std::size_t columns_ = 0;
  std::vector<double> cells_;
};

// Every needle character occurs in the haystack in order, ignoring case. An empty needle matches.
bool hasMatch(std::string_view needle, std::string_view haystack);

// The fzy score; `scoreMin` for an empty needle or haystack or a haystack over
// `maxHaystackLength` characters, `scoreMax` when both have the same number of characters.
double score(std::string_view needle, std::string_view haystack);

// A text read into characters once, to be scored against many others: a ranking over a large menu
// would otherwise decode every title again at every keystroke.
struct Prepared {
  // Each character lowercased, as a code point in the low bits, with what the character is (for
  // its bonus) above them: one list, as a large menu keeps one per title.
  std::vector<uint32_t> characters;
  // False when the characters cannot be compared with another text's alone (a character of
  // several code points is only named within one pair) or the text is too long to score: the
  // texts themselves are scored then.
  bool decoded = false;
  friend bool operator==(const Prepared&, const Prepared&) = default;
};
Prepared prepare(std::string_view text);

// Exactly `hasMatch(needle, haystack) ? score(needle, haystack) : scoreMin`, read from the texts'
// prepared forms.
double matchScore(std::string_view needle, const Prepared& preparedNeedle,
                  std::string_view haystack, const Prepared& preparedHaystack);

// Byte offsets of the haystack characters that the best match uses, one per needle character.
// Rows that cannot be placed keep offset 0.
std::vector<std::size_t> positions(std::string_view needle, std::string_view haystack);

// The score a match earns at each haystack character when it does not continue a run.
std::vector<double> precomputeBonus(std::string_view haystack);

// Fills D and M (reshaped to needle-by-haystack characters and reset to `scoreMin` when they do
// not have that shape).
void computeMatrices(std::string_view needle, std::string_view haystack, Matrix& D, Matrix& M);

}  // namespace QuorKit::FzyJS
