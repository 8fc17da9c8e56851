/*
 * Asks the workspace client to open or reveal something and, when it answers false, explains the
 * failure to the user in a message window. The client is looked up at each call, so a replaced
 * dependency takes effect at once. The message does not block: false is returned while it may
 * still be on screen.
 */
#include "QuorKit/Dependencies/OpenForUser.h"

#include <QApplication>
#include <QMessageBox>

#include "Platform/Dependencies/Dependencies.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"
#include "QuorKit/Dependencies/WindowPresentation.h"

namespace QuorKit {

namespace {

// Local files are shown as plain paths, other URLs in their display form, which leaves out any
// password.
std::string shownUrl(const QUrl& url) {
  return (url.isLocalFile() ? url.toLocalFile() : url.toDisplayString()).toStdString();
}

}  // namespace

bool openForUser(const QUrl& url, const std::string& title) {
  if (platform::dependency<NSWorkspaceClient>().open(url)) return true;
  tellUser(title, url.isLocalFile()
                      ? "This desktop has no file manager to open " + shownUrl(url) + " with."
                      : "This desktop has no application that opens " + shownUrl(url) + ".");
  return false;
}

bool revealForUser(const std::vector<QUrl>& files, const std::string& title) {
  if (platform::dependency<NSWorkspaceClient>().activateFileViewerSelecting(files)) return true;
  // Only the first file is named, and an empty list still gives a whole sentence.
  tellUser(title, "This desktop has no file manager to show " +
                      (files.empty() ? std::string("the file") : shownUrl(files.front())) + " in.");
  return false;
}

void tellUser(const std::string& title, const std::string& text) {
  QWidget* over = QApplication::activeModalWidget();
  auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdString(title),
                              QString::fromStdString(text), QMessageBox::Ok, over);
  // Nobody keeps the pointer, so the box deletes itself when closed; a modal parent that goes
  // first deletes it as its child.
  box->setAttribute(Qt::WA_DeleteOnClose);
  // Modality has to be set before the window is shown.
  box->setWindowModality(Qt::NonModal);
  presentOwnWindow(box);
}

}  // namespace QuorKit
