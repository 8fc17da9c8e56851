/*
 * Runs onboarding as a blocking modal window and reports how it ended. A user already onboarded
 * gets an answer before any window is made; otherwise the one shared window is emptied, filled
 * with a new view on a new store, and run until the modal loop ends. A click on Quit is noted in a
 * local flag, which decides afterwards between terminating the application and reporting
 * completion.
 */
#include "QuorKitPrivate/OnboardingKit/OnboardingController.h"

#include <QDialog>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "Platform/Dependencies/Dependencies.h"
#include "QuorKit/AppKitHelpers/ViewHelpers.h"
#include "QuorKit/Dependencies/NSApplicationClient.h"
#include "QuorKit/Helpers/BundleName.h"
#include "QuorKitPrivate/OnboardingKit/Internal/OnboardingView.h"
#include "QuorKitPrivate/OnboardingKit/OnboardingClient.h"

namespace QuorKitPrivate {

namespace {

// Stays at the normal level and cannot be closed from its title bar or with Escape: the way out
// is completing onboarding or Quit.
class OnboardingWindow final : public QDialog {
 public:
  OnboardingWindow() { setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint); }

 protected:
  // QDialog routes Escape and a close request here, so an empty body keeps the window open.
  void reject() override {}
};

OnboardingWindow& sharedWindow() {
  static auto* window = new OnboardingWindow;  // kept for the life of the process
  return *window;
}

}  // namespace

OnboardingResult OnboardingController::show(const std::vector<Permission>& permissions,
                                            QSystemTrayIcon* statusItem,
                                            const std::string& analyticsAppID,
                                            const std::function<QWidget*()>& customView, int width,
                                            int height) {
  if (platform::dependency<OnboardingClient>().getIsOnboarded()) {
    return OnboardingResult::alreadyOnboarded;
  }
  OnboardingStore store(OnboardingFeature::State(permissions), &OnboardingFeature::reduce);
  bool quit = false;
  auto& window = sharedWindow();
  // The window is reused, and a widget takes a new layout only once the old one is gone. The
  // children are deleted from a list copied beforehand, so the loop is not disturbed.
  delete window.layout();
  for (auto* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
  auto* layout = new QVBoxLayout(&window);
  auto* view = new OnboardingView(store, statusItem, analyticsAppID,
                                  customView ? customView() : nullptr, &window);
  // The flag is a local captured by reference, which holds because the view is deleted before this
  // function returns.
  QObject::connect(view->quitButton(), &QPushButton::clicked, view, [&quit] { quit = true; });
  layout->addWidget(view);
  window.setWindowTitle("Welcome to " + QString::fromStdString(QuorKit::mainBundleName()));
  // As tall as the content needs (at most `height`), and never past the screen.
  layout->activate();
  // With a height of 600, content that needs 480 gets 480 and content that needs 700 gets 600,
  // before the fit to the screen.
  window.resize(
      QuorKit::fittedToScreen(QSize(width, std::min(height, window.sizeHint().height())), window));

  auto application = platform::dependency<QuorKit::NSApplicationClient>();
  application.activateIgnoringOtherApps(true);
  (void)application.runModal(&window);
  window.hide();
  // The shared window lives on, but the view and the custom view inside it end with this call.
  delete view;
  if (quit) {
    application.terminate(std::nullopt);
    return OnboardingResult::userQuit;
  }
  return OnboardingResult::didCompleteInitialOnboarding;
}

}  // namespace QuorKitPrivate
