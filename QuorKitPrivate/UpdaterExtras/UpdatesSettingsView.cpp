/*
 * Builds a row of two check boxes over the shared controller's updater. Values are read from the
 * updater once, in the constructor; from then on data flows only from the boxes to the updater.
 */
#include "QuorKitPrivate/UpdaterExtras/UpdatesSettingsView.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "QuorKitPrivate/UpdaterExtras/UpdaterController.h"

namespace UpdaterExtras {

UpdatesSettingsView::UpdatesSettingsView(const std::string& label, QWidget* parent)
    : QWidget(parent),
      updater_(UpdaterController::shared().updaterController().updater()),
      label_(new QLabel(QString::fromStdString(label), this)),
      checks_(new QCheckBox(tr("Automatically check for updates"), this)),
      downloads_(new QCheckBox(tr("Automatically download updates"), this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(label_, 0, Qt::AlignTop);
  auto* toggles = new QVBoxLayout();
  toggles->addWidget(checks_);
  toggles->addWidget(downloads_);
  row->addLayout(toggles, 1);

  checks_->setChecked(updater_.automaticallyChecksForUpdates());
  downloads_->setChecked(updater_.automaticallyDownloadsUpdates());
  downloads_->setEnabled(checks_->isChecked());
  // Connected after the initial values: building the row writes nothing.
  connect(checks_, &QCheckBox::toggled, this, [this](bool on) {
    updater_.setAutomaticallyChecksForUpdates(on);
    // Disabling the box leaves its tick and the stored download setting alone, so both are still
    // there when checks are turned on again.
    downloads_->setEnabled(on);
  });
  // toggled, unlike clicked, also reports changes made without a click, such as through
  // accessibility.
  connect(downloads_, &QCheckBox::toggled, this,
          [this](bool on) { updater_.setAutomaticallyDownloadsUpdates(on); });
}

}  // namespace UpdaterExtras
