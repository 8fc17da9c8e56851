#include "QuorKit/Dependencies/DesktopAppearancePortal.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QObject>
#include <QThread>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace QuorKit {
namespace {

// clang-format off
constexpr auto kPortalService       = "org.freedesktop.portal.Desktop";
constexpr auto kPortalPath          = "/org/freedesktop/portal/desktop";
constexpr auto kPortalSettings      = "org.freedesktop.portal.Settings";
constexpr auto kAppearanceNamespace = "org.freedesktop.appearance";
constexpr auto kColorScheme         = "color-scheme";
constexpr auto kAccentColor         = "accent-color";
// Nobody waits for the answer; the timeout only ends the pending call of a portal that never
// answers (the portal may be started by bus activation, which takes a moment).
constexpr int  kReplyTimeoutMs      = 5000;
// clang-format on

// Settings.Read answers a variant that older portals wrap in a second variant.
QVariant unwrap(QVariant value) {
  for (int i = 0; i < 2 && value.userType() == qMetaTypeId<QDBusVariant>(); ++i) {
    value = value.value<QDBusVariant>().variant();
  }
  return value;
}

std::optional<DesktopAppearanceSettings::Rgb> accentFromValue(const QVariant& value) {
  if (value.userType() != qMetaTypeId<QDBusArgument>()) return std::nullopt;
  const auto argument = value.value<QDBusArgument>();
  if (argument.currentType() != QDBusArgument::StructureType) return std::nullopt;
  double red = -1, green = -1, blue = -1;
  argument.beginStructure();
  argument >> red >> green >> blue;
  argument.endStructure();
  return DesktopAppearancePortal::accentFromComponents(red, green, blue);
}

// Receives the portal's signal and answers on the application's thread, where it is created.
class BusEnd final : public QObject {
  Q_OBJECT

 public:
  explicit BusEnd(std::function<void(const QString&, const QString&, const QVariant&)> onSetting)
      : onSetting_(std::move(onSetting)) {}

 public Q_SLOTS:
  // Called through the meta-object system by name (the SLOT in Reader::start). The whole message:
  // its arguments are (namespace, key, variant value).
  void settingChanged(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 3) return;
    onSetting_(arguments[0].toString(), arguments[1].toString(), arguments[2]);
  }

 private:
  std::function<void(const QString&, const QString&, const QVariant&)> onSetting_;
};

class Reader final {
 public:
  // Lives until the process ends: views may ask while the application shuts down.
  static Reader& shared() {
    static auto* reader = new Reader();
    return *reader;
  }

  DesktopAppearanceSettings settings() {
    startOnce();
    std::lock_guard lock(mutex_);
    return settings_;
  }

  std::shared_ptr<void> observe(std::function<void()> onChange) {
    startOnce();
    std::uint64_t id;
    {
      std::lock_guard lock(mutex_);
      id = nextObserver_++;
      observers_.emplace(id, std::move(onChange));
    }
    return std::shared_ptr<void>(nullptr, [this, id](void*) {
      std::lock_guard lock(mutex_);
      observers_.erase(id);
    });
  }

 private:
  Reader() = default;

  void settingChanged(const QString& space, const QString& key, const QVariant& value) {
    if (space != QLatin1String(kAppearanceNamespace)) return;
    {
      std::lock_guard lock(mutex_);
      // A Read answer still on its way is older than this.
      if (key == QLatin1String(kColorScheme)) schemeAnnounced_ = true;
      if (key == QLatin1String(kAccentColor)) accentAnnounced_ = true;
    }
    apply(key, value);
  }

  // The bus work happens on the application's thread, whichever thread asks first.
  void startOnce() {
    auto* app = QCoreApplication::instance();
    if (app == nullptr) return;
    {
      std::lock_guard lock(mutex_);
      if (started_) return;
      started_ = true;
    }
    if (QThread::currentThread() == app->thread()) {
      start();
    } else {
      QMetaObject::invokeMethod(
          app, [this] { start(); }, Qt::QueuedConnection);
    }
  }

  void start() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    end_ = new BusEnd([this](const QString& space, const QString& key, const QVariant& value) {
      settingChanged(space, key, value);
    });
    end_->setParent(QCoreApplication::instance());
    bus.connect(kPortalService, kPortalPath, kPortalSettings, "SettingChanged", end_,
                SLOT(settingChanged(QDBusMessage)));
    read(kColorScheme);
    read(kAccentColor);
  }

  void read(const char* key) {
    auto message =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings, "Read");
    message << QString::fromLatin1(kAppearanceNamespace) << QString::fromLatin1(key);
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(message, kReplyTimeoutMs), end_);
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, end_,
        [this, key = QString::fromLatin1(key)](QDBusPendingCallWatcher* call) {
          call->deleteLater();
          const QDBusMessage reply = call->reply();
          if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return;
          }
          {
            std::lock_guard lock(mutex_);
            if (key == QLatin1String(kColorScheme) && schemeAnnounced_) return;
            if (key == QLatin1String(kAccentColor) && accentAnnounced_) return;
          }
          apply(key, reply.arguments().front());
        });
  }

  void apply(const QString& key, const QVariant& raw) {
    const QVariant value = unwrap(raw);
    bool changed = false;
    {
      std::lock_guard lock(mutex_);
      DesktopAppearanceSettings next = settings_;
      if (key == QLatin1String(kColorScheme)) {
        bool ok = false;
        const unsigned scheme = value.toUInt(&ok);
        next.colorScheme =
            ok ? DesktopAppearancePortal::colorSchemeFromValue(scheme) : std::nullopt;
      } else if (key == QLatin1String(kAccentColor)) {
        next.accentColor = accentFromValue(value);
      } else {
        return;
      }
      changed = next != settings_;
      settings_ = next;
    }
    if (changed) notify();
  }

  // An observer may drop its own or another subscription from its callback: each is looked up
  // again before it is called.
  void notify() {
    std::vector<std::uint64_t> ids;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [id, observer] : observers_) ids.push_back(id);
    }
    for (const std::uint64_t id : ids) {
      std::function<void()> observer;
      {
        std::lock_guard lock(mutex_);
        const auto it = observers_.find(id);
        if (it == observers_.end()) continue;
        observer = it->second;
      }
      observer();
    }
  }

  std::mutex mutex_;
  BusEnd* end_ = nullptr;  // the application's child, on its thread
  bool started_ = false;
  bool schemeAnnounced_ = false;
  bool accentAnnounced_ = false;
  DesktopAppearanceSettings settings_;
  std::uint64_t nextObserver_ = 1;
  std::map<std::uint64_t, std::function<void()>> observers_;
};

}  // namespace

DesktopAppearancePortal DesktopAppearancePortal::liveValue() {
  return {
      [] { return Reader::shared().settings(); },
      [](std::function<void()> onChange) { return Reader::shared().observe(std::move(onChange)); }};
}

DesktopAppearancePortal DesktopAppearancePortal::testValue() {
  return {[] { return DesktopAppearanceSettings{}; },
          [](std::function<void()>) { return std::shared_ptr<void>(); }};
}

std::optional<unsigned> DesktopAppearancePortal::colorSchemeFromValue(unsigned value) {
  if (value == 1 || value == 2) return value;
  return std::nullopt;
}

std::optional<DesktopAppearanceSettings::Rgb> DesktopAppearancePortal::accentFromComponents(
    double red, double green, double blue) {
  const auto inRange = [](double c) { return c >= 0 && c <= 1; };
  if (!inRange(red) || !inRange(green) || !inRange(blue)) return std::nullopt;
  return DesktopAppearanceSettings::Rgb{red, green, blue};
}

}  // namespace QuorKit

#include "DesktopAppearancePortal.moc"
