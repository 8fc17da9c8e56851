#pragma once

#include <optional>
#include <vector>

#include "Features/MainWindowFeature/MainWindowFeature.h"
#include "Features/MainWindowFeature/WindowMenu.h"
#include "Platform/Store/Store.h"
#include "QuorKitPrivate/QuorAgentWindow/QuorAgentWindow.h"

class QScreen;

namespace Tavrel {

// The floating search panel: a thin shell over the window feature. It reports key status and
// its commands, and follows the state: visibility, top-left point, height (top edge kept, never
// past the bottom of its screen's available area) and background colour.
class MainWindow final : public QuorKitPrivate::QuorAgentWindow {
  Q_OBJECT
 public:
  using Store = platform::Store<MainWindowFeature::State, MainWindowFeature::Action>;
  static constexpr int kWidth = 640;

  MainWindow(Store store, QWidget* contentView);
  ~MainWindow() override;

  // The window's commands of the menu: View as list or outline, reset position, quick select;
  // also keeps the View commands' check marks on the shared browsing mode.
  void connectMenuItems(const WindowMenuItems& items);

  void resetWindowPosition();
  // Whether the background is painted translucent (a compositing manager runs).
  bool isTranslucent() const { return translucent_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void applyVisibility(bool visible);
  // Tells the hot key what its next press does with the keys typed right after it, for a panel
  // that is `shown` or going.
  void setHotKeyHandOff(bool shown);
  void applyTopLeftPoint(const std::optional<QuorKit::CGPoint>& point);
  // Puts the top-left corner at `point`, moved as far as it takes to keep the panel on its screen.
  void placeAt(const QuorKit::CGPoint& point);
  QScreen* placementScreen() const;
  void applyHeight();
  void reportResignKey();

  Store store_;
  bool translucent_ = false;
  bool screenChangesConnected_ = false;
  bool centreWhenSized_ = false;
  ThemeColor background_;
  std::vector<platform::StoreObservation> observations_;
  platform::SharedSubscription browsingModeSubscription_;
};

// The largest height a panel whose top edge is at `top` may take on a screen whose available
// area is `available` (Qt coordinates, y down): never below the area's bottom, never negative.
int clampedPanelHeight(double wanted, int top, const QRect& available);
// Where a panel of `frame` goes to lie wholly within `available`, moved no further than that (Qt
// coordinates): never left of it or past its right edge, its top never above it, nor so low
// that the search field and the status bar do not fit below the top.
QPoint wholePanelPosition(const QRect& frame, const QRect& available);

}  // namespace Tavrel
