#pragma once

#include <QTextLayout>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "QuorKit/Dependencies/Geometry.h"

namespace QuorKit {

// Measures one line of text in a named font, optionally with a leading stretch in the bold
// system font, and remembers every answer for the life of the process. Main thread only.
class TextSizeCache final {
 public:
  struct Key {
    std::string fontName;  // a font family as the font database names it
    double fontSize = 0;   // points; for the named and the bold font
    std::string string;
    std::int64_t boldCharacterCount = 0;  // UTF-16 code units; 0 or less: no bold stretch
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };

  static TextSizeCache& shared();
  CGSize size(const Key& key);
  std::size_t memoCount() const { return sizes_.size(); }

 private:
  TextSizeCache() = default;
  // One layout serves every measurement.
  QTextLayout layout_;
  std::unordered_map<Key, CGSize, KeyHash> sizes_;
};

struct TextSizeClient {
  std::function<CGSize(TextSizeCache::Key)> size;

  TextSizeClient();  // the unimplemented value
  static TextSizeClient liveValue();
  static TextSizeClient testValue() { return TextSizeClient{}; }
  static TextSizeClient previewValue() { return liveValue(); }
  static constexpr std::string_view registryKey = "textSizeClient";
};

}  // namespace QuorKit
