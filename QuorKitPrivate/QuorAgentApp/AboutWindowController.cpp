/*
 * Offers two independent About windows. The controller creates or adopts a window and shows it on
 * demand, tracking it through a QPointer so that a window destroyed elsewhere simply reads as
 * null. The standard panel is a single shared message box with the app name and version, which
 * deletes itself on closing and is rebuilt by the next call.
 */
#include "QuorKitPrivate/QuorAgentApp/AboutWindowController.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

#include "Platform/Dependencies/Dependencies.h"
#include "QuorKit/Dependencies/BundleClient.h"
#include "QuorKit/Dependencies/WindowPresentation.h"
#include "QuorKit/Helpers/BundleName.h"

namespace QuorAgentApp {

namespace {

QString appName() {
  return QString::fromStdString(QuorKit::mainBundleName());
}

void centre(QWidget* window) {
  if (auto* screen = QGuiApplication::primaryScreen()) {
    // The frame geometry includes the title bar and borders, and move() positions that same frame.
    // Without a primary screen the window stays where it is.
    auto frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
  }
}

// clang-format off
constexpr int kAboutIconSize   = 64;
constexpr int kAboutPanelWidth = 280;
// clang-format on

}  // namespace

AboutWindowController::AboutWindowController(QObject* parent) : QObject(parent) {
  auto* window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                          Qt::CustomizeWindowHint);
  window->setWindowTitle("About " + appName());
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  window_ = window;
  centre(window);
}

AboutWindowController::AboutWindowController(QWidget* window, QObject* parent)
    : QObject(parent), window_(window) {}

AboutWindowController::~AboutWindowController() {
  // An adopted window is deleted too if it has no parent; one with a parent is left to that
  // parent.
  if (window_ && !window_->parent()) delete window_.data();
}

void AboutWindowController::showWindow() {
  if (!window_) return;
  QuorKit::presentOwnWindow(window_);
}

QWidget* showStandardAboutPanel() {
  // Becomes null when the closed panel is destroyed. A call while it is open presents the same
  // panel again.
  static QPointer<QMessageBox> panel;
  if (!panel) {
    const auto bundle = platform::dependency<QuorKit::BundleClient>().main();
    QString version;
    // Without bundle info or a version entry, the version stays empty and its paragraph is left
    // out.
    if (bundle.info) {
      auto it = bundle.info->find("CFBundleShortVersionString");
      if (it != bundle.info->end()) version = QString::fromStdString(it->second);
    }
    // The text is shown as rich text, so the name and version are escaped to keep characters such
    // as < from being read as markup.
    QString text = QStringLiteral("<p style=\"font-size: large\"><b>%1</b></p>")
                       .arg(appName().toHtmlEscaped());
    if (!version.isEmpty()) {
      text += QStringLiteral("<p>Version %1</p>").arg(version.toHtmlEscaped());
    }
    panel = new QMessageBox(QMessageBox::NoIcon, "About " + appName(), text, QMessageBox::Ok);
    panel->setTextFormat(Qt::RichText);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setIconPixmap(QGuiApplication::windowIcon().pixmap(kAboutIconSize, kAboutIconSize));
    panel->setWindowModality(Qt::NonModal);
    // A message box is as narrow as its text, which leaves the window manager no room for the
    // title: a row of width below the texts widens it.
    if (auto* grid = qobject_cast<QGridLayout*>(panel->layout())) {
      grid->addItem(new QSpacerItem(kAboutPanelWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                    grid->rowCount(), 0, 1, grid->columnCount());
    }
    // The other windows' buttons carry no icons.
    if (auto* ok = panel->button(QMessageBox::Ok)) ok->setIcon(QIcon());
  }
  QuorKit::presentOwnWindow(panel);
  return panel;
}

}  // namespace QuorAgentApp
