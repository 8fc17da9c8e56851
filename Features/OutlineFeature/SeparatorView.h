#pragma once

#include <QWidget>

#include "Features/Global/ThemeColor.h"

namespace Tavrel {

// A one-colour line; its owner gives its thickness. A changed colour repaints at once.
class SeparatorView final : public QWidget {
  Q_OBJECT
 public:
  explicit SeparatorView(QWidget* parent = nullptr);
  const ThemeColor& color() const { return color_; }
  void setColor(const ThemeColor& color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ThemeColor color_;
};

}  // namespace Tavrel
