/*
 * Renders a short text into a badge image and places it in a QTextDocument as an inline object.
 * The constructor paints the image, format() packs it with its margins and descender into a
 * character format, and insert() puts one placeholder character with that format at the cursor.
 * When the document is laid out and painted, Qt calls the handler that registerHandler installed,
 * which reads everything back from the format. The SearchToken itself is therefore no longer
 * needed once it is inserted.
 */
#include "QuorKitPrivate/QuorUILib/SearchToken.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTextCursor>
#include <QTextDocument>
#include <cmath>

namespace QuorKitPrivate {

namespace {

// Keys under which format() stores what the handler reads back; both sides must use the same key
// with the same type.
enum Property { kImage = QTextFormat::UserProperty + 1, kMargins, kDescender };

// Holds no data of its own, so one handler serves all tokens of a document.
class TokenHandler final : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)
 public:
  using QObject::QObject;
  QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override {
    const QImage image = format.property(kImage).value<QImage>();
    const double margins = format.doubleProperty(kMargins);
    const QSizeF s = image.deviceIndependentSize();
    // Only the width includes the margins; drawObject shifts the image right by one margin to
    // match.
    return QSizeF(s.width() + 2 * margins, s.height());
  }
  void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int,
                  const QTextFormat& format) override {
    const QImage image = format.property(kImage).value<QImage>();
    const double margins = format.doubleProperty(kMargins);
    // Qt puts an inline object's bottom on the baseline; the badge's goes on the descender line.
    const double drop = -format.doubleProperty(kDescender);
    painter->drawImage(
        QRectF(rect.left() + margins, rect.top() + drop, image.deviceIndependentSize().width(),
               image.deviceIndependentSize().height()),
        image);
  }
};

}  // namespace

SearchToken::SearchToken(const QString& title, const QColor& backgroundColor,
                         const QColor& textColor, const QFont& font, double extraWidth,
                         double cornerRadius, double horizontalMargins)
    : title_(title), horizontalMargins_(horizontalMargins) {
  const QFontMetricsF metrics(font);
  descender_ = -metrics.descent();
  const QSizeF size(metrics.horizontalAdvance(title) + extraWidth, metrics.height());
  const qreal scale = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
  // Sized in device pixels and rounded up so that no edge is cut: a width of 41.3 at a scale of
  // 1.5 needs 62 pixels. With the ratio set below, painting goes on in unscaled units.
  image_ =
      QImage(QSize(int(std::ceil(size.width() * scale)), int(std::ceil(size.height() * scale))),
             QImage::Format_ARGB32_Premultiplied);
  image_.setDevicePixelRatio(scale);
  image_.fill(Qt::transparent);
  // An image without width or height is null and can't be painted on, for example with an empty
  // title and no extra width.
  if (!image_.isNull()) {
    QPainter painter(&image_);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r(QPointF(0, 0), size);
    QPainterPath path;
    path.addRoundedRect(r, cornerRadius, cornerRadius);
    painter.fillPath(path, backgroundColor);
    painter.setFont(font);
    painter.setPen(textColor);
    painter.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, title);
  }
  image_.setText(QStringLiteral("Description"), title);
}

QRectF SearchToken::cellFrame(const QRectF& proposed) const {
  return proposed.adjusted(-horizontalMargins_, 0, horizontalMargins_, 0);
}

int SearchToken::objectType() {
  // format() and registerHandler both use this number, which is how Qt finds the handler for a
  // token.
  return QTextFormat::UserObject + 0x51;
}

QTextCharFormat SearchToken::format() const {
  QTextCharFormat f;
  f.setObjectType(objectType());
  f.setProperty(kImage, image_);
  f.setProperty(kMargins, horizontalMargins_);
  f.setProperty(kDescender, descender_);
  f.setToolTip(title_);
  return f;
}

void SearchToken::insert(QTextCursor& cursor) const {
  // Qt draws inline objects in place of this character, so a token counts as a single character
  // for the cursor and for deletion.
  cursor.insertText(QString(QChar::ObjectReplacementCharacter), format());
}

void SearchToken::registerHandler(QTextDocument* document) {
  auto* layout = document->documentLayout();
  if (layout->handlerForObject(objectType()) != nullptr) return;
  // The document is the handler's parent and deletes it.
  layout->registerHandler(objectType(), new TokenHandler(document));
}

}  // namespace QuorKitPrivate

#include "SearchToken.moc"
