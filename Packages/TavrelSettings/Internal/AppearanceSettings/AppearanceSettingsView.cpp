/*
 * Shows the Appearance pane and keeps it in step with its store. The constructor builds the
 * widgets once; their signals send actions, and the store answers with a Snapshot that render()
 * puts on the widgets while their signals are blocked, so drawing is not mistaken for input.
 * Changes made to the shared settings elsewhere arrive through subscriptions and lead to the same
 * render() by way of refresh(). The editor sheet has no path of its own: it opens and closes to
 * match the state.
 */
#include "Packages/TavrelSettings/Internal/AppearanceSettings/AppearanceSettingsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <memory>

#include "Packages/TavrelSettings/Internal/AppearanceSettings/ThemeEditorView.h"
#include "Packages/TavrelSettings/Internal/AppearanceSettings/ThemePreview.h"
#include "Packages/TavrelSettings/Public/ThemeSurface.h"
#include "Platform/Foundation/Unicode.h"
#include "QuorKit/AppKitHelpers/SystemSymbols.h"
#include "QuorKitPrivate/QuorUILib/ComboBoxChoice.h"
#include "QuorKitPrivate/QuorUILib/SettingsTable.h"

namespace TavrelSettings {
namespace {

using Feature = AppearanceSettingsFeature;

constexpr int kThemesRowHeight = 270;
constexpr int kPaneWidth = 480;
// The item data role that holds a row's theme or folder id. Rows are matched by it because the
// shown text can be shortened and can repeat.
constexpr int kIDRole = Qt::UserRole + 1;

// A small swatch of a theme's surface and accent, the row symbol of a theme.
QIcon themeIcon(const Theme& theme) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // The surface the panel shows: a see-through background is drawn opaque there too.
  const QColor surface = panelSurface(theme);
  // A border with an alpha of 40 or less out of 255 would hardly show, so a faint black outline
  // replaces it and the disc still stands out from the list.
  p.setPen(QPen(
      theme.border.toQColor().alpha() > 40 ? theme.border.toQColor() : QColor(0, 0, 0, 60), 1));
  p.setBrush(surface);
  p.drawEllipse(QRectF(1, 1, 14, 14));
  p.setPen(Qt::NoPen);
  p.setBrush(theme.accent.toQColor());
  // Shares its centre with the disc above: 1 + 14 / 2 and 5 + 6 / 2 are both 8, the middle of the
  // 16 pixel square.
  p.drawEllipse(QRectF(5, 5, 6, 6));
  return QIcon(pixmap);
}

QLabel* sectionTitle(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  return label;
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// A theme name as the pane lays it out. Names come from the settings file, which anything may
// write, and the pane is built during launch: measuring a name of megabytes for the pickers' width
// held the launch up for seconds. A longer name is cut between two characters, with an ellipsis.
constexpr std::size_t kMaxShownNameBytes = 256;
std::string shownName(const std::string& name) {
  // The head is a prefix of the name, so equal sizes mean that nothing was cut. The ellipsis comes
  // on top of the limit.
  const auto head = platform::unicode::graphemeHead(name, kMaxShownNameBytes);
  return head.size() == name.size() ? name : std::string(head) + "…";
}

std::set<std::string> idsOf(const QList<QTreeWidgetItem*>& items) {
  std::set<std::string> ids;
  for (auto* item : items) ids.insert(item->data(0, kIDRole).toString().toStdString());
  return ids;
}

}  // namespace

// Widgets come first, then the connections, then the observation and subscriptions, because
// render() uses the table, preview, pickers, check boxes and Remove button without testing that
// they exist.
AppearanceSettingsView::AppearanceSettingsView(AppearanceSettingsStore store, QWidget* parent)
    : QWidget(parent), store_(std::move(store)) {
  setMinimumWidth(kPaneWidth);
  auto* form = new QVBoxLayout(this);

  // Themes
  form->addWidget(sectionTitle(tr("Themes"), this));
  auto* themesRow = new QWidget(this);
  themesRow->setFixedHeight(kThemesRowHeight);
  auto* themesLayout = new QHBoxLayout(themesRow);
  themesLayout->setContentsMargins(0, 0, 0, 0);
  table_ = new QTreeWidget(themesRow);
  table_->setColumnCount(1);
  table_->setHeaderLabels({tr("Name")});
  table_->header()->hide();
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  // One column: an item is its row. Selecting by rows, a theme selected through its accessible
  // Toggle selected the row at its place within its folder counted from the top of the list (a
  // folder or another theme) instead of the theme.
  table_->setSelectionBehavior(QAbstractItemView::SelectItems);
  // Makes the table emit customContextMenuRequested, which is connected below, instead of handling
  // the event itself.
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  // The theme names need less room than the picture of the panel.
  themesLayout->addWidget(table_, 2);
  preview_ = new ThemePreviewThumbnail(themesRow);
  themesLayout->addWidget(preview_, 3);
  form->addWidget(themesRow);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(0);
  add_ = QuorKitPrivate::symbolButton("plus", tr("Add"), this);
  remove_ = QuorKitPrivate::symbolButton("minus", tr("Remove"), this);
  buttons->addWidget(add_);
  buttons->addWidget(remove_);
  buttons->addStretch(1);
  form->addLayout(buttons);
  form->addWidget(divider(this));

  // Selected Theme
  form->addWidget(sectionTitle(tr("Selected Theme"), this));
  auto* pickers = new QFormLayout();
  light_ = new QComboBox(this);
  dark_ = new QComboBox(this);
  light_->setAccessibleName(tr("Light"));
  dark_->setAccessibleName(tr("Dark"));
  pickers->addRow(tr("Light"), light_);
  pickers->addRow(tr("Dark"), dark_);
  form->addLayout(pickers);
  form->addWidget(divider(this));

  // Rows Show
  form->addWidget(sectionTitle(tr("Rows Show"), this));
  subtitles_ = new QCheckBox(tr("Item’s path"), this);
  form->addWidget(subtitles_);
  auto* caption = new QLabel(tr("Applicable to list mode only."), this);
  QFont small = caption->font();
  // Scaled from the current font, so it follows the user's size: 10 points become 8.5.
  small.setPointSizeF(small.pointSizeF() * 0.85);
  caption->setFont(small);
  caption->setForegroundRole(QPalette::PlaceholderText);
  form->addWidget(caption);
  countBadge_ = new QCheckBox(tr("Sub–item count"), this);
  form->addWidget(countBadge_);
  form->addStretch(1);

  // Clearing the selection is reported too, as an empty id. With single selection the front item
  // is the only one.
  connect(table_, &QTreeWidget::itemSelectionChanged, this, [this] {
    const auto items = table_->selectedItems();
    store_.send(Feature::SelectionChanged{
        items.isEmpty() ? std::nullopt
                        : std::optional<std::string>(
                              items.front()->data(0, kIDRole).toString().toStdString())});
  });
  connect(table_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
    store_.send(Feature::ThemeDoubleClicked{idsOf({item})});
  });
  connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QTreeWidgetItem* item = table_->itemAt(at);
    // A click on empty space gives an empty set, which disables both entries. The menu is a child
    // of the pane, so without the unique_ptr each one would stay until the pane is destroyed.
    std::unique_ptr<QMenu> menu(makeContextMenu(item ? idsOf({item}) : std::set<std::string>{}));
    menu->exec(table_->viewport()->mapToGlobal(at));
  });
  connect(add_, &QToolButton::clicked, this, [this] { store_.send(Feature::AddButtonClicked{}); });
  connect(remove_, &QToolButton::clicked, this,
          [this] { store_.send(Feature::DeleteButtonClicked{}); });
  auto* deleteShortcut = new QShortcut(QKeySequence::Delete, this);
  // Delete acts only while the focus is in the pane or one of its children, so it does not take
  // the key from the rest of the window.
  deleteShortcut->setContext(Qt::WidgetWithChildrenShortcut);
  // Sends the command and not the button's action, so a Delete that removes nothing is answered
  // with a beep.
  connect(deleteShortcut, &QShortcut::activated, this,
          [this] { store_.send(Feature::DeleteCommandPerformed{}); });
  for (QComboBox* picker : {light_, dark_}) QuorKitPrivate::chooseItemsThroughTheirAction(picker);
  // activated is emitted for the user's choice only, not when render() sets the index.
  connect(light_, &QComboBox::activated, this, [this](int index) {
    store_.send(
        Feature::SelectedLightThemeChanged{light_->itemData(index).toString().toStdString()});
  });
  connect(dark_, &QComboBox::activated, this, [this](int index) {
    store_.send(Feature::SelectedDarkThemeChanged{dark_->itemData(index).toString().toStdString()});
  });
  // toggled is also emitted when code changes the box, which is why render() blocks the signals of
  // both boxes.
  connect(subtitles_, &QCheckBox::toggled, this,
          [this](bool on) { store_.send(Feature::ShowSubtitlesChanged{on}); });
  connect(countBadge_, &QCheckBox::toggled, this,
          [this](bool on) { store_.send(Feature::ShowCountBadgeChanged{on}); });

  observation_ =
      store_.observe(&AppearanceSettingsView::snapshot, [this](const Snapshot& s) { render(s); });
  // Other holders (another window, the application) may change the settings too.
  auto followOthers = [this](const auto&) {
    // Queued, so the drawing runs later from the pane's event loop and not inside the write that
    // gave notice. Qt drops the call if the pane is destroyed first.
    QMetaObject::invokeMethod(
        this, [this] { refresh(); }, Qt::QueuedConnection);
  };
  const auto& state = store_.state();
  auto customThemes = state.customThemes;
  auto lightTheme = state.selectedLightTheme;
  auto darkTheme = state.selectedDarkTheme;
  auto badge = state.showCountBadge;
  auto subtitles = state.showSubtitles;
  subscriptions_.push_back(customThemes.subscribe(followOthers));
  subscriptions_.push_back(lightTheme.subscribe(followOthers));
  subscriptions_.push_back(darkTheme.subscribe(followOthers));
  subscriptions_.push_back(badge.subscribe(followOthers));
  subscriptions_.push_back(subtitles.subscribe(followOthers));
}

// The callbacks capture this pane, so they are ended before any of its members go away.
AppearanceSettingsView::~AppearanceSettingsView() {
  subscriptions_.clear();
  observation_.cancel();
}

// Each pane gets a store of its own: selection and open editor belong to one pane, while the
// settings behind the state are shared.
AppearanceSettingsView* AppearanceSettingsView::makePane(QWidget* parent) {
  return new AppearanceSettingsView(AppearanceSettingsStore(Feature::State{}, &Feature::reduce),
                                    parent);
}

// The entries keep the ids they were made with, so they act on the row under the click even if the
// selection is a different one.
QMenu* AppearanceSettingsView::makeContextMenu(const std::set<std::string>& ids) {
  auto* menu = new QMenu(this);
  bool found = false;
  if (!ids.empty()) {
    // Stays false for a folder, whose id matches no theme, so Edit and Duplicate are disabled
    // there.
    for (const auto& theme : store_.state().allThemes()) found = found || theme.id == *ids.begin();
  }
  QAction* edit = menu->addAction(tr("Edit"));
  edit->setEnabled(found);
  connect(edit, &QAction::triggered, this,
          [this, ids] { store_.send(Feature::EditMenuItemClicked{ids}); });
  QAction* duplicate = menu->addAction(tr("Duplicate"));
  duplicate->setEnabled(found);
  connect(duplicate, &QAction::triggered, this,
          [this, ids] { store_.send(Feature::DuplicateMenuItemClicked{ids}); });
  return menu;
}

void AppearanceSettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Sent at every show, not just the first, so choices and a selection whose theme vanished while
  // the pane was hidden are repaired when it returns.
  store_.send(Feature::OnAppear{});
}

// Gathers what render() needs as plain values. The picker names are already shortened here; the
// table keeps full names, which renderTable() shortens as it makes the rows.
AppearanceSettingsView::Snapshot AppearanceSettingsView::snapshot(const Feature::State& state) {
  Snapshot s;
  s.table = state.themeTableItems();
  for (const auto& theme : state.allThemes())
    s.choices.emplace_back(theme.id, shownName(theme.name));
  s.selection = state.selection;
  s.light = state.selectedLightTheme.get();
  s.dark = state.selectedDarkTheme.get();
  s.subtitles = state.showSubtitles.get();
  s.countBadge = state.showCountBadge.get();
  s.selectedTheme = state.selectedTheme();
  s.editing = state.themeEditor.has_value();
  return s;
}

// Reads the current state instead of the value the subscriber was given, so several queued calls
// simply draw the same latest state again.
void AppearanceSettingsView::refresh() {
  render(snapshot(store_.state()));
}

void AppearanceSettingsView::render(const Snapshot& s) {
  renderTable(s);
  // With no theme selected, or a folder, the preview shows the system light theme.
  preview_->setTheme(s.selectedTheme.value_or(systemLightTheme()));
  // Built-in themes cannot be deleted, so the button is enabled for custom ones only.
  remove_->setEnabled(s.selectedTheme && s.selectedTheme->kind == Theme::Kind::custom);

  for (auto* picker : {light_, dark_}) {
    const QSignalBlocker block(picker);
    const std::string& current = picker == light_ ? s.light : s.dark;
    // Refills a picker only if an id or name differs. Renaming one of five themes keeps the count
    // at 5, and the loop then stops at the changed text.
    bool same = picker->count() == static_cast<int>(s.choices.size());
    for (int i = 0; same && i < picker->count(); ++i) {
      same = picker->itemData(i).toString().toStdString() == s.choices[i].first &&
             picker->itemText(i).toStdString() == s.choices[i].second;
    }
    if (!same) {
      picker->clear();
      for (const auto& [id, name] : s.choices) {
        picker->addItem(QString::fromStdString(name), QString::fromStdString(id));
      }
    }
    // findData() gives -1 for an id that is not listed, and the picker then shows no choice.
    picker->setCurrentIndex(picker->findData(QString::fromStdString(current)));
  }
  {
    const QSignalBlocker a(subtitles_), b(countBadge_);
    subtitles_->setChecked(s.subtitles);
    countBadge_->setChecked(s.countBadge);
  }
  showEditor(s.editing);
}

void AppearanceSettingsView::renderTable(const Snapshot& s) {
  // Clearing and reselecting would otherwise emit itemSelectionChanged, and the pane would send
  // its own redraw back as a new selection.
  const QSignalBlocker block(table_);
  // Refilling expands both folders again, so an unchanged table is left alone and a folder the
  // user collapsed stays collapsed.
  if (s.table != shownTable_) {
    shownTable_ = s.table;
    table_->clear();
    const auto themes = store_.state().allThemes();
    for (const auto& folder : s.table) {
      auto* folderItem = new QTreeWidgetItem(table_, {QString::fromStdString(folder.name)});
      folderItem->setData(0, kIDRole, QString::fromStdString(folder.id));
      if (auto icon = QuorKit::systemSymbolImage(folder.systemImage)) folderItem->setIcon(0, *icon);
      for (const auto& row : folder.children.value_or(std::vector<Feature::ThemeTableItem>{})) {
        auto* item = new QTreeWidgetItem(folderItem, {QString::fromStdString(shownName(row.name))});
        item->setData(0, kIDRole, QString::fromStdString(row.id));
        for (const auto& theme : themes) {
          if (theme.id == row.id) {
            item->setIcon(0, themeIcon(theme));
            break;
          }
        }
      }
      folderItem->setExpanded(true);
    }
  }
  // Looked up on every render, because the selection can change while the rows stay the same.
  // Folders are searched too, and an id without a row leaves nothing selected.
  QTreeWidgetItem* selected = nullptr;
  if (s.selection) {
    for (QTreeWidgetItemIterator it(table_); *it != nullptr && selected == nullptr; ++it) {
      if ((*it)->data(0, kIDRole).toString().toStdString() == *s.selection) selected = *it;
    }
  }
  table_->clearSelection();
  if (selected != nullptr) {
    selected->setSelected(true);
    // Also makes the row the current one, so the arrow keys go on from it.
    table_->setCurrentItem(selected);
  }
}

void AppearanceSettingsView::showEditor(bool editing) {
  // Runs on every render, so it does something only when the sheet and the state disagree.
  if (editing == (sheet_ != nullptr)) return;
  if (!editing) {
    // The member is cleared before the sheet is touched, so a nested call already finds it closed.
    QDialog* sheet = std::exchange(sheet_, nullptr);
    editor_ = nullptr;
    // Ends the rejected connection, so taking the sheet down cannot send another Dismiss.
    sheet->disconnect(this);
    sheet->hide();
    // Closing can start from a signal of a widget inside the sheet, which must survive until that
    // signal returns. The editor view is the sheet's child and goes with it.
    sheet->deleteLater();
    return;
  }
  sheet_ = new QDialog(this);
  sheet_->setWindowModality(Qt::WindowModal);
  sheet_->setWindowTitle(tr("Edit Theme"));
  auto* layout = new QVBoxLayout(sheet_);
  // The editor sees only its own part of the state. Each of its actions is wrapped as a
  // ThemeEditor action, and so passes through the pane's reducer, which handles Save and Cancel.
  editor_ = new ThemeEditorView(
      store_.scope<std::optional<ThemeEditorFeature::State>, ThemeEditorFeature::Action>(
          &Feature::State::themeEditor,
          [](ThemeEditorFeature::Action a) { return Feature::Action{Feature::ThemeEditor{a}}; }),
      sheet_);
  layout->addWidget(editor_);
  // Closing the sheet by the window (Escape, the close button) dismisses the editor.
  connect(sheet_, &QDialog::rejected, this,
          [this] { store_.send(Feature::ThemeEditor{Feature::Dismiss{}}); });
  // open() returns at once, where exec() would hold up the render that called this until the sheet
  // closed.
  sheet_->open();
}

}  // namespace TavrelSettings
