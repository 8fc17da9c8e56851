/*
 * Keeps a checkbox in step with the login-item status that the system reports. A toggle by the
 * user goes to the model, which registers or unregisters, asks for the status again and publishes
 * it; render then sets the box and opens or closes the error popover. Closing the popover comes
 * back through the event filter and clears the error. Nothing is read until the view is first
 * shown or the box is toggled, and the model's onChange must be set before then for the view to
 * follow.
 */
#include "QuorKitPrivate/OnboardingKit/LoginItemView.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QUrl>
#include <exception>

#include "Platform/Dependencies/Dependencies.h"
#include "Platform/Files/XdgFolders.h"
#include "Platform/Logging/LogNames.h"
#include "Platform/Logging/Logger.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"

namespace QuorKitPrivate {

const LoginItemDependencies& LoginItemDependencies::live() {
  // Built once, but the clients are looked up inside the lambdas at each call, so none is held
  // here.
  static const LoginItemDependencies dependencies{
      [] { platform::dependency<QuorKit::ServiceManagementClient>().register_(); },
      [] { platform::dependency<QuorKit::ServiceManagementClient>().unregister(); },
      [] { return platform::dependency<QuorKit::ServiceManagementClient>().status(); },
      [](std::string url) {
        return platform::dependency<QuorKit::NSWorkspaceClient>().open(
            QUrl(QString::fromStdString(url)));
      },
  };
  return dependencies;
}

LoginItemViewModel::LoginItemViewModel(LoginItemDependencies dependencies)
    : dependencies_(std::move(dependencies)) {}

void LoginItemViewModel::publish(State state) {
  // Stored before the callback, since render can hide the popover and so re-enter dismissError,
  // which must find the new state.
  state_ = state;
  if (onChange) onChange(state_);
}

void LoginItemViewModel::refresh() {
  const auto status = dependencies_.getStatus();
  // An empty status equals neither value and gives an unchecked box without an error. With
  // requiresApproval the box is unchecked too, but the error is set.
  publish({status == QuorKit::Status::enabled, status == QuorKit::Status::requiresApproval});
}

void LoginItemViewModel::setEnabled(bool enabled) {
  try {
    enabled ? dependencies_.register_() : dependencies_.unregister();
  } catch (const std::exception& error) {
    // A failure is only logged, so that the refresh below still runs and puts the box back to what
    // the system reports.
    platform::Logger(platform::logs::quorKitPrivate).notice(error.what());
  }
  refresh();
}

void LoginItemViewModel::openLoginItems() {
  // The desktop's autostart folder is where login items live here.
  (void)dependencies_.openURL(
      QUrl::fromLocalFile(QString::fromStdString(platform::files::autostartDirectory().string()))
          .toString()
          .toStdString());
}

void LoginItemViewModel::dismissError() {
  // Ends the round trip when render hid the popover itself: the error is already false by then, so
  // nothing is published again.
  if (!state_.error) return;
  publish({state_.isRegistered, false});
}

LoginItemView::LoginItemView(QWidget* parent)
    : LoginItemView(LoginItemDependencies::live(), parent) {}

LoginItemView::LoginItemView(LoginItemDependencies dependencies, QWidget* parent)
    : QWidget(parent), model_(std::move(dependencies)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  toggle_ = new QCheckBox("Launch at login", this);
  layout->addWidget(toggle_);
  layout->addStretch(1);

  // A Qt::Popup is a window of its own despite its parent, and a click outside closes it without
  // any call from this class. Hence the event filter below, which notices the hiding.
  popover_ = new QWidget(this, Qt::Popup);
  auto* row = new QHBoxLayout(popover_);
  auto* message = new QLabel(
      "An error has occured while applying your changes. Try doing so manually in System "
      "Settings.",
      popover_);
  message->setWordWrap(true);
  row->addWidget(message, 1);
  auto* open = new QPushButton("Open Login Items…", popover_);
  row->addWidget(open);
  popover_->installEventFilter(this);

  // toggled, not clicked: the box's accessibility action toggles it without a click. What the
  // system reports is shown with the box's signals blocked, so it does not call back into the
  // model.
  connect(toggle_, &QCheckBox::toggled, this, [this](bool on) { model_.setEnabled(on); });
  connect(open, &QPushButton::clicked, this, [this] { model_.openLoginItems(); });
  model_.onChange = [this](const LoginItemViewModel::State& state) { render(state); };
}

void LoginItemView::render(const LoginItemViewModel::State& state) {
  {
    const QSignalBlocker showingOnly(toggle_);
    toggle_->setChecked(state.isRegistered);
  }
  if (state.error && !popover_->isVisible()) {
    popover_->adjustSize();
    popover_->move(toggle_->mapToGlobal(QPoint(0, toggle_->height())));
    popover_->show();
  } else if (!state.error && popover_->isVisible()) {
    popover_->hide();
  }
}

bool LoginItemView::eventFilter(QObject* watched, QEvent* event) {
  // The event is only observed and goes on to the popover as usual.
  if (watched == popover_ && event->type() == QEvent::Hide) model_.dismissError();
  return QWidget::eventFilter(watched, event);
}

void LoginItemView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Picks up changes made outside this view while it was hidden.
  model_.refresh();
}

}  // namespace QuorKitPrivate
