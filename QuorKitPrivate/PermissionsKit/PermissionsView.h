#pragma once

#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Store/Store.h"
#include "QuorKitPrivate/PermissionsKit/PermissionsFeature.h"

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace QuorKitPrivate {

using PermissionsStore = platform::Store<PermissionsFeature::State, PermissionsFeature::Action>;

// One permission: icon, title, the reason in a popover behind the info button, and the request
// button ("Request Access…", "Requested…", "Granted").
class PermissionRowView final : public QWidget {
  Q_OBJECT
 public:
  PermissionRowView(Permission::Kind kind, PermissionsStore store, QWidget* parent = nullptr);
  void render(const PermissionRowState& row);
  QToolButton* infoButton() const { return info_; }
  QPushButton* requestButton() const { return request_; }
  QLabel* reasonPopover() const { return popover_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Permission::Kind kind_;
  bool shownByState_ = false;
  PermissionsStore store_;
  QToolButton* info_ = nullptr;
  QPushButton* request_ = nullptr;
  QLabel* popover_ = nullptr;
};

// The "Required" and "Recommended" sections. Sends onAppear when first shown (so statuses are
// known at once) and appearsActiveChange whenever its window becomes active or inactive.
class PermissionsView final : public QWidget {
  Q_OBJECT
 public:
  explicit PermissionsView(PermissionsStore store, QWidget* parent = nullptr);
  // With a store of its own over `permissions`.
  explicit PermissionsView(const std::vector<Permission>& permissions, QWidget* parent = nullptr);
  ~PermissionsView() override;

  PermissionsStore& store() { return store_; }
  PermissionRowView* row(Permission::Kind kind) const;
  std::vector<QLabel*> sectionHeaders() const;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild(const std::vector<PermissionsFeature::Section>& sections);
  PermissionsStore store_;
  std::vector<platform::StoreObservation> observations_;
  QVBoxLayout* layout_ = nullptr;
  std::vector<QWidget*> children_;
  QObject* watchedWindow_ = nullptr;
  std::optional<bool> lastActive_;
  bool appeared_ = false;
};

}  // namespace QuorKitPrivate
