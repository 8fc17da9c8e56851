#include "QuorKitPrivate/UpdaterExtras/Internal/StandardUserDriver.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

#include "Platform/Logging/Logger.h"
#include "QuorKit/Dependencies/WindowPresentation.h"
#include "QuorKit/Helpers/BundleName.h"

namespace UpdaterExtras {

namespace {

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

QString driverAppName() {
  return q(QuorKit::mainBundleName());
}

// QMessageBox applies its text format to the main text only; the informative label it makes
// guesses the format from the text.
void setInformativePlainText(QMessageBox* box, const QString& text) {
  box->setInformativeText(text);
  if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    label->setTextFormat(Qt::PlainText);
}

// The window manager titles a box "Software Update — <program>"; a box only as wide as its
// short texts had that title cut to "Softw…". The box is made wide enough for the whole title in
// a bold face, with room for the frame's buttons, before it comes in front.
void present(QMessageBox* box) {
  constexpr int kFrameControls = 140;
  QFont titleFont = box->font();
  titleFont.setBold(true);
  QString title = box->windowTitle();
  if (!QGuiApplication::applicationDisplayName().isEmpty())
    title += QStringLiteral(" \u2014 ") + QGuiApplication::applicationDisplayName();
  const int width = QFontMetrics(titleFont).horizontalAdvance(title) + kFrameControls;
  // QMessageBox keeps no minimum width of its own; a spacer across its grid does (the grid is
  // made anew when the texts change, so this comes last).
  if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
  QuorKit::presentOwnWindow(box);
}

}  // namespace

StandardUserDriver::StandardUserDriver(StandardUserDriverDelegate* delegate, QObject* parent)
    : QObject(parent), delegate_(delegate) {}

StandardUserDriver::~StandardUserDriver() {
  if (box_) box_->deleteLater();
}

QMessageBox* StandardUserDriver::replaceBox() {
  if (box_) {
    box_->disconnect();
    box_->close();
    box_->deleteLater();
  }
  auto* box = new QMessageBox();
  // The boxes quote the feed (versions, notes, errors): markup in it is shown, never rendered.
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::NonModal);
  box->setWindowTitle(QString("Software Update"));
  // Each box answers something the person did (a check asked for, a launch, an update found while
  // the program is in use), so each comes in front with the keyboard (presentOwnWindow), as the
  // About box does: shown behind, it sat under the panel, which kept the keyboard, and a Return
  // meant for the box ran the panel's row.
  box_ = box;
  return box;
}

void StandardUserDriver::showUpdatePermissionRequest(
    std::function<void(UpdatePermissionResponse)> reply) {
  auto* box = replaceBox();
  box->setIcon(QMessageBox::Question);
  box->setText(QString("Check for updates automatically?"));
  setInformativePlainText(box,
                          QString("Should %1 look for a new version once a day? You can always "
                                  "check from the %1 menu.")
                              .arg(driverAppName()));
  auto* yes = box->addButton(QString("Check Automatically"), QMessageBox::AcceptRole);
  box->addButton(QString("Don't Check"), QMessageBox::RejectRole);
  // Closing the box counts as "don't check": the answer is never left pending.
  auto answered = std::make_shared<bool>(false);
  connect(box, &QMessageBox::finished, box, [box, yes, reply, answered](int) {
    if (*answered) return;
    *answered = true;
    reply({box->clickedButton() == yes, std::nullopt, false});
  });
  present(box);
}

void StandardUserDriver::showUserInitiatedUpdateCheck(std::function<void()> cancel) {
  auto* box = replaceBox();
  box->setIcon(QMessageBox::Information);
  box->setText(QString("Checking for updates\u2026"));
  box->setStandardButtons(QMessageBox::Cancel);
  connect(box, &QMessageBox::rejected, box, [cancel] { cancel(); });
  present(box);
}

void StandardUserDriver::showUpdateFound(const AppcastItem& update, UpdateStageValue,
                                         std::function<void(UpdateChoice)> reply) {
  auto* box = replaceBox();
  box->setIcon(QMessageBox::Information);
  box->setText(QString("A new version of %1 is available!").arg(driverAppName()));
  QString info = QString("%1 %2 is now available.").arg(driverAppName(), q(update.displayVersion));
  if (update.downloadPage && !update.isInformationOnly)
    info += QString(" Open its download page to get it.");
  setInformativePlainText(box, info);
  if (update.releaseNotes) box->setDetailedText(q(*update.releaseNotes));
  QAbstractButton* open = nullptr;
  if (update.downloadPage)
    open = box->addButton(QString("Open Download Page"), QMessageBox::AcceptRole);
  auto* skip = box->addButton(QString("Skip This Version"), QMessageBox::DestructiveRole);
  box->addButton(QString("Remind Me Later"), QMessageBox::RejectRole);
  auto answered = std::make_shared<bool>(false);
  connect(box, &QMessageBox::finished, box, [box, open, skip, reply, answered](int) {
    if (*answered) return;
    *answered = true;
    auto* clicked = box->clickedButton();
    reply(clicked && clicked == open   ? UpdateChoice::install
          : clicked && clicked == skip ? UpdateChoice::skip
                                       : UpdateChoice::dismiss);
  });
  present(box);
}

void StandardUserDriver::showUpdateNotFound(const UpdateError& error,
                                            std::function<void()> acknowledge) {
  auto* box = replaceBox();
  box->setIcon(QMessageBox::Information);
  box->setText(QString("You're up to date!"));
  setInformativePlainText(box, q(error.message));
  box->setStandardButtons(QMessageBox::Ok);
  connect(box, &QMessageBox::finished, box, [acknowledge](int) { acknowledge(); });
  present(box);
}

void StandardUserDriver::showUpdaterError(const UpdateError& error,
                                          std::function<void()> acknowledge) {
  // The user's own Cancel closed the checking box; a box saying so would only ask for a click.
  if (error.code == UpdateError::Code::cancelled) {
    acknowledge();
    return;
  }
  auto* box = replaceBox();
  box->setIcon(error.code == UpdateError::Code::noFeedURL ? QMessageBox::Information
                                                          : QMessageBox::Warning);
  box->setText(error.code == UpdateError::Code::noFeedURL ? QString("Software Update")
                                                          : QString("Update Error!"));
  setInformativePlainText(box, q(error.message));
  box->setStandardButtons(QMessageBox::Ok);
  connect(box, &QMessageBox::finished, box, [acknowledge](int) { acknowledge(); });
  present(box);
}

void StandardUserDriver::dismissUpdateInstallation() {}

bool StandardUserDriver::shouldShowScheduledUpdate(const AppcastItem& update, bool immediateFocus) {
  if (!delegate_) return true;
  return delegate_->standardUserDriverShouldHandleShowingScheduledUpdate(update, immediateFocus);
}

StandardUpdaterController::StandardUpdaterController(std::string currentVersion,
                                                     UpdaterDelegate* updaterDelegate,
                                                     StandardUserDriverDelegate* driverDelegate,
                                                     QObject* parent)
    : QObject(parent),
      driver_(new StandardUserDriver(driverDelegate, this)),
      updater_(new Updater(std::move(currentVersion), driver_, updaterDelegate, this)) {
  startError_ = updater_->start();
  if (startError_) {
    // Said once at start; a user's own check shows it in a box.
    platform::Logger(platform::logs::updater).info("updater not started: " + startError_->message);
  }
}

}  // namespace UpdaterExtras
