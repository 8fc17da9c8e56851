#include "QuorKit/Helpers/TextAttributes.h"

#include <QFontDatabase>
#include <QPalette>
#include <QWidget>

namespace QuorKit {

QTextCharFormat TextAttributes::charFormat() const {
  QTextCharFormat format;
  if (font) format.setFont(*font);
  if (underlineStyle) format.setUnderlineStyle(*underlineStyle);
  return format;
}

const TextAttributes& truncatingMiddleParagraphAttributes() {
  static const TextAttributes attributes{std::nullopt, std::nullopt, Qt::ElideMiddle};
  return attributes;
}

const TextAttributes& boldUnderlinedAttributes() {
  static const TextAttributes attributes = [] {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setWeight(QFont::Bold);
    return TextAttributes{font, QTextCharFormat::SingleUnderline, std::nullopt};
  }();
  return attributes;
}

QFont smallSystemFont() {
  // Small text is 11 points where regular text is 13.
  constexpr double kSmallToRegular = 11.0 / 13.0;
  const QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  QFont small = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont);
  // Only full desktop themes name a small font; the generic X11 theme and the offscreen platform
  // answer the general font, so derive one.
  if (general.pointSizeF() > 0 &&
      !(small.pointSizeF() > 0 && small.pointSizeF() < general.pointSizeF())) {
    small = general;
    small.setPointSizeF(general.pointSizeF() * kSmallToRegular);
  }
  // A theme font may carry no resolved properties, and setFont would then change nothing.
  small.setResolveMask(QFont::AllPropertiesResolved);
  return small;
}

void applySmallSecondaryText(QWidget& widget) {
  widget.setFont(smallSystemFont());
  QPalette palette = widget.palette();
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    const QColor secondary = palette.color(group, QPalette::PlaceholderText);
    palette.setColor(group, QPalette::WindowText, secondary);
    palette.setColor(group, QPalette::Text, secondary);
  }
  widget.setPalette(palette);
}

}  // namespace QuorKit
