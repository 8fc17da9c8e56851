#pragma once

#include <QWidget>

#include "Platform/Defaults/Shared.h"
#include "QuorKitPrivate/QuorAgentWindow/PreferredScreen.h"

class QComboBox;
class QLabel;

namespace QuorKitPrivate {

// The picker of the preferred screen: `label` (shown verbatim) and one option per case,
// "Containing the focused window", "Containing the mouse cursor", "Containing the menu bar". A
// choice is stored at once; a change made elsewhere shows here.
class PreferredScreenSettingView final : public QWidget {
  Q_OBJECT
 public:
  explicit PreferredScreenSettingView(const QString& label, QWidget* parent = nullptr);
  ~PreferredScreenSettingView() override;

  QComboBox* picker() const { return picker_; }
  QLabel* titleLabel() const { return title_; }

 private:
  platform::Shared<PreferredScreen> preferredScreen_;
  platform::SharedSubscription subscription_;
  QLabel* title_;
  QComboBox* picker_;
};

}  // namespace QuorKitPrivate
