#pragma once

#include <QIcon>
#include <QWidget>
#include <vector>

#include "Features/MainWindowFeature/MainWindowFeature.h"
#include "Features/MainWindowFeature/WindowMenu.h"
#include "Features/OutlineFeature/OutlineContainerView.h"
#include "Platform/Store/Store.h"

class QLabel;

namespace Tavrel {

class SearchFieldView;
class SeparatorView;

// The overlay shown instead of the header and the results when there is no target application.
class NoTargetAppView final : public QWidget {
  Q_OBJECT
 public:
  explicit NoTargetAppView(QWidget* parent = nullptr);
  void setSecondaryColor(const ThemeColor& color);
  void setTitleColor(const ThemeColor& color);
  // The explanation: the menu-bar owner is unavailable, or (true) no application is in front.
  void setNoAppInFront(bool noAppInFront);
  QLabel* imageView() const { return imageView_; }
  QLabel* titleLabel() const { return titleLabel_; }
  QLabel* subtitleLabel() const { return subtitleLabel_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  // The symbol in the secondary colour, kept readable on the surface the overlay is drawn on.
  void tintImage();

  ThemeColor secondaryColor_;
  ThemeColor titleColor_;
  QIcon image_;
  QLabel* imageView_;
  QLabel* titleLabel_;
  QLabel* subtitleLabel_;
};

// Hosts one content view over a background. This desktop has no portable behind-window blur or
// glass: `translucency` and `glass` paint an opaque material in the panel's rounded shape instead
// (a see-through panel would leave its rows floating over the windows behind it); `none` leaves
// the window's own background. Every effect draws the panel's one-pixel border.
class EffectView final : public QWidget {
  Q_OBJECT
 public:
  enum class Effect { none = 0, translucency = 1, glass = 2 };
  explicit EffectView(QWidget* parent = nullptr);
  QWidget* contentView() const { return content_; }
  void setContentView(QWidget* content);
  Effect effect() const { return effect_; }
  void setEffect(Effect effect);
  int rebuildCount() const { return rebuilds_; }
  // The material painted for `translucency` and `glass`, and the border colour.
  void setColors(const QColor& material, const QColor& border);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();
  QWidget* content_ = nullptr;
  QWidget* background_ = nullptr;
  Effect effect_ = Effect::none;
  QColor material_;
  QColor border_;
  int rebuilds_ = 0;
};

// The panel's root view: header (search field, browsing-mode picker, menu button), separator and
// results inside the background, with the no-target overlay laid over them. The overlay leaves
// the menu button in the header.
class MainView final : public QWidget {
  Q_OBJECT
 public:
  using Store = platform::Store<MainViewFeature::State, MainViewFeature::Action>;
  static constexpr int kHeaderHeight = 52;
  static constexpr int kSeparatorHeight = 1;
  static constexpr int kOverlayInset = 20;
  static constexpr double kCornerRadius = 12;
  // What the panel adds to the outline's content height: header, separator and the outline's own
  // status bar; the window's height is the content height plus this.
  static constexpr int kChromeHeight =
      kHeaderHeight + kSeparatorHeight + OutlineContainerView::kChromeHeight;

  // `menuButton` may be null.
  MainView(SearchFieldView* searchFieldView, QWidget* browsingModePicker, QWidget* menuButton,
           OutlineContainerView* outline, Store store, QWidget* parent = nullptr);
  ~MainView() override;

  SeparatorView* separator() const { return separator_; }
  SearchFieldView* searchFieldView() const { return searchFieldView_; }
  NoTargetAppView* noTargetAppView() const { return noTargetAppView_; }
  QWidget* header() const { return header_; }
  EffectView* effectView() const { return effectView_; }

  // Moves the keyboard into the search field when the view is in a window.
  void focusSearchField();
  void connectMenuItems(const WindowMenuItems& items);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void apply(const MainViewFeature::State& state);
  void placeOverlay();

  SeparatorView* separator_;
  SearchFieldView* searchFieldView_;
  NoTargetAppView* noTargetAppView_;
  QWidget* browsingModePicker_;
  QWidget* header_;
  QWidget* body_;
  OutlineContainerView* outline_;
  EffectView* effectView_;
  Store store_;
  std::vector<platform::StoreObservation> observations_;
};

}  // namespace Tavrel
