#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

class QCheckBox;

#include <QSystemTrayIcon>

namespace QuorKitPrivate {

// Holds the status item and the toggle's value. The item's visibility is read once, when the
// model is made; afterwards the toggle changes the item, never the reverse.
class MenuBarExtraSettingViewModel final : public QObject {
  Q_OBJECT
 public:
  explicit MenuBarExtraSettingViewModel(QSystemTrayIcon* statusItem, QObject* parent = nullptr);

  bool isVisible() const { return isVisible_; }
  // Stores the value (announcing it only when it changed) and, in every case, sets the item's
  // visibility to it.
  void setVisible(bool visible);
  QSystemTrayIcon* statusItem() const { return statusItem_; }

 signals:
  void isVisibleChanged(bool visible);

 private:
  bool isVisible_;
  QPointer<QSystemTrayIcon> statusItem_;
};

// The "Show menu bar extra" toggle of the General pane and the onboarding.
class MenuBarExtraSettingView final : public QWidget {
  Q_OBJECT
 public:
  explicit MenuBarExtraSettingView(QSystemTrayIcon* statusItem, QWidget* parent = nullptr);

  MenuBarExtraSettingViewModel* viewModel() const { return viewModel_; }
  QCheckBox* toggle() const { return toggle_; }

 private:
  MenuBarExtraSettingViewModel* viewModel_;
  QCheckBox* toggle_;
};

}  // namespace QuorKitPrivate
