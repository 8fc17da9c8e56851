/*
 * Builds the first-run form top to bottom in one constructor and ties it to the onboarding store.
 * Data goes both ways: button clicks and a dismissed popover are sent to the store as actions,
 * while an observation of the state shows or hides the popover over the done button. Whether the
 * permissions section exists is decided once, from the state at construction. The shownByState_
 * flag tells a popover closed by the state from one closed otherwise, and the destructor cuts both
 * directions before the members go.
 */
#include "QuorKitPrivate/OnboardingKit/Internal/OnboardingView.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Platform/Foundation/BundleIdentity.h"
#include "QuorKit/AppKitHelpers/MessagePopover.h"
#include "QuorKit/Helpers/BundleName.h"
#include "QuorKitPrivate/OnboardingKit/LoginItemView.h"
#include "QuorKitPrivate/PermissionsKit/PermissionsView.h"
#include "QuorKitPrivate/QuorAnalytics/AnalyticsCheckbox.h"
#include "QuorKitPrivate/SettingsKit/MenuBarExtraSettingView.h"

namespace QuorKitPrivate {

namespace {
QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}
}  // namespace

OnboardingView::OnboardingView(OnboardingStore store, QSystemTrayIcon* statusItem,
                               const std::string& analyticsAppID, QWidget* customView,
                               QWidget* parent)
    : QWidget(parent), store_(std::move(store)) {
  const QString name = QString::fromStdString(QuorKit::mainBundleName());
  auto* layout = new QVBoxLayout(this);

  auto* greeting = new QHBoxLayout;
  greeting->addStretch(1);
  auto* icon = new QLabel(this);
  QIcon appIcon = QApplication::windowIcon();
  // With no window icon set on the application, the desktop's icon theme is asked for one named
  // after the bundle identifier. If that fails too, the label stays empty but keeps its 32 by 32
  // place.
  if (appIcon.isNull()) {
    appIcon = QIcon::fromTheme(QString::fromUtf8(platform::kTavrelBundleIdentifier.data(),
                                                 int(platform::kTavrelBundleIdentifier.size())));
  }
  if (!appIcon.isNull()) icon->setPixmap(appIcon.pixmap(32, 32));
  icon->setFixedSize(32, 32);
  greeting->addWidget(icon);
  auto* title = new QLabel("Welcome to " + name, this);
  auto titleFont = title->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
  title->setFont(titleFont);
  greeting->addWidget(title);
  greeting->addStretch(1);
  layout->addLayout(greeting);

  if (customView) {
    layout->addWidget(divider(this));
    // Reparenting hands ownership to this view, so the caller's widget is deleted along with it.
    customView->setParent(this);
    layout->addWidget(customView);
  }

  layout->addWidget(divider(this));
  layout->addWidget(new LoginItemView(this));
  layout->addWidget(new MenuBarExtraSettingView(statusItem, this));

  if (store_.state().shouldShowPermissionsSection) {
    layout->addWidget(divider(this));
    layout->addWidget(new QLabel("System Permissions:", this));
    // The permissions view sees only its own part of the state, and each action it sends is
    // wrapped as an onboarding action, so one reducer handles both.
    auto scoped = store_.scope<PermissionsFeature::State, PermissionsFeature::Action>(
        &OnboardingFeature::State::permissions, [](PermissionsFeature::Action action) {
          return OnboardingFeature::Action{OnboardingFeature::permissions{std::move(action)}};
        });
    layout->addWidget(new PermissionsView(scoped, this));
    auto* footer = new QLabel("Your data stays private at all times.", this);
    footer->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(footer);
  }

  layout->addWidget(divider(this));
  layout->addWidget(new QuorAnalytics::AnalyticsCheckbox(analyticsAppID, this));
  layout->addStretch(1);
  layout->addWidget(divider(this));

  auto* bar = new QHBoxLayout;
  quit_ = new QPushButton("Quit " + name, this);
  bar->addWidget(quit_);
  bar->addStretch(1);
  done_ = new QPushButton("Start using " + name, this);
  done_->setDefault(true);
  done_->setAutoDefault(true);
  bar->addWidget(done_);
  layout->addLayout(bar);

  // Only a message: a popover that takes no grab, so that nothing on the desktop waits for it.
  popover_ = new QuorKit::MessagePopover(this);
  popover_->setMargin(12);
  // If the popover closes while the state still wants it shown, the store is told so, or its state
  // would go on saying shown. When the state itself asked for the hiding, the flag is already
  // false and nothing is sent back.
  popover_->onHidden = [this] {
    if (!shownByState_) return;
    shownByState_ = false;
    store_.send(OnboardingFeature::isPopoverShownChanged{false});
  };

  connect(done_, &QPushButton::clicked, this,
          [this] { store_.send(OnboardingFeature::doneButtonClicked{}); });
  connect(quit_, &QPushButton::clicked, this,
          [this] { store_.send(OnboardingFeature::quitButtonClicked{}); });
  observations_.push_back(store_.observe(
      [](const OnboardingFeature::State& s) {
        return std::make_pair(s.isPopoverShown, s.popoverText);
      },
      [this](const std::pair<bool, std::string>& shown) {
        popover_->setText(QString::fromStdString(shown.second));
        // Must be set before hide() below, because onHidden reads it.
        shownByState_ = shown.first;
        if (shown.first && !popover_->isVisible()) {
          // The position is worked out from the popover's size: at a height of 40 its top left
          // corner lies 40 pixels above the button's, so it ends where the button begins.
          popover_->popUp(
              [this](const QSize& size) { return done_->mapToGlobal(QPoint(0, -size.height())); });
        } else if (!shown.first && popover_->isVisible()) {
          popover_->hide();
        }
      }));
}

OnboardingView::~OnboardingView() {
  observations_.clear();
  // The popover is a child, deleted by the QWidget base after store_ is gone, so its callback must
  // not reach this object any more.
  popover_->onHidden = nullptr;
}

}  // namespace QuorKitPrivate
