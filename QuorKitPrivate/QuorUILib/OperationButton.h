#pragma once

#include <QPushButton>
#include <optional>
#include <string>

#include "QuorKitPrivate/QuorUILib/ProgressIndicators.h"

class QVariantAnimation;

namespace QuorKitPrivate {

// A push button that starts a longer operation and shows its outcome in place. Callers drive it
// only through `status`:
//   none     idle title, enabled, no symbol, default colour, takes the focus
//   busy     status title, disabled, moving stripes, focus unchanged
//   success  status title, disabled, check mark, green (a disabled button cannot hold the
//            keyboard focus in Qt: the focus stays where it is)
//   error    status title, enabled (to retry), warning symbol, red, takes the focus
// The width follows the content one event-loop turn after each change, animated.
class OperationButton final : public QPushButton {
  Q_OBJECT
 public:
  enum class Kind { error, busy, success };
  struct Status {
    Kind kind;
    std::string title;
    friend bool operator==(const Status&, const Status&) = default;
  };

  explicit OperationButton(std::string idleTitle, QWidget* parent = nullptr);

  const std::optional<Status>& status() const { return status_; }
  // Applies the status, also when it equals the current one.
  void setStatus(std::optional<Status> status);

  const std::string& idleTitle() const { return idleTitle_; }
  BarberPoleView* barberPoleView() const { return barberPoleView_; }
  // The bezel colour of the status: red, green, or none (the default).
  std::optional<QColor> bezelColor() const { return bezelColor_; }
  int widthConstraint() const { return widthConstraint_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void applyWidth();

  std::optional<Status> status_;
  std::string idleTitle_;
  int widthConstraint_ = 0;
  std::optional<QColor> bezelColor_;
  BarberPoleView* barberPoleView_;
  QVariantAnimation* widthAnimation_;
  QPalette defaultPalette_;
};

}  // namespace QuorKitPrivate
