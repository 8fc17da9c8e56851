/*
 * Ties a check box to a tray icon's visibility: a click passes through the model to the icon, and
 * a value set on the model comes back to the box by signal.
 */
#include "QuorKitPrivate/SettingsKit/MenuBarExtraSettingView.h"

#include <QCheckBox>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

namespace QuorKitPrivate {

MenuBarExtraSettingViewModel::MenuBarExtraSettingViewModel(QSystemTrayIcon* statusItem,
                                                           QObject* parent)
    : QObject(parent),
      isVisible_(statusItem != nullptr && statusItem->isVisible()),
      statusItem_(statusItem) {}

void MenuBarExtraSettingViewModel::setVisible(bool visible) {
  if (visible != isVisible_) {
    // Stored before the signal: setVisible(true) checks the box, whose toggled signal calls back
    // in here, finds the values equal and announces nothing twice.
    isVisible_ = visible;
    emit isVisibleChanged(visible);
  }
  // Null when no item was given or it has since been deleted; the value is still kept.
  if (statusItem_) statusItem_->setVisible(visible);
}

MenuBarExtraSettingView::MenuBarExtraSettingView(QSystemTrayIcon* statusItem, QWidget* parent)
    : QWidget(parent),
      viewModel_(new MenuBarExtraSettingViewModel(statusItem, this)),
      toggle_(new QCheckBox(QStringLiteral("Show tray icon"), this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Leading, like the other check boxes of the forms it sits in.
  layout->addWidget(toggle_, 0, Qt::AlignLeft);
  // Set before the connections, so showing the initial value does not write to the item.
  toggle_->setChecked(viewModel_->isVisible());
  connect(toggle_, &QCheckBox::toggled, viewModel_, &MenuBarExtraSettingViewModel::setVisible);
  connect(viewModel_, &MenuBarExtraSettingViewModel::isVisibleChanged, toggle_,
          &QCheckBox::setChecked);
}

}  // namespace QuorKitPrivate
