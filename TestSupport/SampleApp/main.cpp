// tavrel-sample-app: a Qt Widgets window whose menu bar is the table of SampleMenus.h, for desktop
// tests. Every triggered item appends its press record to --press-log.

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
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <algorithm>
#include <string>

#include "TestSupport/SampleApp/PressRecord.h"
#include "TestSupport/SampleApp/SampleMenus.h"
#include "TestSupport/SampleApp/SearchFieldAccessible.h"

namespace {

namespace sample = testsupport::sample;

using sample::PressRecord;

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

  // A menu of `count` more items for measurements, after the table's menus (sample::generatedItem).
  void buildGenerated(int count) {
    if (count <= 0) return;
    QMenu* menu = window_.menuBar()->addMenu(qs(sample::kGeneratedMenuTitle));
    QMenu* group = nullptr;
    QActionGroup* radios = nullptr;
    for (int k = 0; k < count; ++k) {
      const sample::GeneratedItem item = sample::generatedItem(k);
      if (k % sample::kGeneratedGroupSize == 0) group = menu->addMenu(qs(item.group));
      QAction* action = group->addAction(qs(item.title));
      if (!item.shortcut.empty()) action->setShortcut(QKeySequence(qs(item.shortcut)));
      action->setEnabled(item.enabled);
      action->setVisible(item.visible);
      if (item.kind == sample::EntryKind::radio) {
        // The checked radio item is the first of its pair: it opens an exclusive group.
        if (item.checked) radios = new QActionGroup(group);
        radios->addAction(action);
      }
      if (item.kind != sample::EntryKind::action) {
        action->setCheckable(true);
        action->setChecked(item.checked);
      }
      const PressRecord* record = &record_;
      QObject::connect(action, &QAction::triggered, &window_,
                       [record, line = item.pressRecord()] { record->append(line); });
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
  const QCommandLineOption editor(
      QStringLiteral("editor"),
      QStringLiteral("Make the window's content a text editor with the keyboard focus."));
  parser.addOption(pressLog);
  parser.addOption(editor);
  parser.addOption(busyMs);
  parser.addOption(generated);
  parser.process(app);

  PressRecord record(parser.value(pressLog).toStdString());
  if (!record.ok()) return 1;

  QMainWindow window;
  window.setWindowTitle(qs(sample::kWindowTitle));
  if (parser.isSet(editor)) {
    auto* text = new QPlainTextEdit(&window);
    window.setCentralWidget(text);
    text->setFocus();
  } else {
    window.setCentralWidget(new QLabel(qs(sample::kWindowTitle), &window));
  }
  MenuBuilder builder(window, record, sample::busyMilliseconds(parser.value(busyMs).toStdString()));
  builder.build();
  builder.buildGenerated(std::clamp(parser.value(generated).toInt(), 0, 100000));
  window.resize(640, 400);
  window.show();
  return app.exec();
}
