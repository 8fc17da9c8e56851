/*
 * Answers what the desktop looks like now and reports when that changes. The settings portal takes
 * precedence, the application palette comes next, and fixed values serve when neither can be
 * asked. The observer listens to the same two sources and passes on no value, so its callback has
 * to read the current state again.
 */
#include "Packages/TavrelSettings/Public/SystemAppearance.h"

#include <QColor>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

#include "QuorKit/Dependencies/DesktopAppearancePortal.h"

namespace TavrelSettings {
namespace {

// The cast also gives null for a missing application or a plain QCoreApplication, neither of which
// has a palette to read.
bool haveGuiApplication() {
  return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

}  // namespace

std::optional<Appearance> appearanceFromColorScheme(unsigned scheme) {
  switch (scheme) {
    case 1:
      return Appearance::dark;
    case 2:
      return Appearance::light;
    default:
      return std::nullopt;
  }
}

Appearance currentSystemAppearance() {
  if (auto scheme = QuorKit::DesktopAppearancePortal::current().colorScheme) {
    // A scheme of 0, or any value but 1 and 2, states no preference and falls through to the
    // palette.
    if (auto fromPortal = appearanceFromColorScheme(*scheme)) return *fromPortal;
  }
  if (haveGuiApplication()) {
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    // A window grey of 30 out of 255 has a lightness of about 0.12 and reads as dark; exactly 0.5
    // reads as light.
    return window.lightnessF() < 0.5 ? Appearance::dark : Appearance::light;
  }
  return Appearance::light;
}

SystemColors currentSystemColors() {
  SystemColors colors{Theme::Color{1, 1, 1, 1}, Theme::Color::bytes(0, 122, 255, 255)};
  if (haveGuiApplication()) {
    const QPalette palette = QGuiApplication::palette();
    colors.selectedContent = Theme::Color::fromQColor(palette.color(QPalette::HighlightedText));
    colors.selectedContentBackground = Theme::Color::fromQColor(palette.color(QPalette::Highlight));
  }
  // Comes after the palette so that the accent wins; the text colour keeps its palette value.
  if (auto accent = QuorKit::DesktopAppearancePortal::current().accentColor) {
    colors.selectedContentBackground = Theme::Color::fromQColor(
        QColor::fromRgbF(static_cast<float>(accent->red), static_cast<float>(accent->green),
                         static_cast<float>(accent->blue)));
  }
  return colors;
}

class SystemAppearanceObserver::Receiver final : public QObject {
  Q_OBJECT
 public:
  explicit Receiver(std::function<void()> onChange)
      : onChange_(std::move(onChange)),
        portal_(QuorKit::DesktopAppearancePortal::observe([this] { onChange_(); })) {
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
  }
  ~Receiver() override {
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A filter on the application object sees events for other objects too, so the target is
    // checked to call back only for the application's own event.
    if (watched == QCoreApplication::instance() &&
        event->type() == QEvent::ApplicationPaletteChange) {
      onChange_();
    }
    return false;
  }

 private:
  // Declared before portal_, so it is ready when observing starts and is destroyed only after the
  // observation is released.
  std::function<void()> onChange_;
  std::shared_ptr<void> portal_;
};

SystemAppearanceObserver::SystemAppearanceObserver(std::function<void()> onChange)
    : receiver_(std::make_unique<Receiver>(std::move(onChange))) {}

// Defined here because unique_ptr needs the complete Receiver to delete it.
SystemAppearanceObserver::~SystemAppearanceObserver() = default;

}  // namespace TavrelSettings

#include "SystemAppearance.moc"
