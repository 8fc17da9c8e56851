#pragma once

#include <QWidget>

#include "Features/BrowsingModePickerFeature/BrowsingModePickerFeature.h"
#include "Platform/Store/Store.h"

class QButtonGroup;
class QToolButton;

namespace Tavrel {

// Two segments, list and outline. The selection follows the shared browsing mode, whoever
// changes it.
class BrowsingModePickerView final : public QWidget {
  Q_OBJECT
 public:
  using Store =
      platform::Store<BrowsingModePickerFeature::State, BrowsingModePickerFeature::Action>;
  explicit BrowsingModePickerView(Store store, QWidget* parent = nullptr);
  ~BrowsingModePickerView() override;

  QToolButton* segment(int index) const;
  int selectedSegment() const;

 private:
  void show(BrowsingMode mode);
  Store store_;
  QButtonGroup* group_;
  platform::SharedSubscription subscription_;
  bool showingMode_ = false;
};

}  // namespace Tavrel
