#pragma once

#include <QPixmap>
#include <QWidget>

class QVariantAnimation;

namespace Tavrel {

// Pushes the new rows in over the old ones: from the right when descending into a submenu,
// from the left when going back. Lies over the outline's viewport and deletes itself when done.
class PushTransition final : public QWidget {
 public:
  enum class From { left, right };
  static void play(QWidget* viewport, QPixmap before, QPixmap after, From from);
  // What `viewport` shows now, with the window's background under it.
  static QPixmap capture(QWidget* viewport);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PushTransition(QWidget* viewport, QPixmap before, QPixmap after, From from);
  QPixmap before_;
  QPixmap after_;
  From from_;
  double progress_ = 0;
};

}  // namespace Tavrel
