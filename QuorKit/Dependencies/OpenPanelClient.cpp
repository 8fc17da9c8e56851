#include "QuorKit/Dependencies/OpenPanelClient.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

#include "Platform/Dependencies/Unimplemented.h"

namespace QuorKit {

namespace {

// The first applications folder of the system data directories; empty when none exists, and the
// dialog then opens where Qt chooses.
QString applicationsFolder() {
  for (const QString& dir :
       QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
    if (dir.startsWith(QDir::homePath())) continue;  // the local domain: the system's folder
    if (QDir(dir).exists()) return dir;
  }
  return {};
}

}  // namespace

OpenPanelClient::OpenPanelClient()
    : run(platform::unimplemented<std::pair<std::int64_t, std::vector<QUrl>>()>(
          "OpenPanelClient.run", std::pair<std::int64_t, std::vector<QUrl>>{1, {}})) {}

OpenPanelClient OpenPanelClient::liveValue() {
  OpenPanelClient c;
  c.run = [] {
    QFileDialog dialog;
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilter(QFileDialog::tr("Applications (*.desktop)"));
    dialog.setDirectory(applicationsFolder());
    const std::int64_t response = dialog.exec() == QDialog::Accepted ? 1 : 0;
    std::vector<QUrl> urls;
    for (const QUrl& url : dialog.selectedUrls()) urls.push_back(url);
    return std::pair{response, urls};
  };
  return c;
}

}  // namespace QuorKit
