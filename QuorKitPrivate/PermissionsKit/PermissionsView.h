#pragma once

#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Store/Store.h"
#include "QuorKit/AppKitHelpers/MessagePopover.h"
#include "QuorKitPrivate/PermissionsKit/PermissionsFeature.h"
#include "QuorKitPrivate/QuorUILib/ProgressIndicators.h"

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace QuorKitPrivate {

using PermissionsStore = platform::Store<PermissionsFeature::State, PermissionsFeature::Action>;

// One permission: icon, title, the reason in a popover behind the info button, "Could not be
// checked" while the grant test could not be made, and the request button, whose label is a
// spinning indicator with "Requested…" while a request runs, a check mark with "Granted", or
// "Request Access…".
//
// The popover takes no grab (QuorKit::MessagePopover): a click anywhere outside it (which still
// goes where it was aimed), Escape, or the application losing the focus dismisses it, and the
// state hears of it.
class PermissionRowView final : public QWidget {
  Q_OBJECT
 public:
  PermissionRowView(Permission::Kind kind, PermissionsStore store, QWidget* parent = nullptr);
  ~PermissionRowView() override;
  void render(const PermissionRowState& row);
  QWidget* tile() const { return tile_; }
  QToolButton* infoButton() const { return info_; }
  QPushButton* requestButton() const { return request_; }
  // The request button's label text, and the indicator beside it.
  QLabel* requestLabel() const { return requestText_; }
  QLabel* checkFailedLabel() const { return checkFailed_; }
  SpinningProgressIndicator* requestProgress() const { return requestProgress_; }
  QLabel* reasonPopover() const { return popover_; }

 private:
  Permission::Kind kind_;
  bool shownByState_ = false;
  PermissionsStore store_;
  QWidget* tile_ = nullptr;
  QToolButton* info_ = nullptr;
  QPushButton* request_ = nullptr;
  SpinningProgressIndicator* requestProgress_ = nullptr;
  QLabel* requestMark_ = nullptr;
  QLabel* requestText_ = nullptr;
  QLabel* checkFailed_ = nullptr;
  QuorKit::MessagePopover* popover_ = nullptr;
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
