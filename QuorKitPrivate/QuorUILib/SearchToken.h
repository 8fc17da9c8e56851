#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QTextCharFormat>
#include <QTextObjectInterface>

class QTextCursor;
class QTextDocument;

namespace QuorKitPrivate {

// A short text shown as a coloured, rounded badge inside rich text (a token of a search text).
// The badge is rendered once, when the token is made; to change it, make a new token. In the
// line the badge gets `horizontalMargins` of room on each side, and its bottom sits on the font's
// descender line rather than on the baseline.
class SearchToken final {
 public:
  SearchToken(const QString& title, const QColor& backgroundColor, const QColor& textColor,
              const QFont& font, double extraWidth, double cornerRadius, double horizontalMargins);

  const QString& title() const { return title_; }
  const QImage& image() const { return image_; }  // device-independent size = the badge's size
  QSizeF badgeSize() const { return image_.deviceIndependentSize(); }
  // The font's descender: negative for ordinary fonts.
  double cellFontDescender() const { return descender_; }
  double horizontalMargins() const { return horizontalMargins_; }

  // The cell's frame in the line: `proposed` widened by the margins on both sides.
  QRectF cellFrame(const QRectF& proposed) const;
  // Where the badge's bottom-left corner sits relative to the baseline (y up).
  QPointF cellBaselineOffset() const { return QPointF(0, descender_); }

  // Inserts the token at the cursor. The document must have the handler (registerHandler).
  void insert(QTextCursor& cursor) const;
  QTextCharFormat format() const;
  static int objectType();
  // Installs the drawing of tokens in `document`'s layout (once per document is enough).
  static void registerHandler(QTextDocument* document);

 private:
  QString title_;
  QImage image_;
  double descender_;
  double horizontalMargins_;
};

}  // namespace QuorKitPrivate
