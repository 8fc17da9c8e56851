#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QWidget>
#include <optional>
#include <string>

#include "QuorKit/Dependencies/Geometry.h"
#include "QuorKit/Dependencies/TextSizeClient.h"

namespace QuorKitPrivate {

// A small capsule label: an optional image and one line of text on a rounded background, with
// selected colours, sized from the memoising text-size client (the client in effect when the label
// is made). A property change that affects drawing repaints only when the value differs; one that
// affects size also asks for a new layout and size.
class QuorLabel final : public QWidget {
  Q_OBJECT
 public:
  static constexpr double horizontalPadding = 4;
  static constexpr double verticalPadding = 2;

  explicit QuorLabel(QWidget* parent = nullptr);

  QColor contentColor() const { return contentColor_; }
  void setContentColor(const QColor& color);
  QColor selectedContentColor() const { return selectedContentColor_; }
  void setSelectedContentColor(const QColor& color);
  QColor selectedContentBackgroundColor() const { return selectedContentBackgroundColor_; }
  void setSelectedContentBackgroundColor(const QColor& color);
  // The image's size in points is its device-independent size.
  const std::optional<QImage>& image() const { return image_; }
  void setImage(std::optional<QImage> image);
  bool isSelected() const { return isSelected_; }
  void setSelected(bool selected);
  bool isBordered() const { return isBordered_; }
  void setBordered(bool bordered);
  double fontSize() const { return fontSize_; }
  void setFontSize(double size);
  const std::string& stringValue() const { return stringValue_; }
  void setStringValue(std::string value);

  // The label's own size; what sizeHint answers.
  QuorKit::CGSize computeIntrinsicContentSize() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  // Results of the last layout pass.
  QRectF imageRect() const { return imageRect_; }
  QRectF textRect() const { return textRect_; }
  QColor foregroundColor() const;
  QColor backgroundColor() const;
  QColor borderColor() const;

  // The arithmetic, pure.
  static QuorKit::CGSize intrinsicSize(QuorKit::CGSize text, std::optional<double> imageHeight);
  struct Layout {
    QRectF imageRect;
    QRectF textRect;
  };
  static Layout layoutFor(QSizeF bounds, double minY, QuorKit::CGSize text, bool hasImage);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QuorKit::CGSize measureText() const;
  void relayout();
  void sizeChanged();

  QuorKit::TextSizeClient textSizeClient_;
  QColor contentColor_;
  QColor selectedContentColor_;
  QColor selectedContentBackgroundColor_;
  std::optional<QImage> image_;
  bool isSelected_ = false;
  bool isBordered_ = false;
  double fontSize_;
  std::string stringValue_;
  QRectF imageRect_;
  QRectF textRect_;
};

}  // namespace QuorKitPrivate
