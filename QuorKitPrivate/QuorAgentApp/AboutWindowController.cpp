#include "QuorKitPrivate/QuorAgentApp/AboutWindowController.h"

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
    auto frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
  }
}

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
  if (window_ && !window_->parent()) delete window_.data();
}

void AboutWindowController::showWindow() {
  if (!window_) return;
  QuorKit::presentOwnWindow(window_);
}

QWidget* showStandardAboutPanel() {
  static QPointer<QMessageBox> panel;
  if (!panel) {
    const auto bundle = platform::dependency<QuorKit::BundleClient>().main();
    QString version;
    if (bundle.info) {
      auto it = bundle.info->find("CFBundleShortVersionString");
      if (it != bundle.info->end()) version = QString::fromStdString(it->second);
    }
    panel = new QMessageBox(QMessageBox::NoIcon, "About " + appName(),
                            version.isEmpty() ? appName() : appName() + "\nVersion " + version,
                            QMessageBox::Ok);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setIconPixmap(QGuiApplication::windowIcon().pixmap(64, 64));
    panel->setWindowModality(Qt::NonModal);
  }
  QuorKit::presentOwnWindow(panel);
  return panel;
}

}  // namespace QuorAgentApp
