#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Store/Store.h"
#include "QuorKit/AppKitHelpers/MessagePopover.h"
#include "QuorKitPrivate/OnboardingKit/OnboardingFeature.h"

class QLabel;
class QPushButton;
class QSystemTrayIcon;

namespace QuorKitPrivate {

using OnboardingStore = platform::Store<OnboardingFeature::State, OnboardingFeature::Action>;

// The first-run window's content: greeting, the application's own section, launch at login and
// the menu-bar extra, the permissions, the analytics opt-in, then Quit and "Start using <name>".
class OnboardingView final : public QWidget {
  Q_OBJECT
 public:
  OnboardingView(OnboardingStore store, QSystemTrayIcon* statusItem,
                 const std::string& analyticsAppID, QWidget* customView, QWidget* parent = nullptr);
  ~OnboardingView() override;
  QPushButton* doneButton() const { return done_; }
  QPushButton* quitButton() const { return quit_; }
  QLabel* popover() const { return popover_; }

 private:
  OnboardingStore store_;
  std::vector<platform::StoreObservation> observations_;
  QPushButton* done_ = nullptr;
  QPushButton* quit_ = nullptr;
  QuorKit::MessagePopover* popover_ = nullptr;
  bool shownByState_ = false;
};

}  // namespace QuorKitPrivate
