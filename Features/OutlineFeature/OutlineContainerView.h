#pragma once

#include <QWidget>
#include <memory>

#include "Features/OutlineFeature/OutlineFeature.h"
#include "Platform/Store/Store.h"

class QLabel;

namespace Tavrel {

class OutlineView;
class OutlineRowDelegate;
class SeparatorView;

// The result rows of the panel: the outline over the current update, a separator and a status
// bar (selected row's path, spinner, item count). It shows the feature's state and sends what the
// user does; it computes nothing about rows.
class OutlineContainerView final : public QWidget {
  Q_OBJECT
 public:
  using Store = platform::Store<OutlineFeature::State, OutlineFeature::Action>;
  static constexpr int kSeparatorHeight = 1;
  static constexpr int kStatusBarHeight = 28;
  // The height below the rows: the separator and the status bar.
  static constexpr int kChromeHeight = kSeparatorHeight + kStatusBarHeight;

  explicit OutlineContainerView(Store store, QWidget* parent = nullptr);
  ~OutlineContainerView() override;

  OutlineView* outlineView() const;
  OutlineRowDelegate* rowDelegate() const;
  SeparatorView* separator() const;
  QLabel* pathLabel() const;
  QLabel* counterLabel() const;
  bool isSpinning() const;
  // How many times the rows were rebuilt (an update that only moves the selection or the
  // expansion rebuilds nothing).
  int reloadCount() const;

  void setVisible(bool visible) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Tavrel
