// tavrel-sample-app: a Qt Widgets window whose menu bar is the table of SampleMenus.h, for desktop
// tests. Every triggered item appends its press record to --press-log.

#include <fcntl.h>
#include <unistd.h>

#include <QAccessible>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "TestSupport/SampleApp/SampleMenus.h"
#include "TestSupport/SampleApp/SearchFieldAccessible.h"

namespace {

namespace sample = testsupport::sample;

class PressRecord final {
 public:
  explicit PressRecord(const QString& path) {
    if (path.isEmpty()) return;
    fd_ = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) std::perror("tavrel-sample-app: --press-log");
  }
  ~PressRecord() {
    if (fd_ >= 0) ::close(fd_);
  }
  PressRecord(const PressRecord&) = delete;
  PressRecord& operator=(const PressRecord&) = delete;

  bool ok(const QString& path) const { return path.isEmpty() || fd_ >= 0; }

  // One write per line: with O_APPEND a reader never sees half a line, and nothing is buffered.
  void append(const std::string& line) const {
    if (fd_ < 0) return;
    const std::string text = line + '\n';
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        std::perror("tavrel-sample-app: writing the press record");
        return;
      }
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_ = -1;
};

QString qs(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

class MenuBuilder final {
 public:
  MenuBuilder(QMainWindow& window, const PressRecord& record, int busyMs)
      : window_(window), record_(record), busyMs_(busyMs) {}

  void build() {
    for (std::size_t i : sample::childIndices(-1)) {
      QMenu* menu = window_.menuBar()->addMenu(qs(sample::kMenus[i].title));
      fill(*menu, static_cast<int>(i));
    }
  }

  // A menu of `count` more items for measurements, after the table's menus: submenus of
  // sample::kGeneratedGroupSize items, every fifth item with a shortcut.
  void buildGenerated(int count) {
    if (count <= 0) return;
    QMenu* menu = window_.menuBar()->addMenu(qs(sample::kGeneratedMenuTitle));
    QMenu* group = nullptr;
    for (int k = 0; k < count; ++k) {
      if (k % sample::kGeneratedGroupSize == 0) {
        group = menu->addMenu(QStringLiteral("Group %1").arg(k / sample::kGeneratedGroupSize + 1));
      }
      QAction* action = group->addAction(QStringLiteral("Generated Item %1").arg(k + 1));
      if (k % 5 == 0)
        action->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+Shift+F%1").arg(k % 12 + 1)));
      const std::string line =
          sample::pressRecordLine({std::string(sample::kGeneratedMenuTitle),
                                   group->title().toStdString(), action->text().toStdString()});
      const PressRecord* record = &record_;
      QObject::connect(action, &QAction::triggered, &window_,
                       [record, line] { record->append(line); });
    }
  }

 private:
  void fill(QMenu& menu, int parent) {
    QActionGroup* group = nullptr;
    for (std::size_t i : sample::allChildIndices(parent)) {
      const sample::MenuEntry& entry = sample::kMenus[i];
      if (entry.kind != sample::EntryKind::radio) group = nullptr;
      switch (entry.kind) {
        case sample::EntryKind::separator:
          menu.addSeparator();
          break;
        case sample::EntryKind::submenu: {
          QMenu* sub = menu.addMenu(qs(entry.title));
          sub->menuAction()->setObjectName(qs(entry.objectName));
          sub->menuAction()->setEnabled(entry.enabled);
          fill(*sub, static_cast<int>(i));
          break;
        }
        case sample::EntryKind::searchField:
          addSearchField(menu, i);
          break;
        case sample::EntryKind::radio:
          if (group == nullptr) {
            group = new QActionGroup(&menu);
            group->setExclusive(true);
          }
          group->addAction(addItem(menu, i));
          break;
        case sample::EntryKind::action:
        case sample::EntryKind::checkable:
          addItem(menu, i);
          break;
      }
    }
  }

  QAction* addItem(QMenu& menu, std::size_t i) {
    const sample::MenuEntry& entry = sample::kMenus[i];
    QAction* action = menu.addAction(qs(entry.title));
    action->setObjectName(qs(entry.objectName));
    action->setEnabled(entry.enabled);
    action->setVisible(entry.visible);
    if (!entry.shortcut.empty()) action->setShortcut(QKeySequence(qs(entry.shortcut)));
    if (entry.kind == sample::EntryKind::checkable || entry.kind == sample::EntryKind::radio) {
      action->setCheckable(true);
      action->setChecked(entry.checked);
    }
    const std::string line = sample::pressRecordLine(sample::titlePath(i));
    const sample::Behaviour behaviour = entry.behaviour;
    // The builder is gone by the time an item fires: capture only what outlives it.
    const PressRecord* record = &record_;
    const int busyMs = busyMs_;
    QMainWindow* window = &window_;
    QObject::connect(action, &QAction::triggered, &window_,
                     [record, line, behaviour, busyMs, window] {
                       record->append(line);
                       if (behaviour == sample::Behaviour::modal) {
                         QDialog dialog(window);
                         dialog.setWindowTitle(qs(sample::kDialogTitle));
                         auto* layout = new QVBoxLayout(&dialog);
                         auto* close = new QPushButton(QStringLiteral("Close"), &dialog);
                         layout->addWidget(close);
                         QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
                         dialog.exec();
                       } else if (behaviour == sample::Behaviour::busy) {
                         QThread::msleep(static_cast<unsigned long>(busyMs));
                       } else if (behaviour == sample::Behaviour::quit) {
                         // Leave the accessibility call that pressed us time to get its reply.
                         QTimer::singleShot(0, qApp, &QCoreApplication::quit);
                       }
                     });
    return action;
  }

  void addSearchField(QMenu& menu, std::size_t i) {
    const sample::MenuEntry& entry = sample::kMenus[i];
    auto* field = new QLineEdit(&menu);
    field->setPlaceholderText(qs(entry.title));
    field->setAccessibleName(qs(entry.title));
    field->setObjectName(qs(entry.objectName));
    auto* action = new QWidgetAction(&menu);
    action->setText(qs(entry.title));
    action->setObjectName(qs(entry.objectName));
    action->setDefaultWidget(field);
    action->setProperty(sample::kSearchFieldProperty, true);
    menu.addAction(action);
    const std::string prefix = sample::pressRecordLine(sample::titlePath(i)) + " = ";
    const PressRecord* record = &record_;
    QObject::connect(field, &QLineEdit::textChanged, &window_,
                     [record, prefix](const QString& text) {
                       record->append(prefix + sample::pressRecordLine({text.toStdString()}));
                     });
  }

  QMainWindow& window_;
  const PressRecord& record_;
  int busyMs_;
};

int busyMillisecondsFrom(const QString& option) {
  bool ok = false;
  int ms = option.toInt(&ok);
  if (!option.isEmpty() && ok && ms >= 0) return ms;
  if (const char* env = std::getenv("TAVREL_SAMPLE_BUSY_MS")) {
    ms = QString::fromLocal8Bit(env).toInt(&ok);
    if (ok && ms >= 0) return ms;
  }
  return sample::kDefaultBusyMilliseconds;
}

}  // namespace

int main(int argc, char** argv) {
  QAccessible::installFactory(&sample::searchFieldAccessibleFactory);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("tavrel-sample-app"));
  QApplication::setApplicationDisplayName(qs(sample::kWindowTitle));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("A window with a known menu bar, for tests."));
  parser.addHelpOption();
  const QCommandLineOption pressLog(QStringLiteral("press-log"),
                                    QStringLiteral("Append one line per pressed item to <file>."),
                                    QStringLiteral("file"));
  const QCommandLineOption busyMs(QStringLiteral("busy-ms"),
                                  QStringLiteral("How long the Busy item blocks (ms)."),
                                  QStringLiteral("ms"));
  const QCommandLineOption generated(
      QStringLiteral("generated-items"),
      QStringLiteral("Add a menu of <count> generated items, for measurements."),
      QStringLiteral("count"));
  parser.addOption(pressLog);
  parser.addOption(busyMs);
  parser.addOption(generated);
  parser.process(app);

  const QString logPath = parser.value(pressLog);
  PressRecord record(logPath);
  if (!record.ok(logPath)) return 1;

  QMainWindow window;
  window.setWindowTitle(qs(sample::kWindowTitle));
  window.setCentralWidget(new QLabel(qs(sample::kWindowTitle), &window));
  MenuBuilder builder(window, record, busyMillisecondsFrom(parser.value(busyMs)));
  builder.build();
  builder.buildGenerated(std::clamp(parser.value(generated).toInt(), 0, 100000));
  window.resize(640, 400);
  window.show();
  return app.exec();
}
