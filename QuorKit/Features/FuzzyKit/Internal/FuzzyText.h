#pragma once

// Texts seen as user-perceived characters, as the fuzzy scorers compare them. Internal to FuzzyKit
// (and its tests, which compare the fast paths against the general one).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace QuorKit::fuzzytext {

// Which segmentation to use. `automatic` takes a fast path when the text allows it; `general`
// always runs the full ICU path. Both must give the same characters.
enum class Path { automatic, general };

// Character identities of one scoring call. A character whose canonical composition is one code
// point is identified by that code point; every other character gets an id above the code space,
// shared by the needle and the haystack of the call.
class Interner final {
 public:
  uint32_t id(const std::u16string& nfcCluster);

 private:
  std::unordered_map<std::u16string, uint32_t> ids_;
  uint32_t next_ = 0x110000;
};

enum Trait : uint8_t {
  kSlash = 1 << 0,          // the character is "/"
  kWordSeparator = 1 << 1,  // "-", "_" or " "
  kDot = 1 << 2,            // "."
  kLowerStable = 1 << 3,    // lowercasing leaves it unchanged
  kUpperStable = 1 << 4,    // uppercasing leaves it unchanged
};

struct Characters {
  std::vector<uint32_t> offsets;  // byte offset at which each character begins
  std::vector<uint32_t> lowered;  // id of each character of the lowercased text; same count
  std::vector<uint8_t> traits;    // Trait bits of each original character; same count
  std::size_t size() const { return offsets.size(); }
};

// True when every byte is ASCII and no CR LF pair (one character) occurs: each byte is then one
// character, and case mapping is the ASCII one.
bool isPlainAscii(std::string_view text);

// Splits `text` (UTF-8; an ill-formed sequence counts as U+FFFD) into characters. The lowercased
// list is the whole text lowercased and then split; should that give a different number of
// characters, each character is lowercased on its own so that both lists stay aligned.
Characters characters(std::string_view text, Interner& interner, Path path = Path::automatic);

// Whether the needle's lowercased characters occur in order in a haystack whose characters are
// single code points, decoding the haystack only as far as needed. Nothing when the haystack
// needs the general path to tell.
std::optional<bool> simpleHasMatch(const std::vector<uint32_t>& loweredNeedle,
                                   std::string_view haystack);

}  // namespace QuorKit::fuzzytext
