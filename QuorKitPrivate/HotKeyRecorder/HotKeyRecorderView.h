#pragma once

#include <QWidget>
#include <memory>

#include "Platform/Store/Store.h"
#include "QuorKitPrivate/HotKeyRecorder/HotKeyRecorder.h"

class QLabel;
class QToolButton;
class QDialog;
class QCheckBox;
class QComboBox;
class QPushButton;

namespace QuorKitPrivate {

// The settings row of one shortcut: title, the shortcut as symbols, an issue icon, Edit and
// Delete; Edit opens the editor sheet (four modifier toggles, the key list, Cancel and OK).
// Sends onAppear each time it is shown.
class HotKeyRecorderView final : public QWidget {
  Q_OBJECT
 public:
  using RecorderStore = platform::Store<HotKeyRecorder::State, HotKeyRecorder::Action>;
  explicit HotKeyRecorderView(const HotKeyConfiguration& configuration, QWidget* parent = nullptr);
  ~HotKeyRecorderView() override;

  RecorderStore& store() { return *store_; }
  QLabel* shortcutLabel() const { return shortcut_; }
  QLabel* issueIcon() const { return issueIcon_; }
  QToolButton* editButton() const { return edit_; }
  QToolButton* deleteButton() const { return delete_; }
  // The editor sheet (null while closed) and its controls.
  QDialog* editor() const { return editor_; }
  QCheckBox* modifierToggle(int index) const;  // ⌃ ⌥ ⇧ ⌘
  QComboBox* keyPicker() const { return keyPicker_; }
  QPushButton* okButton() const { return ok_; }
  // Says why OK cannot be pressed, while it cannot.
  QLabel* okHint() const { return okHint_; }
  QLabel* validationPopover() const { return popover_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render(const HotKeyRecorder::State& state);
  void openEditor();
  void closeEditor();
  void renderEditor(const HotKeyRecorder::State& state);

  std::unique_ptr<RecorderStore> store_;
  std::vector<platform::StoreObservation> observations_;
  QString title_;
  QLabel* shortcut_ = nullptr;
  QLabel* issueIcon_ = nullptr;
  QToolButton* edit_ = nullptr;
  QToolButton* delete_ = nullptr;
  QDialog* editor_ = nullptr;
  QCheckBox* toggles_[4] = {};
  QComboBox* keyPicker_ = nullptr;
  QPushButton* ok_ = nullptr;
  QLabel* okHint_ = nullptr;
  QLabel* popover_ = nullptr;
  bool rendering_ = false;
};

}  // namespace QuorKitPrivate
