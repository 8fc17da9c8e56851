/*
 * Paints two decorations by hand: an image over a coloured copy of its own silhouette, and a
 * shower of spinning particles. The confetti is a small simulation: emitConfetti adds an emitter
 * and starts the frame timer, each tick runs advance, which creates, moves and drops particles and
 * then asks for a repaint, and paintEvent only reads the result. The timer runs until the last
 * emitter is gone. Overlapping showers share one colour list and one random generator.
 */
#include "QuorKitPrivate/QuorUILib/DecorativeViews.h"

#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "QuorKitPrivate/QuorUILib/Motion.h"

namespace QuorKitPrivate {

// MARK: - Bordered image

BorderedImageView::BorderedImageView(QWidget* parent)
    : QWidget(parent), borerColor_(palette().color(QPalette::Highlight)) {}

void BorderedImageView::setImage(std::optional<QImage> image) {
  if (image == image_) return;
  image_ = std::move(image);
  update();
}

void BorderedImageView::setBorerColor(const QColor& color) {
  if (color == borerColor_) return;
  borerColor_ = color;
  update();
}

void BorderedImageView::setBorderWidth(double width) {
  if (width == borderWidth_) return;
  borderWidth_ = width;
  update();
}

void BorderedImageView::paintEvent(QPaintEvent*) {
  if (!image_ || image_->isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF bounds(rect());
  // Keeps the grown silhouette inside the widget, so the border shows only where the image leaves
  // transparent pixels within the bounds.
  painter.setClipRect(bounds);
  // The silhouette: the image's alpha, scaled up to the grown frame, in the border colour.
  QImage silhouette = image_->convertToFormat(QImage::Format_ARGB32_Premultiplied);
  {
    // Painting detaches the silhouette from image_, which stays unchanged even if the conversion
    // shared its pixels. The inner scope ends this painter before the silhouette is drawn as a
    // source.
    QPainter fill(&silhouette);
    // SourceIn keeps the alpha already in the silhouette and replaces its colour, so soft edges
    // stay soft.
    fill.setCompositionMode(QPainter::CompositionMode_SourceIn);
    fill.fillRect(silhouette.rect(), borerColor_);
  }
  // With bounds of 100 by 50 and a width of 1, the target is 102 by 52 and starts at (-1, -1).
  painter.drawImage(maskFrame(bounds, borderWidth_), silhouette);
  painter.drawImage(imageFrame(bounds), *image_);
}

// MARK: - Confetti

namespace {

// clang-format off
constexpr int    kFrameMs     = 16;
constexpr double kPieceWidth  = 8;
constexpr double kPieceHeight = 4;
// clang-format on

std::vector<QColor> unique(const std::vector<QColor>& colors) {
  // Keeps the first of equal colours and their order, since an emitter's pending counts are
  // matched to colours by index.
  std::vector<QColor> out;
  for (const QColor& c : colors) {
    if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  }
  return out;
}

}  // namespace

ConfettiView::ConfettiView(QWidget* parent) : QWidget(parent), frameTimer_(new QTimer(this)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  colors_ = unique({Qt::red, Qt::green, Qt::blue, Qt::yellow, QColor(255, 165, 0), Qt::cyan,
                    Qt::magenta, QColor(128, 0, 128), Qt::white});
  frameTimer_->setInterval(kFrameMs);
  connect(frameTimer_, &QTimer::timeout, this, [this] { advance(kFrameMs / 1000.0); });
}

ConfettiView::~ConfettiView() = default;

// A running shower keeps the pending counts it started with: its next births use the new colours
// at the same indexes, and colours beyond its old count wait for the next shower.
void ConfettiView::setColors(const std::vector<QColor>& colors) {
  colors_ = unique(colors);
}

ConfettiView::Cell ConfettiView::cellFor(const QColor& color) {
  Cell c;
  c.color = color;
  c.birthRate = 50;
  c.lifetime = 10;
  // Gives -500 with a range of -250; advance takes the absolute value, so speeds run from 250 to
  // 750 before its 0.3 factor.
  c.velocity = -(c.lifetime * c.birthRate);
  c.velocityRange = c.velocity * 0.5f;
  c.emissionLongitude = std::numbers::pi;
  c.emissionRange = std::numbers::pi / 4;
  c.scaleRange = 0.25f;
  // Scales spread by 0.25 around 0.75, so a piece is drawn at between half and full size.
  c.scale = 1 - c.scaleRange;
  c.spinRange = 6 * std::numbers::pi;
  c.spin = std::numbers::pi;
  return c;
}

double ConfettiView::birthRateMultiplier(double t, double duration) {
  // The negated comparisons also turn away NaN, which would pass a plain "duration <= 0" or "t <
  // 0" test.
  if (!(duration > 0) || !std::isfinite(duration) || !(t >= 0) || t >= duration) return 0;
  // Ease-in over the whole time (the key times share one timing curve): progress p = u^2.
  const double u = t / duration;
  // For a 4-second shower, t = 2 gives u = 0.5, p = 0.25 and a multiplier of 1.25; the second
  // branch takes over at about 2.83 seconds, where p passes 0.5.
  const double p = u * u;
  if (p <= 0.5) return 2 + (0.5 - 2) * (p / 0.5);
  return 0.5 + (0 - 0.5) * ((p - 0.5) / 0.5);
}

void ConfettiView::emitConfetti(double duration) {
  // Checked only here, so a shower already running plays to its end if the setting changes.
  if (shouldReduceMotion()) return;
  auto emitter = std::make_unique<Emitter>();
  emitter->duration = duration;
  emitter->pending.assign(colors_.size(), 0);
  emitters_.push_back(std::move(emitter));
  if (!frameTimer_->isActive()) frameTimer_->start();
}

std::size_t ConfettiView::particleCount() const {
  std::size_t n = 0;
  for (const auto& e : emitters_) n += e->particles.size();
  return n;
}

void ConfettiView::advance(double seconds) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const double w = width();
  for (auto& e : emitters_) {
    // Births over this frame, at the multiplier of its start.
    const double multiplier = birthRateMultiplier(e->elapsed, e->duration);
    // Both limits are needed because setColors can change the number of colours while an emitter's
    // pending counts keep their old size.
    for (std::size_t i = 0; i < colors_.size() && i < e->pending.size(); ++i) {
      const Cell cell = cellFor(colors_[i]);
      // The first 16 ms frame adds 50 * 2 * 0.016 = 1.6 per colour: one piece is born and 0.6
      // carries over, so the average rate holds although births are whole.
      e->pending[i] += cell.birthRate * multiplier * seconds;
      while (e->pending[i] >= 1) {
        e->pending[i] -= 1;
        Particle p;
        // Maps the generator's -1 to 1 onto 0 to the width, along the top edge.
        p.position = QPointF((unit(random_) + 1) * 0.5 * w, 0);
        const double speed = std::abs(cell.velocity + cell.velocityRange * unit(random_));
        // Longitude pi points down in a y-up layer: here, with y down, the pieces fall.
        const double angle = std::numbers::pi / 2 + cell.emissionRange * unit(random_);
        // The angle stays within 45 degrees of straight down, so the vertical part is positive and
        // each piece ends up below the widget or reaches its lifetime.
        p.velocity = QPointF(std::cos(angle) * speed * 0.3, std::sin(angle) * speed * 0.3);
        p.spin = cell.spin + cell.spinRange * unit(random_);
        p.scale = cell.scale + cell.scaleRange * unit(random_);
        p.lifetime = cell.lifetime;
        p.color = cell.color;
        e->particles.push_back(p);
      }
    }
    e->elapsed += seconds;
    for (Particle& p : e->particles) {
      p.age += seconds;
      p.position += p.velocity * seconds;
      p.angle += p.spin * seconds;
    }
    // A piece at full scale reaches about 4.5 from its centre, so a margin of 8 means it has left
    // the view before it is dropped.
    std::erase_if(e->particles, [h = height()](const Particle& p) {
      return p.age >= p.lifetime || p.position.y() > h + kPieceWidth;
    });
  }
  // A shower that has stopped emitting and has nothing left on screen is freed.
  std::erase_if(emitters_, [](const std::unique_ptr<Emitter>& e) {
    return e->elapsed >= e->duration && e->particles.empty();
  });
  if (emitters_.empty()) frameTimer_->stop();
  // Also needed on the tick that frees the last emitter, to wipe the pieces of the previous frame.
  update();
}

void ConfettiView::paintEvent(QPaintEvent*) {
  if (emitters_.empty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  for (const auto& e : emitters_) {
    for (const Particle& p : e->particles) {
      painter.save();
      painter.translate(p.position);
      // The simulation keeps angles in radians, while QPainter takes degrees. The rectangle is
      // centred on the origin, so the piece turns about its own middle.
      painter.rotate(p.angle * 180 / std::numbers::pi);
      painter.scale(p.scale, p.scale);
      painter.fillRect(QRectF(-kPieceWidth / 2, -kPieceHeight / 2, kPieceWidth, kPieceHeight),
                       p.color);
      painter.restore();
    }
  }
}

}  // namespace QuorKitPrivate
