/*
 * Carries out the application-wide operations with Qt: quitting, bringing windows forward, modal
 * runs, the current input event and the light or dark appearance. The closures set in liveValue
 * share file-level state: the policy, a stack of modal loops and one event tracker owned by the
 * application. A modal run pushes its loop before executing it and pops it afterwards, so
 * stopModal finds the innermost run on top. Appearance changes reach the stream through an
 * observer and carry no value, so a reader asks currentAppearance for the result.
 */
#include "QuorKit/Dependencies/NSApplicationClient.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPalette>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <vector>

#include "Platform/Concurrency/Executor.h"
#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Dependencies/Unimplemented.h"
#include "QuorKit/Dependencies/DesktopAppearancePortal.h"
#include "QuorKit/Dependencies/EarlierInput.h"
#include "QuorKit/Dependencies/NSWorkspace.h"
#include "QuorKit/Dependencies/WindowPresentation.h"

namespace QuorKit {

namespace {

std::atomic<NSApplicationActivationPolicy> gPolicy{NSApplicationActivationPolicy::accessory};

// The modal runs in progress, innermost last.
std::vector<QPointer<QEventLoop>>& modalLoops() {
  // An entry turns null when its loop is destroyed, which is why stopModal tests the pointer as
  // well as the size.
  static std::vector<QPointer<QEventLoop>> loops;
  return loops;
}

// The one light-or-dark decision of the program.
NSAppearance appearanceNow() {
  // A preference from the portal wins over the palette: 1 gives dark, any other value gives light.
  if (auto scheme = platform::dependency<DesktopAppearancePortal>().current().colorScheme)
    return {*scheme == 1 ? NSAppearance::Name::darkAqua : NSAppearance::Name::aqua};
  // Only a GUI application has a palette to read; without one the default, light, is the answer.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return {};
  const QColor window = QGuiApplication::palette().color(QPalette::Window);
  // Lightness runs from 0 to 255, so a window colour of 127 counts as dark and one of 128 as
  // light.
  return {window.lightness() < 128 ? NSAppearance::Name::darkAqua : NSAppearance::Name::aqua};
}

// Yields on every change of the known portal settings or of the application palette.
class AppearanceObserver final : public QObject {
 public:
  explicit AppearanceObserver(platform::AsyncStream<std::monostate>::Continuation out)
      : out_(std::move(out)),
        portal_(
            platform::dependency<DesktopAppearancePortal>().observe([this] { out_.yield({}); })) {
    if (auto* app = QCoreApplication::instance()) app->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // A filter on the application object sees the events of other objects too, so only a palette
    // change addressed to the application itself is passed on.
    if (watched == QCoreApplication::instance() &&
        event->type() == QEvent::ApplicationPaletteChange)
      out_.yield({});
    return false;
  }

 private:
  // Must stay above portal_: members are built in this order and destroyed in reverse, so the
  // continuation exists before the portal callback that uses it is registered, and portal_ is
  // released first.
  platform::AsyncStream<std::monostate>::Continuation out_;
  std::shared_ptr<void> portal_;
};

// Records the input event being delivered, for currentEvent.
class CurrentEventTracker final : public QObject {
 public:
  bool eventFilter(QObject* receiver, QEvent* event) override {
    // Qt hands an input event to the window before its widgets, so testing for a window records it
    // once, before any widget handler can ask for it.
    if (auto* window = qobject_cast<QWindow*>(receiver)) {
      if (dynamic_cast<QInputEvent*>(event)) current = NSEventValue::init(*event, window);
    }
    return false;
  }
  std::optional<NSEventValue> current;
};

// Creates the tracker on first use and gives it to the application as a child. The pointer turns
// null when the application deletes it, so a later application gets a new one. Returns null while
// there is no application.
CurrentEventTracker* tracker() {
  static QPointer<CurrentEventTracker> t;
  if (!t && QCoreApplication::instance()) {
    t = new CurrentEventTracker();
    t->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(t);
  }
  return t.data();
}

// Activation happens in answer to a command; the window the command brings forward may be shown
// right after it (the About panel), so the window is chosen once the command has run.
void activateOwnWindows() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  // With qApp as its context, the call is dropped if the application is destroyed before the timer
  // fires.
  QTimer::singleShot(0, qApp, [] {
    if (QWidget* window = lastPresentedWindow()) presentOwnWindow(window);
  });
}

}  // namespace

NSApplicationClient::NSApplicationClient()
    : terminate(
          platform::unimplemented<void(std::optional<std::any>)>("NSApplicationClient.terminate")),
      activate(platform::unimplemented<void()>("NSApplicationClient.activate")),
      activateIgnoringOtherApps(
          platform::unimplemented<void(bool)>("NSApplicationClient.activateIgnoringOtherApps")),
      yieldActivationTo(platform::unimplemented<void(NSRunningApplicationPtr)>(
          "NSApplicationClient.yieldActivationTo")),
      yieldActivationToApplicationWithBundleIdentifier(platform::unimplemented<void(std::string)>(
          "NSApplicationClient.yieldActivationToApplicationWithBundleIdentifier")),
      runModal(platform::unimplemented<NSModalResponse(QWidget*)>("NSApplicationClient.runModal",
                                                                  NSModalResponseOK)),
      stopModal(platform::unimplemented<void()>("NSApplicationClient.stopModal")),
      activationPolicy(platform::unimplemented<NSApplicationActivationPolicy()>(
          "NSApplicationClient.activationPolicy", NSApplicationActivationPolicy::prohibited)),
      setActivationPolicy(platform::unimplemented<bool(NSApplicationActivationPolicy)>(
          "NSApplicationClient.setActivationPolicy", false)),
      currentEvent(platform::unimplemented<std::optional<NSEventValue>()>(
          "NSApplicationClient.currentEvent")),
      currentAppearance(platform::unimplemented<NSAppearance()>(
          "NSApplicationClient.currentAppearance", NSAppearance{NSAppearance::Name::aqua})),
      currentAppearanceObservation(platform::unimplemented<platform::AsyncStream<std::monostate>()>(
          "NSApplicationClient.currentAppearanceObservation")),
      earlierInputHandled(platform::unimplemented<platform::Task<void>()>(
          "NSApplicationClient.earlierInputHandled")) {}

NSApplicationClient NSApplicationClient::liveValue() {
  // Starts from the unimplemented value, so a member added to the client stays unimplemented here
  // until it is assigned below.
  NSApplicationClient c;
  c.terminate = [](std::optional<std::any>) {
    // Leaves the event loop once the current event is handled, as a quit does.
    QCoreApplication::quit();
  };
  c.activate = [] { activateOwnWindows(); };
  c.activateIgnoringOtherApps = [](bool) { activateOwnWindows(); };
  c.yieldActivationTo = [](NSRunningApplicationPtr app) {
    if (app) app->activate(0);
  };
  c.yieldActivationToApplicationWithBundleIdentifier = [](std::string identifier) {
    // Only the first match is activated, and an identifier without a match does nothing.
    auto apps = NSWorkspace::shared().applicationsWithBundleIdentifier(identifier);
    if (!apps.empty()) apps.front()->activate(0);
  };
  c.runModal = [](QWidget* window) -> NSModalResponse {
    if (!window) return NSModalResponseCancel;
    if (auto* dialog = qobject_cast<QDialog*>(window)) {
      QEventLoop loop;  // only so that stopModal can end a dialog too
      modalLoops().push_back(&loop);
      // The dialog's result becomes the loop's exit code. The loop is also the connection's
      // context, so a dialog that outlives this run no longer calls into it.
      QObject::connect(dialog, &QDialog::finished, &loop, [&loop](int r) { loop.exit(r); });
      dialog->setWindowModality(Qt::ApplicationModal);
      presentOwnWindow(dialog);
      int result = loop.exec();
      modalLoops().pop_back();
      // A stop ends the loop but leaves the dialog up, so it is hidden here; a dialog that
      // finished by itself is already hidden.
      if (result == NSModalResponseStop) dialog->hide();
      // Accepted and Rejected become OK and cancel; any other code passes through, such as -1000
      // after stopModal.
      return result == QDialog::Accepted   ? NSModalResponseOK
             : result == QDialog::Rejected ? NSModalResponseCancel
                                           : result;
    }
    // A window that is not a dialog has no finished signal to connect, so the run lasts until its
    // loop is told to exit, as stopModal does.
    QEventLoop loop;
    modalLoops().push_back(&loop);
    window->setWindowModality(Qt::ApplicationModal);
    presentOwnWindow(window);
    int result = loop.exec();
    modalLoops().pop_back();
    window->hide();
    return result;
  };
  c.stopModal = [] {
    // Ends the innermost run only: with two nested, the outer one continues after the inner
    // returns. Without a run in progress nothing happens.
    if (!modalLoops().empty() && modalLoops().back())
      modalLoops().back()->exit(NSModalResponseStop);
  };
  c.activationPolicy = [] { return gPolicy.load(); };
  c.setActivationPolicy = [](NSApplicationActivationPolicy policy) {
    gPolicy = policy;
    return true;
  };
  c.earlierInputHandled = []() -> platform::Task<void> {
    // The stream serves as a one-shot signal: the callback yields once and finishes, which resumes
    // the task waiting in next.
    auto [handled, marked] = platform::AsyncStream<std::monostate>::makeStream();
    whenEarlierInputHandled([continuation = marked] {
      continuation.yield({});
      continuation.finish();
    });
    co_await handled.next();
  };
  c.currentEvent = []() -> std::optional<NSEventValue> {
    auto* t = tracker();
    return t ? t->current : std::nullopt;
  };
  // Installed now if the application exists, so that input arriving before the first call of
  // currentEvent is recorded too; otherwise that first call installs it.
  if (QCoreApplication::instance()) tracker();
  c.currentAppearance = [] { return appearanceNow(); };
  c.currentAppearanceObservation = [] {
    auto [stream, out] = platform::AsyncStream<std::monostate>::makeStream();
    out.yield({});  // the current appearance, before any change
    if (!QCoreApplication::instance()) return std::move(stream);
    // The observer has no parent, so the termination handler below has to delete it. Deleting it
    // also removes its event filter and releases portal_.
    QPointer<AppearanceObserver> observer = new AppearanceObserver(out);
    // The observer belongs to the main thread; the stream may end on any other.
    out.onTermination([observer](platform::StreamTermination) {
      platform::mainExecutor().post([observer] {
        if (observer) delete observer.data();
      });
    });
    // A structured binding is not moved implicitly on return, so the move is written out.
    return std::move(stream);
  };
  return c;
}

}  // namespace QuorKit
