/*
 * Splits UTF-8 text into user-perceived characters and returns parallel lists: where each starts
 * in bytes, an id for its lowercase form, and trait bits for scoring. `characters` tries the
 * cheapest route first: plain ASCII, then text whose code points all stand alone, then full ICU
 * segmentation. The routes must agree on ids and traits, because one text may take a fast route
 * and the text compared with it the slow one. A lowercase character that is a single code point is
 * its own id; longer clusters are numbered by the `Interner`, so both texts of a pair must share
 * one. `simpleHasMatch` answers straight from the haystack bytes, or declines when it meets a code
 * point that may not stand alone.
 */
#include "QuorKit/Features/FuzzyKit/Internal/FuzzyText.h"

#include "Platform/Foundation/UTF8Walk.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <atomic>
#include <memory>
#include <optional>

namespace QuorKit::fuzzytext {
namespace {

// ICU owns this shared instance, so it is never deleted here.
const icu::Normalizer2& nfc() {
  static const icu::Normalizer2* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    return icu::Normalizer2::getNFCInstance(status);
  }();
  return *instance;
}

// Falls back to the unnormalised input if ICU fails, so callers have a string to compare either
// way.
icu::UnicodeString normalized(const icu::UnicodeString& s) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out = nfc().normalize(s, status);
  return U_SUCCESS(status) ? out : s;
}

// The root locale keeps results the same for every user; under Turkish rules "I" would lowercase
// to a dotless i and stop matching "i".
icu::UnicodeString lowerOf(icu::UnicodeString s) {
  return s.toLower(icu::Locale::getRoot());
}
icu::UnicodeString upperOf(icu::UnicodeString s) {
  return s.toUpper(icu::Locale::getRoot());
}

// Normalising first gives equivalent spellings one id: "e" plus U+0301 composes to U+00E9 and gets
// 0xE9, just like the precomposed letter.
uint32_t idOf(const icu::UnicodeString& cluster, Interner& interner) {
  const icu::UnicodeString canonical = normalized(cluster);
  if (canonical.length() > 0 && canonical.countChar32() == 1) {
    return static_cast<uint32_t>(canonical.char32At(0));
  }
  return interner.id(std::u16string(canonical.getBuffer(), canonical.length()));
}

// A character is stable when the case mapping leaves it canonically unchanged, so "a" is only
// lower-stable, "A" only upper-stable and "7" both.
uint8_t traitsOf(const icu::UnicodeString& cluster) {
  uint8_t traits = 0;
  if (cluster == u"/") traits |= kSlash;
  if (cluster == u"-" || cluster == u"_" || cluster == u" ") traits |= kWordSeparator;
  if (cluster == u".") traits |= kDot;
  const icu::UnicodeString canonical = normalized(cluster);
  if (normalized(lowerOf(cluster)) == canonical) traits |= kLowerStable;
  if (normalized(upperOf(cluster)) == canonical) traits |= kUpperStable;
  return traits;
}

// Must give the same bits as `traitsOf` for each ASCII character.
uint8_t asciiTraits(unsigned char c) {
  uint8_t traits = 0;
  if (c == '/') traits |= kSlash;
  if (c == '-' || c == '_' || c == ' ') traits |= kWordSeparator;
  if (c == '.') traits |= kDot;
  if (!(c >= 'A' && c <= 'Z')) traits |= kLowerStable;
  if (!(c >= 'a' && c <= 'z')) traits |= kUpperStable;
  return traits;
}

// UTF-8 to UTF-16, remembering the byte offset of every UTF-16 unit (plus the end).
struct Decoded {
  icu::UnicodeString text;
  std::vector<uint32_t> byteOffset;
};

Decoded decode(std::string_view utf8) {
  Decoded d;
  platform::unicode::forEachCodePoint(utf8, [&](std::size_t start, std::size_t, UChar32 c) {
    // Ill-formed bytes become U+FFFD but keep their own start offset, so later positions still
    // refer to the original bytes.
    if (c < 0) c = 0xFFFD;
    d.text.append(c);
    d.byteOffset.push_back(static_cast<uint32_t>(start));
    // A surrogate pair takes two UTF-16 units and needs two entries, or ICU's indexes would drift:
    // a four-byte emoji followed by "a" gives 0, 0, 4, 5.
    if (U16_LENGTH(c) == 2) d.byteOffset.push_back(static_cast<uint32_t>(start));
    return true;
  });
  d.byteOffset.push_back(static_cast<uint32_t>(utf8.size()));
  return d;
}

// Grapheme-cluster boundaries (UTF-16 offsets, starting with 0 and ending with the length).
std::vector<int32_t> boundaries(const icu::UnicodeString& text) {
  // An iterator carries its text and position, so each thread keeps its own and reuses it between
  // calls.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<icu::BreakIterator>(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  }();
  std::vector<int32_t> result{0};
  if (text.isEmpty()) return result;
  if (!iterator) {  // no break data: fall back to code points
    for (int32_t i = text.moveIndex32(0, 1); i <= text.length(); i = text.moveIndex32(i, 1)) {
      result.push_back(i);
      // `moveIndex32` stops at the end of the text, so the loop condition stays true and this
      // break is what ends the loop.
      if (i == text.length()) break;
    }
    return result;
  }
  iterator->setText(text);
  for (int32_t b = iterator->next(); b != icu::BreakIterator::DONE; b = iterator->next()) {
    result.push_back(b);
  }
  return result;
}

Characters generalCharacters(std::string_view utf8, Interner& interner) {
  Characters out;
  const Decoded d = decode(utf8);
  const std::vector<int32_t> original = boundaries(d.text);
  std::vector<icu::UnicodeString> clusters;
  for (std::size_t k = 0; k + 1 < original.size(); ++k) {
    // A cluster may alias the buffer of `d.text`, so `d` must outlive `clusters` unchanged.
    clusters.push_back(d.text.tempSubStringBetween(original[k], original[k + 1]));
    out.offsets.push_back(d.byteOffset[static_cast<std::size_t>(original[k])]);
    out.traits.push_back(traitsOf(clusters.back()));
  }
  // Lowercasing the whole text lets context count, as for a final sigma.
  const icu::UnicodeString lower = lowerOf(d.text);
  const std::vector<int32_t> lowered = boundaries(lower);
  if (lowered.size() == original.size()) {
    for (std::size_t k = 0; k + 1 < lowered.size(); ++k) {
      out.lowered.push_back(idOf(lower.tempSubStringBetween(lowered[k], lowered[k + 1]), interner));
    }
  } else {
    // Lowercasing changed the number of clusters, so pairing by index would misalign. Lowercasing
    // each cluster alone loses context but keeps one id per offset.
    for (const auto& cluster : clusters) out.lowered.push_back(idOf(lowerOf(cluster), interner));
  }
  return out;
}

// A code point that is always a character of its own and whose lowercase is one such code point
// needs no segmentation and no normalisation: its id and traits are fixed.
struct CodePointInfo {
  bool simple = false;
  uint32_t lowered = 0;
  uint8_t traits = 0;
};

// CR is left out because it joins a following LF; LF can stay, as it joins nothing else. The quick
// check rejects code points that NFC would change or might compose with a preceding one.
bool standsAlone(UChar32 c) {
  const auto gcb = u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
  const bool ownCluster = gcb == U_GCB_OTHER || gcb == U_GCB_CONTROL || gcb == U_GCB_LF;
  return ownCluster && u_getIntPropertyValue(c, UCHAR_NFC_QUICK_CHECK) == UNORM_YES;
}

// U+0130 shows why the lowercase is tested too: it becomes "i" plus a combining dot, two code
// points, and is left to the general route.
CodePointInfo classify(UChar32 c) {
  CodePointInfo info;
  // Capital sigma lowercases by context (final form), so it never takes the per-code-point path.
  if (c == 0x03A3 || !standsAlone(c)) return info;
  const icu::UnicodeString lower = lowerOf(icu::UnicodeString(c));
  if (lower.countChar32() != 1 || !standsAlone(lower.char32At(0))) return info;
  info.simple = true;
  info.lowered = static_cast<uint32_t>(lower.char32At(0));
  info.traits = traitsOf(icu::UnicodeString(c));
  return info;
}

// Classification is deterministic, so the table of the Basic Multilingual Plane is filled lazily
// by whichever thread gets there first; a racing thread computes the same entry.
constexpr uint64_t kKnown = 1ull << 63;
// Layout of a table entry: the lowercase code point in the low 32 bits, traits from bit 32, and
// these two flags on top. `kKnown` keeps even a non-simple entry nonzero, so 0 can mean not yet
// computed.
constexpr uint64_t kSimple = 1ull << 62;

CodePointInfo infoOf(UChar32 c) {
  if (c >= 0 && c < 0x10000) {
    static std::atomic<uint64_t> table[0x10000];
    // Relaxed order is enough because the entry is one self-contained word that publishes no other
    // data.
    uint64_t packed = table[c].load(std::memory_order_relaxed);
    if (packed == 0) {
      const CodePointInfo info = classify(c);
      packed = kKnown | (info.simple ? kSimple : 0) | (uint64_t{info.traits} << 32) | info.lowered;
      table[c].store(packed, std::memory_order_relaxed);
    }
    return {(packed & kSimple) != 0, static_cast<uint32_t>(packed),
            static_cast<uint8_t>(packed >> 32)};
  }
  thread_local std::unordered_map<UChar32, CodePointInfo> cache;
  // Bounds the memory used for code points beyond the table; clearing comes before the lookup so
  // that `it` stays valid.
  if (cache.size() > 65536) cache.clear();
  auto it = cache.find(c);
  if (it == cache.end()) it = cache.emplace(c, classify(c)).first;
  return it->second;
}

// One code point that is not simple discards the whole attempt, since it might join a character
// already listed.
std::optional<Characters> simpleCharacters(std::string_view utf8) {
  Characters out;
  const bool simple =
      platform::unicode::forEachCodePoint(utf8, [&](std::size_t start, std::size_t, UChar32 c) {
        if (c < 0) return false;
        const CodePointInfo info = infoOf(c);
        if (!info.simple) return false;
        out.offsets.push_back(static_cast<uint32_t>(start));
        out.lowered.push_back(info.lowered);
        out.traits.push_back(info.traits);
        return true;
      });
  if (!simple) return std::nullopt;
  return out;
}

}  // namespace

// Takes the earliest haystack character for each needle id, which leaves the most text for the
// rest. With "e" as needle, "e" plus U+0301 yields nullopt, not true, because the accent belongs
// to the matched letter.
std::optional<bool> simpleHasMatch(const std::vector<uint32_t>& needle, std::string_view haystack) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(haystack.data());
  const int32_t length = static_cast<int32_t>(haystack.size());
  int32_t i = 0;
  for (const uint32_t wanted : needle) {
    for (;;) {
      // Every code point up to here was simple, so this false is final.
      if (i >= length) return false;
      UChar32 c;
      U8_NEXT(bytes, i, length, c);
      if (c < 0) return std::nullopt;
      const CodePointInfo info = infoOf(c);
      if (!info.simple) return std::nullopt;
      if (info.lowered == wanted) break;
    }
  }
  // The last match is a whole character only if what follows cannot join it.
  if (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || !infoOf(c).simple) return std::nullopt;
  }
  return true;
}

// The counter advances only for a new cluster, so a repeated one gets its earlier id back.
uint32_t Interner::id(const std::u16string& nfcCluster) {
  const auto [it, inserted] = ids_.try_emplace(nfcCluster, next_);
  if (inserted) ++next_;
  return it->second;
}

// CR LF is refused because it is one character in two bytes, which breaks the rule that byte index
// equals character index.
bool isPlainAscii(std::string_view text) {
  unsigned char previous = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || (c == '\n' && previous == '\r')) return false;
    previous = c;
  }
  return true;
}

Characters characters(std::string_view text, Interner& interner, Path path) {
  if (path == Path::automatic) {
    if (isPlainAscii(text)) {
      Characters out;
      out.offsets.reserve(text.size());
      for (std::size_t k = 0; k < text.size(); ++k) {
        const auto c = static_cast<unsigned char>(text[k]);
        out.offsets.push_back(static_cast<uint32_t>(k));
        out.lowered.push_back(c >= 'A' && c <= 'Z' ? c + 32u : c);
        out.traits.push_back(asciiTraits(c));
      }
      return out;
    }
    if (auto simple = simpleCharacters(text)) return std::move(*simple);
  }
  // Also reached directly when `path` is not `automatic`, whatever the text holds.
  return generalCharacters(text, interner);
}

}  // namespace QuorKit::fuzzytext
