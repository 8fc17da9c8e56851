#pragma once

#include <QIcon>
#include <QWidget>
#include <string>

#include "QuorKit/Features/AppPicker/AppPicker.h"

class QLabel;

namespace QuorKitPrivate {

// An application picked in an application picker: its icon at 16 by 16 points, then its name
// (verbatim). The surrounding view gives it its style.
class PickedAppLabel final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kIconSize = 16;
  explicit PickedAppLabel(const QuorKit::AppPickerItem& item, QWidget* parent = nullptr);
  PickedAppLabel(const std::string& titleKey, const QIcon& image, QWidget* parent = nullptr);

  QLabel* titleLabel() const { return title_; }
  QLabel* iconLabel() const { return icon_; }

 private:
  QLabel* icon_;
  QLabel* title_;
};

}  // namespace QuorKitPrivate
