#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Unicode text rules on ICU, for UTF-8 strings. Every function accepts any byte string: invalid
// UTF-8 sequences are read as U+FFFD, so a malformed title from another process never fails a call.
// Case mappings are locale-independent (root locale), as menu titles of other applications must
// compare the same whatever the user's language is.
namespace platform::unicode {

bool isASCII(std::string_view text);
bool isValidUTF8(std::string_view text);

// Replaces every invalid sequence by U+FFFD; valid input comes back unchanged.
std::string sanitizedUTF8(std::string_view text);

std::u16string toUTF16(std::string_view utf8);
std::string toUTF8(std::u16string_view utf16);

// User-perceived characters (extended grapheme clusters), as views into `text`.
std::vector<std::string_view> graphemeClusters(std::string_view text);
std::size_t graphemeCount(std::string_view text);
// Whether `offset` (a byte offset, 0 and text.size() included) falls between two clusters.
bool isGraphemeBoundary(std::string_view text, std::size_t offset);
// The longest head of `text` of at most `maxBytes` bytes that ends between two clusters: `text`
// itself when it is no longer. Only the head is looked at, however long `text` is.
std::string_view graphemeHead(std::string_view text, std::size_t maxBytes);
// `text` for a message: whole when it fits in `maxBytes`, else its grapheme head followed by "…",
// so a hostile value cannot flood what the person reads.
std::string elided(std::string_view text, std::size_t maxBytes);

// Canonical equivalence: "é" (U+00E9) and "e" + U+0301 are the same text.
std::string nfc(std::string_view text);
std::string nfd(std::string_view text);
bool canonicallyEqual(std::string_view a, std::string_view b);

// Full case mappings: the result may be longer than the input ("ß" uppercases to "SS").
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);
std::string caseFolded(std::string_view text);
// Removes nonspacing marks after canonical decomposition ("Crème" -> "Creme"); result in NFC.
std::string diacriticFolded(std::string_view text);

struct FoldOptions {
  bool caseInsensitive = false;
  bool diacriticInsensitive = false;
  bool operator==(const FoldOptions&) const = default;
};
// The comparison key of `text` under the options: always NFC, so byte equality of two keys is
// canonical equivalence under the chosen folding.
std::string comparisonKey(std::string_view text, FoldOptions options);

// Unicode White_Space (which includes U+000A..U+000D and U+0085).
bool isWhitespaceOrNewline(char32_t c);
// Trims white space and line breaks from both ends, by code point.
std::string_view trimmedWhitespaceAndNewlines(std::string_view text);

// Replaces every occurrence of `target` that starts and ends on grapheme-cluster boundaries, so a
// line feed inside a CR LF cluster is not an occurrence of "\n". An empty target changes nothing.
std::string replacingOccurrences(std::string_view text, std::string_view target,
                                 std::string_view replacement);

// Byte offset of the first occurrence of `needle` in `haystack` at or after `from` whose both ends
// are grapheme-cluster boundaries, or npos.
std::size_t findWholeCharacters(std::string_view haystack, std::string_view needle,
                                std::size_t from = 0);

}  // namespace platform::unicode
