#pragma once

#include <QFont>
#include <QTextCharFormat>

#include <cstddef>
#include <optional>

class QWidget;

namespace QuorKit {

// The attributes a run of text is drawn with; an absent member is not part of the set.
struct TextAttributes {
  std::optional<QFont> font;
  std::optional<QTextCharFormat::UnderlineStyle> underlineStyle;
  // How a line too long for its width is cut: the paragraph's line-break mode.
  std::optional<Qt::TextElideMode> elideMode;

  std::size_t count() const {
    return (font ? 1 : 0) + (underlineStyle ? 1 : 0) + (elideMode ? 1 : 0);
  }
  // The character-level members, for QTextCursor and QTextLayout.
  QTextCharFormat charFormat() const;
  bool operator==(const TextAttributes&) const = default;
};

// One entry: truncation in the middle. Made once; every caller gets the same object.
const TextAttributes& truncatingMiddleParagraphAttributes();
// Two entries: the system font at its regular size, bold, and a single underline. Made once, on
// first use, which must come after the QGuiApplication exists.
const TextAttributes& boldUnderlinedAttributes();

// The platform's small system font, smaller than the general font.
QFont smallSystemFont();

// Small secondary text: the small system font and the palette's secondary (placeholder) colour.
void applySmallSecondaryText(QWidget& widget);

}  // namespace QuorKit
