// tavrel-sample-app: a Qt Widgets window whose menu bar is the table of SampleMenus.h, for desktop
// tests. Every triggered item appends its press record to --press-log.

#include <sys/socket.h>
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
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>
#include <csignal>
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

// A window that is not modal, with a text field that has the keyboard; Escape closes it.
void showNoteWindow(QMainWindow* parent) {
  auto* note = new QWidget(parent, Qt::Window);
  note->setAttribute(Qt::WA_DeleteOnClose);
  note->setWindowTitle(qs(sample::kNoteWindowTitle));
  auto* layout = new QVBoxLayout(note);
  auto* field = new QLineEdit(note);
  field->setAccessibleName(qs(sample::kNoteFieldName));
  layout->addWidget(field);
  auto* close = new QAction(note);
  close->setShortcut(QKeySequence(Qt::Key_Escape));
  QObject::connect(close, &QAction::triggered, note, &QWidget::close);
  // A shortcut works only once its action is added to a widget; on the window it also fires while
  // the line edit has the focus.
  note->addAction(close);
  note->resize(320, 80);
  note->show();
  field->setFocus();
}

// The press-record line of an action, a property so that a relabelled item records its new title.
constexpr const char* kPressRecordLine = "pressRecordLine";

// Fills the window's menu bar and keeps what is needed to change Open Recent later. fill() notes
// the actions of the recent files while it builds, and relabelRecent() brings them into line with
// recentFiles_ after a change, so build() has to run before either of those changes. The window
// and the record must outlive the builder; the record must also outlive the actions, whose
// handlers keep a pointer to it.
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

  // --recent-on-signal (sample::RecentFiles).
  void putNewRecentFirst() {
    recentFiles_.putNewFirst();
    relabelRecent();
  }
  void removeFirstRecent() {
    recentFiles_.removeFirst();
    relabelRecent();
  }

  // A menu of `count` more items for measurements, after the table's menus (sample::generatedItem).
  void buildGenerated(int count) {
    if (count <= 0) return;
    QMenu* menu = window_.menuBar()->addMenu(qs(sample::kGeneratedMenuTitle));
    QMenu* group = nullptr;
    QActionGroup* radios = nullptr;
    for (int k = 0; k < count; ++k) {
      const sample::GeneratedItem item = sample::generatedItem(k);
      // k = 0 opens the first submenu, so group is set before the first item is added; after that
      // a new one starts at each multiple of kGeneratedGroupSize.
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
      // The line is copied into the handler, since these titles stay as built; addItem() reads a
      // property instead.
      QObject::connect(action, &QAction::triggered, &window_,
                       [record, line = item.pressRecord()] { record->append(line); });
    }
  }

 private:
  // Adds the table's children of `parent` to `menu` and calls itself for submenus. The radio group
  // is local to the call and ends at the first entry of another kind: radio, radio, separator,
  // radio gives a group of two and a group of one. Radio items in different menus therefore never
  // share a group.
  void fill(QMenu& menu, int parent) {
    QActionGroup* group = nullptr;
    for (std::size_t i : sample::allChildIndices(parent)) {
      const sample::MenuEntry& entry = sample::kMenus[i];
      if (entry.kind != sample::EntryKind::radio) group = nullptr;
      switch (entry.kind) {
        case sample::EntryKind::separator: {
          QAction* separator = menu.addSeparator();
          // Only the first separator of Open Recent is kept: new files are inserted before it, and
          // an action after it is not taken for a file.
          if (parent >= 0 && sample::kMenus[parent].objectName == "file.recent" &&
              recentSeparator_ == nullptr) {
            recentMenu_ = &menu;
            recentSeparator_ = separator;
          }
          break;
        }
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
        case sample::EntryKind::checkable: {
          QAction* action = addItem(menu, i);
          // The files of Open Recent: its items before the first separator.
          if (parent >= 0 && sample::kMenus[parent].objectName == "file.recent" &&
              entry.kind == sample::EntryKind::action && recentSeparator_ == nullptr) {
            // Each file gets an action and an entry in recentFiles_, which relabelRecent() later
            // matches by index. A file's path without its own title is the path of the menu.
            recentActions_.push_back(action);
            recentFiles_.add(sample::displayTitle(entry.title));
            recentPath_ = sample::titlePath(i);
            recentPath_.pop_back();
          }
          break;
        }
      }
    }
  }

  // Creates the action of one table entry and connects its press handler. The line to record is
  // worked out here but stored as a property and read when the item fires, so relabelRecent() can
  // replace it without a new connection.
  QAction* addItem(QMenu& menu, std::size_t i) {
    const sample::MenuEntry& entry = sample::kMenus[i];
    QAction* action = menu.addAction(qs(entry.title));
    action->setObjectName(qs(entry.objectName));
    action->setEnabled(entry.enabled);
    action->setVisible(entry.visible);
    if (!entry.shortcut.empty()) action->setShortcut(QKeySequence(qs(entry.shortcut)));
    if (entry.kind == sample::EntryKind::checkable || entry.kind == sample::EntryKind::radio) {
      // setChecked() has no effect on an action that is not checkable, so this order matters.
      action->setCheckable(true);
      action->setChecked(entry.checked);
    }
    action->setProperty(kPressRecordLine, qs(sample::pressRecordLine(sample::titlePath(i))));
    const sample::Behaviour behaviour = entry.behaviour;
    // The builder is gone by the time an item fires: capture only what outlives it.
    const PressRecord* record = &record_;
    const int busyMs = busyMs_;
    QMainWindow* window = &window_;
    QObject::connect(action, &QAction::triggered, &window_,
                     [record, action, behaviour, busyMs, window] {
                       // Recorded before the behaviour runs: a modal dialog or a busy wait would
                       // otherwise hold the line back, and the busy test takes it as the sign that
                       // the handler has started.
                       record->append(action->property(kPressRecordLine).toString().toStdString());
                       if (behaviour == sample::Behaviour::modal) {
                         QDialog dialog(window);
                         dialog.setWindowTitle(qs(sample::kDialogTitle));
                         auto* layout = new QVBoxLayout(&dialog);
                         auto* close = new QPushButton(QStringLiteral("Close"), &dialog);
                         layout->addWidget(close);
                         QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
                         dialog.exec();
                       } else if (behaviour == sample::Behaviour::window) {
                         showNoteWindow(window);
                       } else if (behaviour == sample::Behaviour::busy) {
                         // Sleeping on the GUI thread stops the event loop, so the application
                         // answers no accessibility call for busyMs.
                         QThread::msleep(static_cast<unsigned long>(busyMs));
                       } else if (behaviour == sample::Behaviour::quit) {
                         // Leave the accessibility call that pressed us time to get its reply.
                         QTimer::singleShot(0, qApp, &QCoreApplication::quit);
                       }
                     });
    return action;
  }

  // Adds the search entry as a line edit inside a QWidgetAction. The accessible factory finds the
  // menu and the field through the action's parent and default widget, so both have to be set as
  // they are here.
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
    // Marked before the action joins the menu, so that the factory sees the mark whenever Qt first
    // asks; Qt keeps the interface it gets for an object.
    action->setProperty(sample::kSearchFieldProperty, true);
    menu.addAction(action);
    // The path does not change, so the prefix is built once, while each change of the text appends
    // a whole new line. The text passes through pressRecordLine() as a path of one title and so
    // gets the same escaping as a title; the result looks like "Help > Search Help = line feed".
    const std::string prefix = sample::pressRecordLine(sample::titlePath(i)) + " = ";
    const PressRecord* record = &record_;
    QObject::connect(field, &QLineEdit::textChanged, &window_,
                     [record, prefix](const QString& text) {
                       record->append(prefix + sample::pressRecordLine({text.toStdString()}));
                     });
  }

  // Matches the menu to recentFiles_ in two steps: first the number of actions, then the title and
  // record line of each. Actions are reused by position, so a file that moves down is shown by
  // another action. If three files become four, one action is added at the end and all four are
  // relabelled.
  void relabelRecent() {
    while (recentActions_.size() < recentFiles_.size()) {
      auto* action = new QAction(recentMenu_);
      // Inserting before the separator places the new action after the files already there, which
      // keeps recentActions_ in menu order.
      recentMenu_->insertAction(recentSeparator_, action);
      const PressRecord* record = &record_;
      QObject::connect(action, &QAction::triggered, &window_, [record, action] {
        record->append(action->property(kPressRecordLine).toString().toStdString());
      });
      recentActions_.push_back(action);
    }
    while (recentActions_.size() > recentFiles_.size()) {
      delete recentActions_.back();
      recentActions_.pop_back();
    }
    for (std::size_t i = 0; i < recentFiles_.size(); ++i) {
      const std::string& file = recentFiles_.files()[i];
      std::vector<std::string> path = recentPath_;
      path.push_back(file);
      recentActions_[i]->setText(qs(file));
      recentActions_[i]->setProperty(kPressRecordLine, qs(sample::pressRecordLine(path)));
    }
  }

  QMainWindow& window_;
  const PressRecord& record_;
  int busyMs_;
  QMenu* recentMenu_ = nullptr;
  QAction* recentSeparator_ = nullptr;  // ends the files of Open Recent
  std::vector<QAction*> recentActions_;
  sample::RecentFiles recentFiles_;
  std::vector<std::string> recentPath_;  // the display titles of File > Open Recent
};

// SIGUSR1 and SIGUSR2 reach the event loop through a socket pair: a signal handler may only write.
int signalPipe[2] = {-1, -1};

// Sends the signal number as one byte for the notifier in main() to read. A failed write is
// ignored, as a handler has nowhere to report it; the `!` keeps the compiler from warning about
// the unused result.
void onSignal(int number) {
  const char byte = static_cast<char>(number);
  (void)!::write(signalPipe[0], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
  // Installed before the application object exists, so that it is in place before Qt creates an
  // accessible interface for a menu action.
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
  const QCommandLineOption recentOnSignal(
      QStringLiteral("recent-on-signal"),
      QStringLiteral("Change File > Open Recent on SIGUSR1 (a new file first) and SIGUSR2 (the "
                     "first one out)."));
  parser.addOption(pressLog);
  parser.addOption(recentOnSignal);
  parser.addOption(editor);
  parser.addOption(busyMs);
  parser.addOption(generated);
  parser.process(app);

  // Declared before the window and so destroyed after it: the handlers of the window's actions
  // hold a bare pointer to the record.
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
  // toInt() gives 0 for a missing or malformed count, and buildGenerated() then adds no menu; -5
  // becomes 0 and 200000 becomes 100000.
  builder.buildGenerated(std::clamp(parser.value(generated).toInt(), 0, 100000));
  if (parser.isSet(recentOnSignal)) {
    // The socket pair and its notifier come before std::signal(): the handler writes to
    // signalPipe[0], which is -1 until then.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return 1;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&builder] {
      char byte = 0;
      // Takes one byte for each activation; the notifier fires again while more are waiting, so
      // queued signals are handled one after another.
      if (::read(signalPipe[1], &byte, 1) != 1) return;
      if (byte == SIGUSR1) builder.putNewRecentFirst();
      if (byte == SIGUSR2) builder.removeFirstRecent();
    });
    std::signal(SIGUSR1, onSignal);
    std::signal(SIGUSR2, onSignal);
  }
  window.resize(640, 400);
  window.show();
  return app.exec();
}
