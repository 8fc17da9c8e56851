/*
 * Measures single lines of text with Qt's text layout and keeps each result under its font, size,
 * string and bold count. The live client forwards to one process-wide TextSizeCache, where a
 * lookup comes first and only a new key reaches the QTextLayout. That layout is reused, so each
 * measurement sets its text, font and formats anew.
 */
#include "QuorKit/Dependencies/TextSizeClient.h"

#include "Platform/Foundation/Hashing.h"

#include <QFont>
#include <QFontDatabase>
#include <QTextLine>
#include <cmath>
#include <limits>

#include "Platform/Dependencies/Unimplemented.h"

namespace QuorKit {

std::size_t TextSizeCache::KeyHash::operator()(const Key& key) const {
  std::size_t seed = std::hash<std::string>{}(key.fontName);
  // 0.0 and -0.0 are one size: hash them alike.
  platform::hashCombine(seed, std::hash<double>{}(key.fontSize == 0 ? 0.0 : key.fontSize));
  platform::hashCombine(seed, std::hash<std::string>{}(key.string));
  platform::hashCombine(seed, std::hash<std::int64_t>{}(key.boldCharacterCount));
  return seed;
}

TextSizeCache& TextSizeCache::shared() {
  // Never deleted, so the cache stays usable while other static objects are destroyed at exit.
  static TextSizeCache* cache = new TextSizeCache();
  return *cache;
}

CGSize TextSizeCache::size(const Key& key) {
  if (auto it = sizes_.find(key); it != sizes_.end()) return it->second;
  const QString family = QString::fromStdString(key.fontName);
  if (!QFontDatabase::hasFamily(family) || !(key.fontSize > 0)) {
    // No fallback font: an unknown name (or a size no font has) measures as nothing, for good.
    sizes_.emplace(key, CGSize{});
    return {};
  }
  QFont font(family);
  font.setPointSizeF(key.fontSize);
  layout_.setText(QString::fromStdString(key.string));
  layout_.setFont(font);
  QList<QTextLayout::FormatRange> formats;
  if (key.boldCharacterCount > 0) {
    QFont bold = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    bold.setPointSizeF(key.fontSize);
    bold.setBold(true);
    QTextLayout::FormatRange range;
    range.start = 0;
    // FormatRange counts UTF-16 units, as the key does. A count of 20 on a text of 5 units is cut
    // to 5.
    range.length =
        static_cast<int>(std::min<std::int64_t>(key.boldCharacterCount, layout_.text().size()));
    range.format.setFont(bold);
    formats.append(range);
  }
  layout_.setFormats(formats);
  layout_.beginLayout();
  QTextLine line = layout_.createLine();
  double width = 0, height = 0;
  if (line.isValid()) {
    // A practically unlimited width keeps the text from wrapping, so naturalTextWidth covers all
    // that fits on one line.
    line.setLineWidth(std::numeric_limits<float>::max() / 4);
    width = line.naturalTextWidth();
    height = line.height();
  }
  layout_.endLayout();
  // Rounding up keeps the text from being clipped: 41.2 by 15.5 becomes 42 by 16.
  CGSize measured{std::ceil(width), std::ceil(height)};
  sizes_.emplace(key, measured);
  return measured;
}

TextSizeClient::TextSizeClient()
    : size(platform::unimplemented<CGSize(TextSizeCache::Key)>("TextSizeClient.size", CGSize{})) {}

TextSizeClient TextSizeClient::liveValue() {
  TextSizeClient c;
  c.size = [](TextSizeCache::Key key) { return TextSizeCache::shared().size(key); };
  return c;
}

}  // namespace QuorKit
