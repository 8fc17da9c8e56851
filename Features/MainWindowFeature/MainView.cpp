#include "Features/MainWindowFeature/MainView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "Features/OutlineFeature/SeparatorView.h"
#include "Features/SearchFieldFeature/SearchFieldView.h"
#include "Packages/TavrelSettings/Public/ThemeSurface.h"
#include "QuorKit/AppKitHelpers/SystemSymbols.h"
#include "QuorKit/AppKitHelpers/ViewHelpers.h"
#include "QuorKitPrivate/QuorUILib/ReadableColor.h"

namespace Tavrel {

namespace {

// clang-format off
constexpr int kHeaderInsetX   = 20;
constexpr int kOverlayImage   = 32;
constexpr int kOverlaySpacing = 8;
// clang-format on

}  // namespace

NoTargetAppView::NoTargetAppView(QWidget* parent)
    : QWidget(parent),
      secondaryColor_(initialTheme().secondaryText),
      titleColor_(initialTheme().text) {
  image_ = QuorKit::systemSymbolImage("questionmark.app.dashed").value_or(QIcon());
  imageView_ = new QLabel(this);
  imageView_->setFixedSize(kOverlayImage, kOverlayImage);
  imageView_->setAlignment(Qt::AlignCenter);
  tintImage();
  titleLabel_ = new QLabel(QStringLiteral("No Menu Bar App"), this);
  titleLabel_->setAlignment(Qt::AlignCenter);
  subtitleLabel_ = new QLabel(this);
  setNoAppInFront(false);
  subtitleLabel_->setWordWrap(true);
  subtitleLabel_->setAlignment(Qt::AlignCenter);
  subtitleLabel_->setTextInteractionFlags(Qt::NoTextInteraction);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(kOverlaySpacing);
  stack->addStretch(1);
  stack->addWidget(imageView_, 0, Qt::AlignHCenter);
  stack->addWidget(titleLabel_);
  stack->addWidget(subtitleLabel_);
  stack->addStretch(1);
}

void NoTargetAppView::setNoAppInFront(bool noAppInFront) {
  subtitleLabel_->setText(noAppInFront
                              ? QStringLiteral("  No application is in front. Switch to an "
                                               "application and try again.")
                              : QStringLiteral("  The menu bar owning app is unavailable or "
                                               "unresponsive. Switch to a different app or try "
                                               "again later."));
}

void NoTargetAppView::setSecondaryColor(const ThemeColor& color) {
  secondaryColor_ = color;
  TavrelSettings::setReadableTextColor(subtitleLabel_, color);
  tintImage();
}

void NoTargetAppView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The panel's surface reaches the overlay as a palette change, before or after its colours.
  if (event->type() == QEvent::PaletteChange) tintImage();
}

void NoTargetAppView::tintImage() {
  const QColor surface = TavrelSettings::panelPaletteOf(this).color(QPalette::Window);
  const QColor tint = QuorKitPrivate::readableOn(secondaryColor_.toQColor(), surface);
  const qreal ratio = devicePixelRatioF();
  const QSize size(kOverlayImage, kOverlayImage);
  QPixmap pixmap(size * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  QuorKit::drawTinted(painter, image_.pixmap(size, ratio).toImage(), QRectF(QPointF(), size), tint);
  painter.end();
  imageView_->setPixmap(pixmap);
}

void NoTargetAppView::setTitleColor(const ThemeColor& color) {
  titleColor_ = color;
  TavrelSettings::setReadableTextColor(titleLabel_, color);
}

EffectView::EffectView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
}

void EffectView::setContentView(QWidget* content) {
  if (content == content_) return;
  content_ = content;
  rebuild();
}

void EffectView::setEffect(Effect effect) {
  if (effect == effect_) return;
  effect_ = effect;
  rebuild();
}

void EffectView::setColors(const QColor& material, const QColor& border) {
  if (material == material_ && border == border_) return;
  material_ = material;
  border_ = border;
  update();
}

void EffectView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Half a pixel in, so that the one-pixel border falls on whole pixels.
  const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(outline, MainView::kCornerRadius, MainView::kCornerRadius);
  if (effect_ != Effect::none && material_.isValid()) painter.fillPath(shape, material_);
  if (border_.isValid() && border_.alpha() > 0) painter.strokePath(shape, QPen(border_, 1));
}

void EffectView::rebuild() {
  ++rebuilds_;
  if (background_) {
    if (content_ && content_->parent() == background_) content_->setParent(nullptr);
    delete background_;
    background_ = nullptr;
  }
  delete layout();
  if (!content_) return;
  background_ = new QWidget(this);
  background_->setAttribute(Qt::WA_TranslucentBackground);
  auto* inner = new QVBoxLayout(background_);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->addWidget(content_);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(background_);
  content_->show();
  background_->show();
}

MainView::MainView(SearchFieldView* searchFieldView, QWidget* browsingModePicker,
                   QWidget* menuButton, OutlineContainerView* outline, Store store, QWidget* parent)
    : QWidget(parent),
      separator_(new SeparatorView),
      searchFieldView_(searchFieldView),
      noTargetAppView_(new NoTargetAppView),
      browsingModePicker_(browsingModePicker),
      outline_(outline),
      store_(std::move(store)) {
  header_ = new QWidget;
  header_->setFixedHeight(kHeaderHeight);
  auto* headerLayout = new QHBoxLayout(header_);
  headerLayout->setContentsMargins(kHeaderInsetX, 0, kHeaderInsetX, 0);
  headerLayout->addWidget(searchFieldView, 1);
  if (browsingModePicker) headerLayout->addWidget(browsingModePicker);
  if (menuButton) {
    if (auto* button = qobject_cast<QToolButton*>(menuButton)) button->setAutoRaise(true);
    // At the trailing edge also when it is alone in the header (under the overlay).
    headerLayout->addWidget(menuButton, 0, Qt::AlignRight);
  }

  separator_->setFixedHeight(kSeparatorHeight);
  body_ = new QWidget;
  auto* bodyLayout = new QVBoxLayout(body_);
  bodyLayout->setContentsMargins(0, 0, 0, 0);
  bodyLayout->setSpacing(0);
  // At the top also when the overlay leaves it alone in the body.
  bodyLayout->addWidget(header_, 0, Qt::AlignTop);
  bodyLayout->addWidget(separator_);
  bodyLayout->addWidget(outline, 1);
  noTargetAppView_->setParent(body_);
  noTargetAppView_->hide();
  body_->installEventFilter(this);
  // The search field takes Escape; with the keyboard on the general menu button under the
  // overlay, the panel's window takes it, and it cancels as in the field.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this,
          [this] { searchFieldView_->perform(SearchFieldFeature::Selector::cancel); });

  TavrelSettings::markPanelRoot(this);
  effectView_ = new EffectView(this);
  effectView_->setContentView(body_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(effectView_);

  observations_.push_back(store_.observe([](const MainViewFeature::State& s) { return s; },
                                         [this](const MainViewFeature::State& s) { apply(s); }));
}

MainView::~MainView() {
  observations_.clear();
}

void MainView::apply(const MainViewFeature::State& state) {
  // Every text and control of the panel takes its colours from the theme, through the palette
  // its children inherit; the overlay's colours are the theme's text and secondary text.
  const QColor surface = TavrelSettings::panelSurface(
      state.backgroundColor, state.noTargetAppTitleColor, state.isGlassEffectEnabled);
  QPalette colors = palette();
  TavrelSettings::applyPanelPalette(colors, surface, state.noTargetAppTitleColor,
                                    state.noTargetAppSecondaryColor);
  if (colors != palette()) setPalette(colors);
  effectView_->setColors(surface, state.separatorColor.toQColor());

  const bool overlay = state.overlay.has_value();
  // The overlay hides the header but for the search field and the general menu button. The field
  // keeps the keyboard: what is typed while no application is in front stays the query for the
  // one that comes (hidden, it gave the keyboard to the button, which lost the letters and opened
  // its menu at a Space). The button is the one way to Settings and Quit for someone who reached
  // the panel by a second launch and has no hot key and no tray icon.
  if (browsingModePicker_) browsingModePicker_->setHidden(overlay);
  separator_->setHidden(overlay);
  outline_->setHidden(overlay);
  noTargetAppView_->setHidden(!overlay);
  noTargetAppView_->setNoAppInFront(state.overlay == MainViewFeature::State::Overlay::noAppInFront);
  if (overlay) {
    placeOverlay();
    noTargetAppView_->raise();
    header_->raise();
  }
  separator_->setColor(state.separatorColor);
  noTargetAppView_->setSecondaryColor(state.noTargetAppSecondaryColor);
  noTargetAppView_->setTitleColor(state.noTargetAppTitleColor);
  effectView_->setEffect(state.isGlassEffectEnabled ? EffectView::Effect::glass
                                                    : EffectView::Effect::none);
}

void MainView::placeOverlay() {
  noTargetAppView_->setGeometry(
      body_->rect().adjusted(kOverlayInset, kOverlayInset, -kOverlayInset, -kOverlayInset));
}

bool MainView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == body_ && event->type() == QEvent::Resize && !noTargetAppView_->isHidden()) {
    placeOverlay();
  }
  return QWidget::eventFilter(watched, event);
}

void MainView::focusSearchField() {
  if (window() && window() != this)
    searchFieldView_->searchField()->setFocus(Qt::ShortcutFocusReason);
}

void MainView::connectMenuItems(const WindowMenuItems& items) {
  connect(items.focusSearchField, &QAction::triggered, this, [this] { focusSearchField(); });
}

}  // namespace Tavrel
