#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QWidget>
#include <memory>
#include <optional>
#include <random>
#include <vector>

class QTimer;

namespace QuorKitPrivate {

// An image with a border of `borderWidth` around its silhouette: the image's own shape, grown by
// the width on every side, filled with `borerColor`, and the image drawn over it.
class BorderedImageView final : public QWidget {
  Q_OBJECT
 public:
  explicit BorderedImageView(QWidget* parent = nullptr);

  const std::optional<QImage>& image() const { return image_; }
  void setImage(std::optional<QImage> image);
  QColor borerColor() const { return borerColor_; }
  void setBorerColor(const QColor& color);
  double borderWidth() const { return borderWidth_; }
  void setBorderWidth(double width);

  // Where the image and its silhouette are drawn (the silhouette is clipped to the bounds).
  static QRectF imageFrame(const QRectF& bounds) { return bounds; }
  static QRectF maskFrame(const QRectF& bounds, double borderWidth) {
    return bounds.adjusted(-borderWidth, -borderWidth, borderWidth, borderWidth);
  }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QImage> image_;
  QColor borerColor_;
  double borderWidth_ = 1;
};

// Showers coloured confetti from its top edge. Each shower is one emitter that runs for its
// duration and is removed, with its particles, once the last particle has fallen.
class ConfettiView final : public QWidget {
  Q_OBJECT
 public:
  explicit ConfettiView(QWidget* parent = nullptr);
  ~ConfettiView() override;

  // One kind of particle per colour (duplicates count once).
  const std::vector<QColor>& colors() const { return colors_; }
  void setColors(const std::vector<QColor>& colors);

  // Starts a shower of `duration` seconds (not `emit`, which is a Qt keyword). Nothing while
  // motion is reduced.
  void emitConfetti(double duration);

  // The particle cell of every colour.
  struct Cell {
    QColor color;
    float birthRate = 50;
    float lifetime = 10;
    float velocity = -500;
    float velocityRange = -250;
    double emissionLongitude = 0;
    double emissionRange = 0;
    float scale = 0.75f;
    float scaleRange = 0.25f;
    double spin = 0;
    double spinRange = 0;
  };
  static Cell cellFor(const QColor& color);
  // The emission multiplier `t` seconds into a shower of `duration`: 2 at the start, 0.5 at half
  // time and 0 at the end (ease-in between), 0 afterwards.
  static double birthRateMultiplier(double t, double duration);

  std::size_t emitterCount() const { return emitters_.size(); }
  std::size_t particleCount() const;
  // Moves the simulation on by `seconds` (the frame timer does this while showers run).
  void advance(double seconds);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Particle {
    QPointF position;
    QPointF velocity;
    double angle = 0;
    double spin = 0;
    double scale = 1;
    double age = 0;
    double lifetime = 10;
    QColor color;
  };
  struct Emitter {
    double duration = 0;
    double elapsed = 0;
    std::vector<double> pending;  // fractional births carried over, per cell
    std::vector<Particle> particles;
  };

  std::vector<QColor> colors_;
  std::vector<std::unique_ptr<Emitter>> emitters_;
  QTimer* frameTimer_;
  std::mt19937 random_{0x51u};
};

}  // namespace QuorKitPrivate
