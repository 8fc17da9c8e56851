#pragma once

#include <QPointer>
#include <QWidget>

#include "Platform/Defaults/Shared.h"
#include "QuorKitPrivate/QuorUILib/SimpleDialog.h"

class QCheckBox;
class QPushButton;

namespace QuorKitPrivate {
class HotKeyRecorderView;
}  // namespace QuorKitPrivate

namespace TavrelSettings {

class DisabledAppsTableView;

// The rows the application puts at the top of the General pane: "Clear search state
// immediately", the recorder of the panel's shortcut (id 1) and "Disable in Apps…", which opens
// the list of applications in which that shortcut is off, freshly loaded each time.
class GeneralSettingsLeadingView final : public QWidget {
  Q_OBJECT
 public:
  explicit GeneralSettingsLeadingView(QWidget* parent = nullptr);
  ~GeneralSettingsLeadingView() override;

  QCheckBox* clearSearchStateToggle() const { return clearSearchState_; }
  QuorKitPrivate::HotKeyRecorderView* recorder() const { return recorder_; }
  QPushButton* disableInAppsButton() const { return disableInApps_; }
  bool isAppPickerSheetShown() const { return isAppPickerSheetShown_; }
  QuorKitPrivate::SimpleSheet* sheet() const { return sheet_; }
  DisabledAppsTableView* disabledAppsView() const;

 private:
  void setSheetShown(bool shown);

  platform::Shared<bool> clearSearchStateImmediately_;
  platform::SharedSubscription subscription_;
  QCheckBox* clearSearchState_;
  QuorKitPrivate::HotKeyRecorderView* recorder_;
  QPushButton* disableInApps_;
  bool isAppPickerSheetShown_ = false;
  QPointer<QuorKitPrivate::SimpleSheet> sheet_;
};

}  // namespace TavrelSettings
