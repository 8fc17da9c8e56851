/*
 * Fills a combo box with the installed desktop entries and passes the picked application
 * identifier to a setter. The selection itself lives behind get_ and set_: rebuild() reads it and
 * lays out rows_ and the visible items index for index, while choose() and handleDrop() write it
 * and then rebuild. Files from the dialog and from a drop both go through bundleIdentifiers(), and
 * only the first identifier it yields is used.
 */
#include "QuorKit/Features/AppPicker/AppPicker.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <algorithm>

#include "Platform/Dependencies/Dependencies.h"
#include "Platform/X11/DesktopEntries.h"
#include "QuorKit/AppKitHelpers/NSImageDescriptor.h"
#include "QuorKit/AppKitHelpers/SystemSymbols.h"
#include "QuorKit/Dependencies/NSWorkspaceClient.h"

namespace QuorKit {

namespace {

std::optional<QUrl> applicationURL(const std::string& bundleID) {
  return platform::dependency<NSWorkspaceClient>().urlForApplication(bundleID);
}

}  // namespace

std::string AppPickerItem::name() const {
  auto url = applicationURL(bundleID);
  if (!url) return bundleID;
  if (auto entry = platform::x11::desktopEntry(bundleID); entry && !entry->name.empty()) {
    return entry->name;
  }
  // Only the last suffix is dropped, so "org.example.App.desktop" gives "org.example.App".
  return QFileInfo(url->toLocalFile()).completeBaseName().toStdString();
}

QIcon AppPickerItem::icon() const {
  auto url = applicationURL(bundleID);
  if (!url) {
    // Looked up once and shared by all unresolved items; an empty icon if the symbol is missing.
    static const QIcon fallback = systemSymbolImage("questionmark.app").value_or(QIcon());
    return fallback;
  }
  return qIcon(
      platform::dependency<NSWorkspaceClient>().iconForFile(url->toLocalFile().toStdString()));
}

std::vector<std::string> bundleIdentifiers(const std::vector<QUrl>& urls) {
  std::vector<std::string> out;
  for (const auto& url : urls) {
    if (!url.isLocalFile()) continue;
    QFileInfo info(url.toLocalFile());
    // The suffix match is case-sensitive, and isFile() rejects a folder whose name ends in
    // ".desktop".
    if (info.suffix() != QStringLiteral("desktop") || !info.isFile()) continue;
    // An installed entry's id (one in a subfolder has the folder in it); else the file's name.
    const auto entry = platform::x11::desktopEntryAt(info.absoluteFilePath().toStdString());
    auto id = entry ? entry->id : info.completeBaseName().toStdString();
    // The identifier later names a file: only well-formed ones are taken.
    if (platform::x11::isValidApplicationIdentifier(id)) out.push_back(std::move(id));
  }
  return out;
}

AppPicker::AppPicker(Getter get, Setter set, QWidget* parent)
    : QComboBox(parent), get_(std::move(get)), set_(std::move(set)), standardApps_(standardApps()) {
  setAcceptDrops(true);
  setAccessibleName(tr("App"));
  runImporter = [this] {
    auto files = QFileDialog::getOpenFileUrls(this, tr("App"),
                                              QUrl::fromLocalFile("/usr/share/applications"),
                                              QStringLiteral("Applications (*.desktop)"));
    return bundleIdentifiers(std::vector<QUrl>(files.begin(), files.end()));
  };
  // Qt emits activated for the user's choices, not for setCurrentIndex(), so rebuild() does not
  // write the selection back.
  connect(this, &QComboBox::activated, this, [this](int index) {
    if (rebuilding_ || index < 0 || static_cast<std::size_t>(index) >= rows_.size()) return;
    // The reference points into rows_, which rebuild() replaces, so choose() must be done with it
    // before rebuilding.
    if (auto& selection = rows_[static_cast<std::size_t>(index)].selection) choose(*selection);
  });
  rebuild();
}

std::map<std::string, AppPickerItem> AppPicker::standardApps() {
  std::map<std::string, AppPickerItem> apps;
  for (const auto& entry : platform::x11::allDesktopEntries()) {
    if (entry.id.empty() || entry.noDisplay) continue;
    // The first entry with a given id wins; later duplicates are ignored.
    apps.try_emplace(entry.id, AppPickerItem{entry.id});
  }
  return apps;
}

AppPicker::Selection AppPicker::selectionFor(const std::optional<std::string>& bundleID) {
  if (!bundleID) return Selection{Selection::Kind::none, {}};
  return Selection{Selection::Kind::app, *bundleID};
}

// A row without a selection is a separator. With two standard apps and a current one outside them,
// the result is None, separator, two apps, separator, current app, separator, Other: eight rows.
std::vector<AppPicker::Row> AppPicker::rows(const std::optional<std::string>& bundleID,
                                            const std::map<std::string, AppPickerItem>& standard) {
  std::vector<Row> out;
  out.push_back({Selection{Selection::Kind::none, {}}, "None"});
  out.push_back({});
  std::vector<std::pair<std::string, std::string>> named;  // name, identifier
  for (const auto& [id, item] : standard) named.emplace_back(item.name(), id);
  // Names compare by bytes, so "Zed" sorts before "apple"; equal names stay in identifier order,
  // taken from the map.
  std::stable_sort(named.begin(), named.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [name, id] : named) out.push_back({Selection{Selection::Kind::app, id}, name});
  out.push_back({});
  // An app outside the standard list gets its own row, or the current selection would have nothing
  // to match.
  if (bundleID && !standard.contains(*bundleID)) {
    out.push_back({Selection{Selection::Kind::app, *bundleID}, AppPickerItem{*bundleID}.name()});
    out.push_back({});
  }
  out.push_back({Selection{Selection::Kind::other, {}}, "Other..."});
  return out;
}

void AppPicker::rebuild() {
  rebuilding_ = true;
  clear();
  const auto current = get_();
  rows_ = rows(current, standardApps_);
  const auto selected = selectionFor(current);
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const auto& row = rows_[i];
    if (!row.selection) {
      // A separator takes up an index in the combo box too, which keeps item i equal to rows_[i].
      insertSeparator(count());
      continue;
    }
    const auto title = QString::fromStdString(row.title);
    if (row.selection->kind == Selection::Kind::app) {
      addItem(AppPickerItem{row.selection->bundleID}.icon(), title);
    } else {
      addItem(tr(row.title.c_str()));
    }
    if (*row.selection == selected) setCurrentIndex(static_cast<int>(i));
  }
  rebuilding_ = false;
}

void AppPicker::choose(const Selection& selection) {
  switch (selection.kind) {
    case Selection::Kind::none:
      set_(std::nullopt);
      break;
    case Selection::Kind::app:
      set_(selection.bundleID);
      break;
    case Selection::Kind::other:
      handleImport(runImporter ? runImporter() : std::vector<std::string>{});
      break;
  }
  // Needed even when the import yielded nothing: the box already shows "Other...", and rebuilding
  // puts it back on the stored selection.
  rebuild();
}

void AppPicker::handleImport(const std::vector<std::string>& identifiers) {
  if (!identifiers.empty()) set_(identifiers.front());
}

// False means no URL gave a valid identifier, and the selection is left as it was.
bool AppPicker::handleDrop(const std::vector<QUrl>& urls) {
  auto ids = bundleIdentifiers(urls);
  if (ids.empty()) return false;
  set_(ids.front());
  rebuild();
  return true;
}

void AppPicker::dragEnterEvent(QDragEnterEvent* event) {
  // Any URL is let in here; whether it is a usable desktop entry is decided on the drop.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void AppPicker::dropEvent(QDropEvent* event) {
  auto urls = event->mimeData()->urls();
  if (handleDrop(std::vector<QUrl>(urls.begin(), urls.end()))) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

}  // namespace QuorKit
