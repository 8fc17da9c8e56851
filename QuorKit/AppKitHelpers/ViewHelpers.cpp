/*
 * Collects widget helpers: separators, key replay, background wrapping, icon tinting, screen
 * fitting and a preview host. Symbolic icons have the longest path: setSymbolicIcon stores the
 * untinted icon as a property of the button, applySymbolicIcon renders it through tinted in the
 * palette's text colour, and one shared event filter repeats that on palette changes. Several
 * functions take or pass on widget ownership through Qt parents.
 */
#include "QuorKit/AppKitHelpers/ViewHelpers.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QScreen>
#include "QuorKit/AppKitHelpers/LayoutConstraints.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>
#include <array>
#include <utility>

namespace QuorKit {

namespace {

// Keys that type no character, by virtual key code.
// clang-format off
constexpr std::array<std::pair<std::uint16_t, int>, 16> kNamedKeys = {{
  {36, Qt::Key_Return}, {76, Qt::Key_Enter}, {48, Qt::Key_Tab}, {53, Qt::Key_Escape},
  {51, Qt::Key_Backspace}, {117, Qt::Key_Delete}, {115, Qt::Key_Home}, {119, Qt::Key_End},
  {116, Qt::Key_PageUp}, {121, Qt::Key_PageDown}, {123, Qt::Key_Left}, {124, Qt::Key_Right},
  {125, Qt::Key_Down}, {126, Qt::Key_Up}, {49, Qt::Key_Space}, {114, Qt::Key_Help},
}};
// clang-format on

Qt::KeyboardModifiers qtModifiers(std::uint64_t flags) {
  // Flags other than these five are dropped.
  Qt::KeyboardModifiers m;
  if (flags & NSEventModifierFlags::shift) m |= Qt::ShiftModifier;
  if (flags & NSEventModifierFlags::control) m |= Qt::ControlModifier;
  if (flags & NSEventModifierFlags::option) m |= Qt::AltModifier;
  if (flags & NSEventModifierFlags::command) m |= Qt::MetaModifier;
  if (flags & NSEventModifierFlags::numericPad) m |= Qt::KeypadModifier;
  return m;
}

}  // namespace

QFrame* makeSeparator(Axis axis, QWidget* parent) {
  auto* line = new QFrame(parent);
  const bool horizontal = axis == Axis::horizontal;
  line->setFrameShape(horizontal ? QFrame::HLine : QFrame::VLine);
  line->setFrameShadow(QFrame::Sunken);
  line->resize(horizontal ? 96 : 5, horizontal ? 5 : 96);
  return line;
}

void replayKeyDown(QWidget* receiver, const NSEventValue& value) {
  const auto* key = std::get_if<NSEventValue::KeyEvent>(&value.eventType);
  if (!receiver || !key) return;
  const auto text = QString::fromStdString(key->characters.value_or(""));
  const auto plain = QString::fromStdString(key->charactersIgnoringModifiers.value_or(""));
  int qtKey = 0;
  for (const auto& [code, named] : kNamedKeys) {
    if (code == key->keyCode) qtKey = named;
  }
  // Named keys take precedence. Otherwise the first character, uppercased, serves as the key,
  // since Qt's codes for Latin letters equal their uppercase values: "a" gives 0x41, Qt::Key_A. A
  // result of 0 means there is no key to send.
  if (!qtKey && !plain.isEmpty()) qtKey = static_cast<int>(plain.toUpper().at(0).unicode());
  if (!qtKey) return;
  QKeyEvent event(QEvent::KeyPress, qtKey, qtModifiers(value.modifierFlags),
                  qtKey == Qt::Key_Space || !text.isEmpty() ? text : QString(), key->isARepeat);
  QCoreApplication::sendEvent(receiver, &event);
}

QString unqualifiedClassName(const QMetaObject& meta) {
  const QString qualified = QString::fromLatin1(meta.className());
  const auto at = qualified.lastIndexOf(QLatin1String("::"));
  // "QuorKit::GroupRowCell" has its last separator at 7, so mid(9) yields "GroupRowCell".
  return at < 0 ? qualified : qualified.mid(at + 2);
}

EffectView::EffectView(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
}

EffectView* wrappedInEffectView(QWidget* content, GlassStyle) {
  auto* effect = new EffectView();
  if (!content) return effect;
  // Re-parenting hides a widget; keep only a hide the caller asked for.
  const bool hidden = content->testAttribute(Qt::WA_WState_ExplicitShowHide) && content->isHidden();
  // The hidden state has to be read before this call, which changes it.
  content->setParent(effect);
  content->setHidden(hidden);
  activate([&] {
    return ConstraintsBuilder::build(
        makeConstraints(content, ConstraintType::pinningToEdges(), effect, Offset::uniform(0)));
  });
  return effect;
}

namespace {

constexpr const char* kSymbolicIconProperty = "quorSymbolicIcon";
constexpr int kSymbolicIconSides[] = {16, 22, 24, 32, 48};

// Starts from the stored icon, not button->icon(), so that repeated palette changes never tint an
// already tinted image. Each side is rendered for ratios 1 and 2; side 16 at ratio 2 asks for 32 x
// 32 device pixels.
void applySymbolicIcon(QAbstractButton* button) {
  const auto icon = button->property(kSymbolicIconProperty).value<QIcon>();
  const QColor color = button->palette().color(QPalette::ButtonText);
  QIcon shown;
  for (const int side : kSymbolicIconSides) {
    for (const qreal ratio : {1.0, 2.0}) {
      const QImage image = icon.pixmap(QSize(side, side), ratio).toImage();
      if (!image.isNull()) shown.addPixmap(QPixmap::fromImage(tinted(image, color)));
    }
  }
  button->setIcon(shown);
}

class SymbolicIconFollower final : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::PaletteChange) {
      if (auto* button = qobject_cast<QAbstractButton*>(watched)) applySymbolicIcon(button);
    }
    // Returning false lets the button handle the palette change itself as well.
    return false;
  }
};

}  // namespace

QSize fittedToScreen(QSize wanted, const QWidget& window) {
  constexpr int kScreenMargin = 24;
  const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return wanted;
  // An available area of 1366 x 768 leaves 1318 x 720, so a wanted 1400 x 600 becomes 1318 x 600.
  // The expansion to 1 x 1 keeps the limit positive on a tiny screen.
  const QSize room = screen->availableGeometry().size() - QSize(kScreenMargin, kScreenMargin) * 2;
  return wanted.boundedTo(room.expandedTo(QSize(1, 1)));
}

void setSymbolicIcon(QAbstractButton* button, const QIcon& icon) {
  static SymbolicIconFollower follower;
  // The property doubles as the mark that the filter is installed, so this test must come before
  // setProperty.
  if (!button->property(kSymbolicIconProperty).isValid()) button->installEventFilter(&follower);
  button->setProperty(kSymbolicIconProperty, icon);
  applySymbolicIcon(button);
}

QImage tinted(const QImage& image, const QColor& tint) {
  QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
  // With the ratio copied, bounds are in logical units: 32 x 32 pixels at ratio 2 are filled by a
  // 16 x 16 rect.
  out.setDevicePixelRatio(image.devicePixelRatio());
  out.fill(Qt::transparent);
  if (image.isNull()) return out;
  QPainter painter(&out);
  const QRectF bounds(QPointF(0, 0), out.deviceIndependentSize());
  painter.setOpacity(tint.alphaF());
  painter.drawImage(bounds, image);
  // The tint brings its own alpha to the fill, so leaving the opacity set would apply it twice.
  // With alpha 0.5, an opaque pixel ends at alpha 0.5, its colour half tint and half its own.
  painter.setOpacity(1);
  painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
  painter.fillRect(bounds, tint);
  return out;
}

void drawTinted(QPainter& painter, const QImage& image, const QRectF& destination,
                const QColor& tint) {
  painter.drawImage(destination, tinted(image, tint));
}

// The released pointer has no owner until addWidget makes the widget a child of the preview, which
// then deletes it. A null widget leaves an empty preview.
Preview::Preview(std::unique_ptr<QWidget> viewController, QWidget* parent)
    : QWidget(parent), viewController_(viewController.release()) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (viewController_) layout->addWidget(viewController_);
}

std::unique_ptr<Preview> preview(std::unique_ptr<QWidget> viewController) {
  return std::make_unique<Preview>(std::move(viewController));
}

}  // namespace QuorKit
