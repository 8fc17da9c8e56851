#include "Packages/TavrelSettings/Public/SystemAppearance.h"

#include <QColor>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

#include <chrono>
#include <mutex>

namespace TavrelSettings {
namespace {

constexpr auto kPortalService = "org.freedesktop.portal.Desktop";
constexpr auto kPortalPath = "/org/freedesktop/portal/desktop";
constexpr auto kPortalSettings = "org.freedesktop.portal.Settings";
constexpr auto kAppearanceNamespace = "org.freedesktop.appearance";
// The portal may be started by D-Bus activation on the first call; a desktop without one must
// not stall the caller (the built-in themes are rebuilt on every render).
constexpr int kPortalTimeoutMs = 250;
constexpr auto kPortalCacheLifetime = std::chrono::seconds(1);

bool haveSessionBus() {
  return QCoreApplication::instance() != nullptr && QDBusConnection::sessionBus().isConnected();
}

// Settings.Read answers a variant that older portals wrap in a second variant.
std::optional<QVariant> readPortalSetting(const char* key) {
  if (!haveSessionBus()) return std::nullopt;
  auto message =
      QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings, "Read");
  message << QString::fromLatin1(kAppearanceNamespace) << QString::fromLatin1(key);
  const QDBusMessage reply =
      QDBusConnection::sessionBus().call(message, QDBus::Block, kPortalTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    return std::nullopt;
  }
  QVariant value = reply.arguments().front();
  for (int i = 0; i < 2 && value.canConvert<QDBusVariant>(); ++i) {
    value = value.value<QDBusVariant>().variant();
  }
  return value;
}

std::optional<QColor> accentFromPortalValue(const QVariant& value) {
  if (!value.canConvert<QDBusArgument>()) return std::nullopt;
  const auto argument = value.value<QDBusArgument>();
  if (argument.currentType() != QDBusArgument::StructureType) return std::nullopt;
  double r = -1, g = -1, b = -1;
  argument.beginStructure();
  argument >> r >> g >> b;
  argument.endStructure();
  // Out of range means "no accent colour set".
  if (r < 0 || r > 1 || g < 0 || g > 1 || b < 0 || b > 1) return std::nullopt;
  return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b));
}

struct PortalSnapshot {
  std::optional<Appearance> appearance;
  std::optional<QColor> accent;
};

std::mutex snapshotMutex;
std::optional<std::chrono::steady_clock::time_point> snapshotReadAt;
PortalSnapshot snapshot;

void forgetPortalSnapshot() {
  std::lock_guard lock(snapshotMutex);
  snapshotReadAt.reset();
}

// The portal's answers, read at most once per second (and again after it announces a change).
PortalSnapshot portalSnapshot() {
  std::lock_guard lock(snapshotMutex);
  auto& readAt = snapshotReadAt;
  const auto now = std::chrono::steady_clock::now();
  if (readAt && now - *readAt < kPortalCacheLifetime) return snapshot;
  readAt = now;
  snapshot = {};
  if (auto scheme = readPortalSetting("color-scheme"); scheme && scheme->canConvert<uint>()) {
    snapshot.appearance = appearanceFromColorScheme(scheme->toUInt());
  }
  if (snapshot.appearance || haveSessionBus()) {
    if (auto accent = readPortalSetting("accent-color")) {
      snapshot.accent = accentFromPortalValue(*accent);
    }
  }
  return snapshot;
}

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
  if (auto fromPortal = portalSnapshot().appearance) return *fromPortal;
  if (haveGuiApplication()) {
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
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
  if (auto accent = portalSnapshot().accent) {
    colors.selectedContentBackground = Theme::Color::fromQColor(*accent);
  }
  return colors;
}

class SystemAppearanceObserver::Receiver final : public QObject {
  Q_OBJECT
 public:
  explicit Receiver(std::function<void()> onChange) : onChange_(std::move(onChange)) {
    if (haveSessionBus()) {
      QDBusConnection::sessionBus().connect(kPortalService, kPortalPath, kPortalSettings,
                                            "SettingChanged", this,
                                            SLOT(settingChanged(QString, QString, QDBusVariant)));
    }
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
  }
  ~Receiver() override {
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
  }

 public Q_SLOTS:
  void settingChanged(const QString& space, const QString& key, const QDBusVariant&) {
    if (space == QLatin1String(kAppearanceNamespace) &&
        (key == QLatin1String("color-scheme") || key == QLatin1String("accent-color"))) {
      forgetPortalSnapshot();
      onChange_();
    }
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == QCoreApplication::instance() &&
        event->type() == QEvent::ApplicationPaletteChange) {
      onChange_();
    }
    return false;
  }

 private:
  std::function<void()> onChange_;
};

SystemAppearanceObserver::SystemAppearanceObserver(std::function<void()> onChange)
    : receiver_(std::make_unique<Receiver>(std::move(onChange))) {}

SystemAppearanceObserver::~SystemAppearanceObserver() = default;

}  // namespace TavrelSettings

#include "SystemAppearance.moc"
