/*
 * Builds the top rows of the General pane and manages the sheet with the excluded applications.
 * The check box and its setting are tied both ways: a toggle writes the setting, and a
 * subscription brings outside writes back to the box. The sheet is created on opening and
 * discarded on closing, with setSheetShown as the single place that does either.
 */
#include "Packages/TavrelSettings/Internal/GeneralExtras/GeneralSettingsLeadingView.h"

#include <QCheckBox>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>

#include "Packages/TavrelSettings/Internal/DisabledApps/DisabledAppsTableView.h"
#include "Packages/TavrelSettings/Public/Settings.h"
#include "QuorKitPrivate/HotKeyRecorder/HotKeyRecorderView.h"
#include "QuorKitPrivate/QuorUILib/SettingsTable.h"
#include "QuorKitPrivate/QuorUILib/SimpleDialog.h"

namespace TavrelSettings {

GeneralSettingsLeadingView::GeneralSettingsLeadingView(QWidget* parent)
    : QWidget(parent), clearSearchStateImmediately_(clearSearchStateImmediatelySetting()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  clearSearchState_ = new QCheckBox(tr("Clear search state immediately"), this);
  clearSearchState_->setToolTip(
      tr("When off, query, items, expanded rows, and selection are kept in memory for a while."));
  // Set before the signal is connected, so showing the stored value does not write it again.
  clearSearchState_->setChecked(clearSearchStateImmediately_.get());
  layout->addWidget(clearSearchState_);
  connect(clearSearchState_, &QCheckBox::toggled, this,
          [this](bool on) { clearSearchStateImmediately_.set(on); });
  // Follows writes made elsewhere (another window, the migrations), on the main thread.
  subscription_ = clearSearchStateImmediately_.subscribe([this](bool on) {
    QMetaObject::invokeMethod(this, [this, on] {
      // When the box's own write comes back through the subscription the values are equal and
      // nothing more happens.
      if (clearSearchState_->isChecked() != on) clearSearchState_->setChecked(on);
    });
  });

  layout->addWidget(new QuorKitPrivate::SettingsDivider(this));

  recorder_ = new QuorKitPrivate::HotKeyRecorderView(
      QuorKitPrivate::HotKeyConfiguration{1, false, "Keyboard Shortcut:"}, this);
  layout->addWidget(recorder_);
  disableInApps_ = new QPushButton(tr("Disable in Apps\u2026"), this);
  auto* row = new QHBoxLayout;
  row->addWidget(disableInApps_);
  row->addStretch(1);
  layout->addLayout(row);
  connect(disableInApps_, &QPushButton::clicked, this,
          [this] { setSheetShown(!isAppPickerSheetShown_); });
}

GeneralSettingsLeadingView::~GeneralSettingsLeadingView() {
  // The callback captures this and must not be called once the view is gone.
  subscription_.cancel();
}

// Null while no sheet exists, so callers have to check.
DisabledAppsTableView* GeneralSettingsLeadingView::disabledAppsView() const {
  return sheet_ ? qobject_cast<DisabledAppsTableView*>(sheet_->content()) : nullptr;
}

void GeneralSettingsLeadingView::setSheetShown(bool shown) {
  // Changed first: a finished signal that arrives during closing finds the flag false and does not
  // enter here again.
  isAppPickerSheetShown_ = shown;
  if (!shown) {
    if (sheet_) {
      sheet_->hide();
      // Deferred, because this may be running inside the sheet's own finished signal.
      sheet_->deleteLater();
      // Cleared at once rather than at the later deletion, so that reopening straight away builds
      // a new sheet.
      sheet_ = nullptr;
    }
    return;
  }
  if (sheet_) return;
  // A new store each time: the list starts from what is stored.
  sheet_ = new QuorKitPrivate::SimpleSheet(
      [] {
        return new DisabledAppsTableView(DisabledAppsTableStore(DisabledAppsTableFeature::State{},
                                                                &DisabledAppsTableFeature::reduce));
      },
      this);
  sheet_->setWindowModality(Qt::WindowModal);
  connect(sheet_, &QDialog::finished, this, [this] {
    // Covers a sheet that ends by itself; without this the flag would stay true and the next click
    // on the button would close instead of open.
    if (isAppPickerSheetShown_) setSheetShown(false);
  });
  sheet_->open();
}

}  // namespace TavrelSettings
