/*
 * Draws one shortcut row and its editor sheet from the recorder's state, and turns clicks into
 * actions. Control runs in a loop: a widget sends an action to the store, the reducer changes the
 * state, and the observer calls render, which updates the row, opens or closes the sheet to match
 * isEditorPresented and then fills the sheet's controls. The handlers only send; none changes the
 * row or closes the sheet itself. The pointers to the sheet's controls are set by openEditor and
 * nulled by closeEditor, so they must not be used while editor_ is null.
 */
#include "QuorKitPrivate/HotKeyRecorder/HotKeyRecorderView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "QuorKit/AppKitHelpers/SystemSymbols.h"
#include "QuorKit/Dependencies/TextInputSourcesClient/XkbLayouts.h"
#include "QuorKit/Features/HotKeyManager/ShortcutText.h"
#include "QuorKitPrivate/HotKeyRecorder/KeyNames.h"
#include "QuorKitPrivate/QuorUILib/ComboBoxChoice.h"
#include "QuorKitPrivate/QuorUILib/SimpleDialog.h"

namespace QuorKitPrivate {

namespace {

using Field = HotKeyRecorder::binding::Field;
// An index means the same modifier here, in kToggleLabels, in toggles_ and in the flags array of
// renderEditor, so a reorder must touch them all. Index 1, for example, is Field::option, labelled
// Alt and filled from isOptionSelected().
constexpr Field kToggleFields[4] = {Field::control, Field::option, Field::shift, Field::command};
// The physical keys, named as this desktop names them.
constexpr const char* kToggleLabels[4] = {"Ctrl", "Alt", "Shift", "Super"};

QIcon symbol(QuorKit::SymbolName name, QStyle::StandardPixmap fallback, QStyle* style) {
  if (auto image = QuorKit::systemSymbolImage(name)) return *image;
  return style->standardIcon(fallback);
}

// OK is disabled while the draft is the shortcut last shown or tried; a disabled button alone does
// not say so, nor why a tried one was refused.
QString okDisabledReason(const HotKeyRecorder::State& state) {
  if (state.hasDraftChanges()) return {};
  const QString change = "Change the key or a modifier to choose another shortcut.";
  // Only an error is put before the advice. After a refused Ctrl+F10 the hint reads "This keyboard
  // shortcut is already in use by another application. Change the key or a modifier to choose
  // another shortcut."
  if (state.issue && state.issue->kind == HotKeyRecorder::State::Issue::Kind::error) {
    return QString::fromStdString(state.issue->text) + " " + change;
  }
  return change;
}

// The editor sheet. Dismissed by the window system (Escape, its close button), it tells the
// recorder, which decides what closes.
class EditorSheet final : public QDialog {
 public:
  std::function<void()> onDismiss;

 protected:
  // QDialog::reject is deliberately not called: the sheet stays up until the state says it is
  // closed and closeEditor hides it.
  void reject() override {
    if (onDismiss) onDismiss();
  }
};

}  // namespace

HotKeyRecorderView::HotKeyRecorderView(const HotKeyConfiguration& configuration, QWidget* parent)
    : QWidget(parent),
      store_(std::make_unique<RecorderStore>(makeRecorderState(configuration),
                                             &HotKeyRecorder::reduce)),
      title_(QString::fromStdString(configuration.title)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new QLabel(title_, this));
  layout->addStretch(1);
  issueIcon_ = new QLabel(this);
  layout->addWidget(issueIcon_);
  shortcut_ = new QLabel(this);
  layout->addWidget(shortcut_);
  edit_ = new QToolButton(this);
  edit_->setIcon(symbol("square.and.pencil", QStyle::SP_FileDialogDetailedView, style()));
  edit_->setAccessibleName("Edit shortcut");
  edit_->setToolTip("Edit shortcut");
  layout->addWidget(edit_);
  delete_ = new QToolButton(this);
  delete_->setIcon(symbol("trash", QStyle::SP_TrashIcon, style()));
  delete_->setAccessibleName("Delete shortcut");
  delete_->setToolTip("Delete shortcut");
  layout->addWidget(delete_);

  connect(edit_, &QToolButton::clicked, this,
          [this] { store_->send(HotKeyRecorder::editButtonClicked{}); });
  connect(delete_, &QToolButton::clicked, this,
          [this] { store_->send(HotKeyRecorder::deleteButtonClicked{}); });
  // The selector returns the entire state, so render gets everything it needs in one argument and
  // keeps no copy of earlier values.
  observations_.push_back(store_->observe([](const HotKeyRecorder::State& s) { return s; },
                                          [this](const HotKeyRecorder::State& s) { render(s); }));
}

HotKeyRecorderView::~HotKeyRecorderView() {
  // The observation goes first, because its callback captures this and would render into a row
  // that is being torn down.
  observations_.clear();
  closeEditor();
}

QCheckBox* HotKeyRecorderView::modifierToggle(int index) const {
  // Gives null for an index outside 0 to 3, and for a valid one while the sheet is closed.
  return index >= 0 && index < 4 ? toggles_[index] : nullptr;
}

void HotKeyRecorderView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  store_->send(HotKeyRecorder::onAppear{});
}

void HotKeyRecorderView::render(const HotKeyRecorder::State& state) {
  shortcut_->setText(QString::fromStdString(QuorKit::linuxShortcutText(state.hotKeyDisplayText())));
  shortcut_->setForegroundRole(state.hotKey ? QPalette::WindowText : QPalette::PlaceholderText);
  if (state.issue) {
    const bool warning = state.issue->kind == HotKeyRecorder::State::Issue::Kind::warning;
    const QIcon icon =
        warning ? symbol("exclamationmark.triangle.fill", QStyle::SP_MessageBoxWarning, style())
                : symbol("xmark.octagon.fill", QStyle::SP_MessageBoxCritical, style());
    issueIcon_->setPixmap(icon.pixmap(16, 16));
    issueIcon_->setToolTip(QString::fromStdString(state.issue->text));
    issueIcon_->setAccessibleName(QString::fromStdString(state.issue->text));
    issueIcon_->setProperty("issueKind", warning ? "warning" : "error");
    issueIcon_->show();
  } else {
    issueIcon_->hide();
    // Setting an invalid QVariant removes the dynamic property, so a row without an issue has no
    // issueKind left over from an earlier one.
    issueIcon_->setProperty("issueKind", QVariant());
  }
  // Follows the shortcut in effect, not the draft: choosing a key in the editor does not enable
  // Delete.
  delete_->setEnabled(state.hotKey.has_value());

  // Opening comes before renderEditor because a new sheet has unset controls, which the same pass
  // then fills. Closing nulls editor_, so the last test skips a sheet that has just gone.
  if (state.isEditorPresented && !editor_) openEditor();
  if (!state.isEditorPresented && editor_) closeEditor();
  if (editor_) renderEditor(state);
}

void HotKeyRecorderView::openEditor() {
  auto* sheet = new EditorSheet;
  sheet->setParent(this, Qt::Sheet | Qt::Dialog);
  sheet->setWindowTitle(title_);
  sheet->onDismiss = [this] { store_->send(HotKeyRecorder::isEditorPresentedChanged{false}); };
  editor_ = sheet;
  auto* layout = new QVBoxLayout(sheet);
  // The sheet follows its content: the hint and the popover come and go, and wrap.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  auto* heading = new QLabel(title_, sheet);
  heading->setAlignment(Qt::AlignCenter);
  auto font = heading->font();
  font.setBold(true);
  heading->setFont(font);
  layout->addWidget(heading);

  auto* row = new QHBoxLayout;
  row->addStretch(1);
  for (int i = 0; i < 4; ++i) {
    toggles_[i] = new QCheckBox(kToggleLabels[i], sheet);
    // toggled, not clicked: the box's accessibility action toggles it without a click.
    connect(toggles_[i], &QCheckBox::toggled, this, [this, i](bool on) {
      store_->send(HotKeyRecorder::binding{kToggleFields[i], on});
    });
    row->addWidget(toggles_[i]);
  }
  keyPicker_ = new QComboBox(sheet);
  keyPicker_->setAccessibleName("Key");
  // "None" must stay at index 0, which renderEditor selects when there is no draft key. Its
  // invalid QVariant is what the activated handler turns into nullopt.
  keyPicker_->addItem("None", QVariant());
  std::vector<std::string> layouts;
  // When the keyboard cannot be read, layouts stays empty and isOfferedKey leaves out the keys
  // special to Japanese keyboards.
  if (const auto keyboard = QuorKit::xkb::readKeyboard()) {
    for (const auto& layout : keyboard->layouts) layouts.push_back(layout.layout);
  }
  for (QuorKit::Key key : QuorKit::allKeys()) {
    if (!isOfferedKey(key, layouts)) continue;
    keyPicker_->addItem(QString::fromStdString(displayName(key, true)),
                        QVariant::fromValue<qlonglong>(QuorKit::rawValue(key)));
  }
  chooseItemsThroughTheirAction(keyPicker_);
  // activated fires for the user's choice and not for setCurrentIndex, so renderEditor can set the
  // index without sending onSelectKey back.
  connect(keyPicker_, &QComboBox::activated, this, [this](int index) {
    const QVariant data = keyPicker_->itemData(index);
    store_->send(HotKeyRecorder::onSelectKey{
        data.isValid() ? QuorKit::keyFromRawValue(data.toLongLong()) : std::nullopt});
  });
  row->addWidget(keyPicker_);
  row->addStretch(1);
  layout->addLayout(row);

  okHint_ = new QLabel(sheet);
  okHint_->setWordWrap(true);
  okHint_->setForegroundRole(QPalette::PlaceholderText);
  layout->addWidget(okHint_);

  popover_ = new QLabel(sheet);
  popover_->setWordWrap(true);
  popover_->setFrameShape(QFrame::StyledPanel);
  popover_->setMargin(8);
  popover_->hide();
  layout->addWidget(popover_);

  auto* toolbar = simpleDialogToolbar(
      sheet, true, [this] { store_->send(HotKeyRecorder::cancelButtonClicked{}); },
      [this] { store_->send(HotKeyRecorder::saveButtonClicked{}); });
  ok_ = toolbar->okButton();
  ok_->setDefault(true);
  // open() returns at once, unlike exec(), so render can go on to fill the controls.
  sheet->open();
}

void HotKeyRecorderView::closeEditor() {
  if (!editor_) return;
  auto* sheet = editor_;
  // The members are nulled before the sheet is hidden, so anything that runs during the hide
  // already sees the editor as closed.
  editor_ = nullptr;
  for (auto*& toggle : toggles_) toggle = nullptr;
  keyPicker_ = nullptr;
  ok_ = nullptr;
  okHint_ = nullptr;
  popover_ = nullptr;
  sheet->hide();
  // Deletion waits for the event loop, since the close may have been started by a signal of one of
  // the sheet's own buttons, still on the call stack.
  sheet->deleteLater();
}

void HotKeyRecorderView::renderEditor(const HotKeyRecorder::State& state) {
  const bool flags[4] = {state.isControlSelected(), state.isOptionSelected(),
                         state.isShiftSelected(), state.isCommandSelected()};
  for (int i = 0; i < 4; ++i) {
    // setChecked emits toggled when the value changes; without the blocker, showing the state
    // would send a binding action as if the user had clicked.
    const QSignalBlocker showingOnly(toggles_[i]);
    toggles_[i]->setChecked(flags[i]);
  }
  // The lookup wraps the raw value as qlonglong, the type openEditor stored. A draft key that is
  // not in the list gives -1, which leaves the combo box with no selection.
  keyPicker_->setCurrentIndex(state.draftKey ? keyPicker_->findData(QVariant::fromValue<qlonglong>(
                                                   QuorKit::rawValue(*state.draftKey)))
                                             : 0);
  // OK depends on the draft having changed, not on its being valid. A alone can be submitted, and
  // the reducer answers with the popover's message.
  ok_->setEnabled(state.hasDraftChanges());
  const QString reason = okDisabledReason(state);
  okHint_->setText(reason);
  okHint_->setAccessibleName(reason);
  okHint_->setVisible(!reason.isEmpty());
  if (state.saveValidationPopover) {
    popover_->setText(QString::fromStdString(state.saveValidationPopover->message));
    popover_->show();
  } else {
    popover_->hide();
  }
}

}  // namespace QuorKitPrivate
