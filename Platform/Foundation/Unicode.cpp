/*
 * Checks, normalizes, folds, segments and searches UTF-8 text through ICU, with short cuts where
 * the input is plain ASCII. Case mapping and normalization first make the input well-formed, and
 * hand that well-formed input back when ICU reports a failure. Cluster queries share one break
 * iterator per thread, which a ClusterCursor points at the current text, so two cursors must not
 * be in use on one thread at the same time. Search finds byte matches and keeps those that lie on
 * cluster boundaries; replacement is built on search.
 */
#include "Platform/Foundation/Unicode.h"

#include "Platform/Foundation/UTF8Walk.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

namespace platform::unicode {
namespace {

// ICU's root locale: case mappings without Turkish or Lithuanian special cases.
constexpr const char* kRootLocale = "";

char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// ICU's UTF-8 entry points want well-formed input; a title from another process need not be.
std::string validated(std::string_view text) {
  return isValidUTF8(text) ? std::string(text) : sanitizedUTF8(text);
}

icu::StringPiece piece(std::string_view text) {
  return icu::StringPiece(text.data(), static_cast<int32_t>(text.size()));
}

// Break iterators are expensive to make and not thread-safe: one per thread, reused.
icu::BreakIterator* characterIterator() {
  // The initializer runs once per thread, on first use. If ICU cannot create the iterator, null is
  // kept for the life of the thread, so callers must handle null.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    return U_SUCCESS(status) ? std::move(it) : nullptr;
  }();
  return iterator.get();
}

// Points the per-thread iterator at `text` without copying it.
class ClusterCursor final {
 public:
  // The text must outlive the cursor, since ICU reads its bytes in place. Offsets from the
  // iterator are therefore byte offsets into `text`, usable in substr without conversion. If
  // opening or attaching the text fails, get() returns null instead of an iterator still set to an
  // earlier text.
  explicit ClusterCursor(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    utext_openUTF8(&text_, text.data(), static_cast<int64_t>(text.size()), &status);
    iterator_ = characterIterator();
    if (iterator_ && U_SUCCESS(status)) {
      iterator_->setText(&text_, status);
    }
    if (U_FAILURE(status)) iterator_ = nullptr;
  }
  ~ClusterCursor() { utext_close(&text_); }
  ClusterCursor(const ClusterCursor&) = delete;
  ClusterCursor& operator=(const ClusterCursor&) = delete;

  icu::BreakIterator* get() const { return iterator_; }

 private:
  UText text_ = UTEXT_INITIALIZER;
  icu::BreakIterator* iterator_ = nullptr;
};

using Mapper = void (*)(std::string_view, std::string&, UErrorCode&);

// The mapper is a plain function pointer, so the lambdas passed here cannot capture anything. Its
// output is used only on success; otherwise the caller gets the validated but unmapped input.
std::string mapped(std::string_view text, Mapper mapper) {
  std::string input = validated(text);
  std::string out;
  out.reserve(input.size());
  UErrorCode status = U_ZERO_ERROR;
  mapper(input, out, status);
  return U_SUCCESS(status) ? out : input;
}

std::string normalized(std::string_view text, const icu::Normalizer2* (*instance)(UErrorCode&)) {
  // ASCII text is already in both NFC and NFD, so no ICU call is needed whichever instance was
  // asked for.
  if (isASCII(text)) return std::string(text);
  std::string input = validated(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* norm = instance(status);
  if (U_FAILURE(status)) return input;
  if (norm->isNormalizedUTF8(piece(input), status) && U_SUCCESS(status)) return input;
  std::string out;
  out.reserve(input.size());
  icu::StringByteSink<std::string> sink(&out);
  // ICU functions return at once when the status passed in is already a failure. Resetting it lets
  // normalization run even if the quick check above failed.
  status = U_ZERO_ERROR;
  norm->normalizeUTF8(0, piece(input), sink, nullptr, status);
  return U_SUCCESS(status) ? out : input;
}

const icu::Normalizer2* nfcInstance(UErrorCode& s) {
  return icu::Normalizer2::getNFCInstance(s);
}
const icu::Normalizer2* nfdInstance(UErrorCode& s) {
  return icu::Normalizer2::getNFDInstance(s);
}

}  // namespace

bool isASCII(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Unlike isASCII, this decodes multi-byte sequences; ASCII bytes are stepped over without
// decoding. Empty text is valid.
bool isValidUTF8(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string sanitizedUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  forEachCodePoint(text, [&](std::size_t start, std::size_t end, UChar32 c) {
    if (c < 0) {
      // These three bytes are U+FFFD, so the result can outgrow the input: "a", 0xFF, "b" is 3
      // bytes and comes out as 5.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(start, end - start));
    }
    return true;
  });
  return out;
}

std::u16string toUTF16(std::string_view utf8) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(piece(utf8));
  // Copied by explicit length, because the ICU buffer need not end in a null and the text may
  // contain U+0000.
  return std::u16string(u.getBuffer(), u.getBuffer() + u.length());
}

// An unpaired surrogate has no UTF-8 form; ICU writes U+FFFD for it.
std::string toUTF8(std::u16string_view utf16) {
  icu::UnicodeString u(utf16.data(), static_cast<int32_t>(utf16.size()));
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::vector<std::string_view> graphemeClusters(std::string_view text) {
  std::vector<std::string_view> clusters;
  if (text.empty()) return clusters;
  ClusterCursor cursor(text);
  icu::BreakIterator* it = cursor.get();
  // Without an iterator the whole text counts as one cluster; graphemeCount answers 1 in the same
  // case, so the two agree.
  if (!it) return {text};
  int32_t start = it->first();
  // Each boundary ends one cluster and starts the next, so the views cover the text without gaps.
  // "a", "e", U+0301 is 4 bytes with boundaries 0, 1 and 4, which gives views of 1 and 3 bytes.
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    clusters.push_back(text.substr(start, end - start));
  }
  return clusters;
}

std::size_t graphemeCount(std::string_view text) {
  if (text.empty()) return 0;
  ClusterCursor cursor(text);
  icu::BreakIterator* it = cursor.get();
  if (!it) return 1;
  std::size_t count = 0;
  it->first();
  while (it->next() != icu::BreakIterator::DONE) ++count;
  return count;
}

bool isGraphemeBoundary(std::string_view text, std::size_t offset) {
  // Both ends are boundaries even in empty text. These two range checks must come before the reads
  // of text[offset - 1] and text[offset] below.
  if (offset == 0 || offset == text.size()) return true;
  if (offset > text.size()) return false;
  auto before = static_cast<unsigned char>(text[offset - 1]);
  auto after = static_cast<unsigned char>(text[offset]);
  // Between two ASCII characters every position is a boundary except inside CR LF: all the
  // joining classes (extend, ZWJ, prepend, spacing marks, regional indicators) are non-ASCII.
  if (before < 0x80 && after < 0x80) return !(before == '\r' && after == '\n');
  if ((after & 0xC0) == 0x80) return false;  // inside a multi-byte sequence
  ClusterCursor cursor(text);
  icu::BreakIterator* it = cursor.get();
  // Without an iterator, a position that got past the checks above counts as a boundary.
  return it ? it->isBoundary(static_cast<int32_t>(offset)) : true;
}

std::string_view graphemeHead(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  if (isGraphemeBoundary(text, maxBytes)) return text.substr(0, maxBytes);
  ClusterCursor cursor(text);
  icu::BreakIterator* it = cursor.get();
  // preceding() gives the last boundary before maxBytes. With "a", "e", U+0301 (4 bytes) and
  // maxBytes 3, offset 3 is inside U+0301, the boundary before it is 1, and the head is "a". The
  // head is empty when even the first cluster does not fit.
  const int32_t end = it ? it->preceding(static_cast<int32_t>(maxBytes)) : 0;
  return text.substr(0, end == icu::BreakIterator::DONE ? 0 : static_cast<std::size_t>(end));
}

std::string elided(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  // The ellipsis comes on top of maxBytes, so a shortened result can be longer than that limit.
  return std::string(graphemeHead(text, maxBytes)) + "…";
}

std::string nfc(std::string_view text) {
  return normalized(text, nfcInstance);
}
std::string nfd(std::string_view text) {
  return normalized(text, nfdInstance);
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Two different ASCII strings are never equivalent, but one ASCII side is not enough to decide:
  // U+212A (Kelvin sign) normalizes to "K".
  if (isASCII(a) && isASCII(b)) return false;
  return nfc(a) == nfc(b);
}

std::string lowercased(std::string_view text) {
  if (isASCII(text)) {
    std::string out(text);
    for (char& c : out) c = asciiLower(c);
    return out;
  }
  return mapped(text, [](std::string_view in, std::string& out, UErrorCode& status) {
    icu::StringByteSink<std::string> sink(&out);
    icu::CaseMap::utf8ToLower(kRootLocale, 0, piece(in), sink, nullptr, status);
  });
}

std::string uppercased(std::string_view text) {
  if (isASCII(text)) {
    std::string out(text);
    for (char& c : out) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return out;
  }
  return mapped(text, [](std::string_view in, std::string& out, UErrorCode& status) {
    icu::StringByteSink<std::string> sink(&out);
    icu::CaseMap::utf8ToUpper(kRootLocale, 0, piece(in), sink, nullptr, status);
  });
}

std::string caseFolded(std::string_view text) {
  // For ASCII, default case folding and lowercasing give the same result.
  if (isASCII(text)) return lowercased(text);
  return mapped(text, [](std::string_view in, std::string& out, UErrorCode& status) {
    icu::StringByteSink<std::string> sink(&out);
    icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT, piece(in), sink, nullptr, status);
  });
}

std::string diacriticFolded(std::string_view text) {
  if (isASCII(text)) return std::string(text);
  std::string decomposed = nfd(text);
  std::string stripped;
  stripped.reserve(decomposed.size());
  forEachCodePoint(decomposed, [&](std::size_t start, std::size_t end, UChar32 c) {
    // Decomposition has split accents off their letters, so "é" arrives as "e" and U+0301, and
    // only the second is dropped. Spacing and enclosing marks are other categories and stay.
    const bool mark = c >= 0 && u_charType(c) == U_NON_SPACING_MARK;
    if (!mark) stripped.append(decomposed, start, end - start);
    return true;
  });
  return nfc(stripped);
}

std::string comparisonKey(std::string_view text, FoldOptions options) {
  // ASCII has no nonspacing marks and is already NFC, so only the case option matters here.
  if (isASCII(text)) return options.caseInsensitive ? lowercased(text) : std::string(text);
  // Canonical caseless matching folds the decomposed form, then recomposes.
  std::string key = options.caseInsensitive ? caseFolded(nfd(text)) : std::string(text);
  // Both branches end in NFC. With both options set, "É" becomes "E" + U+0301, then "e" + U+0301,
  // then "e".
  return options.diacriticInsensitive ? diacriticFolded(key) : nfc(key);
}

bool isWhitespaceOrNewline(char32_t c) {
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string_view trimmedWhitespaceAndNewlines(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    // Decoding advances a copy, so `begin` stays in front of the first character that is not white
    // space. An invalid sequence also stops the trimming.
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    // `begin` is the lower limit of the backward step, so the two scans cannot cross. For text
    // that is all white space `begin` has reached the end, this loop does not run and the result
    // is empty.
    U8_PREV(s, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(begin, end - begin);
}

std::size_t findWholeCharacters(std::string_view haystack, std::string_view needle,
                                std::size_t from) {
  if (needle.empty()) return std::string_view::npos;
  // After a rejected match the search moves on by one byte, so overlapping candidates are tried
  // too. Looking for "\n" in "\r\n" matches at 1, which is inside the cluster, and the next search
  // from 2 finds nothing.
  for (std::size_t at = haystack.find(needle, from); at != std::string_view::npos;
       at = haystack.find(needle, at + 1)) {
    if (isGraphemeBoundary(haystack, at) && isGraphemeBoundary(haystack, at + needle.size())) {
      return at;
    }
  }
  return std::string_view::npos;
}

std::string replacingOccurrences(std::string_view text, std::string_view target,
                                 std::string_view replacement) {
  std::string out;
  std::size_t copied = 0;
  // The search resumes after the last match in the original text, so inserted text is never
  // searched. Replacing "-" by "+" in "a-b-c" moves `copied` from 0 to 2 to 4, and the tail "c" is
  // added after the loop.
  for (std::size_t at = findWholeCharacters(text, target); at != std::string_view::npos;
       at = findWholeCharacters(text, target, copied)) {
    out.append(text.substr(copied, at - copied));
    out.append(replacement);
    copied = at + target.size();
  }
  // A match is never empty, so `copied` is still 0 only if nothing matched.
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace platform::unicode
