/*
 * Shows a modal list of the installed applications and returns the picked ones as file URLs of
 * their desktop entries. Entries are filtered and sorted first, then each becomes a row that
 * carries its file path as hidden data, and the selected rows are read back once the dialog has
 * closed. The dialog runs its own event loop, so the call returns only after the user has
 * answered.
 */
#include "QuorKit/Dependencies/OpenPanelClient.h"

#include <QApplication>
#include <QCollator>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMimeDatabase>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "Platform/Dependencies/Unimplemented.h"
#include "Platform/X11/DesktopEntries.h"
#include "QuorKit/Dependencies/WindowPresentation.h"

namespace QuorKit {

namespace {

// clang-format off
constexpr int kListWidth  = 360;
constexpr int kListHeight = 420;
constexpr int kIconSide   = 24;
// clang-format on

QIcon entryIcon(const std::string& icon) {
  // An entry without a usable icon of its own shows its file type's, as a file manager would.
  static const QIcon fallback = [] {
    // Built at the first call, when the application object already exists; icons must not be made
    // before that, as a namespace-level constant would be.
    const QMimeType type = QMimeDatabase().mimeTypeForName(QStringLiteral("application/x-desktop"));
    return QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
  }();
  const QString name = QString::fromStdString(icon);
  // An icon is either an absolute path or a theme name. A path whose file is gone takes the
  // fallback, and so does a name the theme lacks.
  if (name.startsWith(QLatin1Char('/'))) return QFile::exists(name) ? QIcon(name) : fallback;
  return QIcon::fromTheme(name, fallback);
}

// The installed applications a user picks from: the entries that menus show, by name.
std::vector<platform::x11::DesktopEntry> pickableApplications() {
  auto entries = platform::x11::allDesktopEntries();
  std::erase_if(entries, [](const auto& e) { return e.noDisplay || e.name.empty(); });
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // The collator orders names as the user's locale does, ignoring case. "Editor" and "editor"
  // compare equal, and the stable sort then keeps them in the order they were listed.
  std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
    return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
  });
  return entries;
}

}  // namespace

OpenPanelClient::OpenPanelClient()
    : run(platform::unimplemented<std::pair<std::int64_t, std::vector<QUrl>>()>(
          "OpenPanelClient.run", std::pair<std::int64_t, std::vector<QUrl>>{1, {}})) {}

OpenPanelClient OpenPanelClient::liveValue() {
  OpenPanelClient c;
  // On this desktop an application is a desktop entry: the user picks applications by their
  // names and icons, not entry files from a folder.
  c.run = [] {
    // The dialog lives on the stack and owns the widgets created below, so they are freed when the
    // function returns.
    QDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(QDialog::tr("Applications"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* list = new QListWidget(&dialog);
    list->setAccessibleName(QDialog::tr("Applications"));
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setIconSize(QSize(kIconSide, kIconSide));
    list->setMinimumSize(kListWidth, kListHeight);
    for (const auto& entry : pickableApplications()) {
      auto* item = new QListWidgetItem(entryIcon(entry.icon), QString::fromStdString(entry.name));
      // Names need not be unique, so the row carries the entry's path for the result, and its
      // tooltip shows the id to tell namesakes apart.
      item->setData(Qt::UserRole, QString::fromStdString(entry.path));
      item->setToolTip(QString::fromStdString(entry.id));
      list->addItem(item);
    }
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, &dialog);
    QPushButton* choose = buttons->addButton(QDialog::tr("Choose"), QDialogButtonBox::AcceptRole);
    choose->setDefault(true);
    // Nothing is selected at first; the handler below enables the button while at least one row is
    // selected and disables it again when the last is deselected.
    choose->setEnabled(false);
    layout->addWidget(buttons);
    QObject::connect(list, &QListWidget::itemSelectionChanged, choose,
                     [list, choose] { choose->setEnabled(!list->selectedItems().isEmpty()); });
    // Activating a row, by double click or Enter depending on the platform, accepts without the
    // button.
    QObject::connect(list, &QListWidget::itemActivated, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Set before the window is shown, as a change of modality has no effect on a visible one.
    dialog.setWindowModality(Qt::ApplicationModal);
    presentOwnWindow(&dialog);
    const std::int64_t response = dialog.exec() == QDialog::Accepted ? 1 : 0;
    std::vector<QUrl> urls;
    // The closed dialog still exists, so its selection can be read. Cancelling with two rows
    // selected gives 0 and two URLs, so callers must check the response before using them.
    for (const QListWidgetItem* item : list->selectedItems()) {
      urls.push_back(QUrl::fromLocalFile(item->data(Qt::UserRole).toString()));
    }
    return std::pair{response, urls};
  };
  return c;
}

}  // namespace QuorKit
